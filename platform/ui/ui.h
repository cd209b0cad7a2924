// The user interface the deliverables need: message boxes and the modal list
// dialog, behind a replaceable backend.
//
// Backends: a terminal one for people; a scripted one (answers given in
// advance, every box recorded in a transcript) for tests and for runs
// without a terminal; and, with neither a terminal nor a script, one where
// each box takes its default button and is printed.
//
// Thread-safety: the add-in shows boxes from the host's main thread only;
// SetBackend is meant for the host's start-up.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fewn::ui {

enum class Buttons { Ok, YesNo, RetryCancel };
enum class Icon { None, Critical, Exclamation, Information };
enum class Answer { Ok, Yes, No, Retry, Cancel };

struct MessageBox {
  std::string title;  // always "FEWN" for the add-in's boxes
  std::string text;   // UTF-8; lines separated by "\r\n"
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::None;
  Answer default_answer = Answer::Ok;
};

// The modal list dialog: a caption, a prompt and entries; the user picks one
// entry or cancels.
struct ListDialog {
  std::string title;
  std::string prompt;
  std::vector<std::string> entries;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Answer Show(const MessageBox& box) = 0;
  // The 0-based index of the chosen entry, or nothing when cancelled.
  virtual std::optional<size_t> Choose(const ListDialog& dialog) = 0;
};

// The process-wide backend; until SetBackend is called it is chosen from the
// environment: the terminal when standard input and output are terminals,
// else the default-answer printer.
Backend& CurrentBackend();
void SetBackend(std::unique_ptr<Backend> backend);

// Called after every message box with the box and its answer, on the thread
// that showed it; an empty function removes it. The host uses it to learn
// that the add-in has shown a given box.
using BoxObserver = std::function<void(const MessageBox& box, Answer answer)>;
void SetBoxObserver(BoxObserver observer);

Answer Show(const MessageBox& box);
std::optional<size_t> Choose(const ListDialog& dialog);

// How many boxes shown through Show in this process reported a problem: an
// OK box with the critical or the exclamation icon (an error or a warning;
// questions and information do not count). A host compares the count before
// and after a command to tell whether the command reported a failure.
int ProblemBoxCount();

// Factories for the backends.
std::unique_ptr<Backend> MakeTerminalBackend();
std::unique_ptr<Backend> MakeDefaultAnswerBackend();
// `answers` are taken in order, one per box or list ("yes", "no", "ok",
// "retry", "cancel", or a 1-based list position / "cancel" for a list); when
// they run out each box takes its default. Every box and answer is appended
// to `transcript_path` (when not empty) and printed on standard error.
std::unique_ptr<Backend> MakeScriptedBackend(std::vector<std::string> answers, std::string transcript_path);

// The record of one box or list as the scripted and default-answer backends
// print it on standard error (where a script keeps it apart from the
// results on standard output) (and the scripted one appends it to its transcript), so that a
// reader of a transcript can match it exactly:
//
//   --- FEWN [critical] buttons: Yes/No, default: Yes
//   first line of the text
//   second line of the text
//   >>> Yes
//
// A list:
//
//   --- list "title"
//   prompt
//     1. first entry
//     2. second entry
//   >>> 2          (the 1-based position, or "none")
//
// Lines of the text are split at "\r\n" (and at a lone "\n").
std::string DescribeBox(const MessageBox& box, Answer answer);
std::string DescribeList(const ListDialog& dialog, std::optional<size_t> chosen);

// "Ok", "Yes", "No", "Retry", "Cancel".
const char* AnswerName(Answer answer);
// The answer a box takes when it is closed without a choice (end of input on
// the terminal): Ok for an OK box, No for Yes/No, Cancel for Retry/Cancel.
Answer ClosedAnswer(Buttons buttons);

}  // namespace fewn::ui
