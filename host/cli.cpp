#include "host/cli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <CLI/CLI.hpp>

#include "contracts/add_in.h"
#include "contracts/code_generation.h"
#include "contracts/services.h"
#include "contracts/st_interface.h"
#include "host/host.h"
#include "host/model.h"
#include "host/undo.h"
#include "platform/automation/class_registry.h"
#include "platform/automation/create.h"
#include "platform/automation/error.h"
#include "platform/automation/main_thread.h"
#include "platform/base/atomic_file.h"
#include "platform/base/command_line.h"
#include "platform/base/text.h"
#include "platform/dde/dde.h"
#include "platform/ui/ui.h"

namespace fewn::host {
namespace {

namespace mt = automation::main_thread;
using automation::DispatchRef;
using automation::Variant;
using contracts::code_generation::LoadOutcome;
using contracts::code_generation::RunOutcome;

constexpr std::u16string_view kAddInProgId = contracts::add_in::kProgIdWide;
constexpr automation::DispId kRunBrowseImplementation = contracts::add_in::member::kRunBrowseImplementation;
constexpr automation::DispId kRunFEFramework = contracts::add_in::member::kRunFEFramework;
constexpr automation::DispId kOnActivate = contracts::add_in::member::kOnActivate;
constexpr automation::DispId kOnDeactivate = contracts::add_in::member::kOnDeactivate;
constexpr automation::DispId kGetProductName = contracts::add_in::member::kGetProductName;

// The integration server, and the members that `check` calls on it.
constexpr std::u16string_view kServerProgId = contracts::st_interface::kProgIdWide;
constexpr automation::DispId kRequestCodeEnvironmentName =
    contracts::st_interface::member::kRequestCodeEnvironmentName;
constexpr automation::DispId kRequestCodeEnvironmentVersion =
    contracts::st_interface::member::kRequestCodeEnvironmentVersion;
constexpr automation::DispId kGetStatus = contracts::st_interface::member::kGetStatus;
constexpr automation::DispId kResetStatus = contracts::st_interface::member::kResetStatus;

// Whether this build checks for leaks (AddressSanitizer's leak check, or
// ThreadSanitizer): it then frees the model as every other object, so that a
// leak report names only real leaks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFreeModelAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(leak_sanitizer)
constexpr bool kFreeModelAtExit = true;
#else
constexpr bool kFreeModelAtExit = false;
#endif
#else
constexpr bool kFreeModelAtExit = false;
#endif

bool leave_model_at_exit = false;

// Gives the model to the system when the process ends right after: a large
// model takes a noticeable share of a command's time to free element by
// element, and the process's end frees it at once. A deliberate leak, at
// exit only (see LeaveModelAtExit).
struct ModelLeftAtExit {
  std::unique_ptr<Host>& host;
  ~ModelLeftAtExit() {
    if (leave_model_at_exit && !kFreeModelAtExit) static_cast<void>(host.release());
  }
};

struct Options {
  std::string model;
  std::string command;
  std::string property_set_file;
  std::string output;
  std::string diagram, mark;
  std::vector<std::string> selection;
  std::vector<std::string> path_map;
  std::string registry_root, class_registry, dde_dir;
  std::vector<std::string> answers;
  std::string answers_file, transcript;
  bool stop_on_eof = false;
  bool dry_run = false;
  int ack_wait_ms = 5000;
};

// What the add-in writes to the log window after each export command from
// Smalltalk: the counts of its run. A dry run writes the same counts as a
// preview. The add-in's own preview setting (it then stops before the
// update) is not inherited by the host: a dry run needs the update to run.
constexpr std::string_view kReportPrefix = "Reverse engineering report:";
constexpr std::string_view kPreviewPrefix = "Reverse engineering preview:";
constexpr char kPreviewSetting[] = "FEWN_RE_PREVIEW";

using undo::UndoPath;

// Set by SIGINT and SIGTERM while serving; polled by the serving loop.
volatile std::sig_atomic_t g_stop_signal = 0;
extern "C" void OnStopSignal(int) { g_stop_signal = 1; }

bool ReadAnswersFile(const std::string& path, std::vector<std::string>& answers, std::ostream& err) {
  std::ifstream in(path);
  if (!in) {
    err << "fewn-host: error: cannot read the answers file " << path << "\n";
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    auto last = line.find_last_not_of(" \t\r");
    answers.push_back(line.substr(first, last - first + 1));
  }
  return true;
}

// The add-in, loaded and activated for one session.
class AddInSession {
 public:
  AddInSession(Host& host, std::ostream& out, std::ostream& err) : host_(host), out_(out), err_(err) {}

