// A stand-in for the add-in's class, for the server's tests only: an
// in-process server registered as "Quillon1.AddIn" (living on the main
// thread) that answers GetRegistryKey with "Ferrowen" and, in
// RunCommandHandler, records the thread it ran on and reads the command
// entries from the server it was given until an empty one, as the add-in's
// command loop does. Every object of the module shares one record, because
// the server creates a new object for each command message.
//
// Members besides the two of the add-in:
//   1 SetServer(server)  2 HandlerCalls  3 HandlerThread  4 Entries (array)
//   5 Reset              6 QuitLoopAfterHandler(Boolean)
//   7 FirstEntries (array: the first entry each handler call read, in order)
#include <mutex>
#include <sstream>
#include <thread>

#include "contracts/add_in.h"
#include "platform/automation/main_thread.h"
#include "platform/automation/server_module.h"

namespace {

using namespace fewn::automation;

std::u16string ThreadText() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  std::u16string text;
  for (char c : out.str()) text.push_back(static_cast<char16_t>(c));
  return text;
}

struct Record {
  std::mutex mutex;
  DispatchRef server;
  int32_t calls = 0;
  std::u16string thread;
  TextArray entries;
  TextArray first_entries;
  bool quit_loop = true;
};

Record& Shared() {
  static Record* record = new Record;
  return *record;
}

constexpr DispId kRequestNextCommandEntry = 35;

class TestAddIn : public DispatchImpl<TestAddIn> {
 public:
  static const MemberTable<TestAddIn>& Members() {
    static const auto table =
        MemberTable<TestAddIn>()
            .Method(fewn::contracts::add_in::member::kGetRegistryKey, u"GetRegistryKey",
                    [](TestAddIn&, Args) { return Variant(u"Ferrowen"); })
            .Method(fewn::contracts::add_in::member::kRunCommandHandler, u"RunCommandHandler",
                    [](TestAddIn&, Args) {
                      auto& r = Shared();
                      DispatchRef server;
                      {
                        std::lock_guard lock(r.mutex);
                        server = r.server;
                      }
                      TextArray entries;
                      if (server) {
                        for (;;) {
                          auto entry = server->Call(kRequestNextCommandEntry).ToText();
                          entries.push_back(entry);
                          if (entry.empty()) break;
                        }
                      }
                      bool quit = false;
                      {
                        std::lock_guard lock(r.mutex);
                        ++r.calls;
                        r.thread = ThreadText();
                        r.first_entries.push_back(entries.empty() ? std::u16string() : entries.front());
                        r.entries = std::move(entries);
                        quit = r.quit_loop;
                      }
                      if (quit) main_thread::Quit();
                      return Variant();
                    })
            .Method(1, u"SetServer",
                    [](TestAddIn&, Args args) {
                      RequireArgCount(args, 1);
                      std::lock_guard lock(Shared().mutex);
                      Shared().server = args[0].ToDispatch();
                      return Variant();
                    })
            .Method(2, u"HandlerCalls",
                    [](TestAddIn&, Args) {
                      std::lock_guard lock(Shared().mutex);
                      return Variant(Shared().calls);
                    })
            .Method(3, u"HandlerThread",
                    [](TestAddIn&, Args) {
                      std::lock_guard lock(Shared().mutex);
                      return Variant(Shared().thread);
                    })
            .Method(4, u"Entries",
                    [](TestAddIn&, Args) {
                      std::lock_guard lock(Shared().mutex);
                      return Variant(Shared().entries);
                    })
            .Method(5, u"Reset",
                    [](TestAddIn&, Args) {
                      auto& r = Shared();
                      std::lock_guard lock(r.mutex);
                      r.server.reset();
                      r.calls = 0;
                      r.thread.clear();
                      r.entries.clear();
                      r.first_entries.clear();
                      r.quit_loop = true;
                      return Variant();
                    })
            .Method(6, u"QuitLoopAfterHandler",
                    [](TestAddIn&, Args args) {
                      RequireArgCount(args, 1);
                      std::lock_guard lock(Shared().mutex);
                      Shared().quit_loop = args[0].ToBool();
                      return Variant();
                    })
            .Method(7, u"FirstEntries", [](TestAddIn&, Args) {
              std::lock_guard lock(Shared().mutex);
              return Variant(Shared().first_entries);
            });
    return table;
  }
};

const ServerClass kClasses[] = {
    {"{3f6c2b1e-7d4a-4c59-9e21-5a0b8d7c4eff}", fewn::contracts::add_in::kProgId, Threading::Main,
     [] { return DispatchRef(std::make_shared<TestAddIn>()); }},
};

}  // namespace

FEWN_INPROC_SERVER(kClasses)
