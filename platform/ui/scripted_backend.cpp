// The scripted backend: answers given in advance, every box and list recorded
// on standard error and appended to a transcript file.
#include <fstream>
#include <iostream>
#include <mutex>

#include "platform/ui/detail.h"
#include "platform/ui/ui.h"

namespace fewn::ui {
namespace {

// Show and Choose draw from one queue of answers, and each call uses up one word even if it does
// not fit, so a wrong word does not shift the ones after it. Both hold mutex_ for the whole call,
// which keeps answers and records in the same order across threads.
class ScriptedBackend : public Backend {
 public:
  ScriptedBackend(std::vector<std::string> answers, std::string transcript_path)
      : answers_(std::move(answers)), transcript_path_(std::move(transcript_path)) {}

  Answer Show(const MessageBox& box) override {
    std::lock_guard lock(mutex_);
    // A default that is not a button of the box is replaced by the closing answer: Retry on a
    // Yes/No box becomes No.
    Answer answer =
        detail::Fits(box.buttons, box.default_answer) ? box.default_answer : ClosedAnswer(box.buttons);
    std::string note;
    if (auto word = NextAnswer()) {
      Answer wanted;
      if (detail::ParseAnswerWord(*word, wanted) && detail::Fits(box.buttons, wanted))
        answer = wanted;
      else
        note = "(scripted answer \"" + *word + "\" does not fit this box; its default is taken)\n";
    }
    Record(note + DescribeBox(box, answer));
    return answer;
  }

  std::optional<size_t> Choose(const ListDialog& dialog) override {
    std::lock_guard lock(mutex_);
    std::optional<size_t> chosen;
    std::string note;
    if (auto word = NextAnswer()) {
      size_t position = 0;
      // Positions count from 1 in the script and from 0 in the result: "2" gives 1. Cancel also
      // chooses nothing, but without a note.
      if (ParsePosition(*word, position) && position >= 1 && position <= dialog.entries.size())
        chosen = position - 1;
      else if (Answer a; !(detail::ParseAnswerWord(*word, a) && a == Answer::Cancel))
        note = "(scripted answer \"" + *word + "\" names no entry of this list; nothing is chosen)\n";
    }
    Record(note + DescribeList(dialog, chosen));
    return chosen;
  }

 private:
  std::optional<std::string> NextAnswer() {
    // A used-up script is not an error; the callers keep the default or choose nothing.
    if (next_ >= answers_.size()) return std::nullopt;
    return answers_[next_++];
  }

  static bool ParsePosition(const std::string& word, size_t& position) {
    // Nine digits reach at most 999999999, so the sum below cannot overflow even a 32-bit size_t.
    // After a failure `position` may hold a partial number, as 12 for "12x", so callers test the
    // result first.
    if (word.empty() || word.size() > 9) return false;
    position = 0;
    for (char c : word) {
      if (c < '0' || c > '9') return false;
      position = position * 10 + static_cast<size_t>(c - '0');
    }
    return true;
  }

  // Appended and flushed per record, so the transcript is complete up to the
  // last box even if the process ends abruptly.
  void Record(const std::string& text) {
    std::cerr << text << std::flush;
    if (transcript_path_.empty()) return;
    std::ofstream out(transcript_path_, std::ios::app | std::ios::binary);
    out << text;
    out.flush();
    // Checked after the flush because buffered output may fail only there; a failed open shows
    // here too. The warning appears once, but later records still try the file.
    if (!out && !warned_) {
      std::cerr << "Cannot write the transcript " << transcript_path_ << "\n";
      warned_ = true;
    }
  }

  std::mutex mutex_;
  std::vector<std::string> answers_;  // guarded by mutex_
  size_t next_ = 0;                   // guarded by mutex_
  std::string transcript_path_;
  bool warned_ = false;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<Backend> MakeScriptedBackend(std::vector<std::string> answers, std::string transcript_path) {
  return std::make_unique<ScriptedBackend>(std::move(answers), std::move(transcript_path));
}

}  // namespace fewn::ui
