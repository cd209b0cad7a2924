// Model and property-set files: round trips, refusals with the place named,
// atomic saves.
#include "host/model_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/tests/test_model.h"

namespace fewn::host {
namespace {

using hosttest::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the example through two full cycles: text to host, host to file, file to a second host, and
// back to the same file. An element dropped, reordered or given a fresh identifier along the way
// would show up as a difference between the two saves.
TEST(ModelFile, SaveThenLoadGivesTheSameModel) {
  TempDir dir;
  // The example refers to its property set as "sample.pty", so a copy goes into the directory the
  // model is opened from.
  hosttest::WriteText(dir / "sample.pty", hosttest::ReadText(hosttest::DataDir() / "sample.pty"));
  // The path is where the text is said to come from. No file has to exist there, and the later
  // Save writes to it.
  auto host = OpenModelText(hosttest::ShapesText(), dir / "shapes.model.json");
  host->Save();
  const std::string first = hosttest::ReadText(dir / "shapes.model.json");
  auto again = OpenModelFile(dir / "shapes.model.json");
  again->Save();
  // The files are compared as raw text, so key order, indentation and identifiers must all come
  // out the same on the second save.
  EXPECT_EQ(hosttest::ReadText(dir / "shapes.model.json"), first);
  // Comparing parsed documents ignores layout and key order, so this checks content only.
  EXPECT_EQ(nlohmann::json::parse(first), nlohmann::json::parse(again->ModelText()));
  // A referenced property set stays a reference.
  EXPECT_THAT(first, HasSubstr("\"file\": \"sample.pty\""));
  // Every element kind of the example made it through.
  for (const char* expected :
       {"\"writeProtected\": true", "\"navigable\": false", "\"cardinality\": \"0..n\"",
        "\"supplier\": \"Support::Point\"", "\"exportControl\": \"private\"", "\"static\": true",
        "\"default\": \"1.0\"", "\"selection\"", "\"diagrams\"", "\"Subclass responsibility?\": \"Yes\""})
    EXPECT_THAT(first, HasSubstr(expected));
}

// A class diagram carries tool properties like every element, so the file
// that holds them opens again.
TEST(ModelFile, ADiagramsToolPropertiesAreKept) {
  TempDir dir;
  auto host = OpenModelText(R"({"format": "fewn-model", "version": 1, "name": "M",
      "root": {"name": "Logical View", "diagrams": [{"name": "Main", "properties": {"T": {"zoom": "2"}}}]}})",
                            dir / "m.model.json");
  host->Save();
  const std::string saved = hosttest::ReadText(dir / "m.model.json");
  // No property set is declared in this model, yet the value under tool "T" must still be written:
  // values do not depend on their tool being known.
  EXPECT_THAT(saved, HasSubstr("\"zoom\": \"2\""));
  EXPECT_EQ(OpenModelFile(dir / "m.model.json")->ModelText(), saved);
}

// Neither the root nor the classes carry a "uid". A save must write identifiers for the classes,
// and reopening must take those over instead of making new ones.
TEST(ModelFile, ElementsWithoutIdentifiersGetStableOnes) {
  TempDir dir;
  auto host = OpenModelText(R"({"format": "fewn-model", "version": 1, "name": "M",
      "root": {"name": "Logical View", "classes": [{"name": "A"}, {"name": "B", "inheritance": [{"supplier": "A"}]}]}})",
                            dir / "m.model.json");
  host->Save();
  auto doc = nlohmann::json::parse(hosttest::ReadText(dir / "m.model.json"));
  std::string a = doc["root"]["classes"][0]["uid"], b = doc["root"]["classes"][1]["uid"];
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
  // The inheritance was given by name and is still written by name, not by the new identifier. A
  // class directly under the root is written without the root's name in front.
  EXPECT_EQ(doc["root"]["classes"][1]["inheritance"][0]["supplier"], "A");
  auto again = OpenModelFile(dir / "m.model.json");
  // Identifiers are part of this comparison, so it fails if opening the file assigns others than
  // the ones saved.
  EXPECT_EQ(nlohmann::json::parse(again->ModelText()), doc);
}

