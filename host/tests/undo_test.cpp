// The kept units' file: what EncodeUnits writes DecodeUnits reads back, any
// bytes and any path included; a damaged file is refused with the place,
// never half read.
#include "host/undo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fewn::host::undo {
namespace {

using ::testing::HasSubstr;

TEST(UndoUnits, WhatIsWrittenIsReadBackWhateverItHolds) {
  const std::vector<FileState> units{
      {"/models/units/a.cat", std::string("(object Petal\n\tversion 42)\n")},
      {"/models/with space\nand newline.cat", std::string("\0\x02 file 3 9\n", 12)},
      {"/models/units/new.cat", std::nullopt},  // made by the run: undo removes it
      {"/models/units/empty.cat", std::string()},
  };
  std::vector<FileState> read;
  std::string error;
  ASSERT_TRUE(DecodeUnits(EncodeUnits(units), read, error)) << error;
  EXPECT_EQ(read, units);
  ASSERT_TRUE(DecodeUnits(EncodeUnits({}), read, error)) << error;
  EXPECT_TRUE(read.empty());
}

TEST(UndoUnits, ADamagedFileIsRefusedWithThePlace) {
  const std::string good = EncodeUnits({{"/m/a.cat", std::string("abc")}, {"/m/b.cat", std::string("de")}});
  struct Case {
    std::string text;
    const char* says;
  };
  const Case cases[] = {
      {"", "does not start with"},
      {"fewn-undo-units 2\n", "does not start with"},
      {good.substr(0, good.size() - 1), "unit 2 (/m/b.cat) is cut short"},
      {good.substr(0, good.find("de")), "unit 2 (/m/b.cat) is cut short"},
      {good + "file 99999999999999999999999 1\nx\n", "unit 3 has no length"},
      {good + "file 1 0\n\nx\n", "unit 3 has no path"},
      {good + "file 1 500\n/m\n", "unit 3 has no path"},
      {good + "garbage", "unit 3 does not start with \"file \""},
  };
  for (const Case& c : cases) {
    std::vector<FileState> read{{"left over", std::nullopt}};
    std::string error;
    EXPECT_FALSE(DecodeUnits(c.text, read, error)) << c.text;
    EXPECT_THAT(error, HasSubstr(c.says)) << c.text;
  }
}

}  // namespace
}  // namespace fewn::host::undo
