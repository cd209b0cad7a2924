// The piece builders' edge cases: what a class block holds for each kind of
// class and member, how variables are declared once, the accessor forms, the
// method comments, and the safe form of every value a user can type.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addin/core/exceptions.h"
#include "addin/forward/ChangeEntries.h"
#include "addin/forward/tests/change_entries_fixture.h"
#include "addin/tables/adt.h"
#include "platform/automation/variant.h"

namespace fewn::addin {
namespace {

namespace ce = ChangeEntries;
using automation::Variant;
using testing::ExpectPieces;
using testing::Text;

// Pieces run to many lines, so several tests look for one stretch of text in them instead of
// comparing the whole. An empty `part` would be found in any text and prove nothing.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test loads a small model as JSON and then adds the table records by hand. The numbers those
// calls return index Tables(), which counts from 1, and they are what the piece builders take.
class PieceCasesTest : public testing::PiecesFixture {};

// ---- Class block

TEST_F(PieceCasesTest, ClassCommentFromDocumentationOrDefaultWithSections) {
  // The first argument holds the members of the model, the second its associations, the third its
  // option values. Blank has documentation of white space alone, which has to count as none: its
  // expected text below starts with the default comment.
  Load(R"("categories": [{"name": "Zoo", "classes": [
      {"name": "Quoted", "documentation": "He said \"hi\", it's done!"},
      {"name": "Blank", "documentation": "  \t ", "attributes": [{"name": "count", "type": "small integer"}]},
      {"name": "Empty"},
      {"name": "Mixed", "properties": {"Smalltalk": {"Copyright notice": "(c) Zoo"}},
       "attributes": [{"name": "size", "type": "", "documentation": "cm"},
                      {"name": "area", "type": "Float", "derived": true},
                      {"name": "Registry", "type": "Dictionary", "static": true}],
       "has": [{"name": "keeper", "supplier": "Keeper", "cardinality": "1", "documentation": "the one"},
               {"name": "tag", "static": true}]},
      {"name": "Keeper"}]}])",
       R"([{"name": "feeds", "documentation": "daily", "roles": [
            {"name": "", "class": "Zoo::Keeper"}, {"name": "animals", "class": "Zoo::Mixed", "cardinality": "0..n",
             "documentation": "fed ones"}]}])",
       R"({"Default class comment": "No comment."})");
  const int16_t zoo = AddCategoryRecord(u"Zoo", root_);
  const int16_t quoted = AddClassRecord(u"Quoted", zoo);
  const int16_t blank = AddClassRecord(u"Blank", zoo);
  AddAttributeRecord(blank, 1);
  const int16_t empty = AddClassRecord(u"Empty", zoo);
  const int16_t mixed = AddClassRecord(u"Mixed", zoo);
  const int16_t keeper = AddClassRecord(u"Keeper", zoo);
  AddAttributeRecord(mixed, 1);
  // The second argument is the attribute's position in the model class, counted from 1: 2 is
  // `area` here. The returned number is its row in the shared attribute table, which differs,
  // because Blank's `count` was added before it.
  const int16_t area = AddAttributeRecord(mixed, 2);
  Tables().SetAttributeIsDerived(area, true);
  AddAttributeRecord(mixed, 3);
  // `keeper` tells the class comment and the class definition apart: with this Status it still
  // gets its line in Mixed's comment, but the instanceVariableNames expected further down hold
  // `size` alone.
  AddHasRecord(mixed, 1, u"keeper", adt::kStatusSkip);
  AddHasRecord(mixed, 2, u"tag");
  // The role is written at the Mixed end of the association, yet its record belongs to Keeper: a
  // Keeper holds the animals. Hence the line `animals <Mixed>[0..n]` is expected in Keeper's
  // comment and no such line in Mixed's.
  AddRoleRecord(keeper, 1, u"animals");

  // The expected comments are in the form that stands between the apostrophes in the file. A
  // double quote first becomes an apostrophe and then, like other apostrophes, is doubled, and "!"
  // is doubled too: `"hi"` gives `''hi''` and `done!` gives `done!!`. Types are shown as class
  // names: `small integer` becomes SmallInteger and an empty type NameOfClass. The tab before a
  // member's documentation stays when there is none.
  const struct {
    int16_t cls;
    std::string comment;
  } cases[] = {
      {quoted, "He said ''hi'', it''s done!!"},
      {blank, "No comment.\r\n\r\nInstance Variables:\r\n\tcount\t<SmallInteger>\t\r\n\r\n"},
      {empty, "No comment.\r\n\r\n"},
      // Derived attributes are left out; has-relationships count whatever
      // their Status.
      {mixed,
       "(c) Zoo\r\nNo comment.\r\n\r\n"
       "Instance Variables:\r\n\tsize\t<NameOfClass>\tcm\r\n\tkeeper\t<Keeper>[1]\tthe one\r\n\r\n"
       "Class Variables:\r\n\tRegistry\t<Dictionary>\t\r\n\ttag\t\t\r\n\r\n"},
      {keeper,
       "No comment.\r\n\r\nInstance Variables:\r\n\tanimals\t<Mixed>[0..n]\tfed ones\r\n"
       "\tFrom association: feeds\tdaily\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(Tables().GetClassName(c.cls)));
    EXPECT_EQ(Text(ce::ClassCommentPiece(c.cls)),
              "\r\n\r\n" + Text(Tables().GetClassName(c.cls)) + " comment:\r\n'" + c.comment + "'!");
  }

  // Documentation longer than a name may be is still documentation.
  const std::u16string long_text(40000, u'x');
  Tables().GetClassElement(quoted).SetDocumentation(long_text);
  EXPECT_EQ(ce::ClassCommentPiece(quoted), u"\r\n\r\nQuoted comment:\r\n'" + long_text + u"'!");

  // The variable lines list the generated variables only.
  Answer("QueryExistenceClass", Variant(true));
  // Building the class block has a side effect: it marks the members of the class as declared. The
  // flag checks below depend on this call having run first.
  const std::string block = Text(ce::ClassPiece(mixed, false));
  EXPECT_TRUE(Contains(block,
                       "Object subclass: #Mixed\r\n\tinstanceVariableNames: 'size'\r\n"
                       "\tclassVariableNames: 'Registry tag'\r\n"));
  // The attribute table is shared by all classes, and row 1 is Blank's `count`, so the rows are
  // filtered by class. The derived `area` must be marked too, although the definition names no
  // variable for it.
  for (int16_t i = 1; i <= Tables().CountAttributes(); ++i) {
    if (Tables().GetAttributeClass(i) == mixed) {
      EXPECT_TRUE(Tables().GetAttributeDeclared(i));
    }
  }
  // Row 1 is `keeper` and row 2 is `tag`. Both are marked, though only `tag` appears in the
  // variable lines.
  EXPECT_TRUE(Tables().GetHasDeclared(1));
  EXPECT_TRUE(Tables().GetHasDeclared(2));
}

