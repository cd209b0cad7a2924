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
#include <regex>
#include <thread>

#include <CLI/CLI.hpp>

#include "contracts/add_in.h"
#include "contracts/code_generation.h"
#include "contracts/services.h"
#include "contracts/st_interface.h"
#include "host/host.h"
#include "host/model.h"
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
// Smalltalk: the counts of a real run, or of a preview (the add-in reads the
// preview setting from its environment).
constexpr std::string_view kReportPrefix = "Reverse engineering report:";
constexpr std::string_view kPreviewPrefix = "Reverse engineering preview:";
constexpr char kPreviewSetting[] = "FEWN_RE_PREVIEW";

// Where serve keeps the model as it was before the last reverse engineering
// run that changed it.
std::filesystem::path UndoPath(const std::filesystem::path& model) {
  std::filesystem::path path = model;
  path += ".undo";
  return path;
}

// True when a report line names anything created or removed.
bool ReportHasDifferences(const std::string& line) {
  static const std::regex kCount("([0-9]+) (created|removed)");
  for (std::sregex_iterator it(line.begin(), line.end(), kCount), end; it != end; ++it)
    if ((*it)[1].str() != "0") return true;
  return false;
}

// Set by SIGINT and SIGTERM while serving; polled by the serving loop.
volatile std::sig_atomic_t g_stop_signal = 0;
extern "C" void OnStopSignal(int) { g_stop_signal = 1; }

bool ReadAnswersFile(const std::string& path, std::vector<std::string>& answers, std::ostream& err) {
  std::ifstream in(path);
  if (!in) {
    err << "fewn-host: cannot read the answers file " << path << "\n";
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
        err_ << "The add-in Quillon1.AddIn is not registered in the class registry " << where
             << ". Build the add-in (its build registers it) or register it with fewn-regsvr, or point "
                "--class-registry at a registry that holds it.\n";
      else
        err_ << "The add-in Quillon1.AddIn could not be loaded: " << U16ToUtf8(e.description()) << "\n";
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
      err_ << "The add-in failed in " << what << ": " << e.what() << "\n";
      return false;
    }
  }

  Host& host_;
  [[maybe_unused]] std::ostream& out_;
  std::ostream& err_;
  DispatchRef addin_;
  bool active_ = false;
};

// Notes whether the add-in has shown that Smalltalk accepted the generated
// code, from before the run on (the acknowledgement may be handled while
// the run itself still serves calls) until it goes.
class AcceptanceWatch {
 public:
  AcceptanceWatch() {
    ui::SetBoxObserver([this](const ui::MessageBox& box, ui::Answer) {
      if (box.text == contracts::code_generation::kAcceptedInfoUtf8) {
        accepted_ = true;
        mt::Quit();
      }
    });
  }
  ~AcceptanceWatch() { ui::SetBoxObserver(nullptr); }
  AcceptanceWatch(const AcceptanceWatch&) = delete;
  AcceptanceWatch& operator=(const AcceptanceWatch&) = delete;

  // Serves calls on the main thread until the acceptance was shown, `wait`
  // passed or SIGINT or SIGTERM came (the run then ends as usual, saving a
  // changed model); true when it was shown.
  bool ServeUntilAccepted(std::chrono::milliseconds wait) {
    g_stop_signal = 0;
    auto previous_int = std::signal(SIGINT, OnStopSignal);
    auto previous_term = std::signal(SIGTERM, OnStopSignal);
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!accepted_ && !g_stop_signal) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      mt::RunLoop(std::min(left, std::chrono::milliseconds(50)));
    }
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
    return accepted_;
  }

 private:
  bool accepted_ = false;  // main thread only: boxes are shown there
};

// Forward engineering: the add-in's RunFEFramework, whose outcome is read
// from the summary it writes to the log (the call itself returns normally
// whatever happened, as the dispatcher reports errors with a message box).
// `told_to_load` (when given) is set when the run told Smalltalk to load its
// code file.
int Generate(Host& host, AddInSession& addin, bool* told_to_load = nullptr) {
  const size_t before = host.LogLines().size();
  if (!addin.Run("RunFEFramework", kRunFEFramework)) return kExitAddInFailed;
  const std::vector<std::string> lines = host.LogLines();
  int code = kExitOk;
  for (size_t i = before; i < lines.size(); ++i) {
    if (lines[i].starts_with(contracts::code_generation::kStoppedLineUtf8)) code = kExitGenerateStopped;
    if (told_to_load != nullptr && contracts::code_generation::SaysToldToLoad(lines[i])) *told_to_load = true;
  }
  return code;
}

