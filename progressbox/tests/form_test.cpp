// The pieces of the box that need no process: the elapsed-time text, the
// terminal drawing, the Cancel key and the terminal display's hold on the
// keyboard.
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "platform/automation/local_server_terminal.h"
#include "progressbox/progress_bar_form.h"
#include "progressbox/terminal_display.h"

namespace fewn::progressbox {
namespace {

using std::chrono::seconds;

TEST(FormatElapsedTest, HoursMinutesAndSecondsWithoutLeadingZeros) {
  const struct {
    seconds elapsed;
    const char* text;
  } cases[] = {
      {seconds(0), "0:0:0"},    {seconds(125), "0:2:5"},    {seconds(3600), "1:0:0"},
      {seconds(3725), "1:2:5"}, {seconds(90061), "25:1:1"},  // a day is still counted in hours
      {seconds(-5), "0:0:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatElapsed(c.elapsed), c.text);
  }
}

TEST(RenderBoxTest, DrawsEveryControlAndLeavesTheBarOutOfAStatusBox) {
  FormState s;
  s.visible = true;
  s.header = "Generating code";
  s.status = "Setting up...";
  s.bar_max = 4;
  s.bar_value = 2;
  s.time_text = "0:1:5";
  const auto lines = RenderBox(s, 40);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[0].find("FEWN Progress"), std::string::npos);
  EXPECT_NE(lines[1].find("Generating code"), std::string::npos);
  EXPECT_NE(lines[2].find("Setting up..."), std::string::npos);
  EXPECT_NE(lines[3].find("2/4"), std::string::npos);
  EXPECT_NE(lines[4].find("Elapsed time: 0:1:5"), std::string::npos);
  EXPECT_NE(lines[5].find("[ Cancel: press c ]"), std::string::npos);

  // Half the cells are full; every line is as wide as the box.
  const std::string full = "\u2588", empty = "\u2591";
  size_t full_cells = 0, empty_cells = 0;
  for (size_t p = lines[3].find(full); p != std::string::npos; p = lines[3].find(full, p + 1)) ++full_cells;
  for (size_t p = lines[3].find(empty); p != std::string::npos; p = lines[3].find(empty, p + 1))
    ++empty_cells;
  EXPECT_EQ(full_cells, empty_cells);
  s.header = std::string(200, 'h');  // cut to the box
  for (const auto& line : RenderBox(s, 40)) {
    size_t columns = 0;
    for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(columns, 40u) << line;
  }

  EXPECT_NE(RenderBox(s, 40, /*cancel_key=*/false)[5].find("[ Cancel ]"), std::string::npos);

  s.bar_visible = false;
  const auto status_box = RenderBox(s, 40);
  EXPECT_EQ(status_box.size(), 6u);
  for (const auto& line : status_box) EXPECT_EQ(line.find(full), std::string::npos);
}

TEST(RenderBoxTest, WithoutUtf8TheBoxIsAsciiAndOtherCharactersShowAsQuestionMarks) {
  FormState s;
  s.header = "Génération";
  s.status = "Classe \u00abK\u00bb \u2713";
  s.bar_max = 4;
  s.bar_value = 2;
  const auto lines = RenderBox(s, 40, true, /*utf8=*/false);
  ASSERT_EQ(lines.size(), 7u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.size(), 40u) << line;
    for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << line;
  }
  EXPECT_EQ(lines[0].substr(0, 18), "+- FEWN Progress -");
  EXPECT_NE(lines[1].find("| G?n?ration "), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Classe ?K? ?"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("##"), std::string::npos);
  EXPECT_NE(lines[3].find(".. 2/4"), std::string::npos) << lines[3];
}

TEST(KeysPressCancelTest, COrEscAloneCancelsButAnArrowKeyDoesNot) {
  EXPECT_TRUE(KeysPressCancel("c"));
  EXPECT_TRUE(KeysPressCancel("xC"));
  EXPECT_TRUE(KeysPressCancel("\x1b"));
  EXPECT_FALSE(KeysPressCancel("\x1b[C"));  // right arrow
  EXPECT_FALSE(KeysPressCancel("q"));
  EXPECT_FALSE(KeysPressCancel(""));
}

// The terminal display's hold on the keyboard, against a terminal and a loop
// the test plays: who reads the keys, and when the box lets go of them.
namespace terminal_keyboard {

struct FakeTerminal : automation::Terminal {
  struct Shared {
    bool foreground = true;
    int rows = 24;
    bool taken = false;
    std::string keys;      // what the next read finds
    std::string written;   // everything drawn
    std::string returned;  // keys put back for the host
  };
  explicit FakeTerminal(Shared& s) : s(s) {}
  int input_fd() const override { return 42; }
  bool IsForeground() const override { return s.foreground; }
  int Columns() const override { return 80; }
  int Rows() const override { return s.rows; }
  bool Write(std::string_view text) override {
    s.written += text;
    return true;
  }
  void TakeKeyboard() override { s.taken = true; }
  void ReleaseKeyboard() override { s.taken = false; }
  std::string ReadKeys() override { return std::exchange(s.keys, {}); }
  bool ReturnKeys(std::string_view keys) override {
    s.returned += keys;
    return true;
  }
  Shared& s;
};

struct FakeLoop : automation::ServerLoop {
  void WatchReadable(int fd, Callback on_readable) override { watched[fd] = std::move(on_readable); }
  void StopWatching(int fd) override { watched.erase(fd); }
  int AddTimer(std::chrono::milliseconds, Callback on_tick) override {
    timers[++last] = std::move(on_tick);
    return last;
  }
  void RemoveTimer(int id) override { timers.erase(id); }
  void Quit() override {}
  void FireTimers() {
    for (auto& [_, t] : timers) t();
  }
  std::map<int, Callback> watched;
  std::map<int, Callback> timers;
  int last = 0;
};

struct CountingControls : FormControls {
  void PressCancel() override { ++cancels; }
  void TimerTick() override {}
  int cancels = 0;
};

class TerminalKeyboardTest : public ::testing::Test {
 protected:
  TerminalKeyboardTest()
      : display_(MakeTerminalDisplay(std::make_unique<FakeTerminal>(t_), loop_, controls_)) {
    state_.visible = true;
    state_.header = "Generating code";
  }

