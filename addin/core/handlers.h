// The seam between the dispatcher and the three command handlers.
//
// Run (AddIn.h) hands each command to the handler of its kind: browse
// implementation, forward engineering (GenerateCode) or command handling
// (ProcessCommands). The add-in module (addin_module.cpp) installs the
// handlers of the modules that implement them when it is loaded; a kind
// whose handler is not installed does nothing. A test module installs
// doubles the same way.
//
// Thread-safety: handlers are installed while the module loads, before any
// command can run, and called on the host's main thread only.
#pragma once

#include <cstdint>
#include <functional>

namespace fewn::addin {

// The command kinds passed to Run.
enum class CommandKind : int16_t { BrowseImplementation = 0, ForwardEngineering = 1, CommandHandling = 2 };

using CommandHandler = std::function<void()>;

// The installed handlers, one per kind (kept in GlobalState).
struct CommandHandlers {
  CommandHandler browse_selection;
  CommandHandler generate_code;
  CommandHandler process_commands;
};

// BrowseSelection (kind 0).
void SetBrowseSelectionHandler(CommandHandler handler);
// GenerateCode (kind 1).
void SetGenerateCodeHandler(CommandHandler handler);
// ProcessCommands (kind 2).
void SetProcessCommandsHandler(CommandHandler handler);

// The handler of `kind`; empty when none is installed or the kind is unknown.
CommandHandler HandlerFor(int32_t kind);

}  // namespace fewn::addin