// Each case gives a broken text and a fragment of the message it must produce. The fragments pin
// down the place, either as line and column or as a path such as root.classes[0], because that is
// what a user needs to find the mistake in a hand-edited file.
TEST(ModelFile, BadFilesAreRefusedNamingThePlace) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // The object is left open after a comma, so every text built on it must add at least one member
  // and the closing brace. It is 52 characters long, which counts towards the column numbers
  // expected below.
  const std::string head = R"({"format": "fewn-model", "version": 1, "name": "M", )";
  // Columns count from 1. The syntax error is reported at the last character of the unexpected
  // text: in the third line "M" fills columns 10 to 12, hence 3:12. The overflowing number is
  // reported at its first character, column 37. The misspelt key is reported at its opening quote:
  // 52 characters of head and 48 more come before it, hence 1:101.
  std::vector<Case> cases = {
      {"JSON syntax", "{\n  \"format\": \"fewn-model\",\n  \"name\" \"M\"\n}",
       "bad.model.json:3:12: not valid JSON"},
      {"number beyond a double", R"({"format": "fewn-model", "version": 1e999})",
       "bad.model.json:1:37: not valid JSON: number overflow parsing '1e999'"},
      {"not a model", R"({"format": "something else", "version": 1})", "\"format\" must be \"fewn-model\""},
      {"newer version", R"({"format": "fewn-model", "version": 2, "name": "M", "root": {"name": "R"}})",
       "\"version\" must be 1"},
      {"no root", head + R"("uid": "X"})", "missing \"root\""},
      {"class without a name",
       head +
           R"("root": {"name": "R", "categories": [{"name": "A"}, {"name": "B"}, {"name": "C", "classes": [{"uid": "1"}]}]}})",
       "root.categories[2].classes[0]: missing \"name\""},
      {"misspelt key", head + R"("root": {"name": "R", "classes": [{"name": "A", "atributes": []}]}})",
       "bad.model.json:1:101: root.classes[0]: unknown key \"atributes\""},
      {"bad export control",
       head +
           R"("root": {"name": "R", "classes": [{"name": "A", "operations": [{"name": "f", "exportControl": "secret"}]}]}})",
       "root.classes[0].operations[0]: \"exportControl\" must be one of"},
      {"text where a flag belongs",
       head +
           R"("root": {"name": "R", "classes": [{"name": "A", "attributes": [{"name": "x", "static": "yes"}]}]}})",
       "root.classes[0].attributes[0]: \"static\" must be true or false"},
      {"identifier used twice",
       head + R"("root": {"name": "R", "uid": "U1", "classes": [{"name": "A", "uid": "U1"}]}})",
       "root.classes[0]: the unique identifier \"U1\" is used twice"},
      {"separator in a name", head + R"("root": {"name": "R", "classes": [{"name": "A::B"}]}})",
       "root.classes[0]: the name \"A::B\" must not contain \"::\""},
      {"same class twice", head + R"("root": {"name": "R", "classes": [{"name": "A"}, {"name": "A"}]}})",
       "root.classes[1]: a second class named \"A\""},
      {"diagram of an unknown class",
       head + R"("root": {"name": "R", "diagrams": [{"name": "D", "classes": ["Nowhere"]}]}})",
       "root.diagrams[0].classes[0]: no class named \"Nowhere\""},
      {"selection of an unknown category",
       head + R"("root": {"name": "R"}, "selection": {"categories": ["Lost"]}})",
       "selection.categories[0]: no category named \"Lost\""},
      {"association with one role",
       head + R"("root": {"name": "R"}, "associations": [{"roles": [{"class": "A"}]}]})",
       "associations[0]: \"roles\" must list exactly two roles"},
      {"unknown dependency kind",
       head + R"("root": {"name": "R", "classes": [{"name": "A", "dependencies": [{"kind": "extends"}]}]}})",
       "root.classes[0].dependencies[0]: \"kind\" must be one of \"uses\", \"realize\""},
      {"misspelt dependency key",
       head + R"("root": {"name": "R", "classes": [{"name": "A", "dependencies": [{"suplier": "B"}]}]}})",
       "root.classes[0].dependencies[0]: unknown key \"suplier\""},
      {"stereotype that is not a text",
       head + R"("root": {"name": "R", "classes": [{"name": "A", "stereotype": ["Interface"]}]}})",
       "root.classes[0]: \"stereotype\" must be a text"},
      {"missing property-set file",
       head + R"("propertySets": [{"file": "absent.pty"}], "root": {"name": "R"}})",
       "propertySets[0]: cannot read the property set"},
      {"bad embedded property set",
       head +
           R"("propertySets": [{"format": "fewn-property-set", "version": 1, "tool": "T", "kinds": {"class": [{"name": "p"}]}}], "root": {"name": "R"}})",
       "propertySets[0].kinds.class[0]: missing \"default\""},
  };
  // Built from the inside out: each pass wraps the text so far in one more category, which leaves
  // the innermost one 300 levels below the root. The result is well-formed JSON, so the refusal
  // has to come from a limit on depth and not from a syntax error.
  std::string deep = R"({"name": "C"})";
  for (int i = 0; i < 300; ++i) deep = R"({"name": "C", "categories": [)" + deep + "]}";
  cases.push_back({"categories nested too deep", head + R"("root": )" + deep + "}", "levels deep"});
  for (const auto& c : cases) {
    // The trace adds the case's name to a failure, since all cases share the same few
    // expectations.
    SCOPED_TRACE(c.what);
    try {
      OpenModelText(c.text, "/models/bad.model.json");
      // ADD_FAILURE does not end the test, so the remaining cases still run when one text is
      // wrongly accepted.
      ADD_FAILURE() << "accepted";
    } catch (const ModelFileError& e) {
      // The full path must be in every message, also where the expected fragment names only an
      // element. Nothing is read from /models for the model itself, as the text is passed in.
      EXPECT_THAT(e.what(), HasSubstr("/models/bad.model.json"));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

// A class's stereotype and dependencies read and are written as read; a
// supplier is written by its path, following a rename, or, when the model
// has no such class, by the name it was given.
TEST(ModelFile, StereotypesAndDependenciesAreKept) {
  // ParseModel gives the bare model state without a host, so the test can look at the nodes and
  // rename one directly.
  auto state = ParseModel(R"({"format": "fewn-model", "version": 1, "name": "M",
      "root": {"name": "Logical View", "classes": [
        {"name": "Printable", "stereotype": "Interface"},
        {"name": "Page", "dependencies": [
          {"kind": "realize", "supplier": "Printable"},
          {"name": "prints on", "stereotype": "call", "supplier": "Logical View::Printer"},
          {"supplier": "Nowhere"}, {}]},
        {"name": "Printer"}]}})",
                          "/models/m.model.json");
  const NodeRef page = FindClass(*state, "Page");
  // An assertion that ends the test, because the lines below index into the list. The empty
  // dependency {} counts as the fourth.
  ASSERT_EQ(page->dependencies.size(), 4u);
  EXPECT_EQ(page->dependencies[0].kind, Dependency::Kind::Realize);
  // This dependency has no "kind" in the text, so Uses is what a missing kind means.
  EXPECT_EQ(page->dependencies[1].kind, Dependency::Kind::Uses);
  EXPECT_EQ(Resolve(*state, page->dependencies[0].supplier), FindClass(*state, "Printable"));
  // The supplier was written with the root's name in front, "Logical View::Printer", and must lead
  // to the same node as the plain name.
  EXPECT_EQ(Resolve(*state, page->dependencies[1].supplier), FindClass(*state, "Printer"));
  // A supplier that names no class is not an error when reading, unlike a diagram's class. It
  // simply resolves to null.
  EXPECT_EQ(Resolve(*state, page->dependencies[2].supplier), nullptr);

  // The rename touches only the class node. The dependency on it must follow, which shows that a
  // resolved supplier is tied to the class and not to the text it was read from.
  FindClass(*state, "Printer")->name = "Plotter";
  const auto saved = nlohmann::json::parse(SerializeModel(*state));
  EXPECT_EQ(saved["root"]["classes"][0]["stereotype"], "Interface");
  // The saved list shows three rules: the renamed supplier appears as "Plotter", the unresolved
  // one keeps its given name, and values that were absent stay absent, so {} is written as {} and
  // no "uses" is filled in.
  EXPECT_EQ(saved["root"]["classes"][1]["dependencies"], nlohmann::json::parse(R"([
      {"kind": "realize", "supplier": "Printable"},
      {"name": "prints on", "stereotype": "call", "supplier": "Plotter"},
      {"supplier": "Nowhere"}, {}])"));
  // The dump lists keys alphabetically, so this also shows that the order of keys in the input
  // does not affect what is written.
  EXPECT_EQ(SerializeModel(*ParseModel(saved.dump(), "/models/m.model.json")), SerializeModel(*state));
}