  // Loads and activates; returns an exit code (kExitOk when active).
  int Activate() {
    try {
      addin_ = automation::CreateObject(kAddInProgId);
    } catch (const automation::Error& e) {
      const auto where = automation::ClassRegistry::DefaultLocation().string();
      if (e.number() == automation::kErrClassNotRegistered)
        err_ << "fewn-host: error: the add-in Quillon1.AddIn is not registered in the class registry "
             << where
             << ". Build the add-in (its build registers it) or register it with fewn-regsvr, or point "
                "--class-registry at a registry that holds it.\n";
      else
        err_ << "fewn-host: error: the add-in Quillon1.AddIn could not be loaded: "
             << U16ToUtf8(e.description()) << "\n";
      return kExitAddInMissing;
    }
    if (!Call("OnActivate", kOnActivate, {Variant(host_.Application())})) return kExitAddInFailed;
    active_ = true;
    return kExitOk;
  }

  std::string ProductName() {
    try {
      return U16ToUtf8(addin_->Call(kGetProductName).ToText());
    } catch (const automation::Error&) {
      return {};
    }
  }

  bool Run(const char* what, automation::DispId id) { return Call(what, id, {}); }

  // What the add-in says became of its last forward engineering run and of
  // the load Smalltalk was told to make; an add-in that cannot say counts as
  // saying nothing.
  RunOutcome GenerateOutcome() {
    return static_cast<RunOutcome>(Number(contracts::add_in::member::kGetGenerateOutcome));
  }
  LoadOutcome LoadState() { return static_cast<LoadOutcome>(Number(contracts::add_in::member::kGetLoadOutcome)); }
  std::string LoadFault() {
    try {
      return U16ToUtf8(addin_->Call(contracts::add_in::member::kGetLoadFault).ToText());
    } catch (const automation::Error&) {
      return {};
    }
  }

  // Deactivates (when active) and releases the add-in.
  bool Deactivate() {
    bool ok = true;
    if (active_) ok = Call("OnDeactivate", kOnDeactivate, {Variant(host_.Application())});
    active_ = false;
    addin_.reset();
    mt::ProcessPending();
    return ok;
  }

  ~AddInSession() { Deactivate(); }

 private:
  bool Call(const char* what, automation::DispId id, std::initializer_list<Variant> args) {
    try {
      addin_->Invoke(id, automation::InvokeKind::Method, automation::Args(args.begin(), args.size()));
      mt::ProcessPending();
      return true;
    } catch (const automation::Error& e) {
      err_ << "fewn-host: error: the add-in failed in " << what << ": " << e.what() << "\n";
      return false;
    }
  }

  int32_t Number(automation::DispId id) {
    try {
      return addin_->Call(id).ToInt32();
    } catch (const automation::Error&) {
      return 0;
    }
  }

  Host& host_;
  [[maybe_unused]] std::ostream& out_;
  std::ostream& err_;
  DispatchRef addin_;
  bool active_ = false;
};

// Whether Smalltalk still serves its side of the integration: its service
// accepts connections (a program too busy to take one counts as there).
bool SmalltalkIsThere() {
  return dde::ServiceIsLive(dde::ResolveRendezvousDirectory(dde::Options{}),
                            contracts::services::kSmalltalkService);
}

// Serves calls on the main thread while the add-in awaits Smalltalk's word
// on the load ("ACK_GENERATE" or "NACK_GENERATE", which reach it as a
// command), from before the run on: the word may be handled while the run
// itself still serves calls. The outcome is read from the add-in; a box the
// add-in shows only wakes the loop to read it.
class LoadWatch {
 public:
  enum class End { kSettled, kWaitPassed, kStopped, kSmalltalkGone };

  explicit LoadWatch(AddInSession& addin) : addin_(addin) {
    ui::SetBoxObserver([](const ui::MessageBox&, ui::Answer) { mt::Quit(); });
  }
  ~LoadWatch() { ui::SetBoxObserver(nullptr); }
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

  // Serves until the load is settled, `wait` passed, SIGINT or SIGTERM came
  // (the run then ends as usual, saving a changed model), or Smalltalk went
  // away without settling it.
  End ServeUntilSettled(std::chrono::milliseconds wait) {
    g_stop_signal = 0;
    auto previous_int = std::signal(SIGINT, OnStopSignal);
    auto previous_term = std::signal(SIGTERM, OnStopSignal);
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + wait;
    // A word Smalltalk sent just before it went is still on its way to the
    // add-in: it has this long to arrive once Smalltalk is seen gone.
    constexpr auto kGrace = std::chrono::milliseconds(500);
    constexpr auto kProbeEvery = std::chrono::milliseconds(200);
    auto next_probe = Clock::now() + kProbeEvery;
    std::optional<Clock::time_point> gone_at;
    End end = End::kWaitPassed;
    for (;;) {
      if (addin_.LoadState() != LoadOutcome::kAwaiting) {
        end = End::kSettled;
        break;
      }
      if (g_stop_signal) {
        end = End::kStopped;
        break;
      }
      const auto now = Clock::now();
      if (gone_at && now - *gone_at >= kGrace) {
        end = End::kSmalltalkGone;
        break;
      }
      if (now >= until) {
        if (gone_at) end = End::kSmalltalkGone;
        break;
      }
      if (!gone_at && now >= next_probe) {
        if (!SmalltalkIsThere()) gone_at = now;
        next_probe = now + kProbeEvery;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      mt::RunLoop(std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(50)));
    }
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
    return end;
  }

