// Models in XMI: the published samples open with what their XML holds and
// save back byte for byte; edits through the object model change only the
// elements they concern; bad files are refused with the line and column.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "host/model_file.h"
#include "host/petal_model.h"
#include "host/tests/test_model.h"
#include "host/views.h"
#include "host/xmi_model.h"
#include "host/xml_document.h"
#include "platform/automation/dispatch.h"

namespace fewn::host {
namespace {

using automation::DispatchRef;
using automation::Variant;
using hosttest::ChangedLines;
using hosttest::ReadText;
using hosttest::TempDir;
using hosttest::WriteText;
using ::testing::HasSubstr;

std::filesystem::path Samples() { return hosttest::DataDir() / "xmi"; }

struct Counts {
  size_t packages, classes, attributes, has, operations, associations;
  // Of the classes: interfaces, enumerations, data types (primitive types
  // included); the enumerations' literals (not among the attributes); the
  // interface realizations.
  size_t interfaces = 0, enumerations = 0, data_types = 0, literals = 0, realizations = 0;
  bool operator==(const Counts&) const = default;
};

void PrintTo(const Counts& c, std::ostream* out) {
  *out << "{packages " << c.packages << ", classes " << c.classes << ", attributes " << c.attributes << ", has "
       << c.has << ", operations " << c.operations << ", associations " << c.associations << ", interfaces "
       << c.interfaces << ", enumerations " << c.enumerations << ", data types " << c.data_types << ", literals "
       << c.literals << ", realizations " << c.realizations << "}";
}

Counts CountsOf(const ModelState& s) {
  Counts c{AllCategories(s).size() - 1, 0, 0, 0, 0, s.associations.size()};
  for (const auto& cls : AllClasses(s)) {
    ++c.classes;
    for (const auto& a : cls->attributes) ++(IsEnumerationLiteral(*cls, *a) ? c.literals : c.attributes);
    c.has += cls->has.size();
    c.operations += cls->operations.size();
    const ClassifierKind kind = KindOf(*cls);
    c.interfaces += kind == ClassifierKind::Interface;
    c.enumerations += kind == ClassifierKind::Enumeration;
    c.data_types += kind == ClassifierKind::DataType;
    for (const auto& d : cls->dependencies) c.realizations += d.kind == Dependency::Kind::Realize;
  }
  return c;
}

// The expected counts were taken with xmllint from the files themselves.
// XMI 2 (X: not inside an xmi:Extension; T: the xmi:type attribute; C: the
// classifiers, the packagedElement, nestedClassifier and ownedType elements
// of type Class, Interface, Enumeration, DataType, PrimitiveType or
// AssociationClass):
//   packages     count(//*[local-name()="packagedElement" and X and (T="uml:Package" or T="uml:Model")])
//   classes      count(C)
//   attributes   count(C/ownedAttribute[not(@association) and not(@aggregation="composite" or @aggregation="shared")])
//   has          count(C/ownedAttribute[not(@association) and (@aggregation="composite" or @aggregation="shared")])
//   operations   count(C/ownedOperation)
//   associations count(//*[local-name()="packagedElement" and X and T="uml:Association"])
//   interfaces, enumerations, data types: count(C[T="uml:Interface"]), count(C[T="uml:Enumeration"]),
//                count(C[T="uml:DataType" or T="uml:PrimitiveType"])
//   literals     count(C/ownedLiteral)
//   realizations count(C/interfaceRealization)
// XMI 1.x: UML:Package, UML:Model and UML:Subsystem below the top model;
// UML:Class, UML:Interface, UML:DataType and UML:Enumeration with an
// xmi.id (each of the last three counted apart too); UML:Attribute;
// UML:Operation; UML:Association; UML:EnumerationLiteral.
struct SampleCase {
  const char* file;
  Counts counts;
};
const SampleCase kSamples[] = {
    {"UML-Designer_agency.uml", {8, 16, 11, 0, 10, 16, 5, 1, 1, 4, 3}},
    {"papyrus-model2doc_documentstructuretemplate.uml", {0, 39, 26, 0, 29, 13, 19, 1, 0, 2, 17}},
    {"staruml-xmi_EA_XMI21.xmi", {10, 33, 14, 2, 5, 9, 4, 1, 2, 3, 0}},
    {"umbrello_umlmodel.xmi", {6, 206, 55, 0, 537, 0, 0, 5, 122, 20, 0}},
};

TEST(XmiModel, EverySampleOpensWithWhatItsXmlHolds) {
  for (const auto& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    const auto path = Samples() / sample.file;
    auto state = ParseXmiModel(ReadText(path), path);
    EXPECT_EQ(CountsOf(*state), sample.counts);
  }
}

// The samples the other formats can hold keep what they hold, kinds,
// literals and realizations included, through JSON and the tool's format
// back to XMI. (Umbrello's and Enterprise Architect's models cannot be
// written in those formats, see WhatAnotherFormatDoesNotAllowIsNotWrittenIntoIt;
// Umbrello's goes to XMI 2 with its kinds in AnXmi1ModelIsNotChangedInPlaceButConvertsToXmi2.)
TEST(XmiModel, EverySampleKeepsItsKindsThroughTheOtherFormats) {
  for (const auto& sample : kSamples) {
    const std::string file = sample.file;
    if (file.starts_with("umbrello") || file.starts_with("staruml")) continue;
    for (const char* via : {".model.json", ".mdl"}) {
      SCOPED_TRACE(file + " via " + via);
      TempDir dir;
      OpenModelFile(Samples() / sample.file)->SaveAs(dir / ("via" + std::string(via)));
      OpenModelFile(dir / ("via" + std::string(via)))->SaveAs(dir / "back.uml");
      EXPECT_EQ(CountsOf(*ParseXmiModel(ReadText(dir / "back.uml"), dir / "back.uml")), sample.counts);
    }
  }
}

TEST(XmiModel, EverySampleSavesUnchangedByteForByte) {
  for (const auto& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    TempDir dir;
    const auto path = dir / sample.file;
    std::filesystem::copy_file(Samples() / sample.file, path);
    const std::string original = ReadText(path);
    auto host = OpenModelFile(path);
    EXPECT_EQ(host->ModelText(), original);
    host->Save();
    EXPECT_EQ(ReadText(path), original);
  }
}

// What the reader takes from each place a dialect keeps it.
TEST(XmiModel, ReadsTypesMultiplicitiesAndCommentsWhereEachDialectKeepsThem) {
  auto agency = OpenModelFile(Samples() / "UML-Designer_agency.uml")->Summary();
  // A type in UML's primitive-type library, by the name its reference gives.
  EXPECT_THAT(agency, HasSubstr("attribute id : Integer"));
  EXPECT_THAT(agency, HasSubstr("[agency -> Components::Agency 1]"));
  auto ea = ParseXmiModel(ReadText(Samples() / "staruml-xmi_EA_XMI21.xmi"), "ea.xmi");
  NodeRef class1 = FindClass(*ea, "Class1");
  ASSERT_TRUE(class1);
  std::map<std::string, NodeRef> attrs;
  for (const auto& a : class1->attributes) attrs[a->name] = a;
  // "http://schema.omg.org/spec/UML/2.1/uml.xml#..." and a class of the model by its id.
  EXPECT_EQ(attrs.at("TypedByAbstractClass")->type, "AbstractClass");
  EXPECT_TRUE(attrs.at("StaticAttribute")->is_static);
  EXPECT_TRUE(attrs.at("DerivedAttribute")->derived);
  auto umbrello = ParseXmiModel(ReadText(Samples() / "umbrello_umlmodel.xmi"), "u.xmi");
  NodeRef actor = FindClass(*umbrello, "UMLActor");
  ASSERT_TRUE(actor);
  ASSERT_EQ(actor->inheritance.size(), 1u);
  EXPECT_EQ(Resolve(*umbrello, actor->inheritance[0]->supplier)->name, "UMLCanvasObject");
}

// Small models of both families, each feature written the other way that
// the dialect allows.
TEST(XmiModel, ReadsBothFamiliesInEitherForm) {
  const std::string uml14 = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<XMI xmi.version="1.2" xmlns:UML="org.omg.xmi.namespace.UML">
 <XMI.content>
  <UML:Model xmi.id="m" name="Shop">
   <UML:Namespace.ownedElement>
    <UML:Package xmi.id="p" name="Caf)"
                            "\xE9"
                            R"(">
     <UML:Namespace.ownedElement>
      <UML:Class xmi.id="c1" name="Order" visibility="public">
       <UML:ModelElement.taggedValue><UML:TaggedValue tag="documentation" value="An order"/></UML:ModelElement.taggedValue>
       <UML:Classifier.feature>
        <UML:Attribute xmi.id="a1" name="total" ownerScope="classifier" visibility="private">
         <UML:Attribute.initialValue><UML:Expression body="0"/></UML:Attribute.initialValue>
         <UML:StructuralFeature.type><UML:DataType xmi.idref="int"/></UML:StructuralFeature.type>
        </UML:Attribute>
        <UML:Operation xmi.id="o1" name="add" visibility="protected">
         <UML:BehavioralFeature.parameter>
          <UML:Parameter xmi.id="r" kind="return"><UML:Parameter.type><UML:DataType xmi.idref="int"/></UML:Parameter.type></UML:Parameter>
          <UML:Parameter xmi.id="q" name="item" type="c2"/>
         </UML:BehavioralFeature.parameter>
        </UML:Operation>
       </UML:Classifier.feature>
      </UML:Class>
      <UML:Class xmi.id="c2" name="Item"/>
      <UML:DataType xmi.id="int" name="Integer"/>
      <UML:Generalization xmi.id="g"><UML:Generalization.child><UML:Class xmi.idref="c2"/></UML:Generalization.child><UML:Generalization.parent><UML:Class xmi.idref="c1"/></UML:Generalization.parent></UML:Generalization>
      <UML:Association xmi.id="as" name="lines">
       <UML:Association.connection>
        <UML:AssociationEnd xmi.id="e1" name="order" isNavigable="false" participant="c1"/>
        <UML:AssociationEnd xmi.id="e2" name="items">
         <UML:AssociationEnd.multiplicity><UML:Multiplicity><UML:Multiplicity.range><UML:MultiplicityRange lower="1" upper="-1"/></UML:Multiplicity.range></UML:Multiplicity></UML:AssociationEnd.multiplicity>
         <UML:AssociationEnd.participant><UML:Class xmi.idref="c2"/></UML:AssociationEnd.participant>
        </UML:AssociationEnd>
       </UML:Association.connection>
      </UML:Association>
     </UML:Namespace.ownedElement>
    </UML:Package>
   </UML:Namespace.ownedElement>
  </UML:Model>
 </XMI.content>
</XMI>
)";
  const std::string uml2 = R"(<?xml version="1.0" encoding="UTF-8"?>
<xmi:XMI xmi:version="2.1" xmlns:xmi="http://schema.omg.org/spec/XMI/2.1" xmlns:uml="http://www.omg.org/spec/UML/20161101" xmlns:other="urn:other">
  <uml:Model xmi:id="m" name="Shop">
    <packagedElement xmi:type="uml:Package" xmi:id="p" name="Café">
      <packagedElement xmi:type="uml:Class" xmi:id="c1" name="Order">
        <ownedComment xmi:id="k" body="An order"/>
        <ownedAttribute xmi:id="a1" name="total" visibility="private" isStatic="true">
          <type href="http://www.omg.org/spec/UML/20161101/PrimitiveTypes.xmi#Integer"/>
          <defaultValue xmi:type="uml:LiteralInteger" xmi:id="d" value="0"/>
        </ownedAttribute>
        <ownedAttribute xmi:id="e2" name="items" association="as">
          <type xmi:idref="c2"/>
          <lowerValue xmi:type="uml:LiteralInteger" xmi:id="l" value="1"/>
          <upperValue xmi:type="uml:LiteralUnlimitedNatural" xmi:id="u" value="*"/>
        </ownedAttribute>
        <ownedOperation xmi:id="o1" name="add" visibility="protected">
          <ownedParameter xmi:id="r" direction="return" type="int"/>
          <ownedParameter xmi:id="q" name="item" type="c2"/>
        </ownedOperation>
      </packagedElement>
      <packagedElement xmi:type="uml:Class" xmi:id="c2" name="Item">
        <generalization xmi:id="g"><general xmi:idref="c1"/></generalization>
      </packagedElement>
      <packagedElement xmi:type="uml:PrimitiveType" xmi:id="int" name="Integer"/>
      <packagedElement xmi:type="uml:Association" xmi:id="as" name="lines">
        <memberEnd xmi:idref="e1"/>
        <memberEnd xmi:idref="e2"/>
        <ownedEnd xmi:id="e1" name="order" type="c1" association="as"/>
      </packagedElement>
      <xmi:Extension extender="Other"><packagedElement xmi:type="uml:Class" xmi:id="x" name="NotOurs"/></xmi:Extension>
    </packagedElement>
  </uml:Model>
  <other:Tag xmi:id="t" base_Class="c1"/>
</xmi:XMI>
)";
  for (const auto& [what, text] : {std::pair{"XMI 1.2, ISO-8859-1", uml14}, std::pair{"XMI 2.1", uml2}}) {
    SCOPED_TRACE(what);
    auto s = ParseXmiModel(text, "shop.xmi");
    EXPECT_EQ(s->model->name, "Shop");
    ASSERT_EQ(s->root->categories.size(), 1u);
    const auto& cat = s->root->categories[0];
    EXPECT_EQ(cat->name, "Caf\xC3\xA9");
    ASSERT_EQ(cat->classes.size(), 3u);
    const auto& order = cat->classes[0];
    EXPECT_EQ(order->documentation, "An order");
    ASSERT_EQ(order->attributes.size(), 1u);
    const auto& total = order->attributes[0];
    EXPECT_EQ(total->name, "total");
    EXPECT_EQ(total->type, "Integer");
    EXPECT_EQ(total->initial_value, "0");
    EXPECT_EQ(total->export_control, kPrivate);
    EXPECT_TRUE(total->is_static);
    ASSERT_EQ(order->operations.size(), 1u);
    const auto& add = order->operations[0];
    EXPECT_EQ(add->export_control, kProtected);
    EXPECT_EQ(add->return_type, "Integer");
    ASSERT_EQ(add->parameters.size(), 1u);
    EXPECT_EQ(add->parameters[0]->type, "Item");
    const auto& item = cat->classes[1];
    ASSERT_EQ(item->inheritance.size(), 1u);
    EXPECT_EQ(Resolve(*s, item->inheritance[0]->supplier), order);
    ASSERT_EQ(s->associations.size(), 1u);
    const auto& roles = s->associations[0]->roles;
    ASSERT_EQ(roles.size(), 2u);
    std::map<std::string, NodeRef> by_name{{roles[0]->name, roles[0]}, {roles[1]->name, roles[1]}};
    EXPECT_EQ(Resolve(*s, by_name.at("order")->end_class), order);
    EXPECT_FALSE(by_name.at("order")->navigable);
    EXPECT_EQ(Resolve(*s, by_name.at("items")->end_class), item);
    EXPECT_EQ(by_name.at("items")->cardinality, "1..*");
    EXPECT_TRUE(by_name.at("items")->navigable);
  }
}

