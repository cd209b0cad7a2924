// Models in the modelling tool's own format: the published samples read and
// write back byte for byte; edits through the object model change only
// what they must; bad files are refused with the line and column.
#include <cstdlib>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/model_file.h"
#include "host/petal_model.h"
#include "host/petal_tree.h"
#include "host/tests/test_model.h"
#include "platform/automation/dispatch.h"
#include "platform/base/write_steps.h"

namespace fewn::host {
namespace {

using automation::DispatchRef;
using automation::Variant;
using hosttest::ChangedLines;
using hosttest::ReadText;
using hosttest::TempDir;
using hosttest::WriteText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

std::filesystem::path Samples() { return hosttest::DataDir() / "petal"; }

// The sample files, each with what it is.
const char* const kSampleFiles[] = {"crazybeans/uni.mdl",
                                    "crazybeans/Hospital98.mdl",
                                    "crazybeans/empty.mdl",
                                    "crazybeans/sgtest2018-09.mdl",
                                    "crazybeans/sgtest2018-09-B.cat",
                                    "crazybeans/sgtest2018-09-C.cat",
                                    "emf/library.mdl",
                                    "emf/Change.mdl",
                                    "emf/org.eclipse.emf.ecore.Change.cat",
                                    "emf/ecore.pty"};
// The models among them (Change.mdl opens with its units unloaded: they are
// not beside it).
const char* const kSampleModels[] = {"crazybeans/uni.mdl",   "crazybeans/Hospital98.mdl",
                                     "crazybeans/empty.mdl", "crazybeans/sgtest2018-09.mdl",
                                     "emf/library.mdl",      "emf/Change.mdl"};

// Copies a sample folder to a scratch directory.
void CopySamples(const std::string& folder, const TempDir& dir) {
  // The walk is not recursive, so a sample folder must hold plain files. Whole folders are copied
  // because a model's unit files are looked for beside it. Overwriting lets two folders share one
  // scratch directory, as the test of bad models does, without failing on a file that is already
  // there.
  for (const auto& entry : std::filesystem::directory_iterator(Samples() / folder))
    std::filesystem::copy_file(entry.path(), dir / entry.path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
}

TEST(PetalTree, EverySampleParsesAndWritesBackByteForByte) {
  for (const char* name : kSampleFiles) {
    SCOPED_TRACE(name);
    const std::string text = ReadText(Samples() / name);
    // Stops here when nothing was read, so the failure points at the sample data and not at the
    // parser.
    ASSERT_FALSE(text.empty());
    petal::TextStore store;
    petal::Document doc = petal::Parse(text, name, store);
    // A sample holds at least two forms side by side: a header such as (object Petal ...) and then
    // the content itself.
    EXPECT_GE(doc.top.size(), 2u);
    EXPECT_EQ(petal::Write(doc), text);
  }
}

TEST(PetalTree, KeepsValuesAsWritten) {
  petal::TextStore store;
  const std::string text =
      "\r\n(object Class \"A \\\"quoted\\\" \\\\ name\" @12\r\n    size \t-0.50\r\n    at \t(10, -20)\r\n"
      "    kind \t(\"Kind\" 2)\r\n    doc \t\r\n|first\r\n|\r\n|third\r\n    \r\n    doc \t(value Text "
      "\"x\")\r\n"
      "    on \tTRUE)\r\n";
  petal::Document doc = petal::Parse(text, "t.mdl", store);
  EXPECT_EQ(doc.newline, "\r\n");
  const petal::Value& obj = *doc.top.at(0).value;
  EXPECT_EQ(obj.text, "Class");
  EXPECT_THAT(obj.HeaderStrings(), ElementsAre("A \"quoted\" \\ name"));
  EXPECT_EQ(obj.TagText(), "@12");
  EXPECT_EQ(obj.FieldValue("size")->text, "-0.50");
  EXPECT_EQ(obj.FieldValue("at")->kind, petal::ValueKind::Tuple);
  EXPECT_EQ(obj.FieldValue("at")->items().size(), 2u);
  EXPECT_EQ(petal::TextOf(*obj.FieldValue("doc")), "first\n\nthird");
  // Keys repeat; the first is found, both are kept in order.
  ASSERT_EQ(obj.fields().size(), 6u);
  EXPECT_EQ(petal::TextOf(*obj.fields()[4].value), "x");
  EXPECT_EQ(petal::Write(doc), text);
}

// TextIs answers as comparing with TextOf does, on every kind of value
// (it skips making the text for most of them).
TEST(PetalTree, TextIsAgreesWithTheTextOfEveryKindOfValue) {
  petal::TextStore store;
  const std::string text =
      "(object V\n"
      "    plain \t\"Integer\"\n"
      "    escaped \t\"a \\\"b\\\" \\\\ c\"\n"
      "    high \t\"caf\xE9 \x80\"\n"
      "    empty \t\"\"\n"
      "    atom \tTRUE\n"
      "    high_atom \t\xE9t\xE9\n"
      "    block \t\n"
      "|one\n"
      "|two\n"
      "    form \t(value Text \"x\")\n"
      "    tuple \t(1, 2))\n";
  const petal::Document doc = petal::Parse(text, "t.mdl", store);
  const petal::Value& obj = *doc.top.at(0).value;
  const std::vector<std::string> texts = {"Integer",
                                          "a \"b\" \\ c",
                                          "caf\u00E9 \u20AC",
                                          "",
                                          "TRUE",
                                          "\u00E9t\u00E9",
                                          "one\ntwo",
                                          "x",
                                          "integer",
                                          "a \\\"b\\\" \\\\ c",
                                          "caf\xE9 \x80",
                                          "\"\"",
                                          "\xE9t\xE9",
                                          "|one\n|two",
                                          "(1, 2)"};
  ASSERT_EQ(obj.fields().size(), 9u);
  for (const auto& field : obj.fields())
    for (const auto& t : texts) {
      SCOPED_TRACE(std::string(field.key) + " against \"" + t + "\"");
      EXPECT_EQ(petal::TextIs(*field.value, t), petal::TextOf(*field.value) == t);
    }
  // Each value is one of the texts.
  for (const auto& field : obj.fields()) {
    if (field.key == "tuple") continue;
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      return petal::TextIs(*field.value, t);
    })) << field.key;
  }
}

// Every byte of the code page is a character and back, so no file loses a
// byte through the host's UTF-8 texts.
TEST(PetalTree, EveryByteOfTheCodePageReadsAsACharacterAndWritesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = petal::FromCodePage(all);
  EXPECT_EQ(petal::UnwritableAt(utf8), std::string::npos);
  EXPECT_EQ(petal::ToCodePage(utf8), all);
  EXPECT_EQ(petal::FromCodePage("\x80\x81\x9F\xA0\xFF"), "\u20AC\u0081\u0178\u00A0\u00FF");
  // What it has no byte for, and malformed UTF-8, are found where they are.
  EXPECT_EQ(petal::UnwritableAt("ab\u0100"), 2u);
  EXPECT_EQ(petal::UnwritableAt("a\u0080"), 1u);
  EXPECT_EQ(petal::UnwritableAt("a\xC3"), 1u);
  EXPECT_EQ(petal::UnwritableAt("\xED\xA0\x80"), 0u);  // a surrogate
}