 private:
  AddInSession& addin_;
};

// Forward engineering: the add-in's RunFEFramework, whose outcome the
// add-in keeps as values (the call itself returns normally whatever
// happened, as the dispatcher reports errors with a message box). A load
// request Smalltalk did not take is a failure of its own; its reason goes to
// `err`.
int Generate(AddInSession& addin, std::ostream& err) {
  if (!addin.Run("RunFEFramework", kRunFEFramework)) return kExitAddInFailed;
  if (addin.GenerateOutcome() == RunOutcome::kStopped) return kExitGenerateStopped;
  if (addin.LoadState() == LoadOutcome::kNotDelivered) {
    err << "fewn-host: error: the generated code was not loaded: Smalltalk could not be told to load it";
    if (const std::string why = addin.LoadFault(); !why.empty()) err << " (" << why << ")";
    err << "." << std::endl;
    return kExitSmalltalkLost;
  }
  return kExitOk;
}

// The one-shot generate: Smalltalk answers a load it was told to make with
// a command to the add-in, which only an active add-in on a serving main
// thread can take. So the main thread serves until the add-in has its
// answer, or for at most `ack_wait_ms`. A load Smalltalk reports failed, and
// a Smalltalk that goes away before it answers, fail the command with the
// reason; an answer still missing when the wait ends is only reported, as
// the load may still be running.
int GenerateAndAwaitLoad(AddInSession& addin, int ack_wait_ms, std::ostream& out, std::ostream& err) {
  LoadWatch watch(addin);
  const int code = Generate(addin, err);
  if (addin.LoadState() != LoadOutcome::kAwaiting && addin.LoadState() != LoadOutcome::kRefused &&
      addin.LoadState() != LoadOutcome::kAccepted)
    return code;
  LoadWatch::End end = LoadWatch::End::kSettled;
  if (addin.LoadState() == LoadOutcome::kAwaiting) {
    if (ack_wait_ms <= 0) return code;
    end = watch.ServeUntilSettled(std::chrono::milliseconds(ack_wait_ms));
  }
  const auto failed = [code](int failure) { return code == kExitOk ? failure : code; };
  switch (addin.LoadState()) {
    case LoadOutcome::kRefused:
      err << "fewn-host: error: Smalltalk could not load the generated code: " << addin.LoadFault()
          << std::endl;
      return failed(kExitLoadFailed);
    case LoadOutcome::kAwaiting:
      break;
    default:
      return code;
  }
  if (end == LoadWatch::End::kSmalltalkGone) {
    err << "fewn-host: error: Smalltalk went away before it acknowledged the generated code, which may "
           "not have been loaded (its own log tells how far it got)."
        << std::endl;
    return failed(kExitSmalltalkLost);
  }
  if (end == LoadWatch::End::kStopped)
    out << "Stopped waiting for Smalltalk's acknowledgement of the generated code";
  else
    out << "Smalltalk has not acknowledged the generated code within " << ack_wait_ms << " ms";
  out << "; it may still be loading it (its own log tells how the load went)." << std::endl;
  return code;
}

// Reads commands typed on standard input while serving and hands them to
// the main thread; tells it when input ends.
struct StdinState {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool closed = false;
};

void ReadStdin(std::shared_ptr<StdinState> state) {
  for (std::string line; std::getline(std::cin, line);) {
    std::lock_guard lock(state->mutex);
    state->lines.push_back(line);
  }
  std::lock_guard lock(state->mutex);
  state->closed = true;
}

// After a command changed the model: keeps the files as they were when the
// change came from a command of Smalltalk's (a reverse engineering run, also
// one that was cancelled or failed half way), then saves. A model whose
// earlier state cannot be kept is not saved either (undo must always be able
// to go back), and a model that cannot be saved keeps its file; the reason is
// printed and serving goes on (the next command, or the end of serving,
// tries again). False when not saved.
bool SaveAfterCommand(Host& host, bool reverse_engineered, std::ostream& out, std::ostream& err) {
  const std::filesystem::path& path = host.ModelPath();
  bool kept = false;
  if (reverse_engineered) {
    const Status written = undo::Keep(host.ModelFiles());
    if (!written.ok()) {
      err << "fewn-host: error: Cannot save the model to " << path.string()
          << ": the model as it was before this reverse engineering run could not be kept in "
          << UndoPath(path).string() << ": " << written.message()
          << "; the file keeps the model as it was last saved." << std::endl;
      return false;
    }
    kept = true;
  }
  try {
    host.Save();
    out << "Saved the changed model to " << path.string() << "." << std::endl;
    if (kept)
      out << "The model as it was before this reverse engineering run is kept; `fewn-host " << path.string()
          << " undo` goes back to it." << std::endl;
    return true;
  } catch (const ModelFileError& e) {
    err << "fewn-host: error: " << e.what() << "." << std::endl;
    return false;
  }
}

// The drift check of a dry run. Each export command from Smalltalk runs as
// usual, on the model in memory, which is never saved; after it the model
// is compared with a snapshot taken before it, and every item the run
// changed is written to the log, one line each, grouped by kind of change
// (host/model_drift.h). A run that failed (an error or a warning box) is
// told apart: its changes are listed too, but the comparison is not whole.
class DriftCheck {
 public:
  explicit DriftCheck(Host& host) : host_(host), compared_(host.Snapshot()), problems_(ui::ProblemBoxCount()) {}