TEST(XmiModel, BadFilesAreRefusedWithTheFileLineAndColumn) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"not well-formed", "<?xml version=\"1.0\"?>\n<uml:Model xmlns:uml=\"u\">\n  <a></b>\n</uml:Model>\n",
       {"bad.uml:3:", "mismatch"}},
      {"an undeclared prefix", "<uml:Model xmi:id=\"x\"/>", {"bad.uml:1:", "xmi"}},
      {"not a UML model", "<?xml version=\"1.0\"?>\n<html><body/></html>\n", {"bad.uml", "not a UML model"}},
      {"entity declarations",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE m [<!ENTITY a \"aaaa\">]>\n<uml:Model xmlns:uml=\"u\" name=\"&a;\"/>\n",
       {"bad.uml:2:", "entity"}},
      {"a byte the declared encoding does not have",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<uml:Model xmlns:uml=\"u\" name=\"\x81\"/>\n",
       {"bad.uml", "not valid windows-1252"}},
      {"an unknown encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?>\n<uml:Model xmlns:uml=\"u\"/>\n",
       {"bad.uml", "x-none", "not supported"}},
      {"an encoding that does not write markup as ASCII",
       "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<uml:Model xmlns:uml=\"u\"/>\n",
       {"bad.uml", "UTF-7", "not supported"}},
      {"truncated", "<?xml version=\"1.0\"?>\n<uml:Model xmlns:uml=\"u\">\n  <packagedElement", {"bad.uml:3:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ParseXmiModel(c.text, "bad.uml");
      ADD_FAILURE() << "opened";
    } catch (const ModelFileError& e) {
      for (const auto& part : c.expected) EXPECT_THAT(e.what(), HasSubstr(part));
    }
  }
}

