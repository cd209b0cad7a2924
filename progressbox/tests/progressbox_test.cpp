// The progress box across processes: each test creates Quillon2.ProgressBar
// from the build-tree class registry, which starts fewn-progressbar in its
// headless mode with a manual clock; the test reads the box's state file and
// gives it commands (Cancel, clock steps) through its state directory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "contracts/progress_bar.h"
#include "platform/automation/create.h"
#include "platform/automation/local_server.h"
#include "platform/base/atomic_file.h"

// Drives a progress box in another process through its automation members and checks what it did
// from the JSON state file it writes. The fixture makes a state directory, sets the environment
// the box is started with, and creates the box; calls go through box_, headless commands through a
// file in dir_, and results come back through State(). A command is complete when its file has
// gone, so a state read after Command() already shows its effect. The last tests look at process
// lifetime instead: releasing the box, and killing the host that owns one.
extern char** environ;

namespace fewn::progressbox {
namespace {

namespace fs = std::filesystem;
using automation::DispatchRef;
using automation::Error;
using nlohmann::json;
using std::chrono::milliseconds;

constexpr auto kPatience = std::chrono::seconds(30);

// Signal 0 delivers nothing and only tests for existence. An ended child that has not been reaped
// still exists, so this is true only once somebody has waited for it.
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class ProgressBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the name, so whatever the previous test left there is removed first.
    dir_ = fs::temp_directory_path() / ("fewn-box-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("FEWN_PROGRESSBOX_HEADLESS", dir_.c_str(), 1);
    ::setenv("FEWN_PROGRESSBOX_MANUAL_CLOCK", "1", 1);
    // The variables above must be set by now, because this call starts the box.
    box_ = automation::CreateObject(contracts::progress_bar::kProgIdWide);
  }
  void TearDown() override {
    // The box goes first: it still writes its state on the way out, so its directory has to exist
    // until then.
    box_.reset();
    fs::remove_all(dir_);
  }

  // The state written by the box during the last call (or command).
  json State() const {
    std::string text;
    // An unreadable file fails the test but gives an empty object, so the caller carries on to its
    // own checks instead of ending in an exception.
    if (const Status read = ReadWholeFile(dir_ / "state.json", text); !read.ok()) {
      ADD_FAILURE() << read.message();
      return json::object();
    }
    return json::parse(text);
  }

