// libferrowen_probe.so: the add-in exactly as the product builds it
// (ferrowen_impl), registered as "Quillon1.AddIn", with doubles of the three
// command handlers installed, and the control class "FewnTest.Probe".
//
// A test gives each command kind a script through
// FewnTest.Probe.SetScript(kind, steps); the handler of that kind logs
// "kind <n> ran" and then runs the steps in order:
//   "raise:<number>:<line>:<description>"  raises that automation error
//   "bad_alloc"                            throws std::bad_alloc
//   "overflow"                             16-bit checked 32767 + 1
//   "subscript"                            an index check that fails
//   "progress:<ticks>"                     StartProgress("Probe", ticks)
//   "status-box:<header>"                  StartStatus(header)
//   "step:<message>"                       ShowProgressStep(message)
//   "status:<message>"                     ShowProgressStatus(message)
//   "advance"                              AdvanceProgress()
//   "check"                                CheckCancelled()
//   "reset-warnings"                       ResetMessageCounts()
//   "warn:<text>"                          LogWarning(text)
//   "warn-many:<n>"                        LogWarning n times
//   "ask-continue"                         logs "continue: True|False"
//   "thread"                               logs "main thread: yes|no"
//   "front"                                BringHostToFront()
// and logs "kind <n> done" when every step returned.
#include <new>
#include <string>
#include <vector>

#include "addin/core/Global.h"
#include "addin/core/checked.h"
#include "addin/core/exceptions.h"
#include "addin/core/handlers.h"
#include "addin/core/utilities.h"
#include "addin/entry/AddIn.h"
#include "addin/entry/tests/probe_classes.h"
#include "contracts/add_in.h"
#include "platform/automation/main_thread.h"
#include "platform/automation/server_module.h"
#include "platform/base/text.h"

namespace {

using namespace fewn::automation;
using namespace fewn::addin;

// Main thread only, like the add-in itself.
struct ProbeState {
  TextArray scripts[3];
  TextArray log;
};

ProbeState& Probe() {
  static ProbeState* state = new ProbeState;
  return *state;
}

std::u16string After(const std::u16string& step, size_t colon) { return step.substr(colon + 1); }

int32_t ToNumber(const std::u16string& text) {
  return static_cast<int32_t>(std::stol(fewn::U16ToUtf8(text)));
}

void RunStep(const std::u16string& step) {
  auto& log = Probe().log;
  const size_t colon = step.find(u':');
  const std::u16string word = step.substr(0, colon);
  if (word == u"raise") {
    const std::u16string rest = After(step, colon);
    const size_t second = rest.find(u':');
    const std::u16string tail = rest.substr(second + 1);
    const size_t third = tail.find(u':');
    Raise(ToNumber(rest.substr(0, second)), tail.substr(third + 1), ToNumber(tail.substr(0, third)));
  } else if (word == u"bad_alloc") {
    throw std::bad_alloc();
  } else if (word == u"overflow") {
    checked::Add(INT16_MAX, 1);
  } else if (word == u"subscript") {
    checked::CheckIndex(4, 1, 3);
  } else if (word == u"progress") {
    utilities::StartProgress(u"Probe", static_cast<int16_t>(ToNumber(After(step, colon))));
  } else if (word == u"status-box") {
    utilities::StartStatus(After(step, colon));
  } else if (word == u"step") {
    utilities::ShowProgressStep(After(step, colon));
  } else if (word == u"status") {
    utilities::ShowProgressStatus(After(step, colon));
  } else if (word == u"advance") {
    utilities::AdvanceProgress();
  } else if (word == u"check") {
    utilities::CheckCancelled();
  } else if (word == u"reset-warnings") {
    exceptions::ResetMessageCounts();
  } else if (word == u"warn") {
    exceptions::LogWarning(After(step, colon));
  } else if (word == u"warn-many") {
    for (int32_t i = ToNumber(After(step, colon)); i > 0; --i) exceptions::LogWarning(u"again");
  } else if (word == u"ask-continue") {
    log.push_back(exceptions::AskContinueAfterWarnings() ? u"continue: True" : u"continue: False");
  } else if (word == u"thread") {
    log.push_back(main_thread::IsCurrent() ? u"main thread: yes" : u"main thread: no");
  } else if (word == u"front") {
    utilities::BringHostToFront();
  } else {
    Raise(kErrFail, u"Unknown probe step: " + step);
  }
}

void RunScript(int kind) {
  auto& probe = Probe();
  const std::u16string number = fewn::Utf8ToU16(std::to_string(kind));
  probe.log.push_back(u"kind " + number + u" ran");
  const TextArray steps = probe.scripts[kind];
  for (const auto& step : steps) RunStep(step);
  probe.log.push_back(u"kind " + number + u" done");
}

void InstallHandlers() {
  SetBrowseSelectionHandler([] { RunScript(0); });
  SetGenerateCodeHandler([] { RunScript(1); });
  SetProcessCommandsHandler([] { RunScript(2); });
}

const bool kHandlersInstalled = [] {
  InstallHandlers();
  return true;
}();

class ProbeControl : public DispatchImpl<ProbeControl> {
 public:
  static const MemberTable<ProbeControl>& Members() {
    static const auto table =
        MemberTable<ProbeControl>()
            .Method(1, u"SetScript",
                    [](ProbeControl&, Args args) {
                      RequireArgCount(args, 2);
                      const int16_t kind = args[0].ToInt16();
                      checked::CheckIndex(kind, 0, 2);
                      Probe().scripts[kind] = args[1].ToTextArray();
                      return Variant();
                    })
            .Method(2, u"Log", [](ProbeControl&, Args) { return Variant(Probe().log); })
            .Method(3, u"Clear",
                    [](ProbeControl&, Args) {
                      Probe().log.clear();
                      return Variant();
                    })
            .Method(4, u"WarningCount",
                    [](ProbeControl&, Args) { return Variant(exceptions::WarningCount()); })
            // Forgets the activation and every flag, as a fresh load would.
            .Method(5, u"ResetState",
                    [](ProbeControl&, Args) {
                      Global::Reset();
                      InstallHandlers();  // as loading the module did
                      for (auto& s : Probe().scripts) s.clear();
                      Probe().log.clear();
                      return Variant();
                    })
            .Method(6, u"TimeoutsSent",
                    [](ProbeControl&, Args) { return Variant(Global::State().timeouts_sent); })
            .Method(7, u"ServerStarted",
                    [](ProbeControl&, Args) { return Variant(Global::State().server_started); });
    return table;
  }
};

const ServerClass kClasses[] = {
    {fewn::contracts::add_in::kClassId, fewn::contracts::add_in::kProgId, Threading::Main,
     [] { return MakeAddIn(); }},
    {fewn::addin::testing::kProbeControlClassId, fewn::addin::testing::kProbeControlProgId, Threading::Main,
     [] { return DispatchRef(std::make_shared<ProbeControl>()); }},
};

}  // namespace

FEWN_INPROC_SERVER(kClasses)