std::string T(const Variant& v) { return U16ToUtf8(v.ToText()); }
Variant W(const std::string& s) { return Variant(Utf8ToU16(s)); }

DispatchRef At(const DispatchRef& collection, int16_t index) {
  return collection->Call(203, {Variant(index)}).ToDispatch();
}

// A sample model opened from a scratch copy.
class Sample : public hosttest::ScratchSample {
 public:
  void Open(const std::string& file) {
    std::filesystem::copy_file(Samples() / file, dir_ / file);
    OpenCopy(file);
  }
};

class XmiEdit : public ::testing::Test, public Sample {};

// Each edit through the object model, on a fresh copy of a sample, and the
// lines of the saved file it changes.
TEST_F(XmiEdit, EachEditChangesOnlyItsOwnLines) {
  using ::testing::MatchesRegex;
  struct Case {
    const char* what;
    std::function<void(Sample&)> edit;
    std::vector<::testing::Matcher<std::string>> lines;
  };
  const std::vector<Case> cases = {
      {"attribute renamed: only its start tag changes, its other attributes as written",
       [](Sample& t) { At(t.Class("Invoice")->Get(416).ToDispatch(), 1)->Put(100, W("number")); },
       {"-<ownedAttribute xmi:id=\"_pyyRQMfsEeCBha8FS92Ybw\" name=\"id\">",
        "+<ownedAttribute xmi:id=\"_pyyRQMfsEeCBha8FS92Ybw\" name=\"number\">"}},
      {"attribute type: a primitive type refers to UML's library",
       [](Sample& t) { At(t.Class("Invoice")->Get(416).ToDispatch(), 1)->Put(413, W("String")); },
       {"-<type xmi:type=\"uml:PrimitiveType\" href=\"pathmap://UML_LIBRARIES/UMLPrimitiveTypes.library.uml#Integer\"/>",
        "+<type xmi:type=\"uml:PrimitiveType\" href=\"pathmap://UML_LIBRARIES/UMLPrimitiveTypes.library.uml#String\"/>"}},
      {"tool property override: in our extension of the element",
       [](Sample& t) { t.Class("Partner")->Call(110, {W("Smalltalk"), W("Generate this class?"), W("No")}); },
       {"-<packagedElement xmi:type=\"uml:Class\" xmi:id=\"_HbZDMMTfEeC0wZa75TykZw\" name=\"Partner\"/>",
        "+<packagedElement xmi:type=\"uml:Class\" xmi:id=\"_HbZDMMTfEeC0wZa75TykZw\" name=\"Partner\">",
        "+<xmi:Extension extender=\"Ferrowen\">",
        "+<property tool=\"Smalltalk\" name=\"Generate this class?\" value=\"No\"/>", "+</xmi:Extension>",
        "+</packagedElement>"}},
      {"documentation: the comment's body",
       [](Sample& t) { t.Category("Components")->Put(203, W("All the <components>")); },
       {"-<body>Contains all the components</body>", "+<body>All the &lt;components&gt;</body>"}},
      {"attribute added after its siblings, with a stable identifier",
       [](Sample& t) { t.Class("Agency")->Call(428, {W("phone"), W("PhoneNumber"), W("nil")}); },
       {MatchesRegex("\\+<ownedAttribute xmi:type=\"uml:Property\" xmi:id=\"[0-9A-F]{12}\" name=\"phone\">"),
        "+<xmi:Extension extender=\"Ferrowen\">", "+<type name=\"PhoneNumber\"/>", "+</xmi:Extension>",
        MatchesRegex("\\+<defaultValue xmi:type=\"uml:OpaqueExpression\" xmi:id=\"[0-9A-F]{12}-default\">"),
        "+<language>Smalltalk</language>", "+<body>nil</body>", "+</defaultValue>", "+</ownedAttribute>"}},
      {"export control",
       [](Sample& t) { t.Class("Catalog")->Get(418).ToDispatch()->Put(202, Variant(int16_t{2})); },
       {"-<packagedElement xmi:type=\"uml:Class\" xmi:id=\"_HOkvMMTfEeC0wZa75TykZw\" name=\"Catalog\">",
        "+<packagedElement xmi:type=\"uml:Class\" xmi:id=\"_HOkvMMTfEeC0wZa75TykZw\" name=\"Catalog\" "
        "visibility=\"private\">"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sample t;
    t.Open("UML-Designer_agency.uml");
    c.edit(t);
    EXPECT_THAT(t.Saved(), ::testing::ElementsAreArray(c.lines));
  }
}

TEST_F(XmiEdit, ARemovedClassTakesItsElementAndItsAssociationsAndNothingElse) {
  Open("UML-Designer_agency.uml");
  Category("Components")->Call(426, {Variant(Class("Availability"))});
  const auto lines = Saved();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line[0], '-') << line;
  auto again = OpenModelFile(path_);
  EXPECT_THAT(again->Summary(), ::testing::Not(HasSubstr("Availability")));
}

// A class relocated to a category before or after its own in the file takes
// its element there; a further change saved in the same session is written
// into the file as it now is.
TEST(XmiEditRelocation, AClassTakesItsElementToItsNewCategory) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> moves;  // class, category
  };
  const Case cases[] = {
      {"to a category after its own", {{"Invoice", "Interfaces"}}},
      {"to a category before its own", {{"Travels", "Components"}}},
      {"both ways at once", {{"Invoice", "Interfaces"}, {"Travels", "Components"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sample t;
    t.Open("UML-Designer_agency.uml");
    for (const auto& [cls, category] : c.moves) t.Category(category)->Call(424, {Variant(t.Class(cls))});
    t.host_->Save();
    auto again = OpenModelFile(t.path_);
    EXPECT_EQ(again->Summary(), t.host_->Summary());
    const auto [cls, category] = c.moves.back();
    t.Class(cls)->Put(100, W(std::string(cls) + "Moved"));
    t.host_->Save();
    again = OpenModelFile(t.path_);
    EXPECT_EQ(again->Summary(), t.host_->Summary());
    EXPECT_THAT(again->Summary(), HasSubstr(std::string(cls) + "Moved"));
    const std::string saved = ReadText(t.path_);
    again->Save();
    EXPECT_EQ(ReadText(t.path_), saved);
  }
}

// A second save in a session writes its changes into the file as the first
// save left it: the same bytes as a session that opens that file, makes the
// same changes and saves. The second changes touch elements the first save
// made (in UTF-8 and in windows-1252, whose text is converted to be read).
TEST(XmiEditSessions, ASecondSaveWritesIntoTheFileAsTheFirstLeftIt) {
  struct Case {
    const char* file;
    const char* cls;
  };
  const Case cases[] = {{"UML-Designer_agency.uml", "Agency"}, {"staruml-xmi_EA_XMI21.xmi", "ClassB"}};
  auto second = [](Sample& s, const std::string& cls) {
    auto added = s.Item(s.Class(cls)->Get(416).ToDispatch(), "added");
    added->Put(100, W("renamed"));
    added->Put(413, W("String"));
    added->Put(203, W("Its <documentation>"));
    // The operation the first save wrote goes.
    s.Class(cls)->Call(434, {Variant(s.Item(s.Class(cls)->Get(417).ToDispatch(), "added:"))});
    s.Class(cls)->Put(203, W("Documented\nat the second save"));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Sample one;
    one.Open(c.file);
    one.Class(c.cls)->Call(427, {W("added:"), W("Boolean")});
    one.Class(c.cls)->Call(428, {W("added"), W("Integer"), W("0")});
    one.Class(c.cls)->Call(110, {W("Smalltalk"), W("Generate this class?"), W("No")});
    one.host_->Save();
    const std::string first = ReadText(one.path_);
    second(one, c.cls);
    one.host_->Save();

    Sample two;
    WriteText(two.dir_ / c.file, first);
    two.OpenCopy(c.file);
    second(two, c.cls);
    two.host_->Save();
    EXPECT_EQ(ReadText(one.path_), ReadText(two.path_));
    auto again = OpenModelFile(one.path_);
    EXPECT_EQ(again->Summary(), one.host_->Summary());
  }
}

TEST_F(XmiEdit, NewElementsReadBackAsTheyWereMadeAndSaveAgainUnchanged) {
  Open("UML-Designer_agency.uml");
  auto op = Class("Agency")->Call(427, {W("open:"), W("Boolean")}).ToDispatch();
  op->Call(416, {W("when"), W("Date"), W("nil"), Variant(int32_t{0})});
  op->Put(203, W("Two\nlines"));
  op->Put(422, W("accessing"));
  Class("Agency")->Call(429, {W("owner"), W("Customer")});
  Class("Agency")->Call(430, {W("parts"), W("Travel")}).ToDispatch()->Put(818, W("0..n"));
  Class("Agency")->Call(437, {W(""), W("Partner")});
  auto category = Category("Components")->Call(423, {W("Extra")}).ToDispatch();
  category->Call(421, {W("Fresh")});
  auto diagram = category->Call(425, {W("Overview")}).ToDispatch();
  diagram->Call(420, {Variant(Class("Agency"))});
  Class("Agency")->Call(110, {W("Smalltalk"), W("Class type:"), W("Normal")});
  host_->Save();
  const std::string saved = ReadText(path_);

  auto again = OpenModelFile(path_);
  model_ = again->Application()->Get(209).ToDispatch();
  auto agency = Class("Agency");
  auto open = Item(agency->Get(417).ToDispatch(), "open:");
  EXPECT_EQ(T(open->Get(412)), "Boolean");
  EXPECT_EQ(T(open->Get(203)), "Two\nlines");
  EXPECT_EQ(T(open->Get(422)), "accessing");
  auto params = open->Get(413).ToDispatch();
  ASSERT_EQ(params->Get(202).ToInt16(), 1);
  EXPECT_EQ(T(At(params, 1)->Get(100)), "when");
  EXPECT_EQ(T(At(params, 1)->Get(414)), "nil");
  auto has = At(agency->Call(422).ToDispatch(), 1);
  EXPECT_EQ(T(has->Get(817 + 6)), "Travel");
  EXPECT_EQ(T(has->Get(818)), "0..n");
  EXPECT_EQ(T(At(agency->Call(423).ToDispatch(), 1)->Get(503)), "Partner");
  auto extra = Category("Extra");
  EXPECT_EQ(T(At(extra->Get(413).ToDispatch(), 1)->Get(100)), "Fresh");
  auto overview = At(extra->Get(416).ToDispatch(), 1);
  EXPECT_EQ(T(At(overview->Call(416).ToDispatch(), 1)->Get(100)), "Agency");
  EXPECT_EQ(T(agency->Call(119, {W("Smalltalk"), W("Class type:")})), "Normal");
  EXPECT_EQ(again->Summary(), host_->Summary());
  // The new elements keep their identifiers: saved again, nothing moves.
  again->Save();
  EXPECT_EQ(ReadText(path_), saved);
}

TEST(XmiModel, AWindows1252FileStaysInItsEncoding) {
  TempDir dir;
  const auto path = dir / "ea.xmi";
  std::filesystem::copy_file(Samples() / "staruml-xmi_EA_XMI21.xmi", path);
  const std::string original = ReadText(path);
  auto host = OpenModelFile(path);
  auto model = host->Application()->Get(209).ToDispatch();
  auto classes = model->Call(432).ToDispatch();
  auto cls = classes->Call(203, {Variant(classes->Call(205, {W("ClassB")}).ToInt16())}).ToDispatch();
  cls->Put(100, W("Klasse\xE2\x82\xAC\xC3\xA9"));  // "Klasse€é"
  host->Save();
  const auto lines = ChangedLines(original, ReadText(path));
  ASSERT_EQ(lines.size(), 2u);
  // é is a windows-1252 byte, but characters written anew are character
  // references, whatever the encoding has.
  EXPECT_THAT(lines[1], HasSubstr("name=\"Klasse&#8364;&#233;\""));
  auto again = ParseXmiModel(ReadText(path), path);
  EXPECT_TRUE(FindClass(*again, "Klasse\xE2\x82\xAC\xC3\xA9"));
  // The rest of the file, its « and » included, is as it was.
  const std::string saved = ReadText(path);
  EXPECT_GT(std::count(original.begin(), original.end(), '\xAB'), 0);
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\xAB'), std::count(original.begin(), original.end(), '\xAB'));
}

TEST(XmiModel, AnXmi1ModelIsNotChangedInPlaceButConvertsToXmi2) {
  TempDir dir;
  const auto path = dir / "umbrello.xmi";
  std::filesystem::copy_file(Samples() / "umbrello_umlmodel.xmi", path);
  const std::string original = ReadText(path);
  auto host = OpenModelFile(path);
  host->Application()->Get(209).ToDispatch()->Put(203, W("changed"));
  try {
    host->Save();
    ADD_FAILURE() << "saved";
  } catch (const ModelFileError& e) {
    EXPECT_THAT(e.what(), HasSubstr("XMI 1.x"));
    EXPECT_THAT(e.what(), HasSubstr("convert"));
  }
  EXPECT_EQ(ReadText(path), original);
  host->SaveAs(dir / "umbrello.uml");
  auto converted = OpenModelFile(dir / "umbrello.uml");
  EXPECT_EQ(CountsOf(*ParseXmiModel(ReadText(dir / "umbrello.uml"), dir / "umbrello.uml")),
            (Counts{6, 206, 55, 0, 537, 0, 0, 5, 122, 20, 0}));
  EXPECT_THAT(ReadText(dir / "umbrello.uml"), HasSubstr("xmlns:uml=\"http://www.eclipse.org/uml2/5.0.0/UML\""));
}

}  // namespace
}  // namespace fewn::host

