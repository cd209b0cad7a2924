#include "addin/core/Global.h"

#include "addin/core/handlers.h"

namespace fewn::addin {
namespace {

CommandHandlers& InstalledHandlers() { return Global::State().handlers; }

}  // namespace

GlobalState& Global::State() {
  // Never destroyed: host objects must not be released after the automation
  // layer has gone at exit.
  static GlobalState* state = new GlobalState;
  return *state;
}

uint64_t NewStateGeneration() {
  static uint64_t last = 0;  // main thread only, like the state
  return ++last;
}

void Global::Reset() { State() = GlobalState(); }

void SetBrowseSelectionHandler(CommandHandler handler) {
  InstalledHandlers().browse_selection = std::move(handler);
}
void SetGenerateCodeHandler(CommandHandler handler) {
  InstalledHandlers().generate_code = std::move(handler);
}
void SetProcessCommandsHandler(CommandHandler handler) {
  InstalledHandlers().process_commands = std::move(handler);
}

CommandHandler HandlerFor(int32_t kind) {
  auto& h = InstalledHandlers();
  switch (kind) {
    case static_cast<int32_t>(CommandKind::BrowseImplementation):
      return h.browse_selection;
    case static_cast<int32_t>(CommandKind::ForwardEngineering):
      return h.generate_code;
    case static_cast<int32_t>(CommandKind::CommandHandling):
      return h.process_commands;
    default:
      return {};
  }
}

}  // namespace fewn::addin