  // After the commands since the last look: `reports` are the report lines
  // of the export commands that ended.
  void Look(const std::vector<std::string>& reports) {
    const int problems = ui::ProblemBoxCount();
    if (reports.empty() && problems == problems_seen_) return;
    problems_seen_ = problems;
    ModelSnapshot now = host_.Snapshot();
    const std::vector<DriftItem> changes = CompareSnapshots(compared_, now);
    compared_ = std::move(now);
    for (const std::string& report : reports)
      host_.WriteLog(std::string(kPreviewPrefix) + report.substr(kReportPrefix.size()));
    if (!reports.empty() && changes.empty()) host_.WriteLog("Nothing in the model would change.");
    for (const DriftItem& change : changes) host_.WriteLog(DriftLine(change));
    previews_ += static_cast<int>(reports.size());
    changes_ += changes.size();
  }

  // The closing line; the exit status it stands for (kExitOk when neither
  // a failure nor a change was seen).
  int Conclude(std::ostream& out) const {
    const bool failed = ui::ProblemBoxCount() != problems_;
    out << "Dry run: " << previews_ << " export command" << (previews_ == 1 ? "" : "s") << " previewed; ";
    if (failed)
      out << "a command from Smalltalk failed or was refused (see the message above), so the model was not "
             "compared with the image in full";
    else if (changes_ == 0)
      out << "the model matches the image";
    else
      out << changes_ << " change" << (changes_ == 1 ? "" : "s")
          << " would be made: the model and the image differ";
    out << "." << std::endl;
    return failed ? kExitAddInFailed : changes_ != 0 ? kExitDrift : kExitOk;
  }