TEST_F(PieceCasesTest, SuperclassNameAndPackage) {
  Load(R"("categories": [{"name": "Ui", "classes": [
      {"name": "Base"}, {"name": "Sub"},
      {"name": "Screen", "properties": {"Smalltalk": {"Class type:": "Visual Part"}}},
      {"name": "Model", "properties": {"Smalltalk": {"Class type:": "Non Visual Part"}}},
      {"name": "Stream"}, {"name": "Lonely"}]}])");
  const int16_t ui = AddCategoryRecord(u"Ui", root_);
  const int16_t base = AddClassRecord(u"Base", ui);
  const int16_t sub = AddClassRecord(u"Sub", ui);
  // Sub points to a class record, so its superclass counts as gathered. Stream below is given the
  // model element of the same Base without a record index, which takes the other path: its package
  // then comes from the environment and not from the category.
  Tables().SetClassSuperclassIndex(sub, base);
  const int16_t screen = AddClassRecord(u"Screen", ui);
  const int16_t model = AddClassRecord(u"Model", ui);
  // The model has Stream and Lonely in Ui, but their records lie under the root. The package lines
  // follow the record, which is why Lonely ends up in the default application at the end of this
  // test.
  const int16_t stream = AddClassRecord(u"Stream", root_);
  Tables().SetClassSuperclass(stream, Tables().GetClassElement(base));
  const int16_t lonely = AddClassRecord(u"Lonely", root_);

  // The two superclass lines and the start of the definition are searched as one stretch, so they
  // must name the same superclass and follow each other directly. The text stops at `#`, before
  // the class's own name, so one pattern serves every case.
  const auto super_lines = [](const std::string& s, const std::string& p) {
    return "RoseCodeGeneratorInterface generateSuper: '" + s + "' couldBeInPackage: '" + p +
           "' !\r\n\r\nRoseCodeGeneratorInterface generateEnsureSuperIsVisible: '" + s + "' !\r\n" + s +
           " subclass: #";
  };
  struct Case {
    const char* name;
    bool classes_exist;
    int16_t cls;
    std::string expected;
  };
  // Replacing an absent superclass by Object does not settle the package beside it. Sub then names
  // Object with `Ui`, Screen names Object with `AbtRunViewsApp`, but Stream names Object with
  // `Kernel`. The first two keep the package of the superclass that was wanted.
  const std::vector<Case> cases = {
      // A superclass new to the environment is replaced by Object; its
      // package is its category's.
      {"gathered, new", false, sub, super_lines("Object", "Ui")},
      {"gathered, present", true, sub, super_lines("Base", "Ui")},
      {"visual part", true, screen, super_lines("AbtAppBldrView", "AbtRunViewsApp")},
      {"visual part, no view class", false, screen, super_lines("Object", "AbtRunViewsApp")},
      {"non-visual part", true, model, super_lines("AbtAppBldrPart", "AbtRunPartsApp")},
      // A model superclass that is not gathered: its package in the
      // environment, when the class exists there.
      {"model superclass", true, stream, super_lines("Base", "Legacy")},
      {"model superclass, absent", false, stream, super_lines("Object", "Kernel")},
      {"no superclass", true, lonely, super_lines("Object", "Kernel")},
  };
  // The one answer serves any class asked about. It may show up only in the case of a present
  // superclass that is not gathered; `Legacy` in another case would mean that the environment was
  // asked where the category or a fixed package should have decided.
  Answer("RequestClassPackage", Variant(std::u16string(u"Legacy")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer does not depend on the class name, so it must be set anew before each build. The
    // last case leaves it at true for the piece built after the loop.
    Answer("QueryExistenceClass", Variant(c.classes_exist));
    EXPECT_TRUE(Contains(Text(ce::ClassPiece(c.cls, false)), c.expected))
        << Text(ce::ClassPiece(c.cls, false));
  }
  // Under the root category the default application stands in for the
  // package, in the owner and the move lines.
  const std::string text = Text(ce::ClassPiece(lonely, false));
  EXPECT_TRUE(Contains(text, "generateDefaultOwnerOf: 'Lonely' suggest: 'GeneratedFromRose'!"));
  EXPECT_TRUE(Contains(text, "moveClass: 'Lonely' toPackage: 'GeneratedFromRose'!"));
}