  // Gives a headless command and waits until the box has carried it out.
  void Command(const std::string& command) {
    // The atomic write keeps the box from reading half a command. The file's removal is the
    // acknowledgement, which the loop below waits for.
    ASSERT_TRUE(WriteFileAtomically(dir_ / "command", command).ok());
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (fs::exists(dir_ / "command")) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the box did not take the command " << command;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  // The ticks are passed as a 16-bit integer; tests that need another type or a missing argument
  // call the member directly.
  void Start(const std::u16string& header, int16_t ticks) {
    box_->Call(contracts::progress_bar::member::kStartProgressBox, {header, ticks});
  }
  void Tick() { box_->Call(contracts::progress_bar::member::kIncrementTick); }
  bool HasCancelled() { return box_->Call(contracts::progress_bar::member::kHasCancelled).ToBool(); }

  fs::path dir_;
  DispatchRef box_;
};

TEST_F(ProgressBoxTest, TheMembersHaveTheirDispatchIdsInTheOrderOfTheInterface) {
  const char16_t* names[] = {u"StartProgressBox",    u"StartStatusBox", u"ResetTime",   u"HideForm",
                             u"UpdateStatusMessage", u"IncrementTick",  u"HasCancelled"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    // The id follows from the position: HasCancelled has index 6 and must be 0x60030006.
    // Reordering the interface would break clients that use the numbers.
    EXPECT_EQ(box_->GetIdOfName(names[i]), 0x60030000 + i);
  }
}

TEST_F(ProgressBoxTest, ANewBoxIsLoadedHiddenWithItsControlsAndTheClockAtZero) {
  const json s = State();
  // A matching process id shows that the state comes from this box.
  EXPECT_EQ(s["pid"], automation::LocalServerProcessId(box_));
  EXPECT_TRUE(s["loaded"]);
  EXPECT_FALSE(s["visible"]);
  EXPECT_FALSE(s["timer_on"]);
  EXPECT_EQ(s["caption"], "FEWN Progress");
  EXPECT_EQ(s["time_title"], "Elapsed time:");
  EXPECT_EQ(s["time_text"], "0:0:0");
  EXPECT_EQ(s["cancel_caption"], "Cancel");
  EXPECT_FALSE(HasCancelled());
}

TEST_F(ProgressBoxTest, AStartedBoxShowsItsHeaderSettingUpAndTheStatusItIsGiven) {
  Start(u"Generating code", 10);
  json s = State();
  EXPECT_TRUE(s["visible"]);
  EXPECT_TRUE(s["timer_on"]);
  EXPECT_EQ(s["header"], "Generating code");
  EXPECT_EQ(s["status"], "Setting up...");
  // The accented letter goes out as UTF-16 and must come back as UTF-8 in the state file.
  box_->Call(contracts::progress_bar::member::kUpdateStatusMessage, {u"Writing class Customer \u00e9"});
  EXPECT_EQ(State()["status"], "Writing class Customer \u00e9");
  box_->Call(contracts::progress_bar::member::kHideForm);
  s = State();
  EXPECT_FALSE(s["visible"]);
  EXPECT_FALSE(s["timer_on"]);
}

TEST_F(ProgressBoxTest, TicksStopAtTheMaximum) {
  Start(u"Collecting", 3);
  // With a maximum of 3, the fourth and fifth ticks must leave the value at 3.
  for (int i = 0; i < 5; ++i) Tick();
  const json s = State();
  EXPECT_EQ(s["bar_max"], 3);
  EXPECT_EQ(s["bar_value"], 3);
}

TEST_F(ProgressBoxTest, AStatusBoxHidesTheBarAndALaterProgressBoxShowsItAgainFromZero) {
  Start(u"Collecting", 5);
  // Two ticks leave the bar at 2, so the zero expected after the later start shows a real reset.
  Tick();
  Tick();
  box_->Call(contracts::progress_bar::member::kStartStatusBox, {u"Connecting"});
  json s = State();
  EXPECT_TRUE(s["visible"]);
  EXPECT_FALSE(s["bar_visible"]);
  EXPECT_EQ(s["header"], "Connecting");
  EXPECT_EQ(s["status"], "Setting up...");

  Start(u"Generating", 10);
  s = State();
  EXPECT_TRUE(s["bar_visible"]);
  EXPECT_EQ(s["bar_max"], 10);
  EXPECT_EQ(s["bar_value"], 0);

  Start(u"No ticks", -1);  // fewer than one tick is a status box too
  EXPECT_FALSE(State()["bar_visible"]);
}

TEST_F(ProgressBoxTest, CancelHidesTheBoxAndIsKeptUntilTheNextStart) {
  Start(u"Generating", 10);
  Command("cancel");
  json s = State();
  EXPECT_FALSE(s["visible"]);
  EXPECT_FALSE(s["timer_on"]);
  EXPECT_TRUE(HasCancelled());
  box_->Call(contracts::progress_bar::member::kHideForm);
  EXPECT_TRUE(HasCancelled());  // hiding keeps it
  box_->Call(contracts::progress_bar::member::kStartStatusBox, {u"Again"});
  EXPECT_FALSE(HasCancelled());

  // This cancel falls in a status box and is cleared by a progress box; the one above went the
  // other way round.
  Command("cancel");
  EXPECT_TRUE(HasCancelled());
  Start(u"And again", 2);
  EXPECT_FALSE(HasCancelled());
}

// The box tells its client when Cancel's answer changes, so HasCancelled
// needs no answer from the box: it is answered while the box is stopped.
TEST_F(ProgressBoxTest, HasCancelledIsAnsweredWithoutARoundTripToTheBox) {
  Start(u"Generating", 10);
  Command("cancel");
  const pid_t pid = automation::LocalServerProcessId(box_);
  ASSERT_GT(pid, 0);
  // A stopped process keeps its channel open but cannot reply, so a call that needed the box would
  // hang here.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // The call runs on another thread so that the wait has a limit. The box must be continued before
  // any assertion can return, since the future's destructor waits for that thread to finish.
  auto answer = std::async(std::launch::async, [&] { return HasCancelled(); });
  const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(answered) << "HasCancelled waited for the stopped box";
  EXPECT_TRUE(answer.get());
}

// A cached answer must not hide a box that has gone: the look at the
// channel before each answer sees it closed.
TEST_F(ProgressBoxTest, HasCancelledReportsABoxThatHasEnded) {
  Start(u"Generating", 10);
  const pid_t pid = automation::LocalServerProcessId(box_);
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The kill takes effect at some moment after the signal is sent. Until the closed channel is
  // noticed the answer may still be the cached False, so the loop asks again until the error
  // arrives.
  for (;;) {
    try {
      EXPECT_FALSE(HasCancelled());
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), automation::kErrServerDied);
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the ended box was never seen";
    std::this_thread::sleep_for(milliseconds(5));
  }
}

TEST_F(ProgressBoxTest, TheElapsedTimeRunsFromTheLastResetAcrossStartsAndHides) {
  Start(u"Phase one", 0);
  // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds, shown without leading zeros as
  // 1:2:5.
  Command("advance 3725");
  EXPECT_EQ(State()["time_text"], "1:2:5");
  box_->Call(contracts::progress_bar::member::kResetTime);
  EXPECT_EQ(State()["time_text"], "0:0:0");

  Command("advance 10");
  EXPECT_EQ(State()["time_text"], "0:0:10");
  box_->Call(contracts::progress_bar::member::kHideForm);
  Command("advance 60");
  EXPECT_EQ(State()["time_text"], "0:0:10");  // the display stops while hidden...
  Start(u"Phase two", 4);
  Command("advance 5");
  // 10 seconds before the hide, 60 while hidden and 5 after the start make 75, which is 0:1:15.
  EXPECT_EQ(State()["time_text"], "0:1:15");  // ...but the clock does not restart at a start
}

TEST_F(ProgressBoxTest, OnTheRealClockTheShownTimeMovesOnByItselfOnceASecond) {
  // The box made by SetUp runs on the manual clock, so it is replaced by one started without that
  // variable. The next SetUp sets the variable again.
  box_.reset();
  ::unsetenv("FEWN_PROGRESSBOX_MANUAL_CLOCK");
  box_ = automation::CreateObject(contracts::progress_bar::kProgIdWide);
  Start(u"Waiting", 0);
  // No call reaches the box meanwhile: its own timer refreshes the time.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (State()["time_text"] == "0:0:0" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(50));
  const std::string shown = State()["time_text"];
  EXPECT_NE(shown, "0:0:0");
  EXPECT_TRUE(shown.starts_with("0:0:")) << shown;
}

TEST_F(ProgressBoxTest, BadArgumentsComeBackAsAutomationErrors) {
  const struct {
    const char* what;
    std::function<void()> call;
    int32_t number;
  } cases[] = {
      {"ticks beyond 16 bits",
       [&] {
         // 40000 is above 32767, the largest 16-bit value. It is passed as 32 bits so that it is
         // not cut down before the call.
         box_->Call(contracts::progress_bar::member::kStartProgressBox, {u"h", int32_t{40000}});
       },
       automation::kErrOverflow},
      {"missing ticks", [&] { box_->Call(contracts::progress_bar::member::kStartProgressBox, {u"h"}); },
       automation::kErrBadParamCount},
      {"ticks that are no number",
       [&] {
         box_->Call(contracts::progress_bar::member::kStartProgressBox, {u"h", u"many"});
       },
       automation::kErrTypeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number);
    }
  }
  // After three refused calls the same box must still carry out a good one.
  Start(u"Still serving", 1);
  EXPECT_TRUE(State()["visible"]);
}