TEST(PetalTree, BadFilesAreRefusedWithTheLineAndColumn) {
  // Lines and columns count from 1. In the first case the second line is 14 characters long, so a
  // file that ends too early is reported at column 15, just past the last character. In the
  // second, column 15 holds the parenthesis that closes the object and column 16 the surplus one.
  struct Case {
    const char* text;
    const char* where;
    const char* what;
  } cases[] = {
      {"(object Petal\n    version 42", "t.mdl:2:15", "the object that starts at line 1, column 1 is closed"},
      {"(object Petal\n    version 42))", "t.mdl:2:16", "closes nothing"},
      {"(object A\n    name \"a\\qb\")", "t.mdl:2:12", "unknown escape \"\\q\""},
      {"(object A\n    name \"open\n)", "t.mdl:2:10", "runs past the end of its line"},
      {"(object A\n    name \"open", "t.mdl:2:10", "ends inside the quoted string"},
      {"(object A\n    doc  |text)", "t.mdl:2:10", "only at the beginning of a line"},
      {"(object A\n    key)", "t.mdl:2:8", "the field \"key\" has no value"},
      {"(object A \"n\"\n    key 1\n    \"late\")", "t.mdl:3:5", "expected a field name"},
      {"(object)", "t.mdl:1:8", "expected the object's type"},
      {"garbage", "t.mdl:1:1", "expected \"(\" to start a form"},
      {"(list x\n  (value Text \"a\")", "t.mdl:2:19", "the list that starts at line 1, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    petal::TextStore store;
    try {
      petal::Parse(c.text, "t.mdl", store);
      // Records the failure without leaving the loop, so the remaining cases still run. An
      // exception of another type is not caught here and fails the whole test.
      ADD_FAILURE() << "accepted";
    } catch (const petal::SyntaxError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.where));
      EXPECT_THAT(e.what(), HasSubstr(c.what));
    }
  }
  // Deep nesting is refused, not recursed into.
  petal::TextStore store;
  // The count-and-character constructor makes a string of 5000 opening parentheses.
  EXPECT_THROW(petal::Parse(std::string(5000, '('), "deep", store), petal::SyntaxError);
}

TEST(PetalModel, EverySampleModelOpensAndSavesUnchangedByteForByte) {
  for (const char* name : kSampleModels) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string folder = std::filesystem::path(name).parent_path().string();
    CopySamples(folder, dir);
    const auto path = dir / std::filesystem::path(name).filename().string();
    // Read before the model is opened, so that a change made by opening or by saving would show
    // against it.
    const std::string original = ReadText(path);
    auto host = OpenModelFile(path);
    // Compared before saving as well, which tells a fault in building the text from one in writing
    // the file.
    EXPECT_EQ(host->ModelText(), original);
    host->Save();
    EXPECT_EQ(ReadText(path), original);
    if (folder == "crazybeans") {
      // The units are compared for each model of the folder, including those that do not use them:
      // a save must not disturb neighbouring files either.
      for (const char* unit : {"sgtest2018-09-B.cat", "sgtest2018-09-C.cat"})
        EXPECT_EQ(ReadText(dir / unit), ReadText(Samples() / folder / unit));
    }
  }
}

// The object model speaks UTF-16 while the tests and files use UTF-8. T converts a result for
// comparison and W converts an argument.
std::string T(const Variant& v) { return U16ToUtf8(v.ToText()); }
Variant W(const std::string& s) { return Variant(Utf8ToU16(s)); }

// A sample model (with the units beside it) opened from a scratch copy.
class Sample : public hosttest::ScratchSample {
 public:
  void Open(const std::string& folder, const std::string& file) {
    CopySamples(folder, dir_);
    OpenCopy(file);
  }
};

// Inheriting from Sample lets the tests call Open, Class and Saved directly. The table test below
// instead makes a Sample of its own for each case.
class PetalEdit : public ::testing::Test, public Sample {};

// Positions count from 1, so At(collection, 1) is the first item.
DispatchRef At(const DispatchRef& collection, int16_t index) {
  return collection->Call(203, {Variant(index)}).ToDispatch();
}

