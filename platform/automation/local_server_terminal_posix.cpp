/*
 * Gives the server its own descriptor on the process's controlling terminal, through which it
 * draws, asks the size and reads keys. The keyboard modes belong to the terminal, not to the
 * descriptor, so TakeKeyboard saves them before changing them and ReleaseKeyboard, which the
 * destructor also calls, puts them back. A separate function judges from the environment what the
 * terminal can show, without opening it.
 */
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <sys/ioctl.h>

#include "platform/automation/local_server_terminal.h"

namespace fewn::automation {
namespace {

class ControllingTerminal : public Terminal {
 public:
  explicit ControllingTerminal(int fd) : fd_(fd) {}
  ~ControllingTerminal() override {
    // Has to come before the close: restoring the modes needs the open descriptor.
    ReleaseKeyboard();
    ::close(fd_);
  }

  int input_fd() const override { return fd_; }

  bool IsForeground() const override { return ::tcgetpgrp(fd_) == ::getpgrp(); }

  int Columns() const override {
    winsize size{};
    // The call can succeed and still report a width of 0, so that case falls back to 80 as well.
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
  }

  int Rows() const override {
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
    return 24;
  }

  bool Write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      // A write may take only part: 10 bytes accepted of 30 leave the last 20 for the next round.
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void TakeKeyboard() override {
    // Without the taken_ check a second call would save the already changed modes over the user's
    // own.
    if (taken_ || !IsForeground() || ::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;  // modes are shared: a blocking read elsewhere must still block
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &raw) == 0) taken_ = true;
  }

  void ReleaseKeyboard() override {
    if (!taken_) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    taken_ = false;
  }

  bool ReturnKeys(std::string_view keys) override {
    for (char c : keys)
      if (::ioctl(fd_, TIOCSTI, &c) != 0) return false;
    return true;
  }

  std::string ReadKeys() override {
    std::string keys;
    char buffer[64];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      keys.append(buffer, static_cast<size_t>(n));
      // A partly filled buffer means the waiting input is used up; a full 64 bytes means there may
      // be more.
      if (static_cast<size_t>(n) < sizeof buffer) break;
    }
    return keys;
  }

 private:
  int fd_;
  bool taken_ = false;
  termios saved_{};
};

}  // namespace

std::unique_ptr<Terminal> OpenControllingTerminal() {
  // O_CLOEXEC keeps the descriptor out of programs the process executes.
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!::isatty(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<ControllingTerminal>(fd);
}

TerminalAbilities TerminalAbilitiesFromEnvironment() {
  TerminalAbilities abilities;
  const char* term = std::getenv("TERM");
  abilities.moves_cursor = term && *term && std::string_view(term) != "dumb";
  // The locale the user's settings name, looked up without making it the
  // process's own (other threads may be running).
  if (locale_t locale = ::newlocale(LC_CTYPE_MASK, "", nullptr); locale != nullptr) {
    std::string_view codeset = ::nl_langinfo_l(CODESET, locale);
    abilities.shows_utf8 = codeset == "UTF-8" || codeset == "utf8" || codeset == "UTF8";
    ::freelocale(locale);
  }
  return abilities;
}

}  // namespace fewn::automation