TEST_F(PieceCasesTest, ExtensionClassGetsOwnerSuperAndVisibilityLinesOnly) {
  Load(R"("classes": [{"name": "Object", "exportControl": "private",
      "attributes": [{"name": "tag"}]}])");
  const int16_t ext = AddClassRecord(u"Object", root_);
  // This flag turns the record into an extension. Without it the block would go on to define
  // Object as a subclass, which must not happen to a class that the environment already has.
  Tables().SetClassIsExtension(ext, true);
  AddAttributeRecord(ext, 1);
  Answer("QueryExistenceClass", Variant(true));
  // The whole text is compared, so a `subclass:` line or a variable line would fail the test. The
  // last line comes from the private export control in the model.
  EXPECT_EQ(
      Text(ce::ClassPiece(ext, false)),
      "\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: 'Object' suggest: 'GeneratedFromRose'!"
      "\r\n\r\n\r\nRoseCodeGeneratorInterface generateSuper: 'Object' couldBeInPackage: 'Kernel' !\r\n"
      "\r\nRoseCodeGeneratorInterface generateEnsureSuperIsVisible: 'Object' !\r\n"
      "\r\nRoseCodeGeneratorInterface setVisibilityToPrivate: true ofClass: 'Object'!");
  EXPECT_EQ(Text(ce::ClassCommentPiece(ext)), "");
  EXPECT_EQ(Text(ce::ClassPiece(ext, true)), "");
  // Its members were not declared by a definition.
  EXPECT_FALSE(Tables().GetAttributeDeclared(1));
  // Nor is the extended class defined again in the VW form.
  SetDialect("VW");
  EXPECT_EQ(Text(ce::ClassPiece(ext, false)), "");
  EXPECT_FALSE(Tables().GetAttributeDeclared(1));
}

TEST_F(PieceCasesTest, PackageDefinitionOfApplicationsAndSubapplications) {
  Load(R"("categories": [{"name": "Top", "documentation": "",
      "categories": [{"name": "Inner", "properties": {"Smalltalk": {"Application type": "Subapplication"}}}]},
      {"name": "Sole", "properties": {"Smalltalk": {"Application type": "Subapplication"}}}])",
       "[]", R"({"Default application comment": "Made by the generator."})");
  const int16_t top = AddCategoryRecord(u"Top", root_);
  const int16_t inner = AddCategoryRecord(u"Inner", top);
  const int16_t sole = AddCategoryRecord(u"Sole", root_);
  // This is a second record for the same model category, now directly under the root record. Its
  // parent in the tables and its parent in the model (Top) thus differ, which the last checks of
  // this test need.
  const int16_t loose_inner = AddCategoryRecord(u"Inner", root_);

  // None of these categories has documentation (Top's is empty), so the default application
  // comment is used. The text is shared because the comment line is the same whether or not the
  // package itself is created.
  const std::string comment_of_inner =
      "\r\n\r\nRoseCodeGeneratorInterface generateComment: 'Made by the generator.' inPackage: 'Inner'!";
  EXPECT_EQ(Text(ce::PackagePiece(top, false)),
            "\r\n\r\nRoseCodeGeneratorInterface generatePackage: 'Top'!"
            "\r\n\r\nRoseCodeGeneratorInterface generateComment: 'Made by the generator.' inPackage: 'Top'!");
  EXPECT_EQ(
      Text(ce::PackagePiece(inner, false)),
      "\r\n\r\nRoseCodeGeneratorInterface generatePackage: 'Inner' asChildOf: 'Top'!" + comment_of_inner);
  // With true the line that creates the package is left out and just its comment remains. With
  // false, as above, the creation line comes first, so that the package exists when the comment is
  // attached to it.
  EXPECT_EQ(Text(ce::PackagePiece(inner, true)), comment_of_inner);
  // Directly under the root record: the model parent's package when the
  // environment has it, else the default application.
  Answer("QueryExistencePackage", Variant(true));
  EXPECT_TRUE(Contains(Text(ce::PackagePiece(loose_inner, false)), "'Inner' asChildOf: 'Top'!"));
  EXPECT_TRUE(Contains(Text(ce::PackagePiece(sole, false)), "'Sole' asChildOf: 'LogicalView'!"));
  Answer("QueryExistencePackage", Variant(false));
  EXPECT_TRUE(
      Contains(Text(ce::PackagePiece(loose_inner, false)), "'Inner' asChildOf: 'GeneratedFromRose'!"));
}

