// The process-wide backend and the record format shared by the backends.
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>

#include "platform/base/text.h"
#include "platform/ui/detail.h"
#include "platform/ui/ui.h"

namespace fewn::ui {
namespace {

// Boxes print their record on standard error and take the default button:
// what a run without a terminal and without a script shows.
class DefaultAnswerBackend : public Backend {
 public:
  // A box whose default does not fit its buttons takes the closed answer instead: a Yes/No box
  // left with the default Ok answers No. Its record still names Ok as the default, because
  // DescribeBox prints that field as given.
  Answer Show(const MessageBox& box) override {
    const Answer answer =
        detail::Fits(box.buttons, box.default_answer) ? box.default_answer : ClosedAnswer(box.buttons);
    std::cerr << DescribeBox(box, answer) << std::flush;
    return answer;
  }
  // A list carries no default entry, so it counts as cancelled and its record ends in "none".
  std::optional<size_t> Choose(const ListDialog& dialog) override {
    std::cerr << DescribeList(dialog, std::nullopt) << std::flush;
    return std::nullopt;
  }
};

// Boxes that reported a problem (see ProblemBoxCount).
std::atomic<int> g_problem_boxes{0};

// The pointers are shared so that a caller can copy one under the lock and go on using it after
// unlocking.
struct Holder {
  std::mutex mutex;
  std::shared_ptr<Backend> backend;             // guarded by mutex
  std::shared_ptr<const BoxObserver> observer;  // guarded by mutex
};

// Built on first use, so a call during static initialization finds it ready.
Holder& Shared() {
  static Holder* holder = new Holder;  // never destroyed: boxes may be shown during exit
  return *holder;
}

// The choice is made under the lock, so two first callers get the same backend. A null backend,
// also one passed to SetBackend, makes the next call choose again. The factories must not call
// back into this function: the mutex is not recursive.
std::shared_ptr<Backend> Current() {
  auto& h = Shared();
  std::lock_guard lock(h.mutex);
  if (!h.backend) {
    const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    h.backend = terminal ? MakeTerminalBackend() : MakeDefaultAnswerBackend();
  }
  return h.backend;
}

}  // namespace

namespace detail {

bool Fits(Buttons buttons, Answer answer) {
  switch (buttons) {
    case Buttons::Ok:
      return answer == Answer::Ok;
    case Buttons::YesNo:
      return answer == Answer::Yes || answer == Answer::No;
    case Buttons::RetryCancel:
      return answer == Answer::Retry || answer == Answer::Cancel;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

// "a\r\nb\n" gives "a", "b" and an empty line; empty text gives one empty line, so the result
// always has an element.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    // Dropped only right before a line feed, which then ends the line on the next pass; a lone
    // carriage return stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      lines.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is emptied before the next line is
      // collected.
      current.clear();
      continue;
    }
    current.push_back(text[i]);
  }
  lines.push_back(std::move(current));
  return lines;
}

// Writes `answer` only on a match; otherwise the caller's value stays as it was.
bool ParseAnswerWord(std::string_view word, Answer& answer) {
  static constexpr struct {
    const char* word;
    Answer answer;
  } kWords[] = {{"ok", Answer::Ok},
                {"yes", Answer::Yes},
                {"no", Answer::No},
                {"retry", Answer::Retry},
                {"cancel", Answer::Cancel}};
  for (const auto& w : kWords) {
    if (EqualsIgnoringAsciiCase(word, w.word)) {
      answer = w.answer;
      return true;
    }
  }
  return false;
}

const char* ButtonsName(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return "OK";
    case Buttons::YesNo:
      return "Yes/No";
    case Buttons::RetryCancel:
      return "Retry/Cancel";
  }
  return "?";
}

const char* IconName(Icon icon) {
  switch (icon) {
    case Icon::None:
      return "none";
    case Icon::Critical:
      return "critical";
    case Icon::Exclamation:
      return "exclamation";
    case Icon::Information:
      return "information";
  }
  return "?";
}

}  // namespace detail