// "Shapes" must mean the top-level category and "A::Shapes" the nested one, although a search by
// bare name in walk order would meet the nested one first.
TEST(ModelFile, PathsDesignateTheSameElementsAfterASave) {
  // A nested category named like a top-level one comes first in walk order.
  auto host = OpenModelText(R"({"format": "fewn-model", "version": 1, "name": "M",
      "root": {"name": "Logical View",
               "categories": [{"name": "A", "categories": [{"name": "Shapes", "classes": [{"name": "X"}]}]},
                              {"name": "Shapes", "classes": [{"name": "X"}]}],
               "diagrams": [{"name": "D", "categories": ["Shapes", "A::Shapes"], "classes": ["Shapes::X"]}]},
      "selection": {"classes": ["A::Shapes::X"], "categories": ["Shapes"]}})",
                            "/models/m.model.json");
  const std::string saved = host->ModelText();
  auto again = OpenModelText(saved, "/models/m.model.json");
  // Equal texts alone would not be enough, since both readings could bind a path to the same wrong
  // element. The identifiers compared below settle which element was meant.
  EXPECT_EQ(again->ModelText(), saved);
  auto doc = nlohmann::json::parse(saved);
  // The top-level "Shapes" is the second category under the root; the nested one is the first
  // child of "A".
  const std::string top = doc["root"]["categories"][1]["uid"];
  const std::string nested = doc["root"]["categories"][0]["categories"][0]["uid"];
  // From here on members are reached by their numeric dispatch identifiers, as an automation
  // client would: 203 with an index picks an item from a collection, counting from 1, and 102
  // gives the text compared with the "uid".
  auto model = again->Application()->Get(209).ToDispatch();
  auto diagram = model->Get(417)
                     .ToDispatch()
                     ->Get(416)
                     .ToDispatch()
                     ->Call(203, {automation::Variant(int16_t{1})})
                     .ToDispatch();
  // The diagram lists "Shapes" before "A::Shapes", and its items must come back in that order: the
  // first is the top-level category, the second the nested one.
  auto shown = diagram->Call(417).ToDispatch();
  EXPECT_EQ(U16ToUtf8(shown->Call(203, {automation::Variant(int16_t{1})}).ToDispatch()->Call(102).ToText()),
            top);
  EXPECT_EQ(U16ToUtf8(shown->Call(203, {automation::Variant(int16_t{2})}).ToDispatch()->Call(102).ToText()),
            nested);
  // The selection is resolved separately from the diagram, so it is checked on its own with the
  // same bare path.
  auto selected = model->Call(429).ToDispatch()->Call(203, {automation::Variant(int16_t{1})}).ToDispatch();
  EXPECT_EQ(U16ToUtf8(selected->Call(102).ToText()), top);
}