TEST_F(PieceCasesTest, PiecesThatChangeAPresentClass) {
  Load(R"("categories": [{"name": "Shapes", "classes": [{"name": "Circle"}]}])");
  const int16_t circle = AddClassRecord(u"Circle", AddCategoryRecord(u"Shapes", root_), adt::kStatusExists);
  // The target is the argument and not the class's own category: Circle lies in Shapes, but
  // `Figures` is written.
  EXPECT_EQ(Text(ce::MoveClassPiece(circle, u"Figures")),
            "\r\n\r\nRoseCodeGeneratorInterface moveClass: 'Circle' toPackage: 'Figures'!");
  // The given name is used unchanged, without asking the environment.
  EXPECT_EQ(Text(ce::SuperclassPiece(circle, u"Ellipse")),
            "\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: 'Circle' suggest: 'Shapes'!"
            "\r\nRoseCodeGeneratorInterface generateEnsureSuperIsVisible: 'Ellipse' !\r\n"
            "\r\nRoseCodeGeneratorInterface setSuperClassFor: 'Circle' to: 'Ellipse'!");
  // Ellipse is in neither the model nor a prepared answer, and it must still be written as given.
  // An existence check as in ClassPiece could replace it by Object, which would be wrong for a
  // superclass that the same file defines earlier and the environment does not know yet.
  EXPECT_EQ(server_->CountOf("QueryExistenceClass"), 0);
}

// ---- Variables and accessors

TEST_F(PieceCasesTest, VariableDeclaredOnceAndOnlyWhenNew) {
  Load(R"("classes": [{"name": "Circle", "attributes": [{"name": "radius"}, {"name": "Count", "static": true},
      {"name": "old"}, {"name": "area", "derived": true}], "has": [{"name": "centre"}]}])");
  const int16_t circle = AddClassRecord(u"Circle", root_, adt::kStatusExists);
  const int16_t radius = AddAttributeRecord(circle, 1);
  const int16_t count = AddAttributeRecord(circle, 2);
  const int16_t old = AddAttributeRecord(circle, 3, adt::kStatusExists);
  const int16_t area = AddAttributeRecord(circle, 4);
  const int16_t centre = AddHasRecord(circle, 1, u"centre");
  // A variable line is preceded by the owner line of its class, blank lines included. The checks
  // below put this text in front of each variable line they expect.
  const std::string owner =
      "\r\n\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: 'Circle' suggest: 'GeneratedFromRose'!"
      "\r\n\r\n\r\n";
  // The first call writes the line and the second, for the same record, returns empty text. A
  // caller can therefore ask again for a member without the variable being added to the class
  // twice.
  EXPECT_EQ(Text(ce::VariablePiece(ce::Member::Attribute(radius))),
            owner + "RoseCodeGeneratorInterface addInstanceVariable: 'radius' toClass: 'Circle' !");
  EXPECT_EQ(Text(ce::VariablePiece(ce::Member::Attribute(radius))), "");
  // A static attribute becomes a class variable, with a different message to the generator, while
  // `radius` above is an instance variable.
  EXPECT_EQ(Text(ce::VariablePiece(ce::Member::Attribute(count))),
            owner + "RoseCodeGeneratorInterface addClassVariable: 'Count' toClass: 'Circle' !");
  // Two reasons for writing nothing: `old` has the Status of a member that is already present, and
  // `area` is derived and so has no variable at all.
  EXPECT_EQ(Text(ce::VariablePiece(ce::Member::Attribute(old))), "");
  EXPECT_EQ(Text(ce::VariablePiece(ce::Member::Attribute(area))), "");
  EXPECT_EQ(Text(ce::VariablePiece(ce::Member::Has(centre))),
            owner + "RoseCodeGeneratorInterface addInstanceVariable: 'centre' toClass: 'Circle' !");
  // The flag means that the member has been dealt with, not that a line was written: it is set for
  // `old` and `area`, whose pieces were empty.
  EXPECT_TRUE(Tables().GetAttributeDeclared(old));
  EXPECT_TRUE(Tables().GetAttributeDeclared(area));
  EXPECT_TRUE(Tables().GetHasDeclared(centre));
}

