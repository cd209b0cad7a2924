// The pieces of the code file, byte for byte: the worked model of a circle in
// a shapes package (package, class block, accessors, a method with its
// comment in both places, interface specs), and what each dialect writes.
#include "addin/forward/ChangeEntries.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addin/forward/tests/change_entries_fixture.h"
#include "addin/tables/adt.h"
#include "platform/automation/variant.h"
#include "platform/base/text.h"

namespace fewn::addin {
namespace {

namespace ce = ChangeEntries;
using automation::Variant;
using testing::ExpectPieces;
using testing::Text;

// The circle model: a top-level package with documentation, a class without
// inheritance, one documented instance attribute and one operation.
constexpr std::string_view kShapes = R"("categories": [{"name": "Shapes", "documentation": "Plane figures",
    "classes": [{"name": "Circle",
      "attributes": [{"name": "radius", "type": "Integer", "documentation": "in pixels"}],
      "operations": [{"name": "area", "returnType": "Float", "protocol": "geometry"}]}]}])";
// Neither Circle nor area has documentation in the model, so these defaults show up in the
// expected texts: "A round shape." opens the class comment and "To be written" opens the method
// comment.
constexpr std::string_view kShapesOptions =
    R"({"Default class comment": "A round shape.", "Default method comment": "To be written"})";

// The owner line stands before the class definition and again before each accessor and method of
// the full forms. Accessors and methods put one more empty line in front of it, which is why their
// expectations add CR LF twice before this constant.
const std::string kCircleOwner =
    "\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: 'Circle' suggest: 'Shapes'!";

// Calls the piece builders directly on table records made by hand, so a test depends neither on
// the walk nor on an open code file.
class ChangeEntriesTest : public testing::PiecesFixture {
 protected:
  // Records are added from the outside in, because each call needs the index of the record that
  // owns the new one: the category under the root, the class under the category, then the members
  // under the class.
  void LoadShapes() {
    Load(kShapes, "[]", kShapesOptions);
    shapes_ = AddCategoryRecord(u"Shapes", root_);
    circle_ = AddClassRecord(u"Circle", shapes_);
    radius_ = AddAttributeRecord(circle_, 1);
    area_ = AddOperationRecord(circle_, 1, u"area", u"area", u"geometry");
    // The environment has Object (and the default application), nothing else
    // is asked of it here.
    Answer("QueryExistenceClass", Variant(true));
  }

  // Table indexes of the circle model, valid only after LoadShapes. Until then they hold 0, which
  // the walk's own index checks treat as no record.
  int16_t shapes_ = 0, circle_ = 0, radius_ = 0, area_ = 0;
};