namespace fewn::host {
namespace {

// What show prints, without its first line (which names the file).
std::string ShowWithoutFile(const Host& host) {
  std::string summary = host.Summary();
  return summary.substr(summary.find('\n') + 1);
}

// The example model and every public sample of the tool's format, written
// as XMI and read back, then written in their own format again.
TEST(XmiConvert, EveryModelGoesToXmiAndBackWithTheSameShow) {
  struct Case {
    std::filesystem::path folder;
    std::vector<std::string> files;  // the model first
    const char* back;                // the extension it goes back to
    bool with_set = false;           // the Smalltalk property set added first
  };
  const auto petal = hosttest::DataDir() / "petal";
  const std::vector<Case> cases = {
      {hosttest::SourceDir() / "examples", {"shapes.model.json", "Tamsel_St.pty"}, ".model.json"},
      {petal / "crazybeans", {"uni.mdl"}, ".mdl"},
      {petal / "crazybeans", {"uni.mdl"}, ".mdl", true},
      {petal / "crazybeans", {"Hospital98.mdl"}, ".mdl"},
      {petal / "crazybeans", {"empty.mdl"}, ".mdl"},
      {petal / "crazybeans", {"sgtest2018-09.mdl", "sgtest2018-09-B.cat", "sgtest2018-09-C.cat"}, ".mdl"},
      {petal / "emf", {"library.mdl"}, ".mdl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files[0]);
    TempDir dir;
    for (const auto& f : c.files) std::filesystem::copy_file(c.folder / f, dir / f);
    auto original = OpenModelFile(dir / c.files[0]);
    if (c.with_set) {
      original->AddPropertySet(hosttest::SourceDir() / "examples" / "Tamsel_St.pty");
      original->Save();
      original = OpenModelFile(dir / c.files[0]);
    }
    const std::string show = ShowWithoutFile(*original);
    original->SaveAs(dir / "converted.uml");
    auto xmi = OpenModelFile(dir / "converted.uml");
    EXPECT_EQ(ShowWithoutFile(*xmi), show);
    // The XMI names UML's primitive types in their library and nothing of
    // another tool's format.
    const std::string text = ReadText(dir / "converted.uml");
    EXPECT_THAT(text, HasSubstr("xmlns:uml=\"http://www.eclipse.org/uml2/5.0.0/UML\""));
    EXPECT_THAT(text, HasSubstr("xmlns:xmi=\"http://www.omg.org/spec/XMI/20131001\""));
    xmi->SaveAs(dir / ("back" + std::string(c.back)));
    EXPECT_EQ(ShowWithoutFile(*OpenModelFile(dir / ("back" + std::string(c.back)))), show);
    // Saved again, the converted file stays as it is.
    xmi->SaveAs(dir / "again.uml");
    EXPECT_EQ(ReadText(dir / "again.uml"), text);
  }
}

// Umbrello's model has nested classes of one name, now in one category;
// Enterprise Architect's has classes without a name. Neither the host's JSON
// nor the tool's format allows that: such a conversion writes nothing and
// says why, rather than a file that would not open.
TEST(XmiConvert, WhatAnotherFormatDoesNotAllowIsNotWrittenIntoIt) {
  for (const auto& [sample, why] : {std::pair{"umbrello_umlmodel.xmi", "a second class named \"Enum\""},
                                    std::pair{"staruml-xmi_EA_XMI21.xmi", "must not be empty"}}) {
    SCOPED_TRACE(sample);
    TempDir dir;
    auto host = OpenModelFile(Samples() / sample);
    try {
      host->SaveAs(dir / "out.model.json");
      ADD_FAILURE() << "written";
    } catch (const ModelFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr("cannot be written to"));
      EXPECT_THAT(e.what(), HasSubstr(why));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.model.json"));
    EXPECT_THROW(host->SaveAs(dir / "out.mdl"), ModelFileError);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mdl"));
  }
}

TEST(XmiConvert, PrimitiveTypesReferToTheLibraryAndOtherNamesStayNames) {
  TempDir dir;
  auto host = NewModel("Types", dir / "types.model.json");
  auto model = host->Application()->Get(209).ToDispatch();
  auto root = model->Get(417).ToDispatch();
  auto cls = root->Call(421, {W("Holder")}).ToDispatch();
  cls->Call(428, {W("count"), W("Integer"), W("0")});
  cls->Call(428, {W("items"), W("OrderedCollection"), W("")});
  cls->Call(428, {W("self"), W("Holder"), W("")});
  host->SaveAs(dir / "types.uml");
  const std::string text = ReadText(dir / "types.uml");
  EXPECT_THAT(text, HasSubstr("href=\"pathmap://UML_LIBRARIES/UMLPrimitiveTypes.library.uml#Integer\""));
  EXPECT_THAT(text, HasSubstr("<type name=\"OrderedCollection\"/>"));
  auto again = ParseXmiModel(text, dir / "types.uml");
  NodeRef holder = FindClass(*again, "Holder");
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->attributes.size(), 3u);
  EXPECT_EQ(holder->attributes[0]->type, "Integer");
  EXPECT_EQ(holder->attributes[1]->type, "OrderedCollection");
  EXPECT_EQ(holder->attributes[2]->type, "Holder");
  // The class is referred to by its identifier.
  EXPECT_THAT(text, HasSubstr("type=\"" + holder->uid + "\""));
}

}  // namespace
}  // namespace fewn::host

