// A client that creates a local-server object by ProgID (argv[1]) from the
// default class registry, prints the server's process ID on a line of its
// own and then holds the object until it is killed.
#include <chrono>
#include <iostream>
#include <thread>

#include "platform/automation/create.h"
#include "platform/automation/local_server.h"
#include "platform/base/text.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    auto object = fewn::automation::CreateObject(fewn::Utf8ToU16(argv[1]));
    std::cout << fewn::automation::LocalServerProcessId(object) << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