// Accessors of roles and has-relationships: arguments, bodies and the
// placeholder body, in both dialects that have them.
TEST_F(PieceCasesTest, AccessorArgumentsAndBodies) {
  Load(R"("classes": [
      {"name": "Order", "attributes": [{"name": "total", "derived": true}],
       "has": [{"name": "notes", "cardinality": "0..n"}, {"name": "customer", "supplier": "Customer"},
               {"name": "items", "supplier": "Item", "cardinality": "1..n"}]},
      {"name": "Customer"}, {"name": "Item"}, {"name": "Line"}])",
       R"([{"name": "", "roles": [{"name": "", "class": "Customer"},
                                 {"name": "orders", "class": "Order", "cardinality": "n"}]},
           {"name": "", "linkClass": "Line", "roles": [{"name": "", "class": "Item"},
                                 {"name": "order", "class": "Order", "cardinality": "1"}]}])");
  // Line gets no class record although it is the link class of the second association. The getter
  // of `order` must still return `^self` on VA, so the link class has to be found through the
  // model.
  const int16_t order = AddClassRecord(u"Order", root_);
  const int16_t customer = AddClassRecord(u"Customer", root_);
  const int16_t item = AddClassRecord(u"Item", root_);
  // A Member couples a record number with the table it belongs to, so that the same accessor
  // builders serve attributes, has-relationships and roles. The number alone would be ambiguous,
  // since the tables are counted separately.
  const ce::Member total = ce::Member::Attribute(AddAttributeRecord(order, 1));
  const ce::Member notes = ce::Member::Has(AddHasRecord(order, 1, u"notes"));
  const ce::Member buyer = ce::Member::Has(AddHasRecord(order, 2, u"customer"));
  const ce::Member items = ce::Member::Has(AddHasRecord(order, 3, u"items"));
  // The role `orders` names class Order but is recorded for Customer, which holds the variable.
  // Arguments are named after the class at the role's end, hence `anOrder`.
  const ce::Member orders = ce::Member::Role(AddRoleRecord(customer, 1, u"orders"));
  const ce::Member linked = ce::Member::Role(AddRoleRecord(item, 1, u"order"));

  // The method header and body of a piece: what follows the section header.
  const auto source = [](const std::u16string& piece) {
    const std::string text = Text(piece);
    const size_t start =
        text.find("!\r\n\r\n", text.find("Methods !") != std::string::npos ? text.find("Methods !")
                                                                           : text.find("methodsFor:"));
    const size_t end = text.find("! !");
    return text.substr(start + 5, end - start - 5);
  };
  struct Case {
    const char* name;
    std::function<std::u16string()> build;
    std::string va;
    std::string vw;  // empty: the VW text is a placeholder
  };
  // The builders are kept as functions and not as finished texts, because the result depends on
  // the dialect set at the moment of the call. The dialects differ in more than the header: a
  // to-many role's setter takes `aCollection` on VA but `anOrder` on VW.
  const std::vector<Case> cases = {
      {"derived attribute getter", [&] { return ce::GetterPiece(total); }, "total\r\n\t^self",
       "total\r\n\t^self"},
      {"derived attribute setter", [&] { return ce::SetterPiece(total); }, "total: anObject\r\n\t^self",
       "total: anObject\r\n\t^self"},
      {"to-many role setter", [&] { return ce::SetterPiece(orders); },
       "orders: aCollection\r\n\torders := aCollection.\r\n\tself signalEvent: #orders\r\n\t\twith: "
       "aCollection",
       "orders: anOrder\r\n\torders := anOrder.\r\n\tself signalEvent: #orders\r\n\t\twith: anOrder"},
      {"role adder", [&] { return ce::AdderPiece(orders); }, "addOrders: anOrder\r\n\t^orders add: anOrder",
       ""},
      {"role remover", [&] { return ce::RemoverPiece(orders); },
       "removeOrders: anOrder\r\n\t^orders remove: anOrder", ""},
      // A role of an association with a link class has no variable on VA.
      {"link-class role getter", [&] { return ce::GetterPiece(linked); }, "order\r\n\t^self",
       "order\r\n\t^order"},
      {"has without supplier, to-many", [&] { return ce::SetterPiece(notes); },
       "notes: anObject\r\n\tnotes := anObject.\r\n\tself signalEvent: #notes\r\n\t\twith: anObject",
       "notes: anObject\r\n\tnotes := anObject.\r\n\tself signalEvent: #notes\r\n\t\twith: anObject"},
      {"has without supplier, adder", [&] { return ce::AdderPiece(notes); },
       "addNotes: anObject\r\n\t^notes add: anObject", ""},
      {"has setter", [&] { return ce::SetterPiece(buyer); },
       "customer: aCustomer\r\n\tcustomer := aCustomer.\r\n\tself signalEvent: #customer\r\n\t\twith: "
       "aCustomer",
       "customer: aCustomer\r\n\tcustomer := aCustomer.\r\n\tself signalEvent: #customer\r\n\t\twith: "
       "aCustomer"},
      {"has remover", [&] { return ce::RemoverPiece(items); },
       "removeItems: anItem\r\n\t^items remove: anItem", ""},
  };
  for (const char* dialect : {"VA", "VW"}) {
    SetDialect(dialect);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dialect) + " " + c.name);
      const std::string& expected = std::string(dialect) == "VA" ? c.va : c.vw;
      // An empty expectation stands for the placeholder, which is the whole piece without any
      // section header. It has to be compared directly, since `source` would find nothing to cut.
      if (expected.empty()) {
        EXPECT_EQ(Text(c.build()), "QRV to be done");
      } else {
        EXPECT_EQ(source(c.build()), expected);
      }
    }
  }
  // The loop ends with VW set, so VA must be set again. There, an attribute's adder is empty text
  // and not the placeholder.
  SetDialect("VA");
  EXPECT_EQ(Text(ce::AdderPiece(total)), "");
}