 private:
  Host& host_;
  ModelSnapshot compared_;
  const int problems_;  // boxes that reported a problem before serving
  int problems_seen_ = problems_;
  int previews_ = 0;
  size_t changes_ = 0;
};

int Serve(Host& host, AddInSession& addin, const Options& options, std::ostream& out, std::ostream& err) {
  out << "fewn-host is serving " << options.model
      << (options.dry_run ? " for a dry run (the model file is not changed; each export command from Smalltalk "
                            "runs on the model in memory and what it would change is listed); commands: "
                            "browse, show, quit"
                          : "; commands: generate, browse, save, show, quit")
      << " (Ctrl-C stops too)." << std::endl;
  size_t log_seen = host.LogLines().size();
  std::optional<DriftCheck> drift;
  if (options.dry_run) drift.emplace(host);
  bool save_failed = false;
  // Set once a command from Smalltalk changed the model, until the change is
  // saved: the files on disk are then the model as it was before that run.
  bool keep_before_save = false;
  g_stop_signal = 0;
  auto previous_int = std::signal(SIGINT, OnStopSignal);
  auto previous_term = std::signal(SIGTERM, OnStopSignal);
  auto input = std::make_shared<StdinState>();
  std::thread(ReadStdin, input).detach();  // blocks in a read; ends with the process

  int code = kExitOk;
  bool quit = false;
  while (!quit && !g_stop_signal) {
    const bool clean = !host.IsDirty();
    mt::RunLoop(std::chrono::milliseconds(50));
    // Commands from Smalltalk run while the loop serves. One that changed
    // the model may have ended without its report: cancelled, or failed
    // when Smalltalk went away; what it changed is saved all the same, so
    // the way back is kept all the same.
    if (clean && host.IsDirty()) keep_before_save = true;
    std::vector<std::string> lines;
    bool closed;
    {
      std::lock_guard lock(input->mutex);
      lines.swap(input->lines);
      closed = input->closed;
    }
    for (const auto& raw : lines) {
      std::string line = raw;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.empty()) continue;
      if (options.dry_run && (line == "generate" || line == "save")) {
        err << "fewn-host: error: \"" << line
            << "\" is not available in a dry run, which changes and saves nothing." << std::endl;
      } else if (line == "generate") {
        if (const int generated = Generate(addin, err); generated != kExitOk) code = generated;
      } else if (line == "browse") {
        if (!addin.Run("RunBrowseImplementation", kRunBrowseImplementation)) code = kExitAddInFailed;
      } else if (line == "save") {
        try {
          host.Save();
          out << "Saved the model to " << host.ModelPath().string() << "." << std::endl;
        } catch (const ModelFileError& e) {
          err << "fewn-host: error: " << e.what() << std::endl;
        }
      } else if (line == "show") {
        out << host.Summary() << std::flush;
      } else if (line == "quit") {
        quit = true;
        break;
      } else {
        err << "fewn-host: error: unknown command \"" << line
            << "\"; commands: generate, browse, save, show, quit." << std::endl;
      }
    }
    // What the commands since the last look did: report lines in the log.
    const std::vector<std::string> log = host.LogLines();
    const bool logged = log_seen < log.size();
    std::vector<std::string> reports;
    for (; log_seen < log.size(); ++log_seen) {
      const std::string& entry = log[log_seen];
      if (entry.starts_with(kReportPrefix)) {
        keep_before_save = true;
        reports.push_back(entry);
      }
    }
    if (drift) {
      drift->Look(reports);
      log_seen = host.LogLines().size();  // past its own lines
    }
    // A save that failed is tried again after the next command, not on
    // every turn of the loop.
    if (!options.dry_run && host.IsDirty() && (!save_failed || logged || !lines.empty())) {
      save_failed = !SaveAfterCommand(host, keep_before_save, out, err);
      if (!save_failed) keep_before_save = false;
    }
    if (closed && options.stop_on_eof) quit = true;
  }
  std::signal(SIGINT, previous_int);
  std::signal(SIGTERM, previous_term);
  // Such a change is saved here, never without its earlier state kept.
  if (!options.dry_run && keep_before_save && host.IsDirty() && !SaveAfterCommand(host, true, out, err))
    code = kExitBadModel;
  out << "fewn-host stops serving." << std::endl;
  if (drift) {
    const int concluded = drift->Conclude(out);
    if (code == kExitOk) code = concluded;
  }
  return code;
}

// Why a request could not be sent (status 1), found out by trying what the
// server does: the rendezvous directory, then a conversation with Smalltalk.
std::string WhyNotSent() {
  namespace services = contracts::services;
  dde::Options options;
  options.connect_timeout = std::chrono::milliseconds(1000);
  std::unique_ptr<dde::Instance> probe;
  if (const Status made = dde::Instance::Create({}, options, probe); !made.ok())
    return made.message();  // "the rendezvous directory ... has mode 0755; ..."
  dde::Conversation conversation = dde::kNoConversation;
  const Status connected =
      probe->Connect(services::kSmalltalkService, services::kSmalltalkTopic, conversation);
  if (connected.ok()) {
    [[maybe_unused]] const Status ended = probe->Disconnect(conversation);
    return "Smalltalk accepts a conversation now but did not take the request in time (it may be busy)";
  }
  if (!dde::ServiceIsLive(probe->RendezvousDirectory(), services::kSmalltalkService))
    return "no Smalltalk environment is serving (start it, or fewn-smalltalk serve, with the same rendezvous "
           "directory)";
  return "Smalltalk does not answer: it may be frozen or stopped (" + connected.message() + ")";
}

// Swaps the model's files (the model file and, for the tool's format, its
// units) with the ones serve kept from before the last reverse engineering
// run, so that running undo again goes forward once more. The kept model is
// checked to open before anything is written, and each write is atomic.
int Undo(const Options& options, const std::map<std::string, std::string>& path_map, std::ostream& out,
         std::ostream& err) {
  const std::filesystem::path model = options.model;
  const std::filesystem::path kept = UndoPath(model);
  if (!std::filesystem::exists(kept)) {
    err << "fewn-host: error: there is nothing to undo: " << kept.string()
        << " does not exist (fewn-host serve writes it when a reverse engineering run changes the model)."
        << std::endl;
    return kExitUsage;
  }
  try {
    CompleteInterruptedSave(model);
    OpenModelFile(kept, path_map);  // its units are found where the model's are
  } catch (const ModelFileError& e) {
    err << "fewn-host: error: the kept model cannot be restored: " << e.what() << std::endl;
    return kExitBadModel;
  }
  bool restored = false;
  if (const Status swapped = undo::Swap(model, restored); !swapped.ok()) {
    if (!restored) {
      err << "fewn-host: error: the model could not be restored, it is unchanged: " << swapped.message()
          << std::endl;
      return kExitBadModel;
    }
    err << "fewn-host: warning: the model was restored, but the state it had could not be kept in "
        << kept.string() << ": " << swapped.message() << std::endl;
  }
  out << "Restored " << model.string() << " to the model as it was before the last reverse engineering run; "
      << "undo again to return." << std::endl;
  return kExitOk;
}

// What a failed exchange's server status means, in the user's words.
std::string StatusMeaning(int32_t status) {
  switch (status) {
    case 1:
      return "the request could not be sent: " + WhyNotSent();
    case 2:
      return "the answer could not be received";
    case 3:
      return "the buffer file for a long message could not be used";
    case 4:
      return "Smalltalk did not answer in time";
    case 5:
      return "Smalltalk did not answer the request";
    default:
      return "the server reported the unknown status " + std::to_string(status);
  }
}

// Asks Smalltalk for its environment name and version through an integration
// server object of our own. Server objects of a process share their link to
// Smalltalk, so this one travels over the link the add-in's server set up
// when it was activated.
int CheckSmalltalk(std::ostream& out, std::ostream& err) {
  DispatchRef server;
  try {
    server = automation::CreateObject(kServerProgId);
  } catch (const automation::Error& e) {
    err << "fewn-host: error: the integration server QUILLON.STINTERFACE could not be created: "
        << U16ToUtf8(e.description()) << "\n";
    return kExitSmalltalkFailed;
  }
  auto ask = [&](automation::DispId id, const char* what, std::string& answer) {
    server->Call(kResetStatus);
    answer = U16ToUtf8(server->Call(id).ToText());
    const int32_t status = server->Call(kGetStatus).ToInt32();
    if (status == 0) return true;
    err << "fewn-host: error: Smalltalk was asked for its " << what << ", but " << StatusMeaning(status)
        << " (status " << status << ").\n";
    return false;
  };
  try {
    std::string name, version;
    if (!ask(kRequestCodeEnvironmentName, "environment name", name)) return kExitSmalltalkFailed;
    if (!ask(kRequestCodeEnvironmentVersion, "environment version", version)) return kExitSmalltalkFailed;
    out << "Smalltalk answers: environment \"" << name << "\", version \"" << version << "\"." << std::endl;
    return kExitOk;
  } catch (const automation::Error& e) {
    err << "fewn-host: error: the integration server failed: " << e.what() << "\n";
    return kExitSmalltalkFailed;
  }
}

int SaveIfChanged(Host& host, std::ostream& out, std::ostream& err) {
  if (!host.IsDirty()) return kExitOk;
  try {
    host.Save();
    out << "Saved the changed model to " << host.ModelPath().string() << "." << std::endl;
    return kExitOk;
  } catch (const ModelFileError& e) {
    err << "fewn-host: error: " << e.what() << std::endl;
    return kExitBadModel;
  }
}

int RunWithOptions(const Options& options, std::ostream& out, std::ostream& err) {
  // Environment first: the add-in and the layers below read it when loaded.
  if (!options.registry_root.empty()) ::setenv("FEWN_REGISTRY_ROOT", options.registry_root.c_str(), 1);
  if (!options.class_registry.empty()) ::setenv("FEWN_CLASS_REGISTRY", options.class_registry.c_str(), 1);
  if (!options.dde_dir.empty()) ::setenv("FEWN_DDE_DIR", options.dde_dir.c_str(), 1);
  if (options.dry_run && options.command != "serve") {
    err << "fewn-host: error: --dry-run goes with serve only." << std::endl;
    return kExitUsage;
  }
  ::unsetenv(kPreviewSetting);

  // The path map first: the tool's format names unit files by its symbols.
  std::map<std::string, std::string> path_map;
  for (const auto& entry : options.path_map) {
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) {
      err << "fewn-host: error: --path-map takes SYMBOL=DIRECTORY, not \"" << entry << "\"" << std::endl;
      return kExitUsage;
    }
    std::string symbol = entry.substr(0, eq);
    if (symbol[0] == '$') symbol.erase(0, 1);
    if (symbol.empty()) {
      err << "fewn-host: error: --path-map needs a symbol before \"=\", not \"" << entry << "\"" << std::endl;
      return kExitUsage;
    }
    if (eq + 1 < entry.size()) path_map[symbol] = entry.substr(eq + 1);
  }

