// A DDE peer in a process of its own, for the cross-process tests.
//
//   fewn_dde_test_peer DIRECTORY SERVICE
//
// Registers SERVICE in DIRECTORY, prints "ready" on standard output and
// serves until told to quit. What it does with an execute depends on the data:
//   "refuse"               refuses it
//   "die"                  ends the process at once, without answering
//   "sleep:MS"             waits MS milliseconds, then acknowledges
//   "call:SERVICE:DATA"    connects to SERVICE, executes DATA there from inside
//                          this handler, and acknowledges when that was
//                          acknowledged (refuses otherwise)
//   "quit"                 acknowledges, then ends its loop
//   anything else          acknowledges
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>

#include "platform/dde/dde.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fewn_dde_test_peer DIRECTORY SERVICE\n";
    return 2;
  }
  using namespace std::chrono_literals;
  fewn::dde::Instance* self = nullptr;
  fewn::dde::Callbacks callbacks;
  callbacks.on_execute = [&](fewn::dde::Conversation, std::string_view data, fewn::dde::RequestId) {
    std::string text(data);
    if (text == "refuse") return false;
    if (text == "die") _exit(0);
    if (text == "quit") {
      self->Quit();
      return true;
    }
    if (text.rfind("sleep:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(text.substr(6))));
      return true;
    }
    if (text.rfind("call:", 0) == 0) {
      auto colon = text.find(':', 5);
      std::string service = text.substr(5, colon - 5);
      std::string payload = colon == std::string::npos ? "" : text.substr(colon + 1);
      fewn::dde::Conversation conv = fewn::dde::kNoConversation;
      if (const fewn::Status status = self->Connect(service, "test", conv); !status.ok()) {
        std::cerr << "peer: " << status.message() << '\n';
        return false;
      }
      auto ack = self->Execute(conv, payload, 10s);
      [[maybe_unused]] const fewn::Status ended = self->Disconnect(conv);
      return ack == fewn::dde::Ack::kAcknowledged;
    }
    return true;
  };
  fewn::dde::Options options;
  options.rendezvous_directory = argv[1];
  std::unique_ptr<fewn::dde::Instance> instance;
  fewn::Status status = fewn::dde::Instance::Create(callbacks, options, instance);
  if (status.ok()) status = instance->RegisterService(argv[2]);
  if (!status.ok()) {
    std::cerr << "peer: " << status.message() << '\n';
    return 1;
  }
  self = instance.get();
  std::cout << "ready" << std::endl;
  instance->Run();
  return 0;
}
