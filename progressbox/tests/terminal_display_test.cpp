// The terminal display across processes, on a pseudo-terminal: a driver
// (standing in for the busy host) runs in a session of its own whose
// controlling terminal is the pty, so its box draws there; the test reads
// what the box draws, presses its Cancel key, and checks that the terminal's
// modes come back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

// Runs the driver on a pseudo-terminal and checks both the bytes the box draws and the terminal's
// input modes. The test keeps both ends: it reads drawings and types keys through master_, and
// looks at the modes through slave_. StartDriver launches the host; DriverLine then reads its pipe
// while DrawnWithin waits for text, and both add terminal output to screen_, which is not cleared
// within a test. The driver's first line is the process id of its box, and "cancelled" follows
// once the key has been taken. A test that reaps the driver itself sets driver_ to 0 so that
// TearDown leaves it alone.
extern char** environ;

namespace fewn::progressbox {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);

class TerminalDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pty from becoming the test's own controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    // The slave end cannot be opened until it has been granted and unlocked.
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_path_ = ::ptsname(master_);
    winsize size{};
    // The size is fixed because a test expects exact row numbers: with 24 rows the host keeps 1 to
    // 17 and the box has the last 7.
    size.ws_row = 24;
    size.ws_col = 80;
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
    // Holding this end open also keeps reads on the master from failing when the driver and the
    // box have closed theirs.
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // to read the modes
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(::pipe2(out_, O_CLOEXEC), 0);
  }

  void TearDown() override {
    // The test for a positive id matters: kill with 0 would signal the test's whole process group.
    if (driver_ > 0) {
      ::kill(driver_, SIGKILL);
      ::waitpid(driver_, nullptr, 0);
    }
    for (int fd : {master_, slave_, out_[0], out_[1]})
      if (fd >= 0) ::close(fd);
  }

  // Starts the driver as the leader of a new session whose controlling
  // terminal is the pty; its standard output is a pipe, never the terminal.
  void StartDriver(std::vector<std::string> args, const std::vector<std::string>& settings = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The flags leave out O_NOCTTY, since it is this open by a session leader that makes the pty
    // its controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 0, slave_path_.c_str(), O_RDWR,
                                     0);  // becomes the controlling terminal
    posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The new session is made before the file actions run, so the driver already leads it when it
    // opens the pty.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // The terminal and the locale are the test's own choice (a UTF-8 xterm
    // unless it says otherwise), whatever the caller's are.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      // The box's own settings are dropped too, or a headless setting in the caller's environment
      // would reach the box.
      if (!entry.starts_with("FEWN_PROGRESSBOX_") && !entry.starts_with("TERM=") && !entry.starts_with("LC_") &&
          !entry.starts_with("LANG="))
        env.emplace_back(entry);
    }
    std::vector<std::string> chosen = {"TERM=xterm", "LC_ALL=C.UTF-8"};
    for (const auto& setting : settings) {
      // The name keeps its equals sign: "TERM=dumb" gives "TERM=", which finds and replaces
      // "TERM=xterm". A name that is not among the defaults is added. Each setting must contain an
      // equals sign.
      const auto name = setting.substr(0, setting.find('=') + 1);
      auto same = std::find_if(chosen.begin(), chosen.end(), [&](const auto& c) { return c.starts_with(name); });
      if (same != chosen.end())
        *same = setting;
      else
        chosen.push_back(setting);
    }
    env.insert(env.end(), chosen.begin(), chosen.end());
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must not change until the spawn is done.
    // The same holds for args and argv below.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), std::string(FEWN_BUILD_DIR) + "/bin/fewn_progressbox_driver");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&driver_, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out_[1]);
    // With the test's copy of the write end closed, the pipe can report its end once the other
    // holders are gone. The -1 keeps TearDown from closing the number again.
    out_[1] = -1;
  }

  // Reads what the box draws until `wanted` has appeared in it.
  bool DrawnWithin(const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The search covers everything drawn since the test began, so text that came earlier counts at
    // once.
    while (screen_.find(wanted) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      // The short wait lets the deadline be checked about ten times a second even when nothing is
      // drawn.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // One line of the driver's standard output, reading the terminal meanwhile
  // so that the box never blocks on a full terminal.
  std::string DriverLine() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p[2] = {{out_[0], POLLIN, 0}, {master_, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      char buffer[4096];
      if (p[1].revents & POLLIN) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) screen_.append(buffer, static_cast<size_t>(n));
      }
      // Any event counts, not just input, so that a hang-up also leads to the read that finds the
      // end of the pipe.
      if (p[0].revents) {
        char c;
        // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
        // At the end of the pipe, or at the deadline, the caller gets what has arrived, possibly
        // an empty text.
        if (::read(out_[0], &c, 1) != 1) return line;
        if (c == '\n') return line;
        line.push_back(c);
      }
    }
    return line;
  }

  bool LineMode() const {
    termios modes{};
    ::tcgetattr(slave_, &modes);
    // Modes belong to the terminal and not to a descriptor, so changes made by the box are seen
    // through slave_. If they cannot be read, the zeroed structure gives false.
    return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO);
  }

  int master_ = -1, slave_ = -1;
  int out_[2] = {-1, -1};
  std::string slave_path_;
  std::string screen_;
  pid_t driver_ = 0;
};

