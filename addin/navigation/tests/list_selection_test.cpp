// The list selection dialog through the scripted backend: what it shows and
// which position each answer gives.
#include "addin/navigation/list_selection.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/ui.h"

namespace fewn::addin {
namespace {

// Scripted answers count from 1 and the result from 0, so "3" gives 2. Closing the dialog,
// confirming without a selection and a position outside the list all give -1, so callers need a
// single test.
TEST(FindSelectionTest, AnswersThePositionOrNone) {
  struct Case {
    const char* what;
    std::vector<std::u16string> entries;
    std::vector<std::string> answers;
    int16_t chosen;
  };
  const std::vector<std::u16string> three = {u"Shapes / Main          ", u"Shapes / Detail          ",
                                             u"Logical View / Overview          "};
  const Case cases[] = {
      {"the third entry", three, {"3"}, 2},      {"the first entry", three, {"1"}, 0},
      {"Ok without a selection", three, {}, -1}, {"closed", three, {"cancel"}, -1},
      {"an empty list", {}, {"1"}, -1},          {"a position beyond the list", three, {"4"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A backend per case keeps an answer left unused by one case from reaching the next.
    ui::SetBackend(ui::MakeScriptedBackend(c.answers, ""));
    // The scripted backend writes the dialog to stderr, so capturing has to start before the call.
    testing::internal::CaptureStderr();
    const int16_t chosen =
        navigation::FindSelection(u"Select a diagram", u"Diagrams containing class Circle:", c.entries);
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_NE(shown.find("--- list \"Select a diagram\"\nDiagrams containing class Circle:\n"),
              std::string::npos)
        << shown;
    // Entries are shown numbered from 1, so index 0 is looked for as "1. ".
    for (size_t i = 0; i < c.entries.size(); ++i)
      EXPECT_NE(shown.find("  " + std::to_string(i + 1) + ". "), std::string::npos) << shown;
  }
  // Puts back a default backend, so later tests do not meet the last script.
  ui::SetBackend(ui::MakeDefaultAnswerBackend());
}

}  // namespace
}  // namespace fewn::addin