// Each edit through the object model, on a fresh copy of a sample, and the
// lines of the saved file it changes.
TEST_F(PetalEdit, EachEditChangesOnlyItsOwnLines) {
  using ::testing::MatchesRegex;
  using ::testing::StartsWith;
  struct Case {
    const char* what;
    std::function<void(Sample&)> edit;
    std::vector<::testing::Matcher<std::string>> lines;
  };
  const std::vector<Case> cases = {
      {"attribute type",
       [](Sample& t) { At(t.Class("Person")->Get(416).ToDispatch(), 1)->Put(413, W("long")); },
       {"-type       \t\"int\")", "+type       \t\"long\")"}},
      {"tool property override",
       [](Sample& t) {
         t.Class("Student")->Call(110, {W("Smalltalk"), W("Generate this class?"), W("No")});
       },
       {"+attributes \t(list Attribute_Set", "+(object Attribute", "+tool       \t\"Smalltalk\"",
        "+name       \t\"Generate this class?\"", "+value      \t\"No\"))"}},
      {"class renamed: its supplier references and views follow",
       [](Sample& t) { t.Class("Money")->Put(100, W("Cash")); },
       {"-supplier   \t\"Logical View::Money\"", "+supplier   \t\"Logical View::Cash\"",
        "-(object Class \"Money\"", "+(object Class \"Cash\"",
        "-(object ClassView \"Class\" \"Logical View::Money\" @59",
        "+(object ClassView \"Class\" \"Logical View::Cash\" @59", "-label      \t\"Money\")",
        "+label      \t\"Cash\")"}},
      {"attribute added",
       [](Sample& t) {
         t.Class("Period")->Call(428, {W("length"), W("Integer"), W("0")});
       },
       {"-type       \t\"Date\"))", "+type       \t\"Date\")", "+(object ClassAttribute \"length\"",
        MatchesRegex("\\+quid       \t\"[0-9A-F]{12}\""), "+type       \t\"Integer\"",
        "+initv      \t\"0\"))"}},
      {"tool property of two lines: a text block that starts its own line",
       [](Sample& t) {
         t.Class("Student")->Call(110, {W("Smalltalk"), W("Comment"), W("first\nsecond")});
       },
       {"+attributes \t(list Attribute_Set", "+(object Attribute", "+tool       \t\"Smalltalk\"",
        "+name       \t\"Comment\"", "+value      \t(value Text", "+|first", "+|second", "+)))"}},
      {"documentation of two lines",
       [](Sample& t) { t.Class("Money")->Put(203, W("Cash\nin hand")); },
       {"+documentation \t", "+|Cash", "+|in hand"}},
      {"export control",
       [](Sample& t) { t.Class("Mentor")->Get(418).ToDispatch()->Put(202, Variant(int16_t{2})); },
       {"+exportControl \t\"Private\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sample t;
    t.Open("crazybeans", "uni.mdl");
    c.edit(t);
    EXPECT_THAT(t.Saved(), ::testing::ElementsAreArray(c.lines));
  }
}

// A save skips the walk over the elements when the model has not changed
// since its tree last took it in; every way of leaving the tree behind the
// model must still write the change.
TEST_F(PetalEdit, AChangeIsWrittenHoweverTheSavesBeforeItWent) {
  const std::vector<std::string> change = {"-type       \t\"int\")", "+type       \t\"long\")"};
  auto edit = [](Sample& t) { At(t.Class("Person")->Get(416).ToDispatch(), 1)->Put(413, W("long")); };
  struct Case {
    const char* what;
    std::function<void(Sample&)> before;  // after the edit, before the save that is looked at
  };
  const std::vector<Case> cases = {
      {"saved at once", [](Sample&) {}},
      {"saved as JSON first", [](Sample& t) { t.host_->SaveAs(t.dir_ / "copy.model.json"); }},
      {"saved as XMI first", [](Sample& t) { t.host_->SaveAs(t.dir_ / "copy.xmi"); }},
      {"its text shown first", [](Sample& t) { t.host_->ModelText(); }},
      {"saved twice", [](Sample& t) { t.host_->Save(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sample t;
    t.Open("crazybeans", "uni.mdl");
    edit(t);
    c.before(t);
    t.host_->SaveAs(t.path_);
    EXPECT_EQ(ChangedLines(t.original_, ReadText(t.path_)), change);
    // Saved again without a change, it is the same text.
    const std::string saved = ReadText(t.path_);
    t.host_->Save();
    EXPECT_EQ(ReadText(t.path_), saved);
    EXPECT_EQ(t.host_->ModelText(), saved);
  }
}

TEST_F(PetalEdit, RemovedElementsTakeTheirViewsAndNothingElse) {
  Open("crazybeans", "uni.mdl");
  Category("Logical View")->Call(426, {Variant(Class("University"))});
  const auto lines = Saved();
  // Without this the loop below would pass on a save that changed nothing.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line[0], '-') << line;
  const std::string saved = ReadText(path_);
  // The class, its association and their views are gone; the class's
  // identifier is no longer named anywhere.
  EXPECT_EQ(saved.find("3B1FB18C0104"), std::string::npos);
  // The path is searched for as well as the identifier, since references such as those of views
  // name a class by its path.
  EXPECT_EQ(saved.find("Logical View::University"), std::string::npos);
  EXPECT_EQ(saved.find("3B1FB1A202D0"), std::string::npos);
  auto again = OpenModelFile(path_);
  EXPECT_THAT(again->Summary(), ::testing::Not(HasSubstr("University")));
}

TEST_F(PetalEdit, NewElementsReadBackAsTheyWereMade) {
  Open("crazybeans", "uni.mdl");
  auto op = Class("Period")->Call(427, {W("span"), W("Integer")}).ToDispatch();
  // The last argument is the position. Both parameters are added at 0, and each goes to the front,
  // so from, added second, comes before until when read back.
  op->Call(416, {W("until"), W("Date"), W("nil"), Variant(int32_t{0})});
  op->Call(416, {W("from"), W("Date"), W(""), Variant(int32_t{0})});
  // The text is given with a bare line feed although the file uses CRLF; the check near the end
  // makes sure it was converted on writing.
  op->Put(203, W("Two\nlines"));
  op->Put(422, W("accessing"));
  Class("Period")->Call(429, {W("owner"), W("Professor")});
  Class("Period")->Call(430, {W("parts"), W("Money")}).ToDispatch()->Put(818, W("0..n"));
  Class("Period")->Call(437, {W(""), W("Person")});
  // A number has its meaning within one kind of object. On a category 423 adds a category, while
  // on a class, further down, it lists the inheritance relations; 416 likewise adds a parameter to
  // an operation but lists a class's attributes.
  auto category = Category("Logical View")->Call(423, {W("Extra")}).ToDispatch();
  category->Call(421, {W("Fresh")});
  auto diagram = category->Call(425, {W("Overview")}).ToDispatch();
  diagram->Call(420, {Variant(Class("Period"))});
  diagram->Call(421, {Variant(category)});
  // This moves an existing class instead of making one. Read back, Faculty reports templates as
  // the category it belongs to.
  Category("templates")->Call(424, {Variant(Class("Faculty"))});
  host_->Save();

  auto again = OpenModelFile(path_);
  // Class and Category look things up through model_. Pointing it at the reopened model makes the
  // checks below read the saved file and not the objects still in memory.
  model_ = again->Application()->Get(209).ToDispatch();
  auto period = Class("Period");
  auto span = Item(period->Get(417).ToDispatch(), "span");
  EXPECT_EQ(T(span->Get(412)), "Integer");
  EXPECT_EQ(T(span->Get(203)), "Two\nlines");
  EXPECT_EQ(T(span->Get(422)), "accessing");
  auto params = span->Get(413).ToDispatch();
  // Asserted, since the two lookups that follow rely on both parameters being there.
  ASSERT_EQ(params->Get(202).ToInt16(), 2);
  EXPECT_EQ(T(At(params, 1)->Get(100)), "from");
  EXPECT_EQ(T(At(params, 2)->Get(414)), "nil");
  auto has = At(period->Call(422).ToDispatch(), 1);
  EXPECT_EQ(T(has->Get(817 + 6)), "Money");
  EXPECT_EQ(T(has->Get(818)), "0..n");
  EXPECT_EQ(T(At(period->Call(423).ToDispatch(), 1)->Get(503)), "Person");
  // The association was made without a name of its own, so it is found by the empty one; owner is
  // the name of its role.
  auto assoc = Item(period->Call(425).ToDispatch(), "");
  ASSERT_TRUE(assoc);
  EXPECT_EQ(T(assoc->Get(414).ToDispatch()->Get(100)), "owner");
  EXPECT_EQ(T(assoc->Get(414).ToDispatch()->Get(625)), "Professor");
  auto extra = Category("Extra");
  EXPECT_EQ(T(At(extra->Get(413).ToDispatch(), 1)->Get(100)), "Fresh");
  auto overview = At(extra->Get(416).ToDispatch(), 1);
  EXPECT_EQ(T(At(overview->Call(416).ToDispatch(), 1)->Get(100)), "Period");
  EXPECT_EQ(T(At(overview->Call(417).ToDispatch(), 1)->Get(100)), "Extra");
  EXPECT_EQ(T(Class("Faculty")->Get(415).ToDispatch()->Get(100)), "templates");
  // The new lines end as the file's own do.
  const std::string saved = ReadText(path_);
  for (size_t nl = saved.find('\n'); nl != std::string::npos; nl = saved.find('\n', nl + 1))
    ASSERT_EQ(saved[nl - 1], '\r') << "a bare line feed at offset " << nl;
  // Saved again unchanged, the file stays as it is.
  again->Save();
  // The identifiers generated for the new elements now come from the file. Making them afresh on
  // opening or saving would show up here.
  EXPECT_EQ(ReadText(path_), saved);
}

TEST_F(PetalEdit, PropertySetsJoinTheModelsPropertiesAndReadBack) {
  Open("crazybeans", "uni.mdl");
  host_->AddPropertySet(hosttest::SourceDir() / "examples" / "Tamsel_St.pty");
  const auto lines = Saved();
  // Only additions, and the closing of the list they join.
  size_t removed = 0;
  // The comparison gives 0 or 1, so the sum counts the removed lines. The expected one is the line
  // that used to end the list: it gives up its closing parenthesis to the last of the new sets.
  for (const auto& line : lines) removed += line[0] == '-';
  EXPECT_EQ(removed, 1u);
  auto again = OpenModelFile(path_);
  auto model = again->Application()->Get(209).ToDispatch();
  // 119 reads a property by tool name and property name. This one comes from the set just added,
  // after a save and a reopening.
  EXPECT_EQ(T(model->Call(119, {W("Smalltalk"), W("Tamsel")})), "Tamsel 1.0");
  // The sets the file had read as before: an enumerated default reads as
  // its literal.
  EXPECT_EQ(T(model->Call(119, {W("DDL"), W("DataBase")})), "ANSI");
  EXPECT_EQ(T(model->Call(119, {W("DDL"), W("propertyId")})), "809135966");
  // Declarations with choices survive a round trip through the file.
  const std::string json = again->ModelText();
  auto reread = OpenModelText(json, dir_ / "again.mdl");
  // The extension chooses the format, so this save turns the model into JSON, where the choices of
  // a declaration can be checked as plain text.
  reread->SaveAs(dir_ / "again.model.json");
  EXPECT_THAT(ReadText(dir_ / "again.model.json"), HasSubstr(R"("name": "Generate this class?",
            "default": "Yes",
            "choices": [
              "Yes",
              "No"
            ])"));
}

TEST_F(PetalEdit, ControlledUnitsAreReadFromAndWrittenBackToTheirFiles) {
  Open("crazybeans", "sgtest2018-09.mdl");
  // Both units are read before any edit, since saving may rewrite them in place.
  const std::string unit_b = ReadText(dir_ / "sgtest2018-09-B.cat");
  const std::string unit_c = ReadText(dir_ / "sgtest2018-09-C.cat");
  // 12438 tells whether the category may be modified; for a write-protected unit it gives false,
  // as the next test shows.
  EXPECT_TRUE(Category("catB")->Call(12438).ToBool());
  // A class of the unit gets an attribute: only the unit's file changes.
  Class("ClassB")->Call(428, {W("size"), W("Integer"), W("")});
  host_->Save();
  // The model file holds a reference to the unit and not its classes, so an attribute added inside
  // the unit leaves the file as it was.
  EXPECT_EQ(ReadText(path_), original_);
  EXPECT_EQ(ReadText(dir_ / "sgtest2018-09-C.cat"), unit_c);
  EXPECT_THAT(ChangedLines(unit_b, ReadText(dir_ / "sgtest2018-09-B.cat")),
              ::testing::Contains("+(object ClassAttribute \"size\""));
  // Renamed, the class is renamed in the unit and on the model's diagram.
  Class("ClassB")->Put(100, W("ClassBee"));
  host_->Save();
  // The diagram in the model file names the class by its full path, so a rename inside a unit has
  // to reach both files.
  EXPECT_THAT(ReadText(path_), HasSubstr("\"Logical View::com::bitplan::catB::ClassBee\""));
  EXPECT_THAT(ReadText(dir_ / "sgtest2018-09-B.cat"), HasSubstr("(object Class \"ClassBee\""));
  auto again = OpenModelFile(path_);
  EXPECT_THAT(again->Summary(), HasSubstr("attribute size : Integer"));
  // A unit's category renamed: the unit and the reference to it.
  Category("catC")->Put(100, W("catSea"));
  host_->Save();
  // The category's name stands both in the model's reference and in the unit itself, and the two
  // must change together.
  EXPECT_THAT(ReadText(path_), HasSubstr("(object Class_Category \"catSea\""));
  EXPECT_THAT(ReadText(path_), HasSubstr("\"Logical View::com::bitplan::catSea::ClassC\""));
  EXPECT_THAT(ReadText(dir_ / "sgtest2018-09-C.cat"), HasSubstr("(object Class_Category \"catSea\""));
  EXPECT_THAT(OpenModelFile(path_)->Summary(), HasSubstr("Category catSea"));
}

// A save that changes the model and both its units, failing at each of its
// steps in turn as on a full disk: the model opened next is the whole old
// one or the whole new one, and the message says which it is to be.
TEST_F(PetalEdit, AFullDiskAtAnyStepOfASaveLeavesTheWholeOldOrTheWholeNewModel) {
  Open("crazybeans", "sgtest2018-09.mdl");
  const auto unit_b = dir_ / "sgtest2018-09-B.cat", unit_c = dir_ / "sgtest2018-09-C.cat";
  const std::string old_b = ReadText(unit_b), old_c = ReadText(unit_c);
  std::set<std::string> seen;
  bool saved = false;
  for (long step = 1; !saved && step < 40; ++step) {
    SCOPED_TRACE("failing at step " + std::to_string(step));
    WriteText(path_, original_);
    WriteText(unit_b, old_b);
    WriteText(unit_c, old_c);
    host_ = OpenModelFile(path_);
    model_ = host_->Application()->Get(209).ToDispatch();
    Class("ClassB")->Put(100, W("ClassBee"));  // in unit B, and on the model's diagram
    Class("ClassC")->Put(100, W("ClassSea"));  // in unit C
    std::string message;
    ::setenv("FEWN_TEST_WRITE_STEP", ("fail:" + std::to_string(WriteStepsTaken() + step)).c_str(), 1);
    try {
      host_->Save();
      saved = true;
    } catch (const ModelFileError& e) {
      message = e.what();
    }
    ::unsetenv("FEWN_TEST_WRITE_STEP");
    EXPECT_EQ(host_->IsDirty(), !saved);
    OpenModelFile(path_);  // the next open
    const std::string model = ReadText(path_), b = ReadText(unit_b), c = ReadText(unit_c);
    if (model == original_ && b == old_b && c == old_c) {
      seen.insert("old");
      EXPECT_THAT(message, MatchesRegex("Cannot save the model to .*: No space left on device; the files keep "
                                        "the model as it was last saved"));
    } else {
      seen.insert("new");
      EXPECT_THAT(model, HasSubstr("::catB::ClassBee\""));
      EXPECT_THAT(b, HasSubstr("(object Class \"ClassBee\""));
      EXPECT_THAT(c, HasSubstr("(object Class \"ClassSea\""));
      if (!saved) {
        EXPECT_THAT(message, MatchesRegex("Cannot finish saving the model to .*: No space left on device; the "
                                          "new model is recorded in .* and is put in place when the model is "
                                          "next opened"));
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".fewn-"))) << "left behind";
  }
  EXPECT_TRUE(saved);
  EXPECT_EQ(seen, (std::set<std::string>{"old", "new"}));
}

// A unit reached through a symbolic link is read, but a save that changes
// it does not write through the link: the whole save is refused and every
// file stays as it was.
TEST_F(PetalEdit, AUnitThatIsALinkIsNotWrittenThrough) {
  CopySamples("crazybeans", dir_);
  std::filesystem::create_directory(dir_ / "elsewhere");
  const auto unit = dir_ / "sgtest2018-09-B.cat", real = dir_ / "elsewhere" / "B.cat";
  std::filesystem::rename(unit, real);
  std::filesystem::create_symlink(real, unit);
  Open("crazybeans", "sgtest2018-09.mdl");
  Class("ClassB")->Put(100, W("ClassBee"));
  const std::string unit_b = ReadText(real);
  try {
    host_->Save();
    ADD_FAILURE() << "saved through the link";
  } catch (const ModelFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot save the model to " + path_.string() + ": " + unit.string() +
                                         " is a symbolic link; it is not written through (write to the file it "
                                         "leads to); the files keep the model as it was last saved");
  }
  EXPECT_EQ(ReadText(path_), original_);
  EXPECT_EQ(ReadText(real), unit_b);
  EXPECT_TRUE(std::filesystem::is_symlink(unit));
}

TEST_F(PetalEdit, AWriteProtectedUnitIsACategoryThatMayNotBeModified) {
  Open("crazybeans", "sgtest2018-09.mdl");
  const auto unit = dir_ / "sgtest2018-09-C.cat";
  // With no further option this replaces the permissions, leaving read access for owner and group
  // and taking write access from everyone.
  std::filesystem::permissions(unit, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  // The model opened above saw the unit while it was still writable, so it is opened again. Model_
  // has to be fetched anew afterwards, because it still belongs to the earlier host.
  host_ = OpenModelFile(path_);
  model_ = host_->Application()->Get(209).ToDispatch();
  EXPECT_FALSE(Category("catC")->Call(12438).ToBool());
  EXPECT_TRUE(Category("catB")->Call(12438).ToBool());
  // Saving unchanged is fine; a change to the unit is refused, nothing written.
  host_->Save();
  Class("ClassC")->Call(428, {W("size"), W("Integer"), W("")});
  // The writable unit is changed too. Its file staying as it was, checked below, shows that a
  // refused save stops before writing even the parts it could have written.
  Class("ClassB")->Call(428, {W("size"), W("Integer"), W("")});
  const std::string unit_b = ReadText(dir_ / "sgtest2018-09-B.cat");
  try {
    host_->Save();
    ADD_FAILURE() << "saved";
  } catch (const ModelFileError& e) {
    EXPECT_THAT(e.what(), HasSubstr("\"catC\" is kept in the write-protected unit"));
  }
  EXPECT_EQ(ReadText(dir_ / "sgtest2018-09-B.cat"), unit_b);
  EXPECT_EQ(ReadText(unit), ReadText(Samples() / "crazybeans" / "sgtest2018-09-C.cat"));
}

// The "admit patient" interaction of Hospital98.mdl: its object "Visit Record"
// is of the class Visit Record (class and quidu); its message "Validate"
// is made to call the operation Patient.admit patient (the sample's
// messages call none), and shows on the sequence diagram as a label.
class Hospital : public Sample {
 public:
  void Open() {
    CopySamples("crazybeans", dir_);
    std::string text = ReadText(dir_ / "Hospital98.mdl");
    const std::string message = "(object Message \"Validate\"\n\t\t\t\t\t\tquid       \t\"334BEB540263\"";
    ASSERT_NE(text.find(message), std::string::npos);
    text.replace(text.find(message), message.size(),
                 "(object Message \"admit patient\"\n\t\t\t\t\t\tquid       \t\"334BEB540263\"\n"
                 "\t\t\t\t\t\tquidu      \t\"334AD09D0370\"");
    const std::string label = "label      \t\"Validate\"";
    ASSERT_NE(text.find(label), std::string::npos);
    text.replace(text.find(label), label.size(), "label      \t\"admit patient\"");
    WriteText(dir_ / "Hospital98.mdl", text);
    path_ = dir_ / "Hospital98.mdl";
    original_ = text;
    host_ = OpenModelFile(path_);
    model_ = host_->Application()->Get(209).ToDispatch();
  }
  DispatchRef Operation(const std::string& cls, const std::string& name) {
    return Item(Class(cls)->Get(417).ToDispatch(), name);
  }
};

TEST(PetalInteraction, InteractionsFollowMovesRenamesAndRemovals) {
  struct Case {
    const char* what;
    std::function<void(Hospital&)> edit;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {"the object's class moved: its qualified name follows",
       [](Hospital& t) {
         auto records = t.Category("Logical View")->Call(423, {W("records")}).ToDispatch();
         records->Call(424, {Variant(t.Class("Visit Record"))});
       },
       {"class      \t\"Logical View::records::Visit Record\""},
       {"\"Logical View::Visit Record\""}},
      {"the object's class removed: the object is of no class",
       [](Hospital& t) { t.Category("Logical View")->Call(426, {Variant(t.Class("Visit Record"))}); },
       {"(object Object \"Visit Record\"\n\t\t\t\tquid       \t\"334BEAEF017C\""},
       {"334ACF7B0370", "class      \t\"Logical View::Visit Record\""}},
      {"the called operation renamed: the message and its label take the name",
       [](Hospital& t) { t.Operation("Patient", "admit patient")->Put(100, W("admit")); },
       {"(object Message \"admit\"", "label      \t\"admit\"", "quidu      \t\"334AD09D0370\""},
       {"(object Message \"admit patient\"", "label      \t\"admit patient\""}},
      {"the called operation removed: the message calls none",
       [](Hospital& t) { t.Class("Patient")->Call(434, {Variant(t.Operation("Patient", "admit patient"))}); },
       {"(object Message \"admit patient\""},
       {"334AD09D0370"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Hospital t;
    t.Open();
    c.edit(t);
    t.host_->Save();
    const std::string saved = ReadText(t.path_);
    for (const auto& text : c.present) EXPECT_THAT(saved, HasSubstr(text));
    for (const auto& text : c.absent) EXPECT_THAT(saved, ::testing::Not(HasSubstr(text)));
    EXPECT_NO_THROW(OpenModelFile(t.path_));
  }
}

TEST(PetalModel, AModelWrittenByHandWithoutIdentifiersKeepsItsForm) {
  TempDir dir;
  const std::string text =
      "(object Design \"Logical View\"\n"
      "    root_category (object Class_Category \"Logical View\"\n"
      "        logical_models (list unit_reference_list\n"
      "            (object Class \"Base\")\n"
      "            (object Class \"Derived\"\n"
      "                superclasses (list inheritance_relationship_list\n"
      "                    (object Inheritance_Relationship supplier \"Base\"))))))\n";
  WriteText(dir / "hand.mdl", text);
  auto host = OpenModelFile(dir / "hand.mdl");
  // The text has no header, no identifiers, plain line feeds and spaces in place of tabs. None of
  // this may be normalised as long as nothing is edited.
  EXPECT_EQ(host->ModelText(), text);
  auto model = host->Application()->Get(209).ToDispatch();
  // The collection keeps the file's order, so position 2 is Derived.
  auto derived = At(model->Call(432).ToDispatch(), 2);
  EXPECT_EQ(T(At(derived->Call(423).ToDispatch(), 1)->Get(503)), "Base");
  // A new relation to the class that has no identifier in the file names it
  // by its path only.
  derived->Call(430, {W("base"), W("Base")});
  // The edit is looked at in memory; nothing is saved in this test.
  const auto lines = ChangedLines(text, host->ModelText());
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("+supplier   \t\"Logical View::Base\")")));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::StartsWith("+quidu"))));
  // The has-relationship follows the inheritance relations, before which
  // only the closing of the list moves.
  EXPECT_THAT(lines[0], ::testing::StartsWith("-(object Inheritance_Relationship supplier"));
}

// The first element to hold an identifier keeps it; a second one with the
// same, and one without, get new ones in memory that are not written.
TEST(PetalModel, AnIdentifierHeldTwiceIsKeptByTheFirstOnly) {
  const std::string text =
      "(object Design \"Logical View\"\n"
      "    quid \"AAAAAAAAAAAA\"\n"
      "    root_category (object Class_Category \"Logical View\"\n"
      "        quid \"BBBBBBBBBBBB\"\n"
      "        logical_models (list unit_reference_list\n"
      "            (object Class \"First\" quid \"CCCCCCCCCCCC\")\n"
      "            (object Class \"Second\" quid \"CCCCCCCCCCCC\")\n"
      "            (object Class \"Third\" quid \"BBBBBBBBBBBB\")\n"
      "            (object Class \"Fourth\"))))\n";
  auto state = ParsePetalModel(text, "twice.mdl", {});
  const auto& classes = state->root->classes;
  ASSERT_EQ(classes.size(), 4u);
  EXPECT_EQ(state->model->uid, "AAAAAAAAAAAA");
  EXPECT_EQ(state->root->uid, "BBBBBBBBBBBB");
  EXPECT_EQ(classes[0]->uid, "CCCCCCCCCCCC");
  std::set<std::string> uids = {state->model->uid, state->root->uid};
  for (const auto& cls : classes) {
    EXPECT_THAT(cls->uid, MatchesRegex("[0-9A-F]{12}"));
    uids.insert(cls->uid);
    EXPECT_TRUE(state->uids.count(cls->uid));
  }
  EXPECT_EQ(uids.size(), 6u);  // every element has an identifier of its own
  state->Touch();              // written out element by element
  EXPECT_EQ(SerializePetalModel(*state, "twice.mdl").front().text, text);
}

// A model whose unit in `file_name` is replaced by `unit`.
void WriteWithUnit(const TempDir& dir, const std::string& model, const std::string& unit) {
  std::string text = ReadText(dir / "sgtest2018-09.mdl");
  const std::string was = "$CRS_HOME\\\\sgtest2018-09-B.cat";
  text.replace(text.find(was), was.size(), unit);
  WriteText(dir / model, text);
}

TEST(PetalModel, BadModelsAreRefusedWithTheFileLineAndColumn) {
  TempDir dir;
  CopySamples("emf", dir);
  CopySamples("crazybeans", dir);
  WriteText(dir / "broken-B.cat",
            "\n(object Petal\n    version    \t50)\n\n(object Class_Category \"catB\"\n    quid \"1\"");
  WriteWithUnit(dir, "broken.mdl", "broken-B.cat");
  WriteText(dir / "text.cat", "root:x:0:0:root:/root:/bin/bash\n");
  WriteWithUnit(dir, "text.mdl", "text.cat");
  WriteWithUnit(dir, "itself.mdl", "itself.mdl");
  // The same file by another name is the same unit.
  WriteWithUnit(dir, "alias.mdl", "sub\\\\..\\\\alias.mdl");
  std::filesystem::create_directory(dir / "sub");
  std::string twice = ReadText(dir / "library.mdl");
  twice.replace(twice.find("(object Class \"Library\""), 23, "(object Class \"Book\"");
  WriteText(dir / "twice.mdl", twice);
  WriteText(dir / "unit.mdl", ReadText(dir / "sgtest2018-09-B.cat"));
  std::string nul = ReadText(dir / "library.mdl");
  nul.replace(nul.find("\"Library\""), 9, std::string("\"Lib\0ary\"", 9));
  WriteText(dir / "nul.mdl", nul);
  struct Case {
    const char* file;
    std::vector<std::string> expected;
    const char* not_expected = nullptr;
  } cases[] = {
      // A fault in a unit names the line that refers to it, then its own.
      {"broken.mdl",
       {"broken.mdl:75:17: in the unit of the category \"catB\": ",
        "broken-B.cat:6:13: the file ends before the object that starts at line 5, column 1"}},
      // A file not in the format is named, and nothing of it quoted.
      {"text.mdl",
       {"text.mdl:75:17: the unit ",
        "text.cat of the category \"catB\" is not a file in the modelling tool's format"},
       "root"},
      {"itself.mdl",
       {"itself.mdl:75:17: the unit ", "is already part of the model (units may not include themselves)"}},
      {"alias.mdl", {"alias.mdl:75:17: the unit ", "is already part of the model"}},
      {"twice.mdl", {"twice.mdl:81:7: a second class named \"Book\" in the same category"}},
      {"unit.mdl", {"unit.mdl:2:1: this is not a model: it has no (object Design ...) form"}},
      {"nul.mdl", {"nul.mdl:81:25: a NUL byte in a quoted string"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string before = ReadText(dir / c.file);
    try {
      OpenModelFile(dir / c.file);
      ADD_FAILURE() << "opened";
    } catch (const ModelFileError& e) {
      for (const auto& part : c.expected) EXPECT_THAT(e.what(), HasSubstr(part));
      if (c.not_expected) {
        EXPECT_THAT(e.what(), ::testing::Not(HasSubstr(c.not_expected)));
      }
    }
    EXPECT_EQ(ReadText(dir / c.file), before);
  }
}

// A unit that cannot be read (missing, not a file, named by an absolute
// path) leaves its category empty and write-protected, with a warning in the
// log; the reference is written back as it was, and a change to the
// category is refused.
TEST(PetalModel, AModelOpensWithTheUnitsItCannotReadUnloaded) {
  TempDir dir;
  CopySamples("emf", dir);
  CopySamples("crazybeans", dir);
  std::filesystem::create_directory(dir / "a-directory.cat");
  WriteWithUnit(dir, "directory.mdl", "a-directory.cat");
  WriteWithUnit(dir, "absolute.mdl", (dir / "sgtest2018-09-B.cat").string());
  struct Case {
    const char* file;
    std::map<std::string, std::string> path_map;
    std::vector<std::string> unloaded, loaded;
    const char* why;
  } cases[] = {
      // Change.mdl ships without org.eclipse.emf.Ecore.cat; its other unit
      // is found where the path map says.
      {"Change.mdl", {}, {"change", "ecore"}, {}, "cannot open"},
      {"Change.mdl",
       {{"VABASE_PLUGINS_PATH", (dir / "plugins").string()}},
       {"ecore"},
       {"change"},
       "org.eclipse.emf.Ecore.cat: No such file or directory"},
      {"directory.mdl", {}, {"catB"}, {"catC"}, "is a directory"},
      {"absolute.mdl", {}, {"catB"}, {"catC"}, "is an absolute path"},
  };
  std::filesystem::create_directories(dir / "plugins" / "org.eclipse.emf.ecore.change" / "model");
  std::filesystem::copy_file(
      dir / "org.eclipse.emf.ecore.Change.cat",
      dir / "plugins" / "org.eclipse.emf.ecore.change" / "model" / "org.eclipse.emf.ecore.Change.cat");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.path_map.empty() ? "" : " with a path map"));
    const std::string before = ReadText(dir / c.file);
    auto host = OpenModelFile(dir / c.file, c.path_map);
    auto model = host->Application()->Get(209).ToDispatch();
    auto category = [&](const std::string& name) {
      auto all = model->Call(433).ToDispatch();
      return At(all, all->Call(205, {W(name)}).ToInt16());
    };
    const auto log = host->LogLines();
    ASSERT_EQ(log.size(), c.unloaded.size());
    for (size_t i = 0; i < c.unloaded.size(); ++i) {
      EXPECT_THAT(log[i], HasSubstr("of the category \"" + c.unloaded[i] + "\""));
      EXPECT_THAT(log[i], HasSubstr(c.why));
      auto cat = category(c.unloaded[i]);
      EXPECT_FALSE(cat->Call(12438).ToBool());
      EXPECT_EQ(cat->Get(413).ToDispatch()->Get(202).ToInt16(), 0);
    }
    for (const auto& name : c.loaded) EXPECT_TRUE(category(name)->Call(12438).ToBool());
    // Saved unchanged, the model keeps its bytes.
    host->Save();
    EXPECT_EQ(ReadText(dir / c.file), before);
    // A change inside the unloaded category is refused, nothing written.
    category(c.unloaded[0])->Call(421, {W("Extra")});
    try {
      host->Save();
      ADD_FAILURE() << "saved";
    } catch (const ModelFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr("is kept in the unit"));
      EXPECT_THAT(e.what(), HasSubstr("which is not loaded, and was changed; the model was not saved"));
    }
    EXPECT_EQ(ReadText(dir / c.file), before);
  }
}