// The one-shot generate: Smalltalk acknowledges a load it was told to make
// with a command to the add-in, which only an active add-in on a serving
// main thread can take. So the main thread serves until the add-in has shown
// the acknowledgement, or for at most `ack_wait_ms`; a missing one is only
// reported, as the load may still be running.
int GenerateAndAwaitAcknowledgement(Host& host, AddInSession& addin, int ack_wait_ms, std::ostream& out) {
  AcceptanceWatch watch;
  bool told_to_load = false;
  const int code = Generate(host, addin, &told_to_load);
  if (!told_to_load || ack_wait_ms <= 0) return code;
  if (watch.ServeUntilAccepted(std::chrono::milliseconds(ack_wait_ms))) return code;
  if (g_stop_signal)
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

// After a command changed the model: keeps the file as it was when the
// change came from a reverse engineering run, then saves. A model that cannot
// be saved keeps its file; the reason is printed and serving goes on (the
// next command, or the end of serving, tries again). False when not saved.
bool SaveAfterCommand(Host& host, bool reverse_engineered, std::ostream& out, std::ostream& err) {
  const std::filesystem::path& path = host.ModelPath();
  std::string before;
  bool kept = false;
  if (reverse_engineered && ReadWholeFile(path, before).ok()) {
    const Status written = WriteFileAtomically(UndoPath(path), before);
    kept = written.ok();
    if (!kept)
      err << "The model as it was before this reverse engineering run could not be kept in "
          << UndoPath(path).string() << ": " << written.message() << std::endl;
  }
  try {
    host.Save();
    out << "Saved the changed model to " << path.string() << "." << std::endl;
    if (kept)
      out << "The model as it was before this reverse engineering run is kept; `fewn-host " << path.string()
          << " undo` goes back to it." << std::endl;
    return true;
  } catch (const ModelFileError& e) {
    err << e.what() << "; the file keeps the model as it was last saved." << std::endl;
    return false;
  }
}

int Serve(Host& host, AddInSession& addin, const Options& options, std::ostream& out, std::ostream& err) {
  out << "fewn-host is serving " << options.model
      << (options.dry_run ? " for a dry run (nothing is changed or saved); commands: browse, show, quit"
                          : "; commands: generate, browse, save, show, quit")
      << " (Ctrl-C stops too)." << std::endl;
  size_t log_seen = host.LogLines().size();
  int previews = 0, previews_with_differences = 0;
  bool save_failed = false;
  g_stop_signal = 0;
  auto previous_int = std::signal(SIGINT, OnStopSignal);
  auto previous_term = std::signal(SIGTERM, OnStopSignal);
  auto input = std::make_shared<StdinState>();
  std::thread(ReadStdin, input).detach();  // blocks in a read; ends with the process

  int code = kExitOk;
  bool quit = false;
  while (!quit && !g_stop_signal) {
    mt::RunLoop(std::chrono::milliseconds(50));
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
        err << "\"" << line << "\" is not available in a dry run, which changes and saves nothing."
            << std::endl;
      } else if (line == "generate") {
        if (const int generated = Generate(host, addin); generated != kExitOk) code = generated;
      } else if (line == "browse") {
        if (!addin.Run("RunBrowseImplementation", kRunBrowseImplementation)) code = kExitAddInFailed;
      } else if (line == "save") {
        try {
          host.Save();
          out << "Saved the model to " << host.ModelPath().string() << "." << std::endl;
        } catch (const ModelFileError& e) {
          err << e.what() << std::endl;
        }
      } else if (line == "show") {
        out << host.Summary() << std::flush;
      } else if (line == "quit") {
        quit = true;
        break;
      } else {
        err << "Unknown command \"" << line << "\"; commands: generate, browse, save, show, quit."
            << std::endl;
      }
    }
    // What the commands since the last look did: report lines in the log.
    const std::vector<std::string> log = host.LogLines();
    const bool logged = log_seen < log.size();
    bool reverse_engineered = false;
    for (; log_seen < log.size(); ++log_seen) {
      const std::string& entry = log[log_seen];
      if (entry.starts_with(kReportPrefix)) reverse_engineered = true;
      if (entry.starts_with(kPreviewPrefix)) {
        ++previews;
        if (ReportHasDifferences(entry)) ++previews_with_differences;
      }
    }
    // A save that failed is tried again after the next command, not on
    // every turn of the loop.
    if (!options.dry_run && host.IsDirty() && (!save_failed || logged || !lines.empty()))
      save_failed = !SaveAfterCommand(host, reverse_engineered, out, err);
    if (closed && options.stop_on_eof) quit = true;
  }
  std::signal(SIGINT, previous_int);
  std::signal(SIGTERM, previous_term);
  out << "fewn-host stops serving." << std::endl;
  if (options.dry_run) {
    out << "Dry run: " << previews << " export command" << (previews == 1 ? "" : "s") << " previewed; "
        << (previews_with_differences == 0 ? "the model matches the image."
                                           : "the model and the image differ.")
        << std::endl;
    if (previews_with_differences != 0 && code == kExitOk) code = kExitDrift;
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

// Swaps the model file with the one serve kept from before the last reverse
// engineering run, so that running undo again goes forward once more. Both
// files are checked to be models before either is written, and each write is
// atomic.
int Undo(const Options& options, std::ostream& out, std::ostream& err) {
  const std::filesystem::path model = options.model;
  const std::filesystem::path kept = UndoPath(model);
  if (!std::filesystem::exists(kept)) {
    err << "fewn-host: there is nothing to undo: " << kept.string()
        << " does not exist (fewn-host serve writes it when a reverse engineering run changes the model)."
        << std::endl;
    return kExitUsage;
  }
  std::string current, earlier;
  try {
    OpenModelFile(kept);
  } catch (const ModelFileError& e) {
    err << "fewn-host: the kept model cannot be restored: " << e.what() << std::endl;
    return kExitBadModel;
  }
  Status read = ReadWholeFile(model, current);
  if (read.ok()) read = ReadWholeFile(kept, earlier);
  if (!read.ok()) {
    err << "fewn-host: " << read.message() << std::endl;
    return kExitBadModel;
  }
  if (const Status restored = WriteFileAtomically(model, earlier); !restored.ok()) {
    err << "fewn-host: the model could not be restored, it is unchanged: " << restored.message() << std::endl;
    return kExitBadModel;
  }
  if (const Status swapped = WriteFileAtomically(kept, current); !swapped.ok())
    err << "fewn-host: the model was restored, but the state it had could not be kept in " << kept.string()
        << ": " << swapped.message() << std::endl;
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
    err << "The integration server QUILLON.STINTERFACE could not be created: " << U16ToUtf8(e.description())
        << "\n";
    return kExitSmalltalkFailed;
  }
  auto ask = [&](automation::DispId id, const char* what, std::string& answer) {
    server->Call(kResetStatus);
    answer = U16ToUtf8(server->Call(id).ToText());
    const int32_t status = server->Call(kGetStatus).ToInt32();
    if (status == 0) return true;
    err << "Smalltalk was asked for its " << what << ", but " << StatusMeaning(status) << " (status "
        << status << ").\n";
    return false;
  };
  try {
    std::string name, version;
    if (!ask(kRequestCodeEnvironmentName, "environment name", name)) return kExitSmalltalkFailed;
    if (!ask(kRequestCodeEnvironmentVersion, "environment version", version)) return kExitSmalltalkFailed;
    out << "Smalltalk answers: environment \"" << name << "\", version \"" << version << "\"." << std::endl;
    return kExitOk;
  } catch (const automation::Error& e) {
    err << "The integration server failed: " << e.what() << "\n";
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
    err << e.what() << std::endl;
    return kExitBadModel;
  }
}

