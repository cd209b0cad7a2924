// The pieces of the box that need no process: the elapsed-time text, the
// terminal drawing and the Cancel key.
#include <gtest/gtest.h>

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
      {seconds(0), "0:0:0"},       {seconds(125), "0:2:5"},   {seconds(3600), "1:0:0"},
      {seconds(3725), "1:2:5"},    {seconds(90061), "25:1:1"},  // a day is still counted in hours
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
  for (size_t p = lines[3].find(empty); p != std::string::npos; p = lines[3].find(empty, p + 1)) ++empty_cells;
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

TEST(KeysPressCancelTest, COrEscAloneCancelsButAnArrowKeyDoesNot) {
  EXPECT_TRUE(KeysPressCancel("c"));
  EXPECT_TRUE(KeysPressCancel("xC"));
  EXPECT_TRUE(KeysPressCancel("\x1b"));
  EXPECT_FALSE(KeysPressCancel("\x1b[C"));  // right arrow
  EXPECT_FALSE(KeysPressCancel("q"));
  EXPECT_FALSE(KeysPressCancel(""));
}

}  // namespace
}  // namespace fewn::progressbox