// The three escapes, with the characters they change at the start, across
// and at the end of groups of four characters (texts are scanned four at a
// time).
TEST(EscapesTest, SpecialCharactersAnywhereInATextAreEscaped) {
  // The three results differ in which characters change. A literal doubles single quotes and
  // exclamation marks, chunk text doubles exclamation marks only, and documentation does what a
  // literal does and also turns a double quote into two single quotes. So abcd"efgh! ends as
  // abcd''efgh!! in documentation but keeps its double quote in the other two.
  struct Case {
    std::u16string text, literal, chunk, documentation;
  };
  // The positions are chosen around groups of four. The exclamation mark of "!abcdefg" is the
  // first character of a group, the quote of "abc'defg" is the last of one, and in "abcdefg''!!"
  // the two quotes are characters 8 and 9, on either side of a group boundary. The accented row
  // checks that characters outside ASCII pass unchanged while the quotes beside them are still
  // doubled.
  const Case cases[] = {
      {u"", u"", u"", u""},
      {u"a plain text of some length", u"a plain text of some length", u"a plain text of some length",
       u"a plain text of some length"},
      {u"!abcdefg", u"!!abcdefg", u"!!abcdefg", u"!!abcdefg"},
      {u"abc'defg", u"abc''defg", u"abc'defg", u"abc''defg"},
      {u"abcd\"efgh!", u"abcd\"efgh!!", u"abcd\"efgh!!", u"abcd''efgh!!"},
      {u"abcdefg''!!", u"abcdefg''''!!!!", u"abcdefg''!!!!", u"abcdefg''''!!!!"},
      {u"\u00E9t\u00E9 'x'", u"\u00E9t\u00E9 ''x''", u"\u00E9t\u00E9 'x'", u"\u00E9t\u00E9 ''x''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U16ToUtf8(c.text));
    EXPECT_EQ(ce::EscapeStringLiteral(c.text), c.literal);
    EXPECT_EQ(ce::EscapeChunkText(c.text), c.chunk);
    EXPECT_EQ(ce::EscapeForSmalltalk(c.text), c.documentation);
    // QuoteText must escape before it adds the outer quotes; in the other order it would double
    // its own delimiters.
    EXPECT_EQ(ce::QuoteText(c.text), u"'" + c.literal + u"'");
  }
}

// The pieces of the circle in the order the walk writes them; the variable
// piece comes after the class definition, which declared the variable.
TEST_F(ChangeEntriesTest, CircleModelGivesTheWorkedPieces) {
  LoadShapes();
  const ce::Member radius = ce::Member::Attribute(radius_);
  // One attribute feeds several texts. Its type Integer becomes <Integer> in the class comment,
  // anInteger as the setter's parameter and 'Integer' in the attribute spec, while its
  // documentation "in pixels" goes into the class comment. The entries are callables because
  // building a piece can change the tables, so the order of the rows is part of the test.
  ExpectPieces({
      {"PackagePiece", [&] { return ce::PackagePiece(shapes_, false); },
       "\r\n\r\nRoseCodeGeneratorInterface generatePackage: 'Shapes'!"
       "\r\n\r\nRoseCodeGeneratorInterface generateComment: 'Plane figures' inPackage: 'Shapes'!"},
      {"ClassPiece", [&] { return ce::ClassPiece(circle_, false); },
       kCircleOwner +
           "\r\n\r\n\r\nRoseCodeGeneratorInterface generateSuper: 'Object' couldBeInPackage: 'Kernel' !\r\n"
           "\r\nRoseCodeGeneratorInterface generateEnsureSuperIsVisible: 'Object' !\r\n"
           "Object subclass: #Circle\r\n"
           "\tinstanceVariableNames: 'radius'\r\n"
           "\tclassVariableNames: ''\r\n"
           "\tpoolDictionaries: ''\r\n"
           "!"
           "\r\n\r\nCircle comment:\r\n'A round shape.\r\n\r\nInstance Variables:\r\n\tradius\t<Integer>\tin "
           "pixels\r\n"
           "\r\n'!"
           "\r\n\r\nRoseCodeGeneratorInterface moveClass: 'Circle' toPackage: 'Shapes'!"
           "\r\nRoseCodeGeneratorInterface setVisibilityToPrivate: false ofClass: 'Circle'!"},
      {"InterfaceStartPiece", [&] { return ce::InterfaceStartPiece(circle_); },
       "RoseCodeGeneratorInterface startInterfaceGenerationFor: 'Circle'!\r\n"},
      {"VariablePiece", [&] { return ce::VariablePiece(radius); }, ""},
      {"GetterPiece", [&] { return ce::GetterPiece(radius); },
       "\r\n\r\n" + kCircleOwner +
           "\r\n!Circle publicMethods !\r\n\r\nradius\r\n\t^radius! !"
           "\r\nCircle categorizeSelectors: (Array with: #radius) in: ((OrderedCollection new) add: "
           "'accessing'; "
           "yourself) !"},
      {"SetterPiece", [&] { return ce::SetterPiece(radius); },
       "\r\n\r\n" + kCircleOwner +
           "\r\n!Circle publicMethods !\r\n\r\nradius: anInteger\r\n"
           "\tradius := anInteger.\r\n\tself signalEvent: #radius\r\n\t\twith: anInteger! !"
           "\r\nCircle categorizeSelectors: (Array with: #radius:) in: ((OrderedCollection new) add: "
           "'accessing'; "
           "yourself) !"},
      {"AttributeSpecPiece", [&] { return ce::AttributeSpecPiece(radius_); },
       "RoseCodeGeneratorInterface addAttributeSpec: 'radius'\r\n\twithType: 'Integer'\r\n\twithGet: ''\r\n"
       "\twithSet: ''\r\n\twithChange: ''!\r\n"},
      {"InterfaceEndPiece", [&] { return ce::InterfaceEndPiece(circle_); },
       "RoseCodeGeneratorInterface endInterfaceGenerationIn: 'Shapes'!\r\n"},
  });
  // Building a class definition has a side effect: radius is now listed in instanceVariableNames,
  // and the tables remember that it needs no declaration of its own.
  EXPECT_TRUE(Tables().GetAttributeDeclared(radius_));
  // Comparing texts would not reveal a warning raised on the way, so the count is checked on its
  // own.
  EXPECT_EQ(exceptions::WarningCount(), 0);
}

// Builds the same operation record twice and changes only the place for method comments in
// between. Both flags are false: the first asks for the whole method rather than its comment
// alone, the second for more than the documentation.
TEST_F(ChangeEntriesTest, NewMethodWithItsDefaultCommentInEitherPlace) {
  LoadShapes();
  // Common to both expectations, since the place of the comment has no effect on the protocol.
  // 'geometry' comes from the operation's record, unlike the accessors, which go into 'accessing'.
  const std::string categorize =
      "\r\nCircle categorizeSelectors: (Array with: #area) in: ((OrderedCollection new) add: 'geometry'; "
      "yourself) !";
  // Starts with the quote that closes the comment's string literal, so it can follow either
  // generateComment: or generateBodyComment:.
  const std::string tail = "' inMethod: 'area' inClass: 'Circle' metaDomain: 'instance'!";
  // With the comment outside the body, the source holds just the selector and ^self. The comment
  // travels in a separate generateComment: call whose text begins with the selector line, and the
  // return type Float supplies its last line.
  EXPECT_EQ(Text(ce::MethodPiece(area_, false, false)),
            "\r\n\r\n" + kCircleOwner + "\r\n!Circle publicMethods !\r\n\r\narea\r\n\t^self! !" + categorize +
                "\r\n\r\nRoseCodeGeneratorInterface generateComment: 'area\r\n\tTo be written\r\n\r\n"
                "\tReturn Class: Float\r\n" +
                tail);

  // The override reaches the existing record because the place is looked up when the piece is
  // built. The comment now appears twice: between double quotes inside the method source, and in a
  // generateBodyComment: call that leaves out the selector line.
  OverrideModel(u"Place for method comments", u"Method body");
  EXPECT_EQ(
      Text(ce::MethodPiece(area_, false, false)),
      "\r\n\r\n" + kCircleOwner +
          "\r\n!Circle publicMethods !\r\n\r\narea\r\n\"To be written\r\n\r\n\tReturn Class: Float\t\"\r\n"
          "\r\n\t^self! !" +
          categorize +
          "\r\n\r\nRoseCodeGeneratorInterface generateBodyComment: 'To be written\r\n\r\n"
          "\tReturn Class: Float\r\n" +
          tail);
}

// Picks the spec builders by hand. In the walk, the purpose that GetMethodPurpose finds for an
// operation decides between an action spec and an event spec.
TEST_F(ChangeEntriesTest, ActionAndEventSpecsOfTheWorkedOperations) {
  Load(R"("classes": [{"name": "Gauge", "operations": [
      {"name": "valueChanged:", "parameters": [{"name": "newValue", "type": "Integer"}]},
      {"name": "reset"}, {"name": "at:put:"}]}])");
  const int16_t gauge = AddClassRecord(u"Gauge", root_);
  // The number after the class is the operation's place in the model's list, counted from 1, so 1,
  // 2 and 3 stand for valueChanged:, reset and at:put:.
  const int16_t changed =
      AddOperationRecord(gauge, 1, u"valueChanged:", u"valueChanged: newValue", u"events");
  const int16_t reset = AddOperationRecord(gauge, 2, u"reset", u"reset", u"actions");
  const int16_t at_put = AddOperationRecord(gauge, 3, u"at:put:", u"at: anObject1 put: anObject2", u"events");
  // Each colon of a selector becomes an underscore in the spec's name: valueChanged: gives
  // valueChanged_ and at:put: gives at_put_. Parameters come from the model, not from the selector
  // or the header text, so at:put: has an empty list although it takes two arguments.
  ExpectPieces({
      {"EventSpecPiece", [&] { return ce::EventSpecPiece(changed); },
       "RoseCodeGeneratorInterface addEventSpec: 'valueChanged_'\r\n\twithSymbol: ''\r\n"
       "\twithParms: #( #('newValue' 'Integer'))!\r\n"},
      {"ActionSpecPiece", [&] { return ce::ActionSpecPiece(reset); },
       "RoseCodeGeneratorInterface addActionSpec: 'reset'\r\n\twithSelector: ''\r\n\twithParms: #()!\r\n"},
      {"EventSpecPiece of a two-keyword selector", [&] { return ce::EventSpecPiece(at_put); },
       "RoseCodeGeneratorInterface addEventSpec: 'at_put_'\r\n\twithSymbol: ''\r\n\twithParms: #()!\r\n"},
      // A class under the root category names the empty package.
      {"InterfaceEndPiece", [&] { return ce::InterfaceEndPiece(gauge); },
       "RoseCodeGeneratorInterface endInterfaceGenerationIn: ''!\r\n"},
  });
}