TEST_F(PieceCasesTest, AccessorSectionsBySideVisibilityAndCategory) {
  // The get category is three blanks and must count as not given, so the accessor falls into `As
  // yet  unclassified`. The two blanks inside that name are part of it.
  Load(R"("classes": [{"name": "Circle", "attributes": [
      {"name": "Count", "static": true, "exportControl": "private",
       "properties": {"Smalltalk": {"Category for get method": "   "}}}]}])");
  const int16_t circle = AddClassRecord(u"Circle", root_);
  const ce::Member count = ce::Member::Attribute(AddAttributeRecord(circle, 1));
  const std::string owner =
      "\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: 'Circle' suggest: 'GeneratedFromRose'!";
  // On VA the section header carries the side and the visibility (`Circle class privateMethods`),
  // and the category needs a separate line after the method. On VW, at the end of this test,
  // `methodsFor:` carries the category, and neither the owner line nor the visibility appears.
  EXPECT_EQ(
      Text(ce::GetterPiece(count)),
      "\r\n\r\n" + owner + "\r\n!Circle class privateMethods !\r\n\r\ncount\r\n\t^Count! !" +
          "\r\nCircle class categorizeSelectors: (Array with: #count) in: ((OrderedCollection new) add: "
          "'As yet  unclassified'; yourself) !");
  // With comments in the body, an empty comment stands in the accessor.
  OverrideModel(u"Place for method comments", u"Method body");
  EXPECT_TRUE(Contains(Text(ce::GetterPiece(count)), "\r\n\r\ncount\r\n\t\" \"\r\n\t^Count! !"));
  SetDialect("VW");
  EXPECT_EQ(
      Text(ce::GetterPiece(count)),
      "\r\n\r\n!Circle class methodsFor: 'As yet  unclassified'!\r\n\r\ncount\r\n\t\" \"\r\n\t^Count! !");
}

// ---- Methods

TEST_F(PieceCasesTest, MethodCommentsAndBodies) {
  // `grow` holds the awkward input: documentation of blanks and a line break, a return type with
  // blanks around it, a parameter name of two words, and a parameter with neither name nor type.
  Load(R"("classes": [{"name": "Circle", "operations": [
      {"name": "area", "documentation": "Answers pi r squared; it's exact!", "returnType": "Float"},
      {"name": "grow", "documentation": " \r\n ", "returnType": " Number ",
       "parameters": [{"name": "by factor", "type": "small integer", "documentation": "how much"},
                      {"name": "", "type": ""}]},
      {"name": "draw", "exportControl": "private",
       "properties": {"Smalltalk": {"Subclass responsibility?": "Yes"}}}]}])",
       "[]", R"({"Default method comment": "To be written"})");
  const int16_t circle = AddClassRecord(u"Circle", root_);
  const int16_t area = AddOperationRecord(circle, 1, u"area", u"area", u"geometry");
  // The selector and the header are separate values. `grow:with:` addresses the method in comment
  // and category lines, while the header with its argument names opens the method source.
  const int16_t grow =
      AddOperationRecord(circle, 2, u"grow:with:", u"grow: byFactor with: instVarName", u"sizing");
  // The final false puts the method on the class side: the expected pieces below say `Circle
  // class` and metaDomain `class`.
  const int16_t draw = AddOperationRecord(circle, 3, u"draw", u"draw", u"drawing", false);
  const std::string owner =
      "\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: 'Circle' suggest: 'GeneratedFromRose'!";
  // The default comment lists what the model knows: ` Number ` is trimmed, `by factor` becomes
  // byFactor, an empty name instVarName and an empty type NameOfClass. A parameter without
  // documentation still leaves its line break and tab, which is why the text ends in a tab.
  const std::string grow_default =
      "To be written\r\n\r\n\tReturn Class: Number\r\n\r\n\tParameters:\r\n\tbyFactor "
      "<SmallInteger>\r\n\thow much"
      "\r\n\tinstVarName <NameOfClass>\r\n\t";

  // In the piece for `draw` the source comes first, then its category, then its comment, because
  // the later two lines address a method that must exist by then. The "documentation only" piece
  // for `grow` has no source, so it says nothing about the body, and it leaves out the return
  // class and the parameters.
  ExpectPieces({
      // Documentation alone: no header, default comment, class or parameters.
      {"documented, comment line", [&] { return ce::MethodCommentLine(area, false); },
       "\r\n\r\nRoseCodeGeneratorInterface generateComment: 'Answers pi r squared; it''s exact!!\r\n' "
       "inMethod: 'area' inClass: 'Circle' metaDomain: 'instance'!"},
      {"blank documentation", [&] { return ce::MethodCommentText(grow, false, false, true); },
       "grow: byFactor with: instVarName\r\n\t" + grow_default + "\r\n"},
      {"documentation only", [&] { return ce::MethodPiece(grow, true, true); },
       "\r\n\r\n" + owner +
           "\r\n\r\n\r\nRoseCodeGeneratorInterface generateComment: 'To be written\r\n' inMethod: "
           "'grow:with:' "
           "inClass: 'Circle' metaDomain: 'instance'!"},
      {"class side, private, subclass responsibility", [&] { return ce::MethodPiece(draw, false, false); },
       "\r\n\r\n" + owner +
           "\r\n!Circle class privateMethods !\r\n\r\ndraw\r\n\t^self subclassResponsibility! !"
           "\r\nCircle class categorizeSelectors: (Array with: #draw) in: ((OrderedCollection new) add: "
           "'drawing'; "
           "yourself) !"
           "\r\n\r\nRoseCodeGeneratorInterface generateComment: 'draw\r\n\tTo be written\r\n' inMethod: "
           "'draw' "
           "inClass: 'Circle' metaDomain: 'class'!"},
      {"method category", [&] { return ce::MethodCategoryPiece(draw); },
       "\r\n\r\n" + owner +
           "\r\nCircle class categorizeSelectors: (Array with: #draw) in: ((OrderedCollection new) add: "
           "'drawing'; "
           "yourself) !"},
  });

  const std::u16string long_text(40000, u'y');
  Tables().GetOperationElement(area).SetDocumentation(long_text);
  EXPECT_EQ(ce::MethodCommentText(area, false, false, true), long_text + u"\r\n");
  // The short text is put back because the cases with comments in the body use `area` again.
  Tables().GetOperationElement(area).SetDocumentation(u"Answers pi r squared; it's exact!");

  // From here on the comment belongs inside the method, between double quotes, and the separate
  // line uses `generateBodyComment:` in place of `generateComment:`. Apostrophes are doubled in
  // the body as well: `it's` is expected as `it''s`.
  OverrideModel(u"Place for method comments", u"Method body");
  ExpectPieces({
      {"documented, in the body", [&] { return ce::MethodSource(area, false); },
       "area\r\n\"Answers pi r squared; it''s exact!!\t\"\r\n\r\n\t^self"},
      {"documented, body comment line", [&] { return ce::MethodCommentLine(area, true); },
       "\r\n\r\nRoseCodeGeneratorInterface generateBodyComment: 'Answers pi r squared; it''s exact!!\r\n' "
       "inMethod: 'area' inClass: 'Circle' metaDomain: 'instance'!"},
      {"default, in the body", [&] { return ce::MethodSource(grow, false); },
       "grow: byFactor with: instVarName\r\n\"" + grow_default + "\t\"\r\n\r\n\t^self"},
  });
}

