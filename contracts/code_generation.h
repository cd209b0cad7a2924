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
// load with "ACK_GENERATE", on which the add-in shows kAcceptedInfo, or
// reports a load that failed with "NACK_GENERATE" and its fault. The add-in
// keeps the outcome of the run and of the load as values (RunOutcome,
// LoadOutcome) that fewn-host reads for its exit status; fewn-host generate
// keeps serving until the load's outcome is known, Smalltalk is gone, or its
// wait passed.
//
// Thread-safety: constants only.
#pragma once

#include <cstdint>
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

// The outcome of the last forward engineering run of the add-in's load, as
// the add-in answers it to the modelling tool (contracts/add_in.h), so that
// the tool need not read the log's texts.
enum class RunOutcome : int32_t {
  kNone = 0,      // no run yet
  kFinished = 1,  // the run reached its end
  kStopped = 2,   // it failed, was cancelled, or the user chose not to go on
};

// What became of the load of the run's code file.
enum class LoadOutcome : int32_t {
  kNotAsked = 0,      // no code file was submitted (no run, no $FEWN_PATH, stopped before)
  kNotDelivered = 1,  // LOADCODE could not be delivered: Smalltalk was not told to load it
  kAwaiting = 2,      // Smalltalk was told; neither "ACK_GENERATE" nor "NACK_GENERATE" came yet
  kAccepted = 3,      // "ACK_GENERATE": the code was loaded
  kRefused = 4,       // "NACK_GENERATE": the code did not load; the fault says why
};

// The text the add-in shows for "NACK_GENERATE", followed by the fault.
inline constexpr std::u16string_view kRefusedError = u"Smalltalk could not load the generated code: ";

// True for the summary line of a run that told Smalltalk to load its file.
constexpr bool SaysToldToLoad(std::string_view line) {
  return (line.starts_with("Code file: ") && line.ends_with(kToldToLoadEndingUtf8)) ||
         (line.starts_with(kStoppedLineUtf8) && line.ends_with(kStoppedToldToLoadEndingUtf8));
}

}  // namespace fewn::contracts::code_generation