// The model opened from `path`, as JSON, that JSON in the tool's format, and
// that as JSON again: both JSON texts, and the summaries of the first and
// the last model (without their first line, which names the file).
struct Conversions {
  std::string json, json_again, shown, shown_again;
};

std::string WithoutFirstLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

Conversions Convert(const std::filesystem::path& path, const TempDir& out) {
  Conversions c;
  auto model = OpenModelFile(path);
  c.shown = WithoutFirstLine(model->Summary());
  const std::string stem = path.stem().string();
  model->SaveAs(out / (stem + ".model.json"));
  c.json = ReadText(out / (stem + ".model.json"));
  std::filesystem::create_directories(out / "back");
  OpenModelFile(out / (stem + ".model.json"))->SaveAs(out / "back" / (stem + ".mdl"));
  auto again = OpenModelFile(out / "back" / (stem + ".mdl"));
  c.shown_again = WithoutFirstLine(again->Summary());
  again->SaveAs(out / "again.model.json");
  c.json_again = ReadText(out / "again.model.json");
  return c;
}

TEST(PetalModel, EverySampleModelConvertsToJsonAndBackToTheSameModel) {
  for (const char* name : kSampleModels) {
    SCOPED_TRACE(name);
    TempDir dir, out;
    CopySamples(std::filesystem::path(name).parent_path().string(), dir);
    const Conversions c = Convert(dir / std::filesystem::path(name).filename().string(), out);
    EXPECT_EQ(c.json_again, c.json);
    EXPECT_EQ(c.shown_again, c.shown);
  }
}

