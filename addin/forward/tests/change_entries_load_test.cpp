// The pieces as the stand-in Smalltalk side reads them: a class written the
// way the walk writes it, one piece per line, loads into an image without a
// fault, and the option values that hold apostrophes and exclamation marks
// arrive in the image as they were typed.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addin/forward/ChangeEntries.h"
#include "addin/forward/tests/change_entries_fixture.h"
#include "addin/tables/adt.h"
#include "platform/automation/variant.h"
#include "platform/base/text.h"
#include "smalltalk/file_in.h"
#include "smalltalk/image.h"

namespace fewn::addin {
namespace {

namespace ce = ChangeEntries;
using automation::Variant;
using testing::Text;

// FileIn builds no piece that creates GeneratedFromRose, so the image has to hold it from the
// start, as it holds Object for Circle, which the model gives no superclass.
constexpr std::string_view kImage =
    R"({"format": "fewn-image-1", "environment": {"name": "VA", "version": "1"},
    "packages": [{"name": "Kernel"}, {"name": "GeneratedFromRose"}],
    "classes": [{"name": "Object", "package": "Kernel"}]})";

// In a file-in an apostrophe ends a string literal unless doubled, and an exclamation mark ends a
// chunk. The model text in SetUp spells this value out again, so change both together.
const std::string kHostile = "It's O'Hara's 1st!";

class PiecesLoadTest : public testing::PiecesFixture {
 protected:
  // The base SetUp goes first: it makes the directory with the property set that Load refers to,
  // and the root category. A failed ASSERT here keeps the test body from running, so image_ holds
  // a value there.
  void SetUp() override {
    PiecesFixture::SetUp();
    std::string error;
    image_ = smalltalk::ParseImage(kImage, "image.json", error);
    ASSERT_TRUE(image_) << error;
    Load(
        R"("categories": [{"name": "Shapes", "classes": [{"name": "Circle",
        "attributes": [{"name": "radius", "type": "It's O'Hara's 1st!", "documentation": "in \"pixels\"!",
                        "properties": {"Smalltalk": {"Category for get method": "It's O'Hara's 1st!"}}}],
        "operations": [{"name": "grow:", "parameters": [{"name": "by", "type": "It's O'Hara's 1st!"}],
                        "properties": {"Smalltalk": {"Method purpose": "Event"}}}]}]}])",
        "[]",
        R"({"Default class comment": "It's O'Hara's 1st!", "Default application comment": "It's O'Hara's 1st!",
             "Default method comment": "It's O'Hara's 1st!"})");
    // Parents come before children: each call takes the index the previous level returned, and the
    // attribute and operation are looked up through the class element that AddClassRecord stores.
    shapes_ = AddCategoryRecord(u"Shapes", root_);
    circle_ = AddClassRecord(u"Circle", shapes_);
    radius_ = AddAttributeRecord(circle_, 1);
    grow_ = AddOperationRecord(circle_, 1, u"grow:", u"grow: by", Utf8ToU16(kHostile));
    Answer("QueryExistenceClass", Variant(true));
  }

  // The file the walk writes for the class: every piece on its own line.
  std::string FileIn() {
    const ce::Member radius = ce::Member::Attribute(radius_);
    // A braced list is evaluated left to right, so the pieces are built in the order they are
    // written, which matters where building one changes the item tables.
    const std::vector<std::u16string> pieces = {
        ce::PackagePiece(shapes_, false), ce::ClassPiece(circle_, false), ce::InterfaceStartPiece(circle_),
        ce::MethodPiece(grow_, false, false), ce::EventSpecPiece(grow_), ce::VariablePiece(radius),
        ce::GetterPiece(radius), ce::SetterPiece(radius), ce::AttributeSpecPiece(radius_),
        ce::InterfaceEndPiece(circle_),
        // What a second run writes for the same, now present, items.
        ce::PackagePiece(shapes_, true), ce::ClassPiece(circle_, true), ce::MethodCategoryPiece(grow_),
        ce::MethodPiece(grow_, true, true), ce::MoveClassPiece(circle_, u"Shapes")};
    std::string text;
    for (const std::u16string& piece : pieces) text += Text(piece) + "\r\n";
    return text;
  }

  std::optional<smalltalk::Image> image_;
  // Indexes into the shared item tables, valid until the next ResetItemTables.
  int16_t shapes_ = 0, circle_ = 0, radius_ = 0, grow_ = 0;
};

TEST_F(PiecesLoadTest, ClassLoadsAndItsValuesArriveAsTyped) {
  for (const char* place : {"Method comment", "Method body"}) {
    SCOPED_TRACE(place);
    OverrideModel(u"Place for method comments", Utf8ToU16(place));
    // Both passes use the same tables. Clearing the marks, from index 1, starts the second pass as
    // the first began, not from what building the first file left behind.
    for (int16_t i = 1; i <= Tables().CountAttributes(); ++i) Tables().SetAttributeDeclared(i, false);
    const std::string text = FileIn();
    const smalltalk::FileInResult result = smalltalk::LoadFileIn(*image_, text);
    ASSERT_TRUE(result.ok()) << result.ErrorText("GeneratedCode.st") << "\n" << text;

    const smalltalk::Package* package = result.image.FindPackage("Shapes");
    ASSERT_NE(package, nullptr);
    // Shapes has no documentation, so its comment is the model's default application comment.
    EXPECT_EQ(package->comment, kHostile);
    const smalltalk::Class* circle = result.image.FindClass("Circle");
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->package, "Shapes");
    // kHostile is 18 bytes, so the first 20 must be that text and two line feeds; the attribute
    // lines come later.
    EXPECT_EQ(circle->comment.substr(0, kHostile.size() + 2), kHostile + "\n\n");
    // As a type name the text loses its apostrophes, spaces and exclamation mark, and the letter
    // after each gap or digit is capitalised: "1st!" gives "1St". In the documentation, double
    // quotes, which would end a Smalltalk comment, become apostrophes, while the exclamation mark
    // stays.
    EXPECT_NE(circle->comment.find("radius\t<ItSOHaraS1St>\tin 'pixels'!"), std::string::npos)
        << circle->comment;
    ASSERT_NE(circle->FindVariable("radius", true), nullptr);
    const smalltalk::Method* getter = circle->FindMethod("radius", true);
    ASSERT_NE(getter, nullptr);
    EXPECT_EQ(getter->protocol, kHostile);
    const smalltalk::Method* grow = circle->FindMethod("grow:", true);
    ASSERT_NE(grow, nullptr);
    // This protocol comes from the operation record, whereas the getter's comes from a property of
    // the attribute.
    EXPECT_EQ(grow->protocol, kHostile);
    // The option value chosen for this pass decides which of the two fields receives the default
    // method comment.
    const std::string& comment = std::string(place) == "Method body" ? grow->body_comment : grow->comment;
    EXPECT_EQ(comment.substr(0, kHostile.size()), kHostile);
  }
}

}  // namespace
}  // namespace fewn::addin
