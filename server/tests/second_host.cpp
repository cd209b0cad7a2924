// A second modelling tool's integration server, in a process of its own, for
// the test that a second host does not disturb the first.
//
//   server_second_host TRANSCRIPT
//
// Creates an StInterface (its boxes go to TRANSCRIPT through the scripted
// backend), asks Smalltalk for a long class comment, prints "status N",
// then waits for a line on standard input before it releases the object and
// exits.
#include <iostream>
#include <string>

#include "platform/automation/variant.h"
#include "platform/ui/ui.h"
#include "server/dde_thread.h"
#include "server/st_interface.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: server_second_host TRANSCRIPT\n";
    return 2;
  }
  fewn::ui::SetBackend(fewn::ui::MakeScriptedBackend({}, argv[1]));
  auto server = fewn::server::MakeStInterface();
  server->CallByName(u"RequestClassComment", {fewn::automation::Variant(u"Long1001")});
  std::cout << "status " << server->CallByName(u"GetStatus").ToInt32() << std::endl;
  std::string line;
  std::getline(std::cin, line);
  server.reset();
  fewn::server::JoinEndedDDEThreads();
  return 0;
}