  // Undo must work also when the current model no longer opens.
  if (options.command == "undo") return Undo(options, path_map, out, err);

  std::unique_ptr<Host> host;
  const ModelLeftAtExit left_at_exit{host};
  try {
    host = OpenModelFile(options.model, path_map);
    // What opening wrote to the log (a unit that is not loaded) is a warning.
    for (const auto& line : host->LogLines()) err << "fewn-host: warning: " << line << std::endl;
    // An empty directory takes the symbol out of the map ($FEWN_PATH too).
    for (const auto& entry : options.path_map)
      host->SetPathMapEntry(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
  } catch (const ModelFileError& e) {
    err << "fewn-host: error: " << e.what() << std::endl;
    return kExitBadModel;
  }

  // The selection is made before any command, so that a name that is not in
  // the model is an error whichever command was asked for (and show prints
  // the selection made).
  if (!options.selection.empty()) {
    try {
      host->Select(options.selection);
    } catch (const ModelFileError& e) {
      err << "fewn-host: error: " << e.what() << std::endl;
      return kExitUsage;
    }
  }

  if (options.command == "show") {
    out << host->Summary();
    return kExitOk;
  }
  if (options.command == "convert") {
    const std::string& output = options.output;
    const bool petal = output.size() > 4 && output.ends_with(".mdl");
    const bool json = output.size() > 11 && output.ends_with(".model.json");
    const bool xmi = (output.size() > 4 && output.ends_with(".uml")) || (output.size() > 4 && output.ends_with(".xmi"));
    if (!petal && !json && !xmi) {
      err << "fewn-host: error: convert writes a file named *.mdl (the modelling tool's format), *.model.json "
             "(fewn-host's JSON format) or *.uml / *.xmi (XMI), not \""
          << output << "\"." << std::endl;
      return kExitUsage;
    }
    try {
      host->SaveAs(output);
    } catch (const ModelFileError& e) {
      err << "fewn-host: error: " << e.what() << std::endl;
      return kExitBadModel;
    }
    out << "Wrote " << options.model << " to " << output
        << (petal ? " in the modelling tool's format." : xmi ? " as XMI." : " as JSON.") << std::endl;
    return kExitOk;
  }
  if (options.command == "diagram") {
    host->SetEcho(&out);
    host->SetPictureDirectory(ModelDirectory(host->ModelPath()));
    bool drawn = false;
    try {
      drawn = host->ShowDiagram(options.diagram, options.mark);
    } catch (const ModelFileError& e) {
      host->SetEcho(nullptr);
      err << "fewn-host: error: " << e.what() << std::endl;
      return kExitUsage;
    }
    host->SetEcho(nullptr);
    return drawn ? kExitOk : kExitBadModel;
  }
  if (options.command == "add-property-set") {
    try {
      host->AddPropertySet(options.property_set_file);
      host->Save();
    } catch (const ModelFileError& e) {
      err << "fewn-host: error: " << e.what() << std::endl;
      return kExitBadModel;
    }
    out << "Added the property set " << options.property_set_file << " to " << options.model << "."
        << std::endl;
    return kExitOk;
  }

  std::vector<std::string> answers = options.answers;
  if (!options.answers_file.empty() && !ReadAnswersFile(options.answers_file, answers, err))
    return kExitUsage;
  if (!answers.empty() || !options.transcript.empty())
    ui::SetBackend(ui::MakeScriptedBackend(std::move(answers), options.transcript));

  host->SetEcho(&out);
  host->SetPictureDirectory(ModelDirectory(host->ModelPath()));
  const bool attached_here = !mt::IsAttached();
  if (attached_here) mt::Attach();

  int code = kExitOk;
  // Boxes that report a problem while the command runs (activation
  // included); counted up to deactivation, where a command notification
  // from Smalltalk that arrives late finds the add-in already shutting down.
  const int problems_before = ui::ProblemBoxCount();
  int problems_after = problems_before;
  {
    AddInSession addin(*host, out, err);
    code = addin.Activate();
    if (code == kExitOk) {
      out << "Activated the add-in " << addin.ProductName() << " on the model \"" << options.model << "\"."
          << std::endl;
      if (options.command == "generate")
        code = GenerateAndAwaitLoad(addin, options.ack_wait_ms, out, err);
      if (options.command == "browse" && !addin.Run("RunBrowseImplementation", kRunBrowseImplementation))
        code = kExitAddInFailed;
      if (options.command == "check") code = CheckSmalltalk(out, err);
      if (options.command == "serve") code = Serve(*host, addin, options, out, err);
      problems_after = ui::ProblemBoxCount();
      if (!addin.Deactivate() && code == kExitOk) code = kExitAddInFailed;
      out << "Deactivated the add-in." << std::endl;
    }
  }
  if (attached_here) mt::Detach();
  host->SetEcho(nullptr);
  // A command whose add-in reported an error or a warning in a box did not
  // do what was asked, even though every call returned.
  if (code == kExitOk && problems_after != problems_before) {
    err << "fewn-host: error: the add-in reported a problem (see the message above); the " << options.command
        << " command did not complete." << std::endl;
    code = kExitAddInFailed;
  }
  if (options.dry_run) return code;
  // A serve whose last save failed has said why; saving now would drop
  // what that save had to keep first.
  if (options.command == "serve" && code == kExitBadModel) return code;
  // What serving left unsaved (a command from Smalltalk that came while the
  // add-in was deactivated) is saved with the way back kept, as after any
  // command from Smalltalk.
  if (options.command == "serve" && host->IsDirty())
    return SaveAfterCommand(*host, true, out, err) ? code : (code != kExitOk ? code : kExitBadModel);
  int saved = SaveIfChanged(*host, out, err);
  return code != kExitOk ? code : saved;
}

}  // namespace

