// What a forward engineering run leaves for the modelling tool to read: the
// code file's name and the path-map symbol of its directory, and the
// summary lines the add-in writes to the tool's log at the end of every run.
// A run that did not reach its end (it failed, was cancelled, or the user
// chose not to go on) writes a line starting with kStoppedLine; a finished
// run one starting with kFinishedLine. fewn-host reads them for its exit
// status.
//
// A run that told Smalltalk to load its code file says so in one summary
// line, ending with kToldToLoadEnding (finished) or kStoppedToldToLoadEnding
// (stopped after the file was submitted); Smalltalk then acknowledges the
// load with "ACK_GENERATE", on which the add-in shows kAcceptedInfo.
// fewn-host generate keeps serving until that box was shown or its wait
// passed.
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

inline constexpr std::u16string_view kToldToLoadEnding = u", which Smalltalk was told to load.";
inline constexpr std::u16string_view kStoppedToldToLoadEnding =
    u" had been written and Smalltalk told to load it.";
inline constexpr std::string_view kToldToLoadEndingUtf8 = ", which Smalltalk was told to load.";
inline constexpr std::string_view kStoppedToldToLoadEndingUtf8 =
    " had been written and Smalltalk told to load it.";

inline constexpr std::u16string_view kAcceptedInfo = u"Generated code was accepted by Smalltalk";
inline constexpr std::string_view kAcceptedInfoUtf8 = "Generated code was accepted by Smalltalk";

// True for the summary line of a run that told Smalltalk to load its file.
constexpr bool SaysToldToLoad(std::string_view line) {
  return (line.starts_with("Code file: ") && line.ends_with(kToldToLoadEndingUtf8)) ||
         (line.starts_with(kStoppedLineUtf8) && line.ends_with(kStoppedToldToLoadEndingUtf8));
}

}  // namespace fewn::contracts::code_generation
