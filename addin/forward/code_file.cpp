#include "addin/forward/code_file.h"

#include "addin/core/Global.h"
#include "addin/core/generate_outcome.h"
#include "addin/environment/accessCe.h"
#include "addin/forward/ChangeEntries.h"
#include "addin/options/fwOptions.h"
#include "platform/automation/error.h"
#include "platform/base/streamed_file.h"
#include "platform/base/text.h"

namespace fewn::addin::FEFramework {
namespace {

// The code file of the run, in the run's state.
using CodeFileState = RunState::CodeFile;
CodeFileState& State() { return Global::Run().code_file; }

[[noreturn]] void RaiseFileError(const Status& status) {
  automation::RaiseUtf8(kErrCodeFile, "The code file could not be written: " + status.message());
}

// Adds a slash only where the directory lacks one: "/src" and "/src/" both give
// "/src/GeneratedCode.st".
std::u16string JoinPath(std::u16string directory) {
  if (directory.empty() || directory.back() != u'/') directory += u'/';
  return directory + std::u16string(kCodeFileName);
}

}  // namespace

void OpenCodeFile() {
  CodeFileState& state = State();
  // Discards a file left open earlier, before its path is cleared and a new one is opened.
  AbandonCodeFile();
  state.path.clear();
  const host_model::PathMap path_map = Global::HostApplication().GetPathMap();
  if (path_map.HasEntry(kCodeFileSymbol)) {
    state.path = JoinPath(path_map.GetActualPath(kCodeFileSymbol));
    const Status opened = state.file.Open(U16ToUtf8(state.path));
    if (!opened.ok()) RaiseFileError(opened);
    state.open = true;
  }
  const std::u16string application = fwOptions::GetDefaultApplication();
  if (!accessCe::QueryExistencePackage(application))
    WriteCodeLine(ChangeEntries::DefaultPackagePiece(application));
}

void WriteCodeLine(std::u16string_view text) {
  CodeFileState& state = State();
  if (!state.open) return;
  state.line.clear();
  AppendUtf8(state.line, text);
  state.line += "\r\n";
  const Status written = state.file.Write(state.line);
  if (!written.ok()) {
    // The discard must come first, because RaiseFileError does not return.
    AbandonCodeFile();
    RaiseFileError(written);
  }
}

bool SubmitCodeFile() {
  CodeFileState& state = State();
  if (!state.open) return false;
  state.open = false;
  const Status committed = state.file.Commit();
  if (!committed.ok()) RaiseFileError(committed);
  state.submitted = true;
  // Smalltalk's word on the load may come while LoadCode is in flight.
  generate_outcome::AwaitLoad();
  bool delivered = false;
  try {
    delivered = Global::Server()->CallByName(u"LoadCode", {automation::Variant(state.path)}).ToBool();
  } catch (...) {
    generate_outcome::LoadSent(false, u"the integration server failed to send the load request.");
    throw;
  }
  generate_outcome::LoadSent(delivered, u"Smalltalk did not take the load request (it may have stopped, or "
                                        u"it refused the request).");
  return delivered;
}

void AbandonCodeFile() {
  CodeFileState& state = State();
  state.file.Discard();
  state.open = false;
}

void ResetCodeFile() {
  AbandonCodeFile();
  State().submitted = false;
  State().path.clear();
}

bool IsCodeFileOpen() { return State().open; }
bool IsCodeFileSubmitted() { return State().submitted; }
const std::u16string& CodeFilePath() { return State().path; }

}  // namespace fewn::addin::FEFramework