namespace fewn::host {
namespace {

// A class of each kind, as the modelling tool keeps them: an interface with
// a realization of it, a uses relation and a realization of a class outside
// the model; an enumeration whose literals are its untyped attributes (one
// with a value) beside a typed class-side attribute; a data type; a
// primitive type; a stereotype that is no kind; an interface's stereotype
// spelled otherwise.
constexpr const char* kKindsModel = R"({
  "format": "fewn-model", "version": 1, "name": "Kinds", "uid": "4B1D00000001",
  "root": { "name": "Logical View", "uid": "4B1D00000002", "categories": [ {
    "name": "Shop", "uid": "4B1D00000010", "classes": [
      { "name": "Priced", "uid": "4B1D00000011", "stereotype": "Interface",
        "operations": [ { "name": "price", "uid": "4B1D00000012", "returnType": "Money" } ] },
      { "name": "Order", "uid": "4B1D00000020",
        "attributes": [ { "name": "state", "uid": "4B1D00000021", "type": "State" } ],
        "dependencies": [ { "kind": "uses", "name": "logs", "stereotype": "audit", "supplier": "Transcript" },
                          { "kind": "realize", "supplier": "Shop::Priced" },
                          { "kind": "realize", "name": "outside", "supplier": "Printable" } ] },
      { "name": "State", "uid": "4B1D00000030", "stereotype": "enumeration",
        "attributes": [ { "name": "open", "uid": "4B1D00000031" },
                        { "name": "paid", "uid": "4B1D00000032", "initialValue": "2" },
                        { "name": "count", "uid": "4B1D00000033", "type": "Integer", "static": true } ] },
      { "name": "Money", "uid": "4B1D00000040", "stereotype": "datatype",
        "attributes": [ { "name": "cents", "uid": "4B1D00000041", "type": "Integer" } ] },
      { "name": "Cents", "uid": "4B1D00000050", "stereotype": "primitive" },
      { "name": "Customer", "uid": "4B1D00000060", "stereotype": "Actor" },
      { "name": "Legacy", "uid": "4B1D00000070", "stereotype": "interface",
        "dependencies": [ { "kind": "realize", "supplier": "Shop::Priced" } ] } ] } ] }
})";