// Each class's stereotype and dependencies, one line each: "Class «Actor»",
// "Class uses Supplier as name «stereotype»", "Class realizes Supplier";
// a supplier the model does not have is "?name".
std::vector<std::string> StereotypesAndDependencies(const ModelState& state) {
  std::vector<std::string> out;
  for (const auto& cls : AllClasses(state)) {
    if (!cls->stereotype.empty()) out.push_back(cls->name + " \u00ab" + cls->stereotype + "\u00bb");
    for (const auto& d : cls->dependencies) {
      const NodeRef supplier = Resolve(state, d.supplier);
      std::string line = cls->name + (d.kind == Dependency::Kind::Realize ? " realizes " : " uses ") +
                         (supplier ? supplier->name : "?" + d.supplier.name);
      if (!d.name.empty()) line += " as " + d.name;
      if (!d.stereotype.empty()) line += " \u00ab" + d.stereotype + "\u00bb";
      out.push_back(line);
    }
  }
  return out;
}

// The sample's stereotypes and its uses and realize relations (one of a
// class on itself) are read, and a model converted to JSON and from there to
// the tool's format again still has them.
TEST(PetalModel, StereotypesAndDependenciesAreReadAndSurviveConversions) {
  const std::vector<std::string> expected = {
      "Professor \u00abActor\u00bb",
      "Professor uses Money as has much \u00abneeds more\u00bb",
      "Professor realizes Mentor",
      "Mentor \u00abInterface\u00bb",
      "Class uses Class",
      "Class realizes Interface",
      "Interface \u00abInterface\u00bb",
      "OtherClass uses Class",
      "Actor \u00abActor\u00bb",
  };
  const auto path = Samples() / "crazybeans" / "uni.mdl";
  auto read = ParsePetalModel(ReadText(path), path, {});
  EXPECT_EQ(StereotypesAndDependencies(*read), expected);

  TempDir out;
  const Conversions c = Convert(path, out);
  EXPECT_THAT(c.json, HasSubstr("\"kind\": \"realize\""));
  const std::string back = ReadText(out / "back" / "uni.mdl");
  auto again = ParsePetalModel(back, out / "back" / "uni.mdl", {});
  EXPECT_EQ(StereotypesAndDependencies(*again), expected);
  EXPECT_EQ(c.json_again, c.json);
  // In the tool's layout, each kind in its own list after the superclasses.
  EXPECT_THAT(back, HasSubstr("\t\tused_nodes \t(list uses_relationship_list\n"
                              "\t\t    (object Uses_Relationship \"has much\"\n"
                              "\t\t\tstereotype \t\"needs more\"\n"
                              "\t\t\tlabel      \t\"has much\"\n"
                              "\t\t\tsupplier   \t\"Logical View::Money\"\n"
                              "\t\t\tquidu      \t\"3AE988980079\"))\n"
                              "\t\trealized_interfaces \t(list realize_rel_list\n"
                              "\t\t    (object Realize_Relationship\n"
                              "\t\t\tsupplier   \t\"Logical View::Mentor\"\n"));
}