// Names may begin or end with ':'; the paths a save writes for them
// ("Drafts:::Note") must designate the same elements when the file is read.
TEST(ModelFile, PathsSurviveNamesWithColonsAtTheirEnds) {
  // The input uses bare names; the save has to turn them into paths. "Drafts:" and "Note" join to
  // "Drafts:::Note", which a split at the first "::" would read as "Drafts" and ":Note". A
  // category "Drafts" really exists here, so such a split would look in the wrong one.
  auto host = OpenModelText(R"({"format": "fewn-model", "version": 1, "name": "M",
      "root": {"name": "Logical View",
               "categories": [{"name": "Drafts", "classes": [{"name": "Other"}]},
                              {"name": "Drafts:", "classes": [{"name": "Note"}],
                               "diagrams": [{"name": "D", "classes": ["Note"], "categories": ["Drafts:"]}]},
                              {"name": ":Start", "categories": [{"name": "End:", "classes": [{"name": ":Deep:"}]}]}],
               "classes": [{"name": "User", "has": [{"supplier": "Note"}, {"supplier": ":Deep:"}],
                            "inheritance": [{"supplier": "Note"}]}]},
      "associations": [{"roles": [{"name": "a", "class": "Note"}, {"name": "b", "class": ":Deep:"}]}],
      "selection": {"classes": ["Note", ":Deep:"], "categories": ["Drafts:", "End:"]}})",
                            "/models/m.model.json");
  const std::string saved = host->ModelText();
  EXPECT_THAT(saved, HasSubstr("\"Drafts:::Note\""));
  // The steps are ":Start", "End:" and ":Deep:". Between the last two stand four colons: one
  // ending "End:", two as separator and one beginning ":Deep:".
  EXPECT_THAT(saved, HasSubstr("\":Start::End::::Deep:\""));
  auto again = OpenModelText(saved, "/models/m.model.json");
  EXPECT_EQ(again->ModelText(), saved);  // every reference bound, none turned into a bare name
  auto doc = nlohmann::json::parse(saved);
  // The same form of path must come out for association ends, inheritance and roles alike, so one
  // of each is checked.
  EXPECT_EQ(doc["root"]["classes"][0]["has"][0]["supplier"], "Drafts:::Note");
  EXPECT_EQ(doc["root"]["classes"][0]["inheritance"][0]["supplier"], "Drafts:::Note");
  EXPECT_EQ(doc["associations"][0]["roles"][1]["class"], ":Start::End::::Deep:");
}