// ---- Safe form of values

// A piece read as the code environment reads a file-in: chunks end at a lone
// "!" ("!!" stands for one "!"); inside a chunk, string literals run between
// apostrophes ("''" for one apostrophe) and comments between double quotes.
struct FileIn {
  std::vector<std::string> chunks;    // un-doubled
  std::vector<std::string> literals;  // decoded, in order
  bool string_left_open = false;      // a chunk ended inside a string
};

// Reads in two steps, and their order matters. The text is first cut at each lone `!` without
// regard to quotes, and the strings are looked for afterwards in each chunk. A `!` left single
// inside a string therefore shows: `'a!b'` is cut after `a`, the first chunk ends inside the
// string, and string_left_open is set.
FileIn ReadFileIn(const std::string& text) {
  FileIn in;
  std::string chunk;
  const auto close_chunk = [&in](const std::string& body) {
    in.chunks.push_back(body);
    // The state starts at code for each chunk, so a string cut off by a chunk end does not spill
    // into the next chunk.
    enum { kCode, kString, kComment } state = kCode;
    std::string literal;
    for (size_t i = 0; i < body.size(); ++i) {
      const char c = body[i];
      if (state == kCode) {
        // The comma joins both assignments under the one `if`. The literal has to be emptied here,
        // or the text of the previous string in the chunk would be put in front of this one.
        if (c == '\'') state = kString, literal.clear();
        if (c == '"') state = kComment;
      } else if (state == kComment) {
        // Apostrophes inside a comment are passed over, so text that stands in a method comment
        // does not appear among the literals.
        if (c == '"') state = kCode;
      } else if (c == '\'' && i + 1 < body.size() && body[i + 1] == '\'') {
        // Both apostrophes are used up in one step, so that the second does not close the string:
        // `'O''Hara'` reads as one literal, `O'Hara`. An apostrophe at the very end of the chunk
        // has no partner and closes the string.
        literal += '\'';
        ++i;
      } else if (c == '\'') {
        in.literals.push_back(literal);
        state = kCode;
      } else {
        literal += c;
      }
    }
    if (state == kString) in.string_left_open = true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // Pairs are taken from the left, so in `!!!` the first two give one `!` and the third ends the
    // chunk. The text `a!!b! !` gives two chunks: `a!b` and a single blank.
    if (text[i] == '!' && i + 1 < text.size() && text[i + 1] == '!') {
      chunk += '!';
      ++i;
    } else if (text[i] == '!') {
      close_chunk(chunk);
      chunk.clear();
    } else {
      chunk += text[i];
    }
  }
  // Text after the last `!` counts as a chunk too. MethodSource returns a method without the
  // closing `!`, so its text is read through this line alone.
  if (!chunk.empty()) close_chunk(chunk);
  return in;
}