// Every dialect-dependent builder for "VW", "VST" and a name the add-in does
// not know; the VW forms that are real source are checked below.
TEST_F(ChangeEntriesTest, DialectTableChoosesFormsAndPlaceholders) {
  // Supplies one member of each kind. Circle owns the attribute radius and the has-relationship
  // centre. The role owners is attached to the Circle end of the association, yet its record goes
  // under Point, the class at the other end, which reaches its circles through it.
  Load(R"("categories": [{"name": "Shapes", "classes": [
      {"name": "Circle", "attributes": [{"name": "radius", "type": "Integer"}],
       "operations": [{"name": "area"}], "has": [{"name": "centre", "supplier": "Point"}]},
      {"name": "Point"}]}])",
       R"([{"name": "", "roles": [{"name": "", "class": "Shapes::Point"},
                                 {"name": "owners", "class": "Shapes::Circle", "cardinality": "0..n"}]}])");
  const int16_t shapes = AddCategoryRecord(u"Shapes", root_);
  const int16_t circle = AddClassRecord(u"Circle", shapes);
  const int16_t point = AddClassRecord(u"Point", shapes);
  const int16_t radius = AddAttributeRecord(circle, 1);
  const int16_t area = AddOperationRecord(circle, 1, u"area", u"area", u"geometry");
  const int16_t owners = AddRoleRecord(point, 1, u"owners");
  const int16_t centre = AddHasRecord(circle, 1, u"centre");
  // A Member joins an index to its kind, so the same accessor builders can serve attributes, roles
  // and has-relationships.
  const ce::Member attribute = ce::Member::Attribute(radius);
  const ce::Member role = ce::Member::Role(owners);
  const ce::Member has = ce::Member::Has(centre);

  // Comparisons are exact, so this constant cannot serve the rows that spell "QRV To be done" with
  // a capital T.
  const std::string qrv = "QRV to be done";
  const std::string tx = "TX to be done";
  // Each row keeps a callable instead of a finished text, because the piece has to be built again
  // after every change of dialect.
  struct Case {
    const char* piece;
    std::function<std::u16string()> build;
    std::string vw;  // "*" for a VW form of its own
    std::string vst;
  };
  // The lambdas capture the indexes and members above by reference, so the table must not outlive
  // this test body.
  const std::vector<Case> cases = {
      {"PackagePiece", [&] { return ce::PackagePiece(shapes, false); }, "", "QRV To be done"},
      {"PackagePiece comment only", [&] { return ce::PackagePiece(shapes, true); }, "", "QRV To be done"},
      {"ClassPiece", [&] { return ce::ClassPiece(circle, false); }, "*", qrv},
      {"ClassPiece comment only", [&] { return ce::ClassPiece(circle, true); }, "*", qrv},
      {"MoveClassPiece", [&] { return ce::MoveClassPiece(circle, u"Other"); }, qrv, qrv},
      {"SuperclassPiece", [&] { return ce::SuperclassPiece(circle, u"Shape"); }, qrv, qrv},
      {"MethodPiece", [&] { return ce::MethodPiece(area, false, false); }, "*", qrv},
      {"MethodCategoryPiece", [&] { return ce::MethodCategoryPiece(area); }, qrv, qrv},
      {"GetterPiece of an attribute", [&] { return ce::GetterPiece(attribute); }, "*", "QRV To be done"},
      {"SetterPiece of an attribute", [&] { return ce::SetterPiece(attribute); }, "*", qrv},
      {"GetterPiece of a role", [&] { return ce::GetterPiece(role); }, "*", qrv},
      {"SetterPiece of a role", [&] { return ce::SetterPiece(role); }, "*", qrv},
      {"GetterPiece of a has", [&] { return ce::GetterPiece(has); }, "*", qrv},
      {"SetterPiece of a has", [&] { return ce::SetterPiece(has); }, "*", qrv},
      {"AdderPiece", [&] { return ce::AdderPiece(role); }, qrv, qrv},
      {"RemoverPiece", [&] { return ce::RemoverPiece(has); }, qrv, qrv},
      {"InterfaceStartPiece", [&] { return ce::InterfaceStartPiece(circle); }, tx, tx},
      {"AttributeSpecPiece", [&] { return ce::AttributeSpecPiece(radius); }, tx, tx},
      {"ActionSpecPiece", [&] { return ce::ActionSpecPiece(area); }, tx, tx},
      {"EventSpecPiece", [&] { return ce::EventSpecPiece(area); }, tx, tx},
      {"InterfaceEndPiece", [&] { return ce::InterfaceEndPiece(circle); }, tx, tx},
  };
  for (const char* dialect : {"VW", "VST", "ST80"}) {
    SetDialect(dialect);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dialect) + " " + c.piece);
      const std::string text = Text(c.build());
      if (std::string(dialect) == "VST") {
        EXPECT_EQ(text, c.vst);
      } else if (std::string(dialect) == "ST80") {
        EXPECT_EQ(text, "");
      } else if (c.vw == "*") {
        EXPECT_NE(text, "");
        // A VW form with source of its own must not call the generator interface; this loop leaves
        // its exact wording open.
        EXPECT_EQ(text.find("RoseCodeGeneratorInterface"), std::string::npos);
      } else {
        EXPECT_EQ(text, c.vw);
      }
    }
  }

  // GNU Smalltalk takes the full forms: every piece as for "VA".
  for (const Case& c : cases) {
    // The reference text is built afresh right before its GST counterpart instead of being written
    // out. Both then start from what the loop above left in the tables, and a change to the VA
    // form needs no second edit here.
    SetDialect("VA");
    const std::string va = Text(c.build());
    SetDialect("GST");
    SCOPED_TRACE(std::string("GST ") + c.piece);
    EXPECT_EQ(Text(c.build()), va);
  }

  // The same for every dialect: the owner line, declarations and the
  // default package.
  for (const char* dialect : {"VA", "VW", "VST", "ST80"}) {
    SetDialect(dialect);
    SCOPED_TRACE(dialect);
    EXPECT_EQ(Text(ce::OwnerLine(circle)),
              "\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: 'Circle' suggest: 'Shapes'!");
    // The false argument selects the class side, which is why the text says addClassVariable:. The
    // owner line before it names Point, the class that receives the variable.
    EXPECT_EQ(Text(ce::VariableDeclarationPiece(u"size", false, point)),
              "\r\n\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: 'Point' suggest: "
              "'Shapes'!\r\n\r\n\r\n"
              "RoseCodeGeneratorInterface addClassVariable: 'size' toClass: 'Point' !");
    // Unlike the class-related pieces, this one has no leading line breaks and no owner line.
    // OpenCodeFile writes it ahead of the walk's pieces, and it concerns a package rather than a
    // class.
    EXPECT_EQ(Text(ce::DefaultPackagePiece(u"GeneratedFromRose")),
              "RoseCodeGeneratorInterface generatePackage: 'GeneratedFromRose'!");
  }
}