// Text is in the file's code page: read as its characters, written back as
// its bytes; a character the code page has no byte for is refused before
// anything is written.
TEST(PetalModel, TextIsReadAndWrittenInTheFilesCodePage) {
  TempDir dir;
  const std::string text =
      "(object Design \"Logical View\"\n"
      "    root_category (object Class_Category \"Logical View\"\n"
      "        logical_models (list unit_reference_list\n"
      "            (object Class \"Caf\xE9\"\n"
      "                documentation \"\x80 5 \x81\"))))\n";
  WriteText(dir / "cp.mdl", text);
  auto host = OpenModelFile(dir / "cp.mdl");
  auto cls = At(host->Application()->Get(209).ToDispatch()->Call(432).ToDispatch(), 1);
  EXPECT_EQ(T(cls->Get(100)), "Caf\u00E9");
  EXPECT_EQ(T(cls->Get(203)), "\u20AC 5 \u0081");
  host->SaveAs(dir / "cp.model.json");
  EXPECT_THAT(ReadText(dir / "cp.model.json"), HasSubstr("\"name\": \"Caf\u00E9\""));
  OpenModelFile(dir / "cp.model.json")->SaveAs(dir / "back.mdl");
  EXPECT_THAT(ReadText(dir / "back.mdl"), HasSubstr("(object Class \"Caf\xE9\""));
  EXPECT_THAT(ReadText(dir / "back.mdl"), HasSubstr("documentation \t\"\x80 5 \x81\""));

  auto back = OpenModelFile(dir / "back.mdl");
  cls = At(back->Application()->Get(209).ToDispatch()->Call(432).ToDispatch(), 1);
  cls->Put(203, W("na\u00EFve"));
  back->Save();
  EXPECT_THAT(ReadText(dir / "back.mdl"), HasSubstr("documentation \t\"na\xEFve\""));
  const std::string saved = ReadText(dir / "back.mdl");
  cls->Put(203, W("\u4E2D"));
  try {
    back->Save();
    ADD_FAILURE() << "saved";
  } catch (const ModelFileError& e) {
    EXPECT_THAT(e.what(),
                HasSubstr("the documentation of the class Caf\u00E9 holds \"\u4E2D\", which the file's "
                          "code page (Windows-1252) has no byte for"));
  }
  EXPECT_EQ(ReadText(dir / "back.mdl"), saved);
}