void LeaveModelAtExit() { leave_model_at_exit = true; }

int RunHostCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  Options options;
  CLI::App app{
      "fewn-host: the stand-in modelling tool. Opens a model file, activates the add-in Quillon1.AddIn on it "
      "and runs one of its commands; saves the model when it changed.",
      "fewn-host"};
  app.add_option("model", options.model,
                 "The model file (JSON, see docs/model-format.md, the modelling tool's own format, see "
                 "docs/petal-format.md, or XMI, see docs/xmi-format.md)")
      ->required();
  app.require_subcommand(1, 1);
  cli::AddVersionFlag(app, "fewn-host");
  app.footer(
      "Message boxes, warnings (\"fewn-host: warning: ...\") and errors (\"fewn-host: error: ...\") are\n"
      "written to standard error, results to standard output.\n"
      "Exit status: 0 done, 1 bad command line (or with serve --dry-run: the model and the image differ),\n"
      "2 model or property-set file refused, 3 add-in not registered, 4 the add-in failed or reported\n"
      "an error or a warning in a message box, 5 check: no answer from Smalltalk, 6 generate: the run\n"
      "stopped before its end (the log says why), 7 generate: Smalltalk reported that the generated code\n"
      "did not load, 8 generate: Smalltalk could not be told to load it, or went away before it\n"
      "acknowledged the load, 70 a fault of fewn-host itself.");
  struct Command {
    const char* name;
    const char* help;
  };
  const Command commands[] = {
      {"show", "Print a summary of the model"},
      {"activate", "Activate the add-in and deactivate it again"},
      {"generate", "Forward engineering: the add-in's RunFEFramework on the selection"},
      {"check",
       "Activate the add-in and ask Smalltalk, through the integration server, for its environment "
       "name and version"},
      {"browse", "Browse the selected class or category in Smalltalk (RunBrowseImplementation)"},
      {"serve",
       "Activate the add-in and serve commands from Smalltalk until stopped "
       "(Ctrl-C, SIGTERM, \"quit\" on standard input, or with --stop-on-eof the end of input); "
       "the model is saved after each command that changed it"},
      {"undo",
       "Go back to the model as it was before the last reverse engineering run in serve (again: "
       "forward)"},
  };
  for (const auto& c : commands) app.add_subcommand(c.name, c.help)->fallthrough();
  auto* diagram = app.add_subcommand("diagram",
                                     "Show a class diagram as the host shows an opened one: as text, and as "
                                     "an SVG picture beside the model");
  diagram->fallthrough();
  diagram
      ->add_option("name", options.diagram,
                   "The diagram: CATEGORY::DIAGRAM (\"Logical View::Main\" for the root category's), "
                   "\"CATEGORY / DIAGRAM\", or its name alone when unique")
      ->required();
  diagram->add_option("--mark", options.mark, "Mark a class or category on it (a path or a unique name)");
  auto* add_set =
      app.add_subcommand("add-property-set", "Add a property set file to the model (Tools/Properties)");
  add_set->fallthrough();
  add_set
      ->add_option("file", options.property_set_file,
                   "The property set (.pty, JSON as docs/property-set-format.md describes or the modelling "
                   "tool's own format)")
      ->required();
  auto* convert = app.add_subcommand(
      "convert",
      "Write the model to OUTPUT in the format its name asks for: .mdl the modelling tool's, "
      ".model.json fewn-host's JSON, .uml or .xmi XMI (units of a .mdl model are written beside it)");
  convert->fallthrough();
  convert->add_option("output", options.output, "The file to write")->required();

  app.add_option("--select", options.selection,
                 "Select a class or category by path (Shapes::Circle) or unique name; repeatable")
      ->allow_extra_args(false);
  app.add_option(
         "--path-map", options.path_map,
         "Map a path symbol to a directory, SYMBOL=DIR; repeatable ($FEWN_PATH defaults to the model's "
         "directory; SYMBOL= with no directory removes the symbol)")
      ->allow_extra_args(false);
  app.add_option("--registry-root", options.registry_root,
                 "Settings registry root directory (FEWN_REGISTRY_ROOT)");
  app.add_option("--class-registry", options.class_registry,
                 "Class registry directory (FEWN_CLASS_REGISTRY)");
  app.add_option("--dde-dir", options.dde_dir, "Rendezvous directory of the DDE services (FEWN_DDE_DIR)");
  app.add_option("--answers", options.answers, "Scripted answers to message boxes, e.g. yes,no,ok")
      ->delimiter(',')
      ->allow_extra_args(false);
  app.add_option("--answers-file", options.answers_file, "Scripted answers, one per line");
  app.add_option("--transcript", options.transcript, "Append every message box and its answer to this file");
  app.add_option(
         "--ack-wait", options.ack_wait_ms,
         "With generate: after a run that told Smalltalk to load its code file, keep serving up to MS "
         "milliseconds for Smalltalk's acknowledgement (0: do not wait)")
      ->check(CLI::Range(0, 600000))
      ->type_name("MS")
      ->capture_default_str();
  app.add_flag("--stop-on-eof", options.stop_on_eof, "With serve: stop when standard input closes");
  app.add_flag("--dry-run", options.dry_run,
               "With serve: a drift check. Every export command from Smalltalk runs on the model in memory "
               "only, and each item it would create, update, move, re-parent, re-comment, re-categorise or "
               "remove is listed; nothing is saved. Exit 1 when anything would change, 4 when a command "
               "failed");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // An unknown command word reads to the parser as a stray argument; name
    // it and the commands there are.
    const auto known =
        app.get_subcommands([&](const CLI::App* sub) { return argc >= 3 && sub->get_name() == argv[2]; });
    if (argc >= 3 && argv[2][0] != '-' && known.empty()) {
      err << "fewn-host: error: \"" << argv[2] << "\" is not a command; the commands are:";
      for (const auto* sub : app.get_subcommands({})) err << " " << sub->get_name();
      err << ". Run fewn-host --help for more." << std::endl;
      return kExitUsage;
    }
    return cli::ReportParseError(app, e, "fewn-host", out, err, kExitUsage);
  }
  for (const auto* sub : app.get_subcommands()) options.command = sub->get_name();
  return RunWithOptions(options, out, err);
}

}  // namespace fewn::host
