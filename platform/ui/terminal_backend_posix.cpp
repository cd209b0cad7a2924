// The terminal backend: boxes and lists are written to the controlling
// terminal (/dev/tty) and answered there, so that they work even when the
// standard streams are redirected. End of input counts as closing the box.
//
// Another process on the same terminal (the progress box) may have put it
// into single-key mode without echo while it watches for its Cancel key. A
// question needs lines and echo, so the terminal is switched to them while
// the question is asked, and switched back afterwards unless somebody else
// changed the mode meanwhile.
#include <termios.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/ui/detail.h"
#include "platform/ui/ui.h"

namespace fewn::ui {
namespace {

class Terminal {
 public:
  Terminal() : tty_(std::fopen("/dev/tty", "r+")) {
    if (!tty_) return;
    const int fd = ::fileno(tty_);
    constexpr tcflag_t kLines = ICANON | ECHO;
    if (::tcgetattr(fd, &found_) != 0 || (found_.c_lflag & kLines) == kLines) return;
    asked_ = found_;
    asked_.c_lflag |= kLines;
    switched_ = ::tcsetattr(fd, TCSANOW, &asked_) == 0;
  }
  ~Terminal() {
    if (!tty_) return;
    termios now{};
    if (switched_ && ::tcgetattr(::fileno(tty_), &now) == 0 && now.c_lflag == asked_.c_lflag)
      ::tcsetattr(::fileno(tty_), TCSANOW, &found_);
    std::fclose(tty_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return tty_ != nullptr; }
  void Write(const std::string& text) {
    std::fputs(text.c_str(), tty_);
    std::fflush(tty_);
  }
  // False at end of input.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      const int c = std::fgetc(tty_);
      if (c == EOF) return !line.empty();
      if (c == '\n') return true;
      line.push_back(static_cast<char>(c));
    }
  }

 private:
  std::FILE* tty_;
  termios found_{};  // the mode found on opening
  termios asked_{};  // the mode set for the question
  bool switched_ = false;
};

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

class TerminalBackend : public Backend {
 public:
  Answer Show(const MessageBox& box) override {
    std::lock_guard lock(mutex_);
    Terminal tty;
    const Answer fallback =
        detail::Fits(box.buttons, box.default_answer) ? box.default_answer : ClosedAnswer(box.buttons);
    if (!tty.ok()) {
      std::cout << DescribeBox(box, fallback) << std::flush;
      return fallback;
    }
    std::string header = "\n== " + box.title;
    if (box.icon != Icon::None) header += std::string(" (") + detail::IconName(box.icon) + ")";
    tty.Write(header + " ==\n");
    for (const auto& line : detail::SplitLines(box.text)) tty.Write(line + "\n");
    for (;;) {
      tty.Write(Prompt(box.buttons, fallback));
      std::string line;
      if (!tty.ReadLine(line)) {
        tty.Write("\n");
        return ClosedAnswer(box.buttons);
      }
      line = Trim(line);
      if (line.empty()) return fallback;
      if (Answer a; ParseShortAnswer(line, a) && detail::Fits(box.buttons, a)) return a;
      tty.Write("Please answer with one of the choices shown.\n");
    }
  }

  std::optional<size_t> Choose(const ListDialog& dialog) override {
    std::lock_guard lock(mutex_);
    Terminal tty;
    if (!tty.ok()) {
      std::cout << DescribeList(dialog, std::nullopt) << std::flush;
      return std::nullopt;
    }
    tty.Write("\n== " + dialog.title + " ==\n");
    for (const auto& line : detail::SplitLines(dialog.prompt)) tty.Write(line + "\n");
    for (size_t i = 0; i < dialog.entries.size(); ++i)
      tty.Write("  " + std::to_string(i + 1) + ". " + dialog.entries[i] + "\n");
    for (;;) {
      tty.Write("Number of the entry (Enter for none): ");
      std::string line;
      if (!tty.ReadLine(line)) {
        tty.Write("\n");
        return std::nullopt;
      }
      line = Trim(line);
      if (line.empty()) return std::nullopt;
      size_t used = 0;
      unsigned long n = 0;
      try {
        n = std::stoul(line, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == line.size() && n >= 1 && n <= dialog.entries.size()) return n - 1;
      tty.Write("Please give a number from the list, or press Enter for none.\n");
    }
  }

 private:
  static std::string Prompt(Buttons buttons, Answer fallback) {
    switch (buttons) {
      case Buttons::Ok:
        return "[Enter] OK ";
      case Buttons::YesNo:
        return std::string("[y]es / [n]o (Enter: ") + AnswerName(fallback) + ") ";
      case Buttons::RetryCancel:
        return std::string("[r]etry / [c]ancel (Enter: ") + AnswerName(fallback) + ") ";
    }
    return "";
  }

  static bool ParseShortAnswer(const std::string& line, Answer& answer) {
    if (detail::ParseAnswerWord(line, answer)) return true;
    if (line.size() != 1) return false;
    switch (line[0] | 0x20) {
      case 'y':
        answer = Answer::Yes;
        return true;
      case 'n':
        answer = Answer::No;
        return true;
      case 'r':
        answer = Answer::Retry;
        return true;
      case 'c':
        answer = Answer::Cancel;
        return true;
      case 'o':
        answer = Answer::Ok;
        return true;
    }
    return false;
  }

  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Backend> MakeTerminalBackend() { return std::make_unique<TerminalBackend>(); }

}  // namespace fewn::ui
