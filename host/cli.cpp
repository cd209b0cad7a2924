#include "host/cli.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "host/host.h"
#include "platform/automation/class_registry.h"
#include "platform/automation/create.h"
#include "platform/automation/error.h"
#include "platform/automation/main_thread.h"
#include "platform/base/text.h"
#include "platform/ui/ui.h"

namespace fewn::host {
namespace {

namespace mt = automation::main_thread;
using automation::DispatchRef;
using automation::Variant;

constexpr char16_t kAddInProgId[] = u"Quillon1.AddIn";
constexpr automation::DispId kRunBrowseImplementation = 0x60030000;
constexpr automation::DispId kRunFEFramework = 0x60030001;
constexpr automation::DispId kOnActivate = 0x60030003;
constexpr automation::DispId kOnDeactivate = 0x60030004;
constexpr automation::DispId kGetProductName = 0x60030005;

// The integration server, and the members that `check` calls on it.
constexpr char16_t kServerProgId[] = u"QUILLON.STINTERFACE";
constexpr automation::DispId kRequestCodeEnvironmentName = 33;
constexpr automation::DispId kRequestCodeEnvironmentVersion = 34;
constexpr automation::DispId kGetStatus = 36;
constexpr automation::DispId kResetStatus = 37;

struct Options {
  std::string model;
  std::string command;
  std::string property_set_file;
  std::vector<std::string> selection;
  std::vector<std::string> path_map;
  std::string registry_root, class_registry, dde_dir;
  std::vector<std::string> answers;
  std::string answers_file, transcript;
  bool stop_on_eof = false;
};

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

int Serve(Host& host, AddInSession& addin, const Options& options, std::ostream& out, std::ostream& err) {
  out << "fewn-host is serving " << options.model
      << "; commands: generate, browse, save, show, quit (Ctrl-C stops too)." << std::endl;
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
      if (line == "generate") {
        if (!addin.Run("RunFEFramework", kRunFEFramework)) code = kExitAddInFailed;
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
        err << "Unknown command \"" << line << "\"; commands: generate, browse, save, show, quit." << std::endl;
      }
    }
    if (closed && options.stop_on_eof) quit = true;
  }
  std::signal(SIGINT, previous_int);
  std::signal(SIGTERM, previous_term);
  out << "fewn-host stops serving." << std::endl;
  return code;
}

// What a failed exchange's server status means, in the user's words.
std::string StatusMeaning(int32_t status) {
  switch (status) {
    case 1:
      return "the request could not be sent: no Smalltalk environment is serving (start it, or fewn-smalltalk "
             "serve, with the same rendezvous directory)";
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
    err << "Smalltalk was asked for its " << what << ", but " << StatusMeaning(status) << " (status " << status
        << ").\n";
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

  std::unique_ptr<Host> host;
  try {
    host = OpenModelFile(options.model);
  } catch (const ModelFileError& e) {
    err << e.what() << std::endl;
    return kExitBadModel;
  }

  if (options.command == "show") {
    out << host->Summary();
    return kExitOk;
  }
  if (options.command == "add-property-set") {
    try {
      host->AddPropertySet(options.property_set_file);
      host->Save();
    } catch (const ModelFileError& e) {
      err << e.what() << std::endl;
      return kExitBadModel;
    }
    out << "Added the property set " << options.property_set_file << " to " << options.model << "." << std::endl;
    return kExitOk;
  }

  for (const auto& entry : options.path_map) {
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) {
      err << "fewn-host: --path-map takes SYMBOL=DIRECTORY, not \"" << entry << "\"" << std::endl;
      return kExitUsage;
    }
    host->SetPathMapEntry(entry.substr(0, eq), entry.substr(eq + 1));
  }
  if (!options.selection.empty()) {
    try {
      host->Select(options.selection);
    } catch (const ModelFileError& e) {
      err << "fewn-host: " << e.what() << std::endl;
      return kExitUsage;
    }
  }

  std::vector<std::string> answers = options.answers;
  if (!options.answers_file.empty() && !ReadAnswersFile(options.answers_file, answers, err)) return kExitUsage;
  if (!answers.empty() || !options.transcript.empty())
    ui::SetBackend(ui::MakeScriptedBackend(std::move(answers), options.transcript));

  host->SetEcho(&out);
  const bool attached_here = !mt::IsAttached();
  if (attached_here) mt::Attach();

  int code = kExitOk;
  {
    AddInSession addin(*host, out, err);
    code = addin.Activate();
    if (code == kExitOk) {
      out << "Activated the add-in " << addin.ProductName() << " on the model \"" << options.model << "\"."
          << std::endl;
      if (options.command == "generate" && !addin.Run("RunFEFramework", kRunFEFramework)) code = kExitAddInFailed;
      if (options.command == "browse" && !addin.Run("RunBrowseImplementation", kRunBrowseImplementation))
        code = kExitAddInFailed;
      if (options.command == "check") code = CheckSmalltalk(out, err);
      if (options.command == "serve") code = Serve(*host, addin, options, out, err);
      if (!addin.Deactivate() && code == kExitOk) code = kExitAddInFailed;
      out << "Deactivated the add-in." << std::endl;
    }
  }
  if (attached_here) mt::Detach();
  host->SetEcho(nullptr);
  int saved = SaveIfChanged(*host, out, err);
  return code != kExitOk ? code : saved;
}

}  // namespace

int RunHostCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  Options options;
  CLI::App app{
      "fewn-host: the stand-in modelling tool. Opens a model file, activates the add-in Quillon1.AddIn on it "
      "and runs one of its commands; saves the model when it changed."};
  app.add_option("model", options.model, "The model file (JSON, see docs/model-format.md)")->required();
  app.require_subcommand(1, 1);
  struct Command {
    const char* name;
    const char* help;
  };
  const Command commands[] = {
      {"show", "Print a summary of the model"},
      {"activate", "Activate the add-in and deactivate it again"},
      {"generate", "Forward engineering: the add-in's RunFEFramework on the selection"},
      {"check", "Activate the add-in and ask Smalltalk, through the integration server, for its environment "
                "name and version"},
      {"browse", "Browse the selected class or category in Smalltalk (RunBrowseImplementation)"},
      {"serve", "Activate the add-in and serve commands from Smalltalk until stopped "
                "(Ctrl-C, SIGTERM, \"quit\" on standard input, or with --stop-on-eof the end of input)"},
  };
  for (const auto& c : commands) app.add_subcommand(c.name, c.help)->fallthrough();
  auto* add_set = app.add_subcommand("add-property-set", "Add a property set file to the model (Tools/Properties)");
  add_set->fallthrough();
  add_set->add_option("file", options.property_set_file, "The property set (.pty, see docs/property-set-format.md)")
      ->required();

  app.add_option("--select", options.selection,
                 "Select a class or category by path (Shapes::Circle) or unique name; repeatable")
      ->allow_extra_args(false);
  app.add_option("--path-map", options.path_map,
                 "Map a path symbol to a directory, SYMBOL=DIR; repeatable ($FEWN_PATH defaults to the model's "
                 "directory)")
      ->allow_extra_args(false);
  app.add_option("--registry-root", options.registry_root, "Settings registry root directory (FEWN_REGISTRY_ROOT)");
  app.add_option("--class-registry", options.class_registry, "Class registry directory (FEWN_CLASS_REGISTRY)");
  app.add_option("--dde-dir", options.dde_dir, "Rendezvous directory of the DDE services (FEWN_DDE_DIR)");
  app.add_option("--answers", options.answers, "Scripted answers to message boxes, e.g. yes,no,ok")
      ->delimiter(',')
      ->allow_extra_args(false);
  app.add_option("--answers-file", options.answers_file, "Scripted answers, one per line");
  app.add_option("--transcript", options.transcript, "Append every message box and its answer to this file");
  app.add_flag("--stop-on-eof", options.stop_on_eof, "With serve: stop when standard input closes");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // An unknown command word reads to the parser as a stray argument; name
    // it and the commands there are.
    const auto known = app.get_subcommands([&](const CLI::App* sub) { return argc >= 3 && sub->get_name() == argv[2]; });
    if (argc >= 3 && argv[2][0] != '-' && known.empty()) {
      err << "fewn-host: \"" << argv[2] << "\" is not a command; the commands are:";
      for (const auto* sub : app.get_subcommands({})) err << " " << sub->get_name();
      err << ". Run with --help for more." << std::endl;
      return kExitUsage;
    }
    const int code = app.exit(e, out, err);
    return code == 0 ? kExitOk : kExitUsage;
  }
  for (const auto* sub : app.get_subcommands()) options.command = sub->get_name();
  return RunWithOptions(options, out, err);
}

}  // namespace fewn::host