// A category may have no name: its path ends in "::" ("Logical View::",
// "Outer::"), and a class in it has an empty step ("Outer::::Inner").
TEST(ModelFile, EmptyNamedCategoriesCanBeSelectedByPath) {
  auto host = OpenModelText(R"({"format": "fewn-model", "version": 1, "name": "M",
      "root": {"name": "Logical View",
               "categories": [{"name": "", "classes": [{"name": "Top"}]},
                              {"name": "Outer", "categories": [{"name": "", "classes": [{"name": "Inner"}]}]}]}})",
                            "/models/m.model.json");
  auto doc = nlohmann::json::parse(host->ModelText());
  const std::string top = doc["root"]["categories"][0]["uid"];
  const std::string nested = doc["root"]["categories"][1]["categories"][0]["uid"];
  auto model = host->Application()->Get(209).ToDispatch();
  struct Case {
    const char* path;
    int collection;  // 429 selected categories, 428 selected classes
    std::string uid;
  };
  const std::string inner = doc["root"]["categories"][1]["categories"][0]["classes"][0]["uid"];
  // The second and third cases name the same category, once without and once with the root's name
  // in front. In the last, the four colons are two separators around an empty step.
  for (const Case& c : {Case{"Logical View::", 429, top}, Case{"Outer::", 429, nested},
                        Case{"Logical View::Outer::", 429, nested}, Case{"Outer::::Inner", 428, inner}}) {
    SCOPED_TRACE(c.path);
    // Each pass selects on the same host, so the count of 1 below also shows that a new selection
    // replaces the previous one: the first two cases pick different categories.
    host->Select({c.path});
    auto selected = model->Call(c.collection).ToDispatch();
    ASSERT_EQ(selected->Get(202).ToInt16(), 1);  // Count
    EXPECT_EQ(
        U16ToUtf8(selected->Call(203, {automation::Variant(int16_t{1})}).ToDispatch()->Call(102).ToText()),
        c.uid);
  }
  // The empty last step must not hide that "Lost" does not exist; an unknown path throws instead
  // of selecting nothing.
  EXPECT_THROW(host->Select({"Lost::"}), ModelFileError);
}

// The message must carry the path as it was given, so a mistyped one can be recognised.
TEST(ModelFile, MissingFileIsAPlainMessage) {
  try {
    OpenModelFile("/nonexistent/dir/m.model.json");
    ADD_FAILURE() << "opened";
  } catch (const ModelFileError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot open the model /nonexistent/dir/m.model.json"));
  }
}

// A save into a missing directory throws, but the host stays usable: the same model can then be
// saved elsewhere, after which it counts as clean and the new file opens.
TEST(ModelFile, FailedSaveKeepsThePreviousFile) {
  TempDir dir;
  // Creating a model does not need its directory to exist; only saving does.
  auto host = NewModel("M", dir / "gone" / "m.model.json");
  EXPECT_THROW(host->Save(), ModelFileError);  // no such directory
  host->SaveAs(dir / "m.model.json");
  EXPECT_FALSE(host->IsDirty());
  EXPECT_NO_THROW(OpenModelFile(dir / "m.model.json"));
}