// The model as JSON.
nlohmann::json ModelFacts(Host& host, const TempDir& dir) {
  host.SaveAs(dir / "facts.model.json");
  return nlohmann::json::parse(ReadText(dir / "facts.model.json"));
}

// Each kind goes through every conversion and comes back: the same show,
// the same model, and the file it started as, byte for byte.
TEST(XmiConvert, EveryKindOfClassKeepsItsKindThroughEveryConversion) {
  struct Chain {
    const char* start;
    const char* via;
  };
  const Chain chains[] = {{".uml", ".model.json"}, {".uml", ".mdl"}, {".mdl", ".uml"}, {".model.json", ".uml"}};
  for (const auto& chain : chains) {
    SCOPED_TRACE(std::string(chain.start) + " -> " + chain.via + " -> " + chain.start);
    // Each file in a folder of its own, named after the model (a model in
    // the tool's format takes its name from its file).
    TempDir dir;
    for (const char* folder : {"start", "via", "back"}) std::filesystem::create_directory(dir / folder);
    const auto start = dir.path() / "start" / ("Kinds" + std::string(chain.start));
    OpenModelText(kKindsModel, dir / "kinds.model.json")->SaveAs(start);
    auto first = OpenModelFile(start);
    const std::string show = ShowWithoutFile(*first);
    for (const char* line : {"  Class Priced (interface)\n", "  Class Order\n", "  Class State (enumeration)\n",
                             "    literal open\n", "    literal paid\n", "    attribute count : Integer (static)\n",
                             "  Class Money (data type)\n", "    attribute cents : Integer\n",
                             "  Class Cents (data type)\n", "  Class Customer <<Actor>>\n", "  Class Legacy (interface)\n"})
      EXPECT_THAT(show, HasSubstr(line));
    const nlohmann::json facts = ModelFacts(*first, dir);
    first->SaveAs(dir.path() / "via" / ("Kinds" + std::string(chain.via)));
    auto via = OpenModelFile(dir.path() / "via" / ("Kinds" + std::string(chain.via)));
    EXPECT_EQ(ShowWithoutFile(*via), show);
    EXPECT_EQ(ModelFacts(*via, dir), facts);
    const auto back = dir.path() / "back" / ("Kinds" + std::string(chain.start));
    via->SaveAs(back);
    EXPECT_EQ(ShowWithoutFile(*OpenModelFile(back)), show);
    EXPECT_EQ(ReadText(back), ReadText(start));
  }
}

// What Eclipse UML2 reads: each kind its element type, the literals
// ownedLiterals with their value, a class's realization of an interface of
// the model an interfaceRealization; what UML has no element for here in
// our extension, which then lists every dependency in order.
TEST(XmiConvert, EachKindIsWrittenAsItsUmlElement) {
  TempDir dir;
  OpenModelText(kKindsModel, dir / "kinds.model.json")->SaveAs(dir / "kinds.uml");
  const std::string text = ReadText(dir / "kinds.uml");
  for (const char* part : {
           R"(<packagedElement xmi:type="uml:Interface" xmi:id="4B1D00000011" name="Priced">)",
           R"(<packagedElement xmi:type="uml:Class" xmi:id="4B1D00000020" name="Order">)",
           R"(<packagedElement xmi:type="uml:Enumeration" xmi:id="4B1D00000030" name="State">)",
           R"(<ownedLiteral xmi:type="uml:EnumerationLiteral" xmi:id="4B1D00000031" name="open"/>)",
           R"(<ownedLiteral xmi:type="uml:EnumerationLiteral" xmi:id="4B1D00000032" name="paid">)",
           R"(<specification xmi:type="uml:OpaqueExpression" xmi:id="4B1D00000032-value">)",
           R"(<ownedAttribute xmi:type="uml:Property" xmi:id="4B1D00000033" name="count" isStatic="true">)",
           R"(<packagedElement xmi:type="uml:DataType" xmi:id="4B1D00000040" name="Money">)",
           R"(<packagedElement xmi:type="uml:PrimitiveType" xmi:id="4B1D00000050" name="Cents"/>)",
           R"(<interfaceRealization xmi:type="uml:InterfaceRealization" xmi:id="4B1D00000020-realization-2" client="4B1D00000020" supplier="4B1D00000011" contract="4B1D00000011"/>)",
           R"(<dependency kind="uses" name="logs" stereotype="audit" supplierName="Transcript"/>)",
           R"(<dependency realization="4B1D00000020-realization-2"/>)",
           R"(<dependency kind="realize" name="outside" supplierName="Printable"/>)",
           // An interface realizes nothing in UML: its realization stays in our extension.
           R"(<dependency kind="realize" supplier="4B1D00000011"/>)",
           R"(<stereotype value="Actor"/>)", R"(<stereotype value="interface"/>)"})
    EXPECT_THAT(text, HasSubstr(part));
  auto state = ParseXmiModel(text, dir / "kinds.uml");
  NodeRef order = FindClass(*state, "Order");
  ASSERT_TRUE(order);
  ASSERT_EQ(order->dependencies.size(), 3u);
  EXPECT_EQ(order->dependencies[1].kind, Dependency::Kind::Realize);
  EXPECT_EQ(Resolve(*state, order->dependencies[1].supplier), FindClass(*state, "Priced"));
  EXPECT_EQ(FindClass(*state, "State")->attributes[1]->initial_value, "2");
}

