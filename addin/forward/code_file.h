// The code file of a forward engineering run: "GeneratedCode.st" in the
// directory that the host's path map gives for "$FEWN_PATH", and the request
// that makes Smalltalk load it.
//
// The file is written as UTF-8, the locale's code page on these systems, and
// its path is the directory joined to the name with "/". Each piece is one
// line ended by CR LF, written in one write. The lines go to a temporary file
// beside the code file, which replaces it only when SubmitCodeFile closes
// it: a run that ends early (AbandonCodeFile), or whose writes fail, leaves
// any earlier code file as it was and sends nothing to Smalltalk.
//
// When the path map has no "$FEWN_PATH" the run goes on without a file:
// every piece is dropped and nothing is loaded, without a message.
//
// Failures to create or write the file raise kErrCodeFile with a
// description that names the file and the reason; they unwind to the
// dispatcher like every other error of the run.
//
// Thread-safety: the host's main thread only; one code file per run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/code_generation.h"

namespace fewn::addin::FEFramework {

// The file name and the path-map symbol of its directory.
inline constexpr std::u16string_view kCodeFileName = contracts::code_generation::kCodeFileName;
inline constexpr std::u16string_view kCodeFileSymbol = contracts::code_generation::kCodeFileSymbol;
// The error number of a code file that cannot be created or written (the
// number of a path or file access error).
inline constexpr int32_t kErrCodeFile = 75;

// Asks the path map for "$FEWN_PATH" and, when it is known, opens the code
// file (an existing one is replaced at submission). Then, file or not,
// writes the default-package line when Smalltalk lacks the default
// application.
void OpenCodeFile();
// Writes `text` and CR LF when the file is open; nothing otherwise.
void WriteCodeLine(std::u16string_view text);
// Closes the file, moving it into place, then calls the integration server's
// LoadCode (by name) with its path. Nothing when no file is open. Returns
// LoadCode's answer (True when Smalltalk was told), False without a file.
bool SubmitCodeFile();
// Drops the unfinished file (its temporary) and forgets it; nothing when none
// is open. For a run that ends early.
void AbandonCodeFile();

// Forgets the last run's file (discarding one still open): the start of a
// run.
void ResetCodeFile();

// Whether a file is open, whether this run's file was put in place and
// LoadCode sent, and the path of this run's file (empty when the path map
// has no "$FEWN_PATH" or the run has not reached OpenCodeFile).
bool IsCodeFileOpen();
bool IsCodeFileSubmitted();
const std::u16string& CodeFilePath();

}  // namespace fewn::addin::FEFramework
