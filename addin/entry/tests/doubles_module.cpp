// libfewn_core_doubles.so: doubles of the integration server and the
// progress box, for the add-in's dispatch-level tests (see probe_classes.h).
//
// Every call the doubles receive is appended to one log, in order, as
// "StInterface.Start(<registry key of the add-in passed>)",
// "ProgressBar.StartProgressBox(<header>,<ticks>)" and so on; creation and
// release appear as "new StInterface" / "release StInterface". Answers are
// set through FewnTest.Doubles.Set(name, value):
//   "Start"         "true" (default), "false" or "raise"
//   "SetSTTimeouts" "true" (default) or "false"
//   "CancelAt"      the number of the HasCancelled call that answers True
//                   ("0", the default: never)
#include <mutex>
#include <string>
#include <vector>

#include "addin/entry/tests/probe_classes.h"
#include "contracts/add_in.h"
#include "contracts/progress_bar.h"
#include "contracts/st_interface.h"
#include "platform/automation/server_module.h"
#include "platform/base/text.h"

namespace {

using namespace fewn::automation;
using fewn::Utf8ToU16;

// One instance serves every object of this module, so answers can be set before the add-in creates
// a double, and the log outlives the doubles that wrote it. Hold the mutex for each access: the
// control class is registered as Free, the doubles as Main, so calls may come from different
// threads.
struct State {
  std::mutex mutex;
  TextArray log;
  // Text rather than a flag because there are three answers. Set stores the value unchecked, and
  // Start treats any text other than "true" or "raise" as False.
  std::u16string start = u"true";
  // Compared exactly with lowercase "true", so "True" counts as False.
  std::u16string timeouts = u"true";
  int cancel_at = 0;
  // Advances only while cancel_at is above zero. It belongs to the module, not to one progress
  // box, so the count runs on when a second box is created.
  int has_cancelled_calls = 0;
};

// The state is allocated once and never deleted, so a double released late in process shutdown can
// still log from its destructor.
State& Shared() {
  static State* state = new State;
  return *state;
}

// Takes the mutex itself, and std::mutex is not recursive: calling this with the lock already held
// would deadlock.
void Log(std::u16string line) {
  auto& s = Shared();
  std::lock_guard lock(s.mutex);
  s.log.push_back(std::move(line));
}

// Takes a pointer to member, so one locked read serves both text settings. It returns a copy,
// which the caller can compare after the lock is gone.
std::u16string Setting(std::u16string State::*field) {
  auto& s = Shared();
  std::lock_guard lock(s.mutex);
  return s.*field;
}

class StInterfaceDouble : public DispatchImpl<StInterfaceDouble> {
 public:
  StInterfaceDouble() { Log(u"new StInterface"); }
  ~StInterfaceDouble() override { Log(u"release StInterface"); }

  static const MemberTable<StInterfaceDouble>& Members() {
    // Built on the first call and shared by all instances; the handlers capture nothing and get
    // their object as the first parameter.
    static const auto table =
        MemberTable<StInterfaceDouble>()
            .Method(fewn::contracts::st_interface::member::kSetSTTimeouts, u"SetSTTimeouts",
                    [](StInterfaceDouble&, Args args) {
                      RequireArgCount(args, 0);
                      const bool ok = Setting(&State::timeouts) == u"true";
                      Log(u"StInterface.SetSTTimeouts -> " + std::u16string(ok ? u"True" : u"False"));
                      return Variant(ok);
                    })
            .Method(fewn::contracts::st_interface::member::kStart, u"Start",
                    [](StInterfaceDouble&, Args args) {
                      RequireArgCount(args, 2);
                      // The second argument must be the add-in itself: ask it for
                      // its registry key, as the real server does.
                      const auto addin = args[1].ToDispatch();
                      // This calls back into the add-in while its own call to Start is still
                      // running. The mutex is not held here, so whatever the add-in does in answer
                      // can itself reach a double and log.
                      const std::u16string key =
                          addin ? addin->Call(fewn::contracts::add_in::member::kGetRegistryKey).ToText()
                                : u"Nothing";
                      // Only the presence of the application object is recorded. With an
                      // application but no add-in, the line reads
                      // "StInterface.Start(app,Nothing)".
                      const std::u16string app = args[0].ToDispatch() ? u"app" : u"Nothing";
                      // Logged before the answer is chosen, so a Start that raises still leaves
                      // its line in the log.
                      Log(u"StInterface.Start(" + app + u"," + key + u")");
                      const std::u16string answer = Setting(&State::start);
                      if (answer == u"raise") Raise(1234, u"Start failed on purpose");
                      return Variant(answer == u"true");
                    });
    return table;
  }
};

class ProgressBarDouble : public DispatchImpl<ProgressBarDouble> {
 public:
  ProgressBarDouble() { Log(u"new ProgressBar"); }
  ~ProgressBarDouble() override { Log(u"release ProgressBar"); }