// A save keeps the model file's mode; a model opened through a symbolic
// link is not saved through it (the link could lead anywhere): the save is
// refused, and the message says the file is as it was.
TEST(ModelFile, SavingKeepsTheModeAndRefusesALink) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  NewModel("M", dir / "real" / "m.model.json")->Save();
  // The mode is set explicitly to read and write for the owner, since the mode a new file gets
  // depends on the environment. A save that puts a new file in place of the old one would lose it
  // unless it copies the mode over.
  std::filesystem::permissions(dir / "real" / "m.model.json",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto saved = OpenModelFile(dir / "real" / "m.model.json");
  // Put on 203 of the model changes its name, which gives the save something visible to write.
  saved->Application()->Get(209).ToDispatch()->Put(203, automation::Variant(u"Renamed"));
  saved->Save();
  EXPECT_EQ(
      std::filesystem::status(dir / "real" / "m.model.json").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_THAT(hosttest::ReadText(dir / "real" / "m.model.json"), HasSubstr("Renamed"));

  // The link's target is relative, so it is resolved from the directory that holds the link.
  // Opening through the link works; only saving is refused.
  std::filesystem::create_symlink("real/m.model.json", dir / "link.model.json");
  auto host = OpenModelFile(dir / "link.model.json");
  host->Application()->Get(209).ToDispatch()->Put(203, automation::Variant(u"Again"));
  try {
    host->Save();
    ADD_FAILURE() << "saved through a link";
  } catch (const ModelFileError& e) {
    // The whole message is compared, not a fragment. The path appears twice: once for the save
    // that failed and once in the reason.
    EXPECT_EQ(std::string(e.what()), "Cannot save the model to " + (dir / "link.model.json").string() + ": " +
                                         (dir / "link.model.json").string() +
                                         " is a symbolic link; it is not written through (write to the file it "
                                         "leads to); the file keeps the model as it was last saved");
  }
  // After the refusal the change is still pending, the link is still a link and its target has the
  // old content. Replacing the path with a new file would break the second of these, and writing
  // through it the third.
  EXPECT_TRUE(host->IsDirty());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.model.json"));
  EXPECT_THAT(hosttest::ReadText(dir / "real" / "m.model.json"), Not(HasSubstr("Again")));
}

// A referenced property-set file may name any path: only a regular file of a
// bounded size that is a property set is read, and nothing of another file is
// quoted.
TEST(PropertySetFile, AReferenceReadsOnlyPropertySetFiles) {
  TempDir dir;
  hosttest::WriteText(dir / "secret.txt", "root:x:0:0:secret");
  hosttest::WriteText(dir / "other.json", R"({"password": "hunter2"})");
  // One byte over the limit. Blanks alone are not a property set either, so the expected message
  // shows that the size is what gets reported.
  hosttest::WriteText(dir / "big.pty", std::string(kMaxPropertySetBytes + 1, ' '));
  struct Case {
    std::string file;
    std::string message;
  };
  // /dev/zero never reaches an end, so reading it whole would not finish; it has to be turned down
  // by its file type. The two small files are regular and within the limit, and fail on their
  // content.
  const std::vector<Case> cases = {
      {"/dev/zero", "/dev/zero is not a regular file"},
      {(dir / "secret.txt").string(), "secret.txt is not a property set"},
      {(dir / "other.json").string(), "other.json is not a property set"},
      {(dir / "big.pty").string(), "is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The path is pasted into the JSON without escaping, so it must not contain quotes or
    // backslashes.
    const std::string text =
        R"({"format": "fewn-model", "version": 1, "name": "M", "propertySets": [{"file": ")" + c.file +
        R"("}], "root": {"name": "R"}})";
    try {
      OpenModelText(text, dir / "m.model.json");
      ADD_FAILURE() << "accepted";
    } catch (const ModelFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      // JSON parse errors usually quote the text last read, so passing one on unchanged could show
      // part of the file. Both strings are checked in every case.
      EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("root:x")));
      EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("hunter2")));
    }
  }
}