// A literal that is given a type becomes an attribute in the file instead
// of losing its type, with its value as the default and whatever else it
// held; the other literal stays as it was.
TEST(XmiModel, ALiteralGivenATypeIsWrittenAsAnAttribute) {
  hosttest::ScratchSample sample;
  WriteText(sample.dir_ / "sizes.uml", R"(<?xml version="1.0" encoding="UTF-8"?>
<uml:Model xmi:version="20131001" xmlns:xmi="http://www.omg.org/spec/XMI/20131001" xmlns:uml="http://www.eclipse.org/uml2/5.0.0/UML" xmlns:ecore="http://www.eclipse.org/emf/2002/Ecore" xmi:id="m" name="Sizes">
  <packagedElement xmi:type="uml:Enumeration" xmi:id="e" name="Size">
    <ownedLiteral xmi:id="small" name="small"/>
    <ownedLiteral xmi:id="large" name="large">
      <eAnnotations xmi:type="ecore:EAnnotation" xmi:id="note" source="sizes"/>
      <specification xmi:type="uml:LiteralInteger" xmi:id="large-value" value="2"/>
    </ownedLiteral>
  </packagedElement>
</uml:Model>
)");
  sample.OpenCopy("sizes.uml");
  auto literals = sample.Class("Size")->Get(416).ToDispatch();
  sample.Item(literals, "large")->Put(413, W("Integer"));
  sample.host_->Save();
  EXPECT_EQ(ReadText(sample.path_), R"(<?xml version="1.0" encoding="UTF-8"?>
<uml:Model xmi:version="20131001" xmlns:xmi="http://www.omg.org/spec/XMI/20131001" xmlns:uml="http://www.eclipse.org/uml2/5.0.0/UML" xmlns:ecore="http://www.eclipse.org/emf/2002/Ecore" xmi:id="m" name="Sizes">
  <packagedElement xmi:type="uml:Enumeration" xmi:id="e" name="Size">
    <ownedLiteral xmi:id="small" name="small"/>
    <ownedAttribute xmi:type="uml:Property" xmi:id="large" name="large">
      <type xmi:type="uml:PrimitiveType" href="pathmap://UML_LIBRARIES/UMLPrimitiveTypes.library.uml#Integer"/>
      <eAnnotations xmi:type="ecore:EAnnotation" xmi:id="note" source="sizes"/>
      <defaultValue xmi:type="uml:OpaqueExpression" xmi:id="large-default">
        <language>Smalltalk</language>
        <body>2</body>
      </defaultValue>
    </ownedAttribute>
  </packagedElement>
</uml:Model>
)");
  auto again = ParseXmiModel(ReadText(sample.path_), sample.path_);
  NodeRef size = FindClass(*again, "Size");
  ASSERT_EQ(size->attributes.size(), 2u);
  EXPECT_TRUE(IsEnumerationLiteral(*size, *size->attributes[0]));
  EXPECT_EQ(size->attributes[1]->type, "Integer");
  EXPECT_EQ(size->attributes[1]->initial_value, "2");
}

}  // namespace
}  // namespace fewn::host

