// The drift check's comparison on the Shapes example: two texts of the same
// model (same identifiers), one edited, give one line per change, grouped by
// kind; the same text gives none.
#include "host/model_drift.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/host.h"
#include "host/tests/test_model.h"

namespace fewn::host {
namespace {

std::vector<std::string> Lines(const std::string& before, const std::string& after) {
  const auto path = hosttest::DataDir() / "shapes.model.json";
  std::vector<std::string> lines;
  for (const DriftItem& item :
       CompareSnapshots(OpenModelText(before, path)->Snapshot(), OpenModelText(after, path)->Snapshot()))
    lines.push_back(DriftLine(item));
  return lines;
}

TEST(ModelDrift, EachChangeIsOneLineGroupedByKind) {
  const std::string text = hosttest::ShapesText();
  EXPECT_THAT(Lines(text, text), ::testing::IsEmpty());

  nlohmann::json doc = nlohmann::json::parse(text);
  nlohmann::json& shapes = doc["root"]["categories"][0];
  nlohmann::json& shape = shapes["classes"][0];
  nlohmann::json& circle = shapes["classes"][1];
  ASSERT_EQ(shape["name"], "Shape");
  ASSERT_EQ(circle["name"], "Circle");
  circle["attributes"][0]["type"] = "Float";               // updated
  circle["attributes"][0]["initialValue"] = "2";           // the same item, the same line
  shape["operations"][1]["protocol"] = "moving";           // re-categorised
  shape["operations"][1]["documentation"] = "Moves it.";   // and re-commented
  shape["operations"][0]["parameters"] = nlohmann::json::array({{{"name", "unit"}, {"uid", "5A1C0000F001"}}});
  circle["operations"].erase(1);                           // removed: scaleBy:
  circle["operations"].push_back({{"name", "diameter"}, {"uid", "5A1C0000F002"}});  // created
  EXPECT_THAT(Lines(text, doc.dump(2)),
              ::testing::ElementsAre("Would create operation Shapes::Circle.diameter",
                                     "Would update operation Shapes::Shape.area (parameters)",
                                     "Would update attribute Shapes::Circle.radius (type, initial value)",
                                     "Would re-comment operation Shapes::Shape.moveBy:",
                                     "Would re-categorise operation Shapes::Shape.moveBy: (protocol \"moving\" "
                                     "instead of \"transforming\")",
                                     "Would remove operation Shapes::Circle.scaleBy:"));
}

}  // namespace
}  // namespace fewn::host