  // A change of the form (the clock, say), drawn at once.
  void Change() {
    state_.time_text += "1";
    display_->Update(state_);
    loop_.FireTimers();
  }
  void Keys(std::string keys) {
    t_.keys = std::move(keys);
    ASSERT_TRUE(watched());
    loop_.watched.at(42)();
  }
  bool watched() const { return loop_.watched.count(42) > 0; }
  // The button in the last drawing.
  std::string Button() {
    const auto at = t_.written.rfind("[ Cancel");
    return at == std::string::npos ? "" : t_.written.substr(at, t_.written.find(']', at) - at + 1);
  }

  FakeTerminal::Shared t_;
  FakeLoop loop_;
  CountingControls controls_;
  FormState state_;
  std::unique_ptr<FormDisplay> display_;
};

// On a terminal that cannot move its cursor: lines of plain text, a new one
// for each phase at once and for other changes at most once a second, and
// the same Cancel key.
TEST(PlainTerminalTest, ThePhasesAreLinesOfPlainTextAndCancelStillWorks) {
  FakeTerminal::Shared t;
  FakeLoop loop;
  CountingControls controls;
  auto display = MakeTerminalDisplay(std::make_unique<FakeTerminal>(t), loop, controls,
                                     {/*moves_cursor=*/false, /*shows_utf8=*/true});
  FormState s;
  s.visible = true;
  s.header = "Generating code";
  s.status = "Setting up...";
  s.bar_max = 3;
  display->Update(s);
  EXPECT_EQ(t.written, "Generating code: Setting up... (0/3) [Cancel: press c]\r\n");
  EXPECT_TRUE(t.taken);

  // Within the second: the change waits (the clock alone never makes a line).
  s.status = "Circle";
  s.bar_value = 1;
  display->Update(s);
  s.time_text = "0:0:1";
  display->Update(s);
  EXPECT_EQ(t.written.find("Circle"), std::string::npos);

  // A new phase is written at once, with its own line.
  s.header = "Loading the code into Smalltalk";
  s.status = "Setting up...";
  s.bar_visible = false;
  display->Update(s);
  EXPECT_NE(t.written.find("\r\nLoading the code into Smalltalk: Setting up...\r\n"), std::string::npos)
      << t.written;
  EXPECT_EQ(t.written.find('\x1b'), std::string::npos) << "no escape sequence reaches a dumb terminal";

  t.keys = "c";
  ASSERT_EQ(loop.watched.count(42), 1u);
  loop.watched.at(42)();
  EXPECT_EQ(controls.cancels, 1);
  s.visible = false;
  display->Update(s);
  EXPECT_FALSE(t.taken);
}

TEST_F(TerminalKeyboardTest, TheBoxHoldsTheKeysWhileShownAndLetsGoWhenTheHostReadsThem) {
  Change();
  EXPECT_TRUE(t_.taken);
  EXPECT_TRUE(watched());
  EXPECT_EQ(Button(), "[ Cancel: press c ]");

  // The terminal had input, but the host read it first: the host is reading
  // the terminal itself, so it gets the keyboard back, and no key is put back.
  Keys("");
  EXPECT_FALSE(t_.taken);
  EXPECT_FALSE(watched());
  EXPECT_EQ(t_.returned, "");
  EXPECT_EQ(Button(), "[ Cancel ]");

  // A resize fences the box off again but leaves the keyboard with the host.
  t_.rows = 30;
  Change();
  EXPECT_FALSE(t_.taken);
  EXPECT_FALSE(watched());
  EXPECT_EQ(Button(), "[ Cancel ]");

  // The next showing takes it again; a key for the host goes back with it.
  state_.visible = false;
  display_->Update(state_);
  state_.visible = true;
  Change();
  EXPECT_TRUE(t_.taken);
  Keys("y");
  EXPECT_FALSE(t_.taken);
  EXPECT_EQ(t_.returned, "y");
  EXPECT_EQ(controls_.cancels, 0);
}

TEST_F(TerminalKeyboardTest, InTheBackgroundTheBoxReadsNothingAndTakesItsKeyBackInFront) {
  Change();
  t_.foreground = false;
  t_.keys = "c";  // typed to whatever is in front now
  Keys("c");
  EXPECT_FALSE(watched());
  EXPECT_EQ(t_.keys, "c") << "the box read a key of the program in front";
  EXPECT_EQ(controls_.cancels, 0);
  Change();
  EXPECT_FALSE(watched());

  t_.foreground = true;
  Change();
  ASSERT_TRUE(watched());
  Keys("c");
  EXPECT_EQ(controls_.cancels, 1);
}

}  // namespace terminal_keyboard

}  // namespace
}  // namespace fewn::progressbox