// The sets are passed as text; "bad.pty" serves as the name that messages begin with.
TEST(PropertySetFile, BadSetsAreRefusedAndTheModelIsUnchanged) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // In the syntax case the stray brace is the ninth character of the second line, hence 2:9. A
  // repeated property is reported at its second entry, index 1, even though the defaults differ.
  // For a default of the wrong type the column is that of the value: the 3 stands at column 105.
  const std::vector<Case> cases = {
      {"syntax", "{\"format\": \"fewn-property-set\",\n\"tool\": }", "bad.pty:2:9: not valid JSON"},
      {"number beyond a double", R"({"format": "fewn-property-set", "version": 1e999})", "number overflow"},
      {"no tool", R"({"format": "fewn-property-set", "version": 1, "kinds": {}})", "missing \"tool\""},
      {"unknown kind",
       R"({"format": "fewn-property-set", "version": 1, "tool": "T", "kinds": {"klass": []}})",
       "unknown element kind \"klass\""},
      {"declared twice",
       R"({"format": "fewn-property-set", "version": 1, "tool": "T", "kinds": {"class": [{"name": "a", "default": ""}, {"name": "a", "default": "x"}]}})",
       "kinds.class[1]: the property \"a\" is declared twice"},
      {"value not a text",
       R"({"format": "fewn-property-set", "version": 1, "tool": "T", "kinds": {"model": [{"name": "a", "default": 3}]}})",
       "bad.pty:1:105: kinds.model[0]: \"default\" must be a text"},
  };
  // One host takes all the bad sets in turn, so anything left behind by any of them would still be
  // there in the comparison after the loop.
  auto host = hosttest::OpenShapes();
  const std::string before = host->ModelText();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      host->AddPropertySetText(c.text, "bad.pty");
      ADD_FAILURE() << "accepted";
    } catch (const ModelFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr("bad.pty:"));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  EXPECT_EQ(host->ModelText(), before);
  // A refused set must not mark the model as changed either, or the user would be asked to save
  // nothing new.
  EXPECT_FALSE(host->IsDirty());
}

TEST(PropertySetFile, AddingMergesIntoTheToolsSetAndStoresItInTheModel) {
  auto host = hosttest::OpenShapes();
  auto model = host->Application()->Get(209).ToDispatch();
  // Looks up one property of the model for the tool "Smalltalk", by way of the same automation
  // call a script would make.
  auto read = [&](const char* name) {
    return U16ToUtf8(
        model->Call(119, {automation::Variant(u"Smalltalk"), automation::Variant(Utf8ToU16(name))}).ToText());
  };
  // The new set names a tool the model already has. "Tamsel" gets a new default, "Extra" is added,
  // and kinds it does not mention keep what they had.
  host->AddPropertySetText(R"({"format": "fewn-property-set", "version": 1, "tool": "Smalltalk",
      "kinds": {"model": [{"name": "Tamsel", "default": "replaced"}, {"name": "Extra", "default": "new"}]}})",
                           "more.pty");
  EXPECT_EQ(read("Tamsel"), "replaced");
  EXPECT_EQ(read("Extra"), "new");
  EXPECT_EQ(read("Default application"), "ShapesApp");  // the override is untouched
  // A changed set is stored in the model, no longer referenced.
  auto doc = nlohmann::json::parse(host->ModelText());
  // Still one set: the addition was merged and not appended as a second set for the same tool.
  ASSERT_EQ(doc["propertySets"].size(), 1u);
  EXPECT_FALSE(doc["propertySets"][0].contains("file"));
  EXPECT_EQ(doc["propertySets"][0]["kinds"]["class"].size(), 3u);  // kept from sample.pty
  // With the merged set embedded, the text must give the same model again when read.
  auto reloaded = OpenModelText(host->ModelText(), hosttest::DataDir() / "shapes.model.json");
  EXPECT_EQ(reloaded->ModelText(), host->ModelText());
}

// Starts from the example without its property set, then adds the shipped one from disk, so the
// value read afterwards must come from that file. What the value is does not matter here, only
// that there is one.
TEST(PropertySetFile, TheShippedSetMakesAModelUsable) {
  auto host = hosttest::OpenShapes(/*with_set=*/false);
  host->AddPropertySet(hosttest::SourceDir() / "examples" / "Tamsel_St.pty");
  auto model = host->Application()->Get(209).ToDispatch();
  EXPECT_FALSE(
      model->Call(119, {automation::Variant(u"Smalltalk"), automation::Variant(u"Tamsel")}).ToText().empty());
  // The example model itself references the shipped set.
  auto example = OpenModelFile(hosttest::SourceDir() / "examples" / "shapes.model.json");
  auto example_model = example->Application()->Get(209).ToDispatch();
  EXPECT_FALSE(example_model->Call(119, {automation::Variant(u"Smalltalk"), automation::Variant(u"Tamsel")})
                   .ToText()
                   .empty());
}

}  // namespace
}  // namespace fewn::host
