// What a forward engineering run leaves for the modelling tool to read: the
// code file's name and the path-map symbol of its directory, and the
// summary lines the add-in writes to the tool's log at the end of every run.
// A run that did not reach its end (it failed, was cancelled, or the user
// chose not to go on) writes a line starting with kStoppedLine; a finished
// run one starting with kFinishedLine. fewn-host reads them for its exit
// status.
//
// Thread-safety: constants only.
#pragma once

#include <string_view>

namespace fewn::contracts::code_generation {

inline constexpr std::u16string_view kCodeFileName = u"GeneratedCode.st";
inline constexpr std::u16string_view kCodeFileSymbol = u"$FEWN_PATH";

inline constexpr std::u16string_view kFinishedLine = u"Code generation finished: ";
inline constexpr std::u16string_view kStoppedLine = u"Code generation stopped: ";
inline constexpr std::string_view kFinishedLineUtf8 = "Code generation finished: ";
inline constexpr std::string_view kStoppedLineUtf8 = "Code generation stopped: ";

}  // namespace fewn::contracts::code_generation