// These names are part of the record format. ParseAnswerWord, which ignores case, accepts each of
// the five as well.
const char* AnswerName(Answer answer) {
  switch (answer) {
    case Answer::Ok:
      return "Ok";
    case Answer::Yes:
      return "Yes";
    case Answer::No:
      return "No";
    case Answer::Retry:
      return "Retry";
    case Answer::Cancel:
      return "Cancel";
  }
  return "?";
}

// Each result fits the buttons it was asked for, which lets DefaultAnswerBackend use it in place
// of an unfitting default.
Answer ClosedAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok:
      return Answer::Ok;
    case Buttons::YesNo:
      return Answer::No;
    case Buttons::RetryCancel:
      return Answer::Cancel;
  }
  return Answer::Ok;
}

std::string DescribeBox(const MessageBox& box, Answer answer) {
  std::string out = "--- " + box.title + " [" + detail::IconName(box.icon) +
                    "] buttons: " + detail::ButtonsName(box.buttons) +
                    ", default: " + AnswerName(box.default_answer) + "\n";
  for (const auto& line : detail::SplitLines(box.text)) out += line + "\n";
  out += std::string(">>> ") + AnswerName(answer) + "\n";
  return out;
}

std::string DescribeList(const ListDialog& dialog, std::optional<size_t> chosen) {
  std::string out = "--- list \"" + dialog.title + "\"\n";
  for (const auto& line : detail::SplitLines(dialog.prompt)) out += line + "\n";
  for (size_t i = 0; i < dialog.entries.size(); ++i)
    out += "  " + std::to_string(i + 1) + ". " + dialog.entries[i] + "\n";
  // The index is 0-based and the record 1-based: index 1 prints as 2, matching the numbers in
  // front of the entries.
  out += ">>> " + (chosen ? std::to_string(*chosen + 1) : std::string("none")) + "\n";
  return out;
}

Backend& CurrentBackend() { return *Current(); }

void SetBackend(std::unique_ptr<Backend> backend) {
  auto& h = Shared();
  std::lock_guard lock(h.mutex);
  // The old backend may be destroyed here, under the lock, so its destructor must not call Show or
  // the setters.
  h.backend = std::move(backend);
}

void SetBoxObserver(BoxObserver observer) {
  auto& h = Shared();
  std::lock_guard lock(h.mutex);
  // An empty function is stored as null, so Show has only the pointer to test.
  h.observer = observer ? std::make_shared<const BoxObserver>(std::move(observer)) : nullptr;
}

// The backend and the observer are held for the whole call, so that a
// SetBackend or SetBoxObserver meanwhile cannot pull them away.
Answer Show(const MessageBox& box) {
  const bool problem =
      box.buttons == Buttons::Ok && (box.icon == Icon::Critical || box.icon == Icon::Exclamation);
  // Counted before the box is shown, so the observer already sees a count that includes it.
  if (problem) ++g_problem_boxes;
  const Answer answer = Current()->Show(box);
  std::shared_ptr<const BoxObserver> observer;
  {
    // Only the copy is made under the lock. The observer runs unlocked and may itself show a box
    // or replace the observer without a deadlock.
    auto& h = Shared();
    std::lock_guard lock(h.mutex);
    observer = h.observer;
  }
  if (observer) (*observer)(box, answer);
  return answer;
}

int ProblemBoxCount() { return g_problem_boxes.load(); }

// Lists reach neither the observer nor the problem count. The temporary pointer keeps the backend
// alive until the call returns.
std::optional<size_t> Choose(const ListDialog& dialog) { return Current()->Choose(dialog); }

std::unique_ptr<Backend> MakeDefaultAnswerBackend() { return std::make_unique<DefaultAnswerBackend>(); }

}  // namespace fewn::ui