// What the JSON format holds but the tool's format cannot is refused when
// the model is written in the tool's format, naming the element.
TEST(PetalModel, TextsTheToolsFormatCannotHoldAreRefusedBeforeWriting) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    const char* message;
  } cases[] = {
      {"a NUL",
       [](nlohmann::json& m) {
         m["root"]["categories"][0]["classes"][0]["documentation"] = std::string("a\0b", 3);
       },
       "the documentation of the class Shapes::Shape holds a NUL character"},
      {"an operation name of two lines",
       [](nlohmann::json& m) {
         m["root"]["categories"][0]["classes"][0]["operations"][0]["name"] = "ar\nea";
       },
       "the name of the operation Shapes::Shape.ar\nea holds a line break, which the format cannot hold "
       "there"},
      {"a stereotype out of the code page",
       [](nlohmann::json& m) { m["root"]["categories"][0]["classes"][0]["stereotype"] = "\u4E2D"; },
       "the stereotype of the class Shapes::Shape holds \"\u4E2D\", which the file's code page"},
      {"a dependency name of two lines",
       [](nlohmann::json& m) {
         m["root"]["categories"][0]["classes"][0]["dependencies"] = {{{"name", "a\nb"}}};
       },
       "the name of a dependency of the class Shapes::Shape holds a line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto model = nlohmann::json::parse(hosttest::ShapesText(false));
    c.change(model);
    auto host = OpenModelText(model.dump(), dir / "m.model.json");
    try {
      host->SaveAs(dir / "m.mdl");
      ADD_FAILURE() << "written";
    } catch (const ModelFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "m.mdl"));
  }
}