int RunWithOptions(const Options& options, std::ostream& out, std::ostream& err) {
  // Environment first: the add-in and the layers below read it when loaded.
  if (!options.registry_root.empty()) ::setenv("FEWN_REGISTRY_ROOT", options.registry_root.c_str(), 1);
  if (!options.class_registry.empty()) ::setenv("FEWN_CLASS_REGISTRY", options.class_registry.c_str(), 1);
  if (!options.dde_dir.empty()) ::setenv("FEWN_DDE_DIR", options.dde_dir.c_str(), 1);
  if (options.dry_run) {
    if (options.command != "serve") {
      err << "fewn-host: --dry-run goes with serve only." << std::endl;
      return kExitUsage;
    }
    ::setenv(kPreviewSetting, "1", 1);
  } else {
    ::unsetenv(kPreviewSetting);
  }

  // Undo must work also when the current model no longer opens.
  if (options.command == "undo") return Undo(options, out, err);

  // The path map first: the tool's format names unit files by its symbols.
  std::map<std::string, std::string> path_map;
  for (const auto& entry : options.path_map) {
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) {
      err << "fewn-host: --path-map takes SYMBOL=DIRECTORY, not \"" << entry << "\"" << std::endl;
      return kExitUsage;
    }
    std::string symbol = entry.substr(0, eq);
    if (symbol[0] == '$') symbol.erase(0, 1);
    if (symbol.empty()) {
      err << "fewn-host: --path-map needs a symbol before \"=\", not \"" << entry << "\"" << std::endl;
      return kExitUsage;
    }
    if (eq + 1 < entry.size()) path_map[symbol] = entry.substr(eq + 1);
  }

  std::unique_ptr<Host> host;
  try {
    host = OpenModelFile(options.model, path_map);
    // An empty directory takes the symbol out of the map ($FEWN_PATH too).
    for (const auto& entry : options.path_map)
      host->SetPathMapEntry(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
  } catch (const ModelFileError& e) {
    err << e.what() << std::endl;
    return kExitBadModel;
  }

  // The selection is made before any command, so that a name that is not in
  // the model is an error whichever command was asked for (and show prints
  // the selection made).
  if (!options.selection.empty()) {
    try {
      host->Select(options.selection);
    } catch (const ModelFileError& e) {
      err << "fewn-host: " << e.what() << std::endl;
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
      err << "fewn-host: convert writes a file named *.mdl (the modelling tool's format), *.model.json "
             "(fewn-host's JSON format) or *.uml / *.xmi (XMI), not \""
          << output << "\"." << std::endl;
      return kExitUsage;
    }
    try {
      host->SaveAs(output);
    } catch (const ModelFileError& e) {
      err << e.what() << std::endl;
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
      err << "fewn-host: " << e.what() << std::endl;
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
      err << e.what() << std::endl;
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
        code = GenerateAndAwaitAcknowledgement(*host, addin, options.ack_wait_ms, out);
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
    err << "fewn-host: the add-in reported a problem (see the message above); the " << options.command
        << " command did not complete." << std::endl;
    code = kExitAddInFailed;
  }
  if (options.dry_run) return code;
  int saved = SaveIfChanged(*host, out, err);
  return code != kExitOk ? code : saved;
}

}  // namespace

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
      "Message boxes, warnings and errors are written to standard error, results to standard output.\n"
      "Exit status: 0 done, 1 bad command line (or with serve --dry-run: the model and the image differ),\n"
      "2 model or property-set file refused, 3 add-in not registered, 4 the add-in failed or reported\n"
      "an error or a warning in a message box, 5 check: no answer from Smalltalk, 6 generate: the run\n"
      "stopped before its end (the log says why).");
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
               "With serve: preview every export command from Smalltalk (what would be created, updated, "
               "removed), change and save nothing; exit 1 when the model and the image differ");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // An unknown command word reads to the parser as a stray argument; name
    // it and the commands there are.
    const auto known =
        app.get_subcommands([&](const CLI::App* sub) { return argc >= 3 && sub->get_name() == argv[2]; });
    if (argc >= 3 && argv[2][0] != '-' && known.empty()) {
      err << "fewn-host: \"" << argv[2] << "\" is not a command; the commands are:";
      for (const auto* sub : app.get_subcommands({})) err << " " << sub->get_name();
      err << ". Run with --help for more." << std::endl;
      return kExitUsage;
    }
    return cli::ReportParseError(app, e, "fewn-host", out, err, kExitUsage);
  }
  for (const auto* sub : app.get_subcommands()) options.command = sub->get_name();
  return RunWithOptions(options, out, err);
}

}  // namespace fewn::host