TEST_F(ProgressBoxTest, ReleasingTheBoxEndsItsProcess) {
  const pid_t pid = automation::LocalServerProcessId(box_);
  ASSERT_GT(pid, 0);
  box_.reset();
  // There is no wait before this check, so the release itself must not return until the process
  // has ended and been reaped.
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(State()["loaded"]);  // the window was unloaded on the way out
}

TEST_F(ProgressBoxTest, TheBoxEndsItselfWhenItsHostIsKilled) {
  box_.reset();                                      // the state directory now belongs to the host's box
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned box comes to us
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 1 stays open across the exec, while both original pipe ends close
  // there.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string exe = std::string(FEWN_BUILD_DIR) + "/bin/fewn_progressbox_driver";
  std::string header = "Busy host", ticks = "5", increments = "2", status = "Working", seconds = "-1";
  char* argv[] = {exe.data(),    header.data(),  ticks.data(), increments.data(),
                  status.data(), seconds.data(), nullptr};
  pid_t host = 0;
  // The host gets the environment set by SetUp, so its box also runs headless and writes to dir_.
  ASSERT_EQ(::posix_spawn(&host, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  ::close(out[0]);
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  // The host's first output line is the process id of its box. An empty line, as when the host
  // ends early, becomes 0 and fails the next check.
  const pid_t box = line.empty() ? 0 : std::stoi(line);
  ASSERT_GT(box, 0) << "the host did not report its box";

  // -1 stands for "not ended yet"; waitpid overwrites it once the box has been reaped.
  int status_code = -1;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (::waitpid(box, &status_code, WNOHANG) != box && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  if (status_code == -1) {
    ::kill(box, SIGKILL);
    ::waitpid(box, nullptr, 0);
    FAIL() << "the box outlived its host";
  }
  // A normal exit with code 0 shows that the box left by itself and was not ended by a signal.
  EXPECT_TRUE(WIFEXITED(status_code) && WEXITSTATUS(status_code) == 0);
  EXPECT_FALSE(State()["loaded"]);
}

}  // namespace
}  // namespace fewn::progressbox