// An apostrophe or an exclamation mark in any value a user can type neither
// ends a string nor a chunk: each value reads back as it was typed.
TEST_F(PieceCasesTest, ValuesWithApostrophesAndExclamationMarksReadBackWhole) {
  // The same text in two forms: the narrow one is searched for in the pieces, the wide one is
  // given to the tables and builders. The `!` at its end would stand right before a closing
  // apostrophe, and written correctly the value reads `O''Hara''s 1st!!`.
  const std::string hostile = "O'Hara's 1st!";
  const std::u16string value = u"O'Hara's 1st!";
  Load(R"("classes": [{"name": "Circle",
      "attributes": [{"name": "radius", "type": "O'Hara's 1st!",
                      "properties": {"Smalltalk": {"Category for get method": "O'Hara's 1st!"}}}],
      "operations": [{"name": "area", "parameters": [{"name": "O'Hara's 1st!", "type": "O'Hara's 1st!"}]}]}, {"name": "Point"}])",
       R"([{"name": "", "roles": [{"name": "", "class": "Point"},
            {"name": "centre", "class": "Circle", "cardinality": "O'Hara's 1st!"}]}])",
       R"({"Default application": "O'Hara's 1st!", "Default application comment": "O'Hara's 1st!",
           "Default class comment": "O'Hara's 1st!", "Default method comment": "O'Hara's 1st!"})");
  const int16_t package = AddCategoryRecord(u"Logical View", root_);
  Tables().SetCategoryName(package, value);  // a VW package name is any trimmed text
  const int16_t circle = AddClassRecord(u"Circle", package);
  // Point lies under the root and not in the renamed package, so its owner line has to use the
  // default application, which holds the awkward text as well.
  const int16_t point = AddClassRecord(u"Point", root_);
  const int16_t radius = AddAttributeRecord(circle, 1);
  AddRoleRecord(point, 1, u"centre");
  const int16_t area = AddOperationRecord(circle, 1, u"area", u"area", value);
  Override(Tables().GetClassElement(circle), u"Copyright notice", value);
  Answer("QueryExistenceClass", Variant(true));

  struct Case {
    const char* name;
    std::function<std::u16string()> build;
  };
  const std::vector<Case> cases = {
      {"package name and default application comment", [&] { return ce::PackagePiece(package, false); }},
      {"default application", [&] { return ce::OwnerLine(point); }},
      {"default package", [&] { return ce::DefaultPackagePiece(value); }},
      {"default class comment and copyright", [&] { return ce::ClassCommentPiece(circle); }},
      {"role cardinality", [&] { return ce::ClassCommentPiece(point); }},
      {"move target", [&] { return ce::MoveClassPiece(circle, value); }},
      {"superclass name", [&] { return ce::SuperclassPiece(circle, value); }},
      {"variable name", [&] { return ce::VariableDeclarationPiece(value, true, circle); }},
      {"accessor category", [&] { return ce::GetterPiece(ce::Member::Attribute(radius)); }},
      {"protocol and default method comment", [&] { return ce::MethodPiece(area, false, false); }},
      {"type text", [&] { return ce::AttributeSpecPiece(radius); }},
      {"parameter name and type", [&] { return ce::ActionSpecPiece(area); }},
      {"interface end", [&] { return ce::InterfaceEndPiece(circle); }},
  };
  // Two checks are needed. No string may be left open, and the typed value must be found whole in
  // some literal: dropping the apostrophes would pass the first check but fail the second. A part
  // of a literal is enough, because a cardinality, for example, stands in the middle of a class
  // comment.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Text(c.build());
    const FileIn in = ReadFileIn(text);
    EXPECT_FALSE(in.string_left_open) << text;
    bool found = false;
    for (const std::string& literal : in.literals) found = found || Contains(literal, hostile);
    EXPECT_TRUE(found) << text;
  }

  // In a comment inside the method body, the text is made safe as
  // documentation is: no double quote can end the comment.
  OverrideModel(u"Default method comment", u"Say \"it's done!\"");
  OverrideModel(u"Place for method comments", u"Method body");
  const FileIn body = ReadFileIn(Text(ce::MethodSource(area, true)));
  ASSERT_EQ(body.chunks.size(), 1u);
  // The chunk has `!!` turned back into `!`, but apostrophes are decoded only in literals, so here
  // they still appear doubled. The typed double quotes have become apostrophes, which leaves just
  // the two that bound the comment. With true the parameter of `area` is not listed.
  EXPECT_EQ(body.chunks[0], "area\r\n\"Say ''it''s done!''\t\"\r\n\r\n\t^self");
  // A binary selector with "!" stays one method header.
  const int16_t bang = AddOperationRecord(circle, 1, u"!~", u"!~ other", u"comparing");
  // If the `!` of the selector were written single, it would end an empty chunk, `~ other` would
  // open a second one, and the count below would be 2. The 10 characters compared are the 8 of the
  // header and its line break.
  const FileIn source = ReadFileIn(Text(ce::MethodSource(bang, true)));
  ASSERT_EQ(source.chunks.size(), 1u);
  EXPECT_EQ(source.chunks[0].substr(0, 10), "!~ other\r\n");
}

}  // namespace
}  // namespace fewn::addin