// VW takes plain source in place of interface calls: the package becomes the category: part of the
// class definition, and the protocol moves into methodsFor:, so no moveClass: or
// categorizeSelectors: line follows.
TEST_F(ChangeEntriesTest, VisualWorksFormsOfClassesMethodsAndAccessors) {
  LoadShapes();
  SetDialect("VW");
  const ce::Member radius = ce::Member::Attribute(radius_);
  // Shared by two rows, because the comment chunk after a new definition is the same one that is
  // written alone for a comment-only update.
  const std::string comment =
      "\r\n\r\nCircle comment:\r\n'A round shape.\r\n\r\nInstance Variables:\r\n\tradius\t<Integer>\tin "
      "pixels\r\n"
      "\r\n'!";
  ExpectPieces({
      {"PackagePiece", [&] { return ce::PackagePiece(shapes_, false); }, ""},
      {"ClassPiece", [&] { return ce::ClassPiece(circle_, false); },
       "Object subclass: #Circle\r\n\tinstanceVariableNames: 'radius'\r\n\tclassVariableNames: ''\r\n"
       "\tpoolDictionaries: ''\r\n\tcategory: 'Shapes'!" +
           comment},
      {"ClassPiece comment only", [&] { return ce::ClassPiece(circle_, true); }, comment},
      {"GetterPiece", [&] { return ce::GetterPiece(radius); },
       "\r\n\r\n!Circle methodsFor: 'accessing'!\r\n\r\nradius\r\n\t^radius! !"},
      {"SetterPiece", [&] { return ce::SetterPiece(radius); },
       "\r\n\r\n!Circle methodsFor: 'accessing'!\r\n\r\nradius: anInteger\r\n\tradius := anInteger.\r\n"
       "\tself signalEvent: #radius\r\n\t\twith: anInteger! !"},
      {"MethodPiece new", [&] { return ce::MethodPiece(area_, false, false); },
       "\r\n\r\n!Circle methodsFor: 'geometry'!\r\n\r\narea\r\n\t^self! !"},
      {"MethodPiece present", [&] { return ce::MethodPiece(area_, true, false); }, ""},
  });
  // A class under the root category is "Not categorized"; with the comment
  // in the body, the new method carries it.
  const int16_t loose = AddClassRecord(u"Circle", root_);
  // Searches for the category part alone, since that is what the missing package changes; the
  // definition around it is compared in full above.
  EXPECT_NE(Text(ce::ClassPiece(loose, false)).find("\tcategory: 'Not categorized'!"), std::string::npos);
  OverrideModel(u"Place for method comments", u"Method body");
  // area_ still belongs to the circle in Shapes, so the record added under the root does not
  // affect this text. The quoted comment matches the one in the full form, without the owner line
  // and the interface calls.
  EXPECT_EQ(Text(ce::MethodPiece(area_, false, false)),
            "\r\n\r\n!Circle methodsFor: 'geometry'!\r\n\r\narea\r\n\"To be written\r\n\r\n\tReturn Class: "
            "Float\t\"\r\n"
            "\r\n\t^self! !");
}

}  // namespace
}  // namespace fewn::addin