TEST_F(TerminalDisplayTest, TheBoxDrawsOnTheTerminalTakesCancelFromItsKeyAndGivesTheTerminalBack) {
  // The pty must start in line mode, or finding it there at the end would prove nothing.
  ASSERT_TRUE(LineMode());
  StartDriver({"Generating code", "10", "4", "Writing class Customer", "-1"});
  const std::string pid = DriverLine();
  ASSERT_FALSE(pid.empty()) << "the driver did not start its box";
  // The driver is given a maximum of 10 and 4 increments, hence 4/10.
  ASSERT_TRUE(DrawnWithin("4/10")) << screen_;
  EXPECT_NE(screen_.find("FEWN Progress"), std::string::npos);
  EXPECT_NE(screen_.find("Generating code"), std::string::npos);
  EXPECT_NE(screen_.find("Writing class Customer"), std::string::npos);
  // The seconds are left out because this box runs on the real clock.
  EXPECT_NE(screen_.find("Elapsed time: 0:0:"), std::string::npos);
  EXPECT_NE(screen_.find("\x1b[1;17r"), std::string::npos) << "the host keeps the rows above the box";
  EXPECT_FALSE(LineMode()) << "the box reads single keys while shown";

  // No newline is sent: the key arrives alone because the box has turned line mode off.
  ASSERT_EQ(::write(master_, "c", 1), 1);
  EXPECT_EQ(DriverLine(), "cancelled");
  EXPECT_TRUE(DrawnWithin("\x1b[?25h")) << "the cursor is shown again";
  EXPECT_NE(screen_.find("\x1b[r"), std::string::npos) << "the whole screen is given back";
  EXPECT_TRUE(LineMode()) << "the terminal's modes are restored after Cancel";

  int status = 0;
  ASSERT_EQ(::waitpid(driver_, &status, 0), driver_);
  // The id may be reused once the driver is reaped, so TearDown must not signal it.
  driver_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(TerminalDisplayTest, ADumbTerminalGetsLinesOfPlainTextAndTheCancelKey) {
  StartDriver({"Generating code", "10", "4", "Writing class Customer", "-1"}, {"TERM=dumb"});
  ASSERT_FALSE(DriverLine().empty()) << "the driver did not start its box";
  // The plain form puts header, status and count on one line.
  ASSERT_TRUE(DrawnWithin("Generating code: Writing class Customer (4/10)")) << screen_;
  EXPECT_EQ(screen_.find('\x1b'), std::string::npos) << "no escape sequence: " << screen_;
  EXPECT_FALSE(LineMode()) << "the box reads single keys while shown";
  ASSERT_EQ(::write(master_, "c", 1), 1);
  EXPECT_EQ(DriverLine(), "cancelled");
  EXPECT_TRUE(LineMode());
}

TEST_F(TerminalDisplayTest, ALocaleThatIsNotUtf8GetsTheBoxInAscii) {
  StartDriver({"G\u00e9n\u00e9rer", "10", "4", "Writing class Customer", "-1"}, {"LC_ALL=C"});
  ASSERT_FALSE(DriverLine().empty()) << "the driver did not start its box";
  ASSERT_TRUE(DrawnWithin("4/10")) << screen_;
  EXPECT_NE(screen_.find("+- FEWN Progress -"), std::string::npos) << screen_;
  // Each accented letter takes two bytes in UTF-8 but must become one question mark, so the
  // replacement goes by character and not by byte.
  EXPECT_NE(screen_.find("G?n?rer"), std::string::npos) << screen_;
  // Where char is signed, a byte such as 0xC3 would be -61 and pass the comparison; the cast makes
  // it 195.
  for (char ch : screen_) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << screen_;
}

TEST_F(TerminalDisplayTest, TheCancelKeyIsTakenWhileCallsComeOneAfterTheOther) {
  StartDriver({"Generating code", "10", "4", "Writing class Customer", "-1", "--in-a-row"});
  ASSERT_FALSE(DriverLine().empty()) << "the driver did not start its box";
  // The key is pressed only after its label has been drawn, when the box is offering it.
  ASSERT_TRUE(DrawnWithin("[ Cancel: press c ]")) << screen_;
  ASSERT_EQ(::write(master_, "c", 1), 1);
  EXPECT_EQ(DriverLine(), "cancelled");
}

TEST_F(TerminalDisplayTest, TheBoxOfAKilledHostGivesTheTerminalBackAndEnds) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned box comes to us
  StartDriver({"Generating code", "10", "4", "Writing class Customer", "-1"});
  const std::string pid = DriverLine();
  ASSERT_FALSE(pid.empty()) << "the driver did not start its box";
  const pid_t box = std::stoi(pid);
  ASSERT_TRUE(DrawnWithin("4/10")) << screen_;
  // This shows that the box had changed the modes before its host was killed, so the last check
  // sees a real restoration.
  ASSERT_FALSE(LineMode());

  ::kill(driver_, SIGKILL);
  ::waitpid(driver_, nullptr, 0);
  driver_ = 0;
  // Waiting here also empties the terminal, so the box is not held up while it draws its last
  // output.
  EXPECT_TRUE(DrawnWithin("\x1b[?25h")) << "the cursor is shown again";
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (::waitpid(box, &status, WNOHANG) != box && std::chrono::steady_clock::now() < deadline)
    ::usleep(10000);
  if (status == -1) {
    ::kill(box, SIGKILL);
    ::waitpid(box, nullptr, 0);
    FAIL() << "the box outlived its host";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(LineMode()) << "the terminal's modes are restored";
}

TEST_F(TerminalDisplayTest, AnyOtherKeyGivesTheKeyboardBackToTheHostWithTheKeyItself) {
  StartDriver({"Generating code", "10", "4", "Writing class Customer", "-1"});
  ASSERT_FALSE(DriverLine().empty());
  ASSERT_TRUE(DrawnWithin("[ Cancel: press c ]")) << screen_;
  ASSERT_FALSE(LineMode());

  ASSERT_EQ(::write(master_, "x", 1), 1);  // the user answers a question of the host
  // The new label is not part of "[ Cancel: press c ]", so finding it proves a redraw after the
  // key.
  ASSERT_TRUE(DrawnWithin("[ Cancel ]")) << "the box no longer offers its key";
  EXPECT_TRUE(LineMode());

  // The key itself goes back to the terminal's input, unless the kernel
  // refuses to let programs type into terminals.
  std::string legacy;
  if (FILE* f = std::fopen("/proc/sys/dev/tty/legacy_tiocsti", "r")) {
    legacy.push_back(static_cast<char>(std::fgetc(f)));
    std::fclose(f);
  }
  // Only a setting of "0" skips this part. Where the file does not exist the text stays empty and
  // the check runs.
  if (legacy != "0") {
    // In line mode the returned "x" is held until a newline completes the line, so the reader gets
    // both characters.
    ASSERT_EQ(::write(master_, "\n", 1), 1);
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    char line[16] = {};
    // A failed read gives -1, which max turns into a length of 0, so the comparison fails cleanly.
    EXPECT_EQ(std::string(line, static_cast<size_t>(std::max<ssize_t>(0, ::read(slave_, line, sizeof line)))),
              "x\n");
  }
}

}  // namespace
}  // namespace fewn::progressbox