TEST(PetalModel, AJsonModelWrittenInTheToolsFormatReadsBackTheSame) {
  TempDir dir;
  auto host = hosttest::OpenShapes();
  // The shapes model is JSON, and the extension alone decides that it is written in the tool's
  // format here and as JSON again below.
  host->SaveAs(dir / "shapes.mdl");
  auto again = OpenModelFile(dir / "shapes.mdl");
  again->SaveAs(dir / "shapes.model.json");
  auto back = nlohmann::json::parse(ReadText(dir / "shapes.model.json"));
  // The original goes through the same parser and serializer instead of being compared as raw
  // text, so differences of layout do not count.
  auto original = nlohmann::json::parse(
      SerializeModel(*ParseModel(hosttest::ShapesText(), hosttest::DataDir() / "shapes.model.json")));
  // Write protection belongs to unit files, and the selection to the session.
  std::function<void(nlohmann::json&)> drop = [&](nlohmann::json& category) {
    category.erase("writeProtected");
    for (auto& sub : category["categories"]) drop(sub);
  };
  drop(original["root"]);
  drop(back["root"]);
  // The parts are compared one by one, because the whole documents may differ in what belongs to
  // the session.
  EXPECT_EQ(back["root"], original["root"]);
  EXPECT_EQ(back["associations"], original["associations"]);
  EXPECT_EQ(back["properties"], original["properties"]);
  EXPECT_EQ(back["documentation"], original["documentation"]);
  ASSERT_EQ(back["propertySets"].size(), 1u);
  // This .pty file is JSON, unlike the ecore.pty of the next test, which is in the tool's own
  // format.
  EXPECT_EQ(back["propertySets"][0]["kinds"],
            nlohmann::json::parse(ReadText(hosttest::DataDir() / "sample.pty"))["kinds"]);
}

TEST(PetalPropertySet, ToolPropertySetFilesDeclareDefaultsAndEnumerations) {
  auto sets = ParsePetalPropertySets(ReadText(Samples() / "emf" / "ecore.pty"), "ecore.pty");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].tool, "Ecore");
  // Find returns a pointer, null when there is no such declaration, hence the assertion before
  // each use.
  const PropertyDecl* kind = sets[0].Find("class", "xmlContentKind");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->default_value, "Unspecified");
  EXPECT_EQ(kind->choices,
            (std::vector<std::string>{"Unspecified", "Empty", "Simple", "Mixed", "ElementOnly"}));
  ASSERT_TRUE(sets[0].Find("operation", "isUnique"));
  // The default is kept as the text in the file, TRUE, and not turned into a truth value.
  EXPECT_EQ(sets[0].Find("operation", "isUnique")->default_value, "TRUE");
  // Added to a JSON model, the set reads there.
  auto host = hosttest::OpenShapes(false);
  host->AddPropertySet(Samples() / "emf" / "ecore.pty");
  auto model = host->Application()->Get(209).ToDispatch();
  auto cls = At(model->Call(432).ToDispatch(), 1);
  // The class has no value of its own for this tool, so the default of the set is what is read.
  EXPECT_EQ(T(cls->Call(119, {W("Ecore"), W("xmlContentKind")})), "Unspecified");
  // The form is well made but declares no property set. That is refused as a ModelFileError and
  // does not yield an empty list.
  EXPECT_THROW(ParsePetalPropertySets("(object Petal version 42)", "x.pty"), ModelFileError);
}

}  // namespace
}  // namespace fewn::host