  static const MemberTable<ProgressBarDouble>& Members() {
    static const auto table =
        MemberTable<ProgressBarDouble>()
            .Method(
                1, u"StartProgressBox",
                [](ProgressBarDouble&, Args args) {
                  // The count is checked before the arguments are indexed and before anything is
                  // logged.
                  RequireArgCount(args, 2);
                  Log(u"ProgressBar.StartProgressBox(" + args[0].ToText() + u"," + args[1].ToText() + u")");
                  return Variant();
                })
            .Method(2, u"StartStatusBox",
                    [](ProgressBarDouble&, Args args) {
                      RequireArgCount(args, 1);
                      Log(u"ProgressBar.StartStatusBox(" + args[0].ToText() + u")");
                      return Variant();
                    })
            .Method(3, u"ResetTime",
                    [](ProgressBarDouble&, Args) {
                      // This method, HideForm, IncrementTick and HasCancelled ignore their
                      // arguments and do not check the count.
                      Log(u"ProgressBar.ResetTime");
                      return Variant();
                    })
            .Method(4, u"HideForm",
                    [](ProgressBarDouble&, Args) {
                      Log(u"ProgressBar.HideForm");
                      return Variant();
                    })
            .Method(5, u"UpdateStatusMessage",
                    [](ProgressBarDouble&, Args args) {
                      RequireArgCount(args, 1);
                      Log(u"ProgressBar.UpdateStatusMessage(" + args[0].ToText() + u")");
                      return Variant();
                    })
            .Method(6, u"IncrementTick",
                    [](ProgressBarDouble&, Args) {
                      Log(u"ProgressBar.IncrementTick");
                      return Variant();
                    })
            .Method(7, u"HasCancelled", [](ProgressBarDouble&, Args) {
              bool cancelled;
              {
                // The inner block ends the lock before Log takes the same mutex.
                auto& s = Shared();
                std::lock_guard lock(s.mutex);
                // True is given exactly once. With cancel_at 3, calls 1 and 2 give False, call 3
                // True, and call 4 False again because 4 no longer equals 3. With 0 the first test
                // fails and the counter does not move.
                cancelled = s.cancel_at > 0 && ++s.has_cancelled_calls == s.cancel_at;
              }
              Log(u"ProgressBar.HasCancelled -> " + std::u16string(cancelled ? u"True" : u"False"));
              return Variant(cancelled);
            });
    return table;
  }
};

class DoublesControl : public DispatchImpl<DoublesControl> {
 public:
  static const MemberTable<DoublesControl>& Members() {
    static const auto table = MemberTable<DoublesControl>()
                                  .Method(1, u"Log",
                                          [](DoublesControl&, Args) {
                                            auto& s = Shared();
                                            std::lock_guard lock(s.mutex);
                                            // The result is built while the lock is still held, so
                                            // no other thread can append to the log meanwhile.
                                            return Variant(s.log);
                                          })
                                  .Method(2, u"Clear",
                                          [](DoublesControl&, Args) {
                                            auto& s = Shared();
                                            std::lock_guard lock(s.mutex);
                                            // Empties the log only. Settings and the HasCancelled
                                            // count carry over to the next test unless Set changes
                                            // them, and doubles still alive will add their release
                                            // lines later.
                                            s.log.clear();
                                            return Variant();
                                          })
                                  .Method(3, u"Set", [](DoublesControl&, Args args) {
                                    RequireArgCount(args, 2);
                                    const auto name = args[0].ToText();
                                    const auto value = args[1].ToText();
                                    auto& s = Shared();
                                    std::lock_guard lock(s.mutex);
                                    // Names match exactly, including case.
                                    if (name == u"Start") {
                                      s.start = value;
                                    } else if (name == u"SetSTTimeouts") {
                                      s.timeouts = value;
                                    } else if (name == u"CancelAt") {
                                      // Converted from the argument before either field changes,
                                      // so a value that fails conversion leaves the earlier
                                      // setting and count as they were.
                                      s.cancel_at = args[1].ToInt16();
                                      // Counting restarts with each Set, even of the same number,
                                      // so "CancelAt" refers to calls made after it.
                                      s.has_cancelled_calls = 0;
                                    } else {
                                      Raise(kErrFail, u"Unknown setting: " + name);
                                    }
                                    return Variant();
                                  });
    return table;
  }
};

using fewn::addin::testing::kDoublesControlClassId;
using fewn::addin::testing::kDoublesControlProgId;
using fewn::addin::testing::kProgressBarDoubleClassId;
using fewn::addin::testing::kStInterfaceDoubleClassId;

// The doubles pair class ids of their own with the ProgIDs from the contracts, so code that
// creates these servers by ProgID gets the doubles once this module is registered. Each factory
// call makes a new object; what they share lives in State.
const ServerClass kClasses[] = {
    {kStInterfaceDoubleClassId, fewn::contracts::st_interface::kProgId, Threading::Main,
     [] { return DispatchRef(std::make_shared<StInterfaceDouble>()); }},
    {kProgressBarDoubleClassId, fewn::contracts::progress_bar::kProgId, Threading::Main,
     [] { return DispatchRef(std::make_shared<ProgressBarDouble>()); }},
    {kDoublesControlClassId, kDoublesControlProgId, Threading::Free,
     [] { return DispatchRef(std::make_shared<DoublesControl>()); }},
};

}  // namespace

FEWN_INPROC_SERVER(kClasses)