namespace fewn::host {
namespace {

// A model's classes by name, with their stereotypes.
std::map<std::string, std::string> StereotypesOf(const ModelState& s) {
  std::map<std::string, std::string> out;
  for (const auto& cls : AllClasses(s)) out[cls->name] = cls->stereotype;
  return out;
}

// How many plain classes carry each stereotype.
std::map<std::string, size_t> PlainClassesByStereotype(const ModelState& s) {
  std::map<std::string, size_t> out;
  for (const auto& cls : AllClasses(s))
    if (KindOf(*cls) == ClassifierKind::Class && !cls->stereotype.empty()) ++out[cls->stereotype];
  return out;
}

// A model file of any format, read as the host reads it.
std::shared_ptr<ModelState> ReadAny(const std::filesystem::path& path) {
  const std::string text = ReadText(path);
  if (path.extension() == ".mdl") return ParsePetalModel(text, path, {});
  if (LooksLikeXmi(text)) return ParseXmiModel(text, path);
  return ParseModel(text, path);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The counts were taken with xmllint from the files themselves:
//   XMI 2 (Enterprise Architect), for each element name S of a stereotype
//   application in the file:
//     count(//*[local-name()='packagedElement' and @*[local-name()='type']='uml:Class' and
//               @*[local-name()='id']=//*[local-name()='S']/@*[starts-with(local-name(),'base_')]])
//   XMI 1.x (Umbrello), for each UML:Stereotype named S:
//     count(//*[name()='UML:Class' and @xmi.id and
//               @stereotype=//*[name()='UML:Stereotype' and @name='S']/@xmi.id])
//   and the classes named, with /@name in place of count().
// Stereotypes applied to other elements (Enterprise Architect's "enum" on
// literals, "role_binding" on dependencies; Umbrello's "datatype" on data
// types, "enum" on enumerations, "constructor" on operations) are not read
// into any class, and no class changes its kind.
TEST(XmiStereotypes, TheSamplesPlainClassesTakeTheStereotypesAppliedToThem) {
  struct Case {
    const char* file;
    std::map<std::string, size_t> counts;
    std::map<std::string, std::string> named;  // a few classes and their stereotypes
    const char* drawn;                         // one of them, drawn in its category's diagram
  };
  const Case cases[] = {
      {"staruml-xmi_EA_XMI21.xmi",
       {{"boundary", 1}, {"newStereotype", 1}},
       {{"BoundaryClass", "boundary"}, {"StereotypedClass", "newStereotype"}, {"Class1", ""}},
       "BoundaryClass"},
      {"umbrello_umlmodel.xmi",
       {{"class-or-package", 11}, {"typedef", 1}},
       {{"Uml", "class-or-package"},
        {"Model_Utils", "class-or-package"},
        {"UMLObjectListIt", "typedef"},
        {"UMLObject", ""}},
       "Uml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto state = ParseXmiModel(ReadText(Samples() / c.file), Samples() / c.file);
    EXPECT_EQ(PlainClassesByStereotype(*state), c.counts);
    for (const auto& [name, stereotype] : c.named) {
      NodeRef cls = FindClass(*state, name);
      ASSERT_TRUE(cls) << name;
      EXPECT_EQ(cls->stereotype, stereotype) << name;
    }
    // The diagram of its category (fewn-host MODEL diagram CATEGORY) draws
    // the stereotype above the class's name.
    const NodeRef drawn = FindClass(*state, c.drawn);
    const std::string text =
        DiagramText(CollectDiagram(*state, *CategoryDiagram(drawn->parent.lock()), nullptr));
    EXPECT_THAT(text, HasSubstr("  Class \u00ab" + c.named.at(c.drawn) + "\u00bb " +
                                QualifiedName(*state, *drawn) + "\n"));
  }
}

// Each way a file applies a stereotype, beside what is not read: a
// stereotype on an interface (its kind stays), one named as a kind on a
// plain class (the class stays plain), two on one class (the first is
// taken), one in our extension (which wins: it is written only where the
// host's stereotype differs from the file's).
const char* const kAppliedXmi2 = R"(<?xml version="1.0" encoding="UTF-8"?>
<xmi:XMI xmi:version="20131001" xmlns:xmi="http://www.omg.org/spec/XMI/20131001" xmlns:uml="http://www.eclipse.org/uml2/5.0.0/UML" xmlns:rb="http://example.org/profiles/robustness">
  <uml:Model xmi:id="m" name="Shop">
    <packagedElement xmi:type="uml:Interface" xmi:id="i1" name="Priced"/>
    <packagedElement xmi:type="uml:Class" xmi:id="c1" name="Till"/>
    <packagedElement xmi:type="uml:Class" xmi:id="c2" name="Order"/>
    <packagedElement xmi:type="uml:Class" xmi:id="c3" name="Legacy"/>
    <packagedElement xmi:type="uml:Class" xmi:id="c4" name="Plain"/>
    <packagedElement xmi:type="uml:Class" xmi:id="c5" name="Customer">
      <xmi:Extension extender="Ferrowen"><stereotype value="Actor"/></xmi:Extension>
    </packagedElement>
    <packagedElement xmi:type="uml:Class" xmi:id="c6" name="Ledger"/>
    <rb:entity xmi:id="s0" base_Class="c6"/>
  </uml:Model>
  <rb:boundary xmi:id="s1" base_Interface="i1"/>
  <rb:control xmi:id="s2" base_Class="c1" owner="till team"/>
  <rb:entity xmi:id="s3" base_Class="c1"/>
  <rb:entity xmi:id="s4"><base_Class xmi:idref="c2"/></rb:entity>
  <rb:interface xmi:id="s5" base_Class="c3"/>
  <rb:entity xmi:id="s6" base_Class="c5"/>
</xmi:XMI>
)";
const char* const kAppliedXmi1 = R"(<?xml version="1.0" encoding="UTF-8"?>
<XMI xmi.version="1.2" xmlns:UML="org.omg.xmi.namespace.UML">
 <XMI.content>
  <UML:Model xmi.id="m" name="Shop">
   <UML:Namespace.ownedElement>
    <UML:Stereotype xmi.id="st-control" name="control"/>
    <UML:Stereotype xmi.id="st-entity" name="entity"/>
    <UML:Stereotype xmi.id="st-kind" name="Interface"/>
    <UML:Interface xmi.id="i1" name="Priced" stereotype="st-control"/>
    <UML:Class xmi.id="c1" name="Till" stereotype="st-control st-entity"/>
    <UML:Class xmi.id="c2" name="Order">
     <UML:ModelElement.stereotype><UML:Stereotype xmi.idref="st-entity"/></UML:ModelElement.stereotype>
    </UML:Class>
    <UML:Class xmi.id="c3" name="Legacy" stereotype="st-kind"/>
    <UML:Class xmi.id="c4" name="Plain"/>
    <UML:Class xmi.id="c5" name="Customer">
     <UML:ModelElement.stereotype><UML:Stereotype name="Actor"/></UML:ModelElement.stereotype>
    </UML:Class>
    <UML:Class xmi.id="c6" name="Ledger" stereotype="st-missing st-entity"/>
   </UML:Namespace.ownedElement>
  </UML:Model>
 </XMI.content>
</XMI>
)";
const std::map<std::string, std::string> kApplied = {
    {"Priced", "Interface"}, {"Till", "control"},   {"Order", "entity"}, {"Legacy", ""},
    {"Plain", ""},           {"Customer", "Actor"}, {"Ledger", "entity"}};

TEST(XmiStereotypes, EachWayOfApplyingOneIsRead) {
  for (const auto& [what, text] : {std::pair{"XMI 2", kAppliedXmi2}, std::pair{"XMI 1.x", kAppliedXmi1}}) {
    SCOPED_TRACE(what);
    auto state = ParseXmiModel(text, "shop.xmi");
    EXPECT_EQ(StereotypesOf(*state), kApplied);
    EXPECT_EQ(KindOf(*FindClass(*state, "Priced")), ClassifierKind::Interface);
    EXPECT_EQ(KindOf(*FindClass(*state, "Legacy")), ClassifierKind::Class);
  }
}

// An edit of a class whose stereotype the file applies touches only what
// the edit concerns: the stereotype is not written a second time, in the
// class or in our extension, and reads back once.
TEST_F(XmiEdit, AnEditedStereotypedClassKeepsItsOneStereotype) {
  Open("staruml-xmi_EA_XMI21.xmi");
  Class("BoundaryClass")->Put(100, W("Border"));
  Class("StereotypedClass")->Call(428, {W("size"), W("Integer"), W("0")});
  const auto lines = Saved();
  const std::string saved = ReadText(path_);
  ASSERT_FALSE(lines.empty());
  // No extension is made to hold the stereotype, no application added.
  const auto kept = ::testing::Not(
      ::testing::AnyOf(HasSubstr("Extension"), HasSubstr("<stereotype"), HasSubstr("thecustomprofile")));
  for (const auto& line : lines) EXPECT_THAT(line, kept);
  EXPECT_EQ(Occurrences(saved, "<thecustomprofile:boundary "), 1u);
  auto again = ParseXmiModel(saved, path_);
  EXPECT_EQ(FindClass(*again, "Border")->stereotype, "boundary");
  EXPECT_EQ(FindClass(*again, "StereotypedClass")->stereotype, "newStereotype");
  EXPECT_EQ(FindClass(*again, "StereotypedClass")->attributes.size(), 1u);
  // Opened, edited elsewhere and saved again, the class stays as it is.
  auto host = OpenModelFile(path_);
  host->Application()->Get(209).ToDispatch()->Put(203, W("changed"));
  host->Save();
  const auto second = ChangedLines(saved, ReadText(path_));
  EXPECT_FALSE(second.empty());
  for (const auto& line : second) EXPECT_THAT(line, kept);
  EXPECT_EQ(FindClass(*ParseXmiModel(ReadText(path_), path_), "Border")->stereotype, "boundary");
}

// In another format the stereotype is the class's own; back in XMI our
// writer keeps it in our extension, once per class. Each step reads as the
// file it came from, and shows the same.
TEST(XmiStereotypes, ConversionsCarryTheStereotypeAsTheClasssOwn) {
  for (const auto& [what, text] : {std::pair{"XMI 2", kAppliedXmi2}, std::pair{"XMI 1.x", kAppliedXmi1}}) {
    for (const char* via : {".model.json", ".mdl", ".uml"}) {
      SCOPED_TRACE(std::string(what) + " via " + via);
      TempDir dir;
      for (const char* folder : {"start", "via", "back"}) std::filesystem::create_directory(dir / folder);
      const auto start = dir / "start" / "Shop.xmi";
      WriteText(start, text);
      auto original = OpenModelFile(start);
      const std::string show = ShowWithoutFile(*original);
      const auto middle = dir / "via" / ("Shop" + std::string(via));
      original->SaveAs(middle);
      EXPECT_EQ(StereotypesOf(*ReadAny(middle)), kApplied);
      const auto back = dir / "back" / "Shop.uml";
      auto converted = OpenModelFile(middle);
      EXPECT_EQ(ShowWithoutFile(*converted), show);
      converted->SaveAs(back);
      EXPECT_EQ(StereotypesOf(*ReadAny(back)), kApplied);
      EXPECT_EQ(ShowWithoutFile(*OpenModelFile(back)), show);
      const std::string written = ReadText(back);
      if (std::string(what) == "XMI 2" && std::string(via) == ".uml") {
        // Still the file it was, its stereotype applications with it.
        EXPECT_EQ(written, text);
        continue;
      }
      for (const char* stereotype : {"control", "entity", "Actor"})
        EXPECT_EQ(Occurrences(written, "<stereotype value=\"" + std::string(stereotype) + "\"/>"),
                  std::string(stereotype) == "entity" ? 2u : 1u)
            << stereotype;
    }
  }
}

}  // namespace
}  // namespace fewn::host
