// The terminal backend in a child process whose controlling terminal is a
// pseudo-terminal, so that its /dev/tty is ours to type into and read.
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/ui/ui.h"

namespace fewn::ui {
namespace {

struct Outcome {
  int code = -1;       // what the child computed, as its exit status
  std::string screen;  // everything it wrote to the terminal
};

// Runs `child` with a pseudo-terminal as its controlling terminal, types
// `input` into it (at once, or once the screen shows `type_after`), and
// collects what it wrote.
Outcome RunOnTerminal(const std::function<int()>& child, const std::string& input,
                      const std::string& type_after = {}) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) ::_exit(child());
  Outcome outcome;
  if (pid < 0) return outcome;
  bool typed = false;
  auto type = [&] {
    if (!typed && !input.empty()) (void)!::write(master, input.data(), input.size());
    typed = true;
  };
  if (type_after.empty()) type();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      outcome.screen.append(buffer, static_cast<size_t>(n));
      if (outcome.screen.find(type_after) != std::string::npos) type();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the child has gone
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

int ShowBox(const MessageBox& box) { return static_cast<int>(MakeTerminalBackend()->Show(box)); }

int ChooseEntry(const ListDialog& dialog) {
  const auto chosen = MakeTerminalBackend()->Choose(dialog);
  return chosen ? static_cast<int>(*chosen) : 100;
}

const MessageBox kQuestion{"FEWN", "3 warnings were detected.\r\nGo on?", Buttons::YesNo, Icon::Exclamation,
                           Answer::Yes};
const MessageBox kRetry{"FEWN", "Send failed", Buttons::RetryCancel, Icon::Critical, Answer::Cancel};

TEST(TerminalBackend, BoxesAreAnsweredOnTheTerminal) {
  struct Case {
    const char* name;
    MessageBox box;
    std::string input;
    Answer expected;
  };
  const Case cases[] = {
      {"typed no", kQuestion, "n\n", Answer::No},
      {"enter takes the default", kQuestion, "\n", Answer::Yes},
      {"a wrong answer is asked again", kRetry, "yes\nretry\n", Answer::Retry},
      {"end of input closes the box", kRetry, "\x04", Answer::Cancel},
      {"end of input on a question is no", kQuestion, "\x04", Answer::No},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunOnTerminal([&] { return ShowBox(c.box); }, c.input);
    EXPECT_EQ(outcome.code, static_cast<int>(c.expected)) << outcome.screen;
  }
}

TEST(TerminalBackend, TheBoxShowsItsTitleIconAndEveryLine) {
  const Outcome outcome = RunOnTerminal([] { return ShowBox(kQuestion); }, "y\n");
  EXPECT_NE(outcome.screen.find("== FEWN (exclamation) =="), std::string::npos) << outcome.screen;
  EXPECT_NE(outcome.screen.find("3 warnings were detected."), std::string::npos);
  EXPECT_NE(outcome.screen.find("Go on?"), std::string::npos);
  EXPECT_NE(outcome.screen.find("[y]es / [n]o (Enter: Yes)"), std::string::npos);
}

TEST(TerminalBackend, ListsAreChosenByNumberOrLeftWithEnter) {
  const ListDialog dialog{"Diagrams", "Pick a diagram", {"Shapes / Main", "Shapes / Detail", "Root / All"}};
  struct Case {
    const char* name;
    std::string input;
    int expected;  // 100 for none
  };
  for (const Case& c :
       {Case{"third entry", "3\n", 2}, Case{"enter chooses none", "\n", 100},
        Case{"out of range is asked again", "9\nx\n1\n", 0}, Case{"end of input", "\x04", 100}}) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunOnTerminal([&] { return ChooseEntry(dialog); }, c.input);
    EXPECT_EQ(outcome.code, c.expected) << outcome.screen;
    EXPECT_NE(outcome.screen.find("  2. Shapes / Detail"), std::string::npos);
  }
}

// The progress box may have left the terminal in single-key mode without
// echo; the question is still answered by a line the user sees, and the
// box's mode is back afterwards.
TEST(TerminalBackend, AQuestionOnATerminalInSingleKeyModeEchoesAndGivesTheModeBack) {
  const Outcome outcome = RunOnTerminal(
      [] {
        termios mode{};
        ::tcgetattr(0, &mode);
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        ::tcsetattr(0, TCSANOW, &mode);
        const int answer = ShowBox(kQuestion);
        termios after{};
        ::tcgetattr(0, &after);
        const bool restored = (after.c_lflag & (ICANON | ECHO)) == 0;
        return answer * 2 + (restored ? 1 : 0);
      },
      "no\n", "(Enter: Yes) ");
  EXPECT_EQ(outcome.code, static_cast<int>(Answer::No) * 2 + 1) << outcome.screen;
  EXPECT_NE(outcome.screen.find("(Enter: Yes) no"), std::string::npos) << outcome.screen;
}

}  // namespace
}  // namespace fewn::ui
