// What the host shows of opened specifications and class diagrams: the
// texts on the echo stream, and the SVG picture's structure (its nodes,
// edges and labels, not its pixels).
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/host.h"
#include "host/tests/test_model.h"
#include "platform/automation/variant.h"
#include "platform/base/text.h"

// Builds with LeakSanitizer: Graphviz keeps some label texts after a layout
// is freed (see host/main.cpp).
extern "C" const char* __lsan_default_suppressions() { return "leak:libgvc\n"; }
// Stops the sanitizer from printing its summary of matched suppressions at exit, so the Graphviz
// leak accepted above adds no noise to the test output.
extern "C" const char* __asan_default_options() { return "print_suppressions=0"; }

namespace fewn::host {
namespace {

using automation::DispatchRef;
using automation::Variant;
using hosttest::ReadText;
using hosttest::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Circle inherits from Shape, has a centre Point and uses a Drawing; a
// drawing holds shapes, places Points («call») and realizes the interface
// Printable; one attribute's name and type hold characters the picture's
// label syntax uses.
constexpr char kModel[] = R"json({
  "format": "fewn-model", "version": 1, "name": "Views",
  "propertySets": [{"format": "fewn-property-set", "version": 1, "tool": "Smalltalk", "kinds": {"class": [{"name": "Code name", "default": "AUTO GENERATE"}]}}],
  "root": {"name": "Logical View",
    "categories": [
      {"name": "Shapes",
       "classes": [
         {"name": "Shape", "operations": [{"name": "area", "returnType": "Float"}]},
         {"name": "Circle", "documentation": "A round shape.\nGiven by centre and radius.",
          "properties": {"Smalltalk": {"Code name": "Round", "Extra": "x"}},
          "attributes": [{"name": "radius", "type": "Integer", "initialValue": "1"},
                         {"name": "count", "type": "Integer", "static": true, "exportControl": "private"},
                         {"name": "a|b<c>", "type": "Set{x}\\y"}],
          "operations": [{"name": "scaleBy:", "exportControl": "protected",
                          "parameters": [{"name": "factor", "type": "Float"}]}],
          "has": [{"name": "center", "supplier": "Support::Point", "cardinality": "1"}],
          "inheritance": [{"name": "", "supplier": "Shapes::Shape"}],
          "dependencies": [{"supplier": "Shapes::Drawing"}]},
         {"name": "Drawing", "dependencies": [
           {"kind": "realize", "supplier": "Support::Printable"},
           {"name": "places", "stereotype": "call", "supplier": "Support::Point"}]}
       ],
       "diagrams": [
         {"name": "Main", "classes": ["Shapes::Shape", "Shapes::Circle", "Shapes::Drawing", "Support::Point",
                                      "Support::Printable"]},
         {"name": "Lonely", "classes": ["Shapes::Circle"]}
       ]},
      {"name": "Support", "classes": [{"name": "Point"}, {"name": "Printable", "stereotype": "Interface"}],
       "diagrams": [{"name": "Main", "categories": ["Shapes"], "classes": ["Support::Point"]}]}
    ]},
  "associations": [
    {"name": "holds", "roles": [
      {"name": "drawing", "class": "Shapes::Drawing", "cardinality": "1"},
      {"name": "shapes", "class": "Shapes::Shape", "cardinality": "0..n"}]}
  ]
})json";

// Gives a test its own host, scratch directory and echo stream, so neither pictures nor echoed
// text carry over between tests. The helpers reach the model by dispatch ID, and an ID's meaning
// depends on the object: 203 fetches an item from a collection but is the property that opens a
// diagram.
class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = OpenModelText(kModel, dir_ / "views.model.json");
    // The host gets the stream's address, not a copy; tests may empty echo_ between steps and keep
    // reading what follows from it.
    host_->SetEcho(&echo_);
    host_->SetPictureDirectory(dir_.path());
  }

  DispatchRef App() { return host_->Application(); }
  DispatchRef Model() { return App()->Get(209).ToDispatch(); }
  // Collections count from 1, so i = 1 is the first item.
  DispatchRef Nth(const DispatchRef& collection, int16_t i) {
    return collection->Call(203, {Variant(i)}).ToDispatch();
  }
  // Finds the category in two steps: 205 turns the name into an index in the model's collection,
  // then Nth fetches that item. The name must exist, because the index is passed on unchecked.
  DispatchRef Category(const char* name) {
    DispatchRef all = Model()->Call(433).ToDispatch();
    return Nth(all, all->Call(205, {Variant(Utf8ToU16(name))}).ToInt16());
  }
  // The index follows the order of the diagrams in kModel: ("Shapes", 1) is Main and ("Shapes", 2)
  // is Lonely.
  DispatchRef Diagram(const char* category, int16_t i) {
    return Nth(Category(category)->Get(416).ToDispatch(), i);
  }
  // Takes the bare class name, "Circle" and not "Shapes::Circle".
  DispatchRef Class(const char* name) {
    DispatchRef all = Model()->Call(432).ToDispatch();
    return Nth(all, all->Call(205, {Variant(Utf8ToU16(name))}).ToInt16());
  }

  // A picture that does not exist reads as an empty string, from which Nodes, Edges and Texts
  // return nothing.
  std::string Picture(const std::string& name) { return ReadText(dir_ / name); }

  // Members are destroyed in reverse order, so the host goes first, while the stream it points to
  // and the directory still exist. Keep host_ last.
  TempDir dir_;
  std::ostringstream echo_;
  std::unique_ptr<Host> host_;
};

// The boxes of an SVG picture (its classes and categories, not the middle
// points of relations): title -> class attribute.
std::map<std::string, std::string> Nodes(const std::string& svg) {
  std::map<std::string, std::string> out;
  static const std::regex node(R"re(<g id="node\d+" class="node ([^"]*)">\s*<title>([^<]*)</title>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), node); it != std::sregex_iterator(); ++it)
    if (!std::string((*it)[1]).starts_with("relation")) out[(*it)[2]] = (*it)[1];
  return out;
}

// The relations: "kind from->to" (the title's "->" written as the SVG escapes
// it). A relation drawn through a middle point of its own (to carry its role
// labels) is its two halves joined.
std::vector<std::string> Edges(const std::string& svg) {
  std::vector<std::string> out;
  const auto boxes = Nodes(svg);
  auto middle = [&](const std::string& title) { return boxes.count(title) == 0; };
  std::map<std::string, std::string> into_middle;  // middle point -> the class before it
  static const std::regex edge(
      R"re(<g id="edge\d+" class="edge ([^"]*)">\s*<title>([^<]*)&#45;&gt;([^<]*)</title>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), edge); it != std::sregex_iterator(); ++it) {
    const std::string kind = (*it)[1], from = (*it)[2], to = (*it)[3];
    if (middle(to))
      into_middle[to] = from;
    else
      out.push_back(kind + " " + (middle(from) ? into_middle[from] : from) + "->" + to);
  }
  return out;
}

// The texts drawn, in order.
std::vector<std::string> Texts(const std::string& svg) {
  std::vector<std::string> out;
  // The text is returned as it stands in the SVG, with entities left in place, so expected labels
  // must be written escaped.
  static const std::regex text(R"re(<text[^>]*>([^<]*)</text>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// The add-in's way: look the class up on the diagram, then open it.
TEST_F(ViewsTest, AnOpenedDiagramIsDrawnWithTheElementLookedUpMarked) {
  DispatchRef main = Diagram("Shapes", 1);
  EXPECT_GE(main->Call(416).ToDispatch()->Call(205, {Variant(u"Circle")}).ToInt16(), 1);
  main->Put(203, Variant(true));

  const std::string path = (dir_ / "views_model.Shapes.Main.svg").string();
  EXPECT_THAT(host_->EventLines(),
              ElementsAre("diagram opened: class diagram Shapes / Main", "diagram picture written: " + path));
  const std::string svg = Picture("views_model.Shapes.Main.svg");
  EXPECT_THAT(Nodes(svg), UnorderedElementsAre(
                              std::pair<const std::string, std::string>("Shapes::Shape", "class"),
                              std::pair<const std::string, std::string>("Shapes::Circle", "class marked"),
                              std::pair<const std::string, std::string>("Shapes::Drawing", "class"),
                              std::pair<const std::string, std::string>("Support::Point", "class"),
                              std::pair<const std::string, std::string>("Support::Printable", "class")));
  EXPECT_THAT(Edges(svg), UnorderedElementsAre("inheritance Shapes::Circle->Shapes::Shape",
                                               "has Shapes::Circle->Support::Point",
                                               "dependency Shapes::Circle->Shapes::Drawing",
                                               "realization Shapes::Drawing->Support::Printable",
                                               "dependency Shapes::Drawing->Support::Point",
                                               "association Shapes::Drawing->Shapes::Shape"));
  const auto texts = Texts(svg);
  for (const char* label :
       {"Shapes / Main", "Circle", "+ radius : Integer = 1", "&#45; count : Integer",
        "+ a|b&lt;c&gt; : Set{x}\\y", "# scaleBy:(factor : Float)", "+ area() : Float", "center 1", "holds",
        "drawing 1", "shapes 0..n", "\u00abcall\u00bb", "places"})
    EXPECT_THAT(texts, ::testing::Contains(label)) << svg;
  // The diagram shows classes of two categories: each category's frame.
  for (const char* category : {"Shapes", "Support"})
    EXPECT_THAT(svg, ::testing::ContainsRegex(std::string("<g id=\"clust[0-9]+\" class=\"cluster package\">\\s*"
                                                          "<title>cluster ") +
                                              category + "</title>"));
  // The stereotype is the line above the class's name.
  const auto stereotype = std::find(texts.begin(), texts.end(), "\u00abInterface\u00bb");
  ASSERT_NE(stereotype, texts.end());
  EXPECT_EQ(*std::next(stereotype), "Printable");
  // Dependencies are dashed; a realization ends in a hollow triangle, a uses
  // relation in a filled arrow; the other relations are drawn whole.
  for (const char* relation : {R"re(dependency">\s*<title>Shapes::Circle&#45;&gt;Shapes::Drawing</title>\s*)re"
                               R"re(<path [^>]*stroke-dasharray[^>]*/>\s*<polygon fill="black")re",
                               R"re(realization">\s*<title>[^<]*</title>\s*)re"
                               R"re(<path [^>]*stroke-dasharray[^>]*/>\s*<polygon fill="none")re"})
    EXPECT_THAT(svg, ::testing::ContainsRegex(relation));
  EXPECT_THAT(svg, Not(::testing::ContainsRegex(R"re((inheritance|has|association)">\s*<title>[^<]*</title>\s*)re"
                                                R"re(<path [^>]*stroke-dasharray)re")));
  // A static member is underlined, and only it.
  EXPECT_THAT(svg, ::testing::ContainsRegex("<text text-decoration=\"underline\"[^>]*>&#45; count : Integer<"));
  EXPECT_EQ(svg.find("text-decoration", svg.find("text-decoration") + 1), std::string::npos);

  EXPECT_THAT(echo_.str(),
              HasSubstr("Class diagram Shapes / Main\n  Class Shapes::Shape\n      + area() : Float\n"
                        "  Class Shapes::Circle  (asked for)\n      + radius : Integer = 1\n"));
  EXPECT_THAT(echo_.str(), HasSubstr("  Class \u00abInterface\u00bb Support::Printable\n"));
  EXPECT_THAT(echo_.str(),
              HasSubstr("  Shapes::Circle inherits from Shapes::Shape\n"
                        "  Shapes::Circle has Support::Point as center 1\n"
                        "  Shapes::Circle depends on Shapes::Drawing\n"
                        "  Shapes::Drawing realizes Support::Printable\n"
                        "  Shapes::Drawing depends on Support::Point as \u00abcall\u00bb places\n"
                        "  association holds Shapes::Drawing [drawing 1] -- Shapes::Shape [shapes 0..n]\n"));
  EXPECT_FALSE(host_->IsDirty());

  // Opened again without a search: nothing is marked any more.
  main->Put(203, Variant(true));
  EXPECT_EQ(Nodes(Picture("views_model.Shapes.Main.svg"))["Shapes::Circle"], "class");
}

// The box a text of an SVG picture covers, from its position, anchor, size
// and length (Graphviz writes each line of a label as one text; a
// character is taken as wide as its font's average).
struct TextBox {
  std::string text;
  std::string group;  // the node, edge or frame the text belongs to
  double left, right, top, bottom;
  bool Overlaps(const TextBox& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
};

std::vector<TextBox> TextBoxes(const std::string& svg) {
  std::vector<TextBox> out;
  static const std::regex group(R"re(<g id="([^"]*)" class=)re");
  static const std::regex text(
      R"re(<text[^>]*text-anchor="(start|middle|end)" x="([-0-9.]+)" y="([-0-9.]+)"[^>]*font-size="([0-9.]+)">([^<]*)</text>)re");
  std::string current;
  for (size_t at = 0; at < svg.size();) {
    std::smatch m;
    const size_t next_group = svg.find("<g id=", at);
    const size_t next_text = svg.find("<text", at);
    if (next_text == std::string::npos) break;
    if (next_group < next_text) {
      const std::string rest = svg.substr(next_group, 200);
      if (std::regex_search(rest, m, group)) current = m[1];
      at = next_group + 1;
      continue;
    }
    const size_t end = svg.find("</text>", next_text);
    const std::string element = svg.substr(next_text, end + 7 - next_text);
    at = end + 7;
    if (!std::regex_search(element, m, text)) continue;
    std::string shown = std::regex_replace(std::string(m[5]), std::regex("&[^;]*;"), "x");
    const double size = std::stod(m[4]), x = std::stod(m[2]), y = std::stod(m[3]);
    // Courier's characters are 0.6 of its size wide; Helvetica's, on
    // average, about 0.55.
    const double per_character = element.find("Courier") != std::string::npos ? 0.6 : 0.55;
    const double width = per_character * size * static_cast<double>(Utf8ToU16(shown).size());
    const double left = m[1] == "start" ? x : m[1] == "middle" ? x - width / 2 : x - width;
    // The baseline is y; a line reaches about 0.8 of its size above it and
    // 0.2 below.
    out.push_back({m[5], current, left, left + width, y - 0.8 * size, y + 0.2 * size});
  }
  return out;
}

// Every class diagram of the sample models and of the example, drawn: no
// text of one element covers a text of another (role labels where several
// relations join two classes, names, stereotypes, members, the labels of
// dependencies, frames' labels).
TEST(DiagramPictureTest, NoLabelOfASampleDiagramCoversAnother) {
  const std::filesystem::path samples = std::filesystem::path(FEWN_SOURCE_DIR) / "host/tests/data/petal";
  std::vector<std::filesystem::path> models = {std::filesystem::path(FEWN_SOURCE_DIR) /
                                               "examples/shapes.model.json"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(samples))
    if (entry.path().extension() == ".mdl") models.push_back(entry.path());
  int drawn = 0, stereotypes = 0, dependencies = 0, realizations = 0;
  for (const auto& model : models) {
    SCOPED_TRACE(model.filename().string());
    TempDir dir;
    std::unique_ptr<Host> host;
    try {
      host = OpenModelFile(model);
    } catch (const ModelFileError&) {
      continue;  // a sample that needs units or a property set beside it
    }
    host->SetPictureDirectory(dir.path());
    DispatchRef categories = host->Application()->Get(209).ToDispatch()->Call(433).ToDispatch();
    for (int16_t c = 1; c <= categories->Get(202).ToInt16(); ++c) {
      DispatchRef diagrams = categories->Call(203, {Variant(c)}).ToDispatch()->Get(416).ToDispatch();
      for (int16_t d = 1; d <= diagrams->Get(202).ToInt16(); ++d) {
        diagrams->Call(203, {Variant(d)}).ToDispatch()->Put(203, Variant(true));
        ++drawn;
      }
    }
    for (const auto& picture : std::filesystem::directory_iterator(dir.path())) {
      SCOPED_TRACE(picture.path().filename().string());
      const std::string svg = ReadText(picture.path());
      for (const auto& text : Texts(svg)) stereotypes += text.starts_with("\u00ab");
      for (const auto& edge : Edges(svg)) {
        dependencies += edge.starts_with("dependency ");
        realizations += edge.starts_with("realization ");
      }
      const auto boxes = TextBoxes(svg);
      for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j)
          if (boxes[i].group != boxes[j].group) {
            EXPECT_FALSE(boxes[i].Overlaps(boxes[j])) << "\"" << boxes[i].text << "\" covers \"" << boxes[j].text
                                                      << "\"";
          }
    }
  }
  EXPECT_GE(drawn, 5) << "the samples' diagrams were drawn";
  // uni.mdl's: «Interface», «Actor» and «needs more»; its uses and realize
  // relations, one of a class on itself.
  EXPECT_GE(stereotypes, 5);
  EXPECT_GE(dependencies, 3);
  EXPECT_GE(realizations, 2);
}

// Only what both ends of a relation show is drawn; categories are tabs.
TEST_F(ViewsTest, RelationsToClassesNotShownAreLeftOut) {
  DispatchRef support = Diagram("Support", 1);
  // On a diagram 417 holds the categories, as 416 holds the classes; a search in either sets the
  // mark.
  EXPECT_GE(support->Call(417).ToDispatch()->Call(205, {Variant(u"Shapes")}).ToInt16(), 1);
  support->Put(203, Variant(true));
  const std::string svg = Picture("views_model.Support.Main.svg");
  EXPECT_THAT(Nodes(svg),
              UnorderedElementsAre(std::pair<const std::string, std::string>("Shapes", "category marked"),
                                   std::pair<const std::string, std::string>("Support::Point", "class")));
  // Circle has a Point, and Point is on this diagram, but Circle is present just as part of the
  // Shapes tab, so the relation has no node to start from.
  EXPECT_THAT(Edges(svg), ::testing::IsEmpty());

  // Lonely shows Circle alone, so both its inheritance from Shape and its relation to Point drop
  // out.
  Diagram("Shapes", 2)->Put(203, Variant(true));
  EXPECT_THAT(Edges(Picture("views_model.Shapes.Lonely.svg")), ::testing::IsEmpty());
}

// ShowDiagram accepts "Shapes::Main", "Support / Main" or a bare name that one diagram has. Main
// exists in two categories and is refused. An unknown diagram or mark is refused by exception,
// while a failed write returns false, as the next test shows.
TEST_F(ViewsTest, DiagramsAreFoundByPathByDialogEntryOrByAUniqueName) {
  struct Case {
    std::string name, mark;
    std::string file;   // written; empty when refused
    std::string error;  // part of the refusal
  };
  const Case cases[] = {
      {"Shapes::Main", "", "views_model.Shapes.Main.svg", ""},
      {"Support / Main", "Point", "views_model.Support.Main.svg", ""},
      {"Lonely", "Shapes::Circle", "views_model.Shapes.Lonely.svg", ""},
      {"Main", "", "",
       "The diagram name \"Main\" is ambiguous: 2 diagrams have it; give its category, e.g. "
       "\"Shapes::Main\"."},
      {"Shapes::Nowhere", "", "",
       "There is no class diagram named \"Shapes::Nowhere\" in the model; it has "
       "Shapes::Main, Shapes::Lonely, Support::Main."},
      {"Lonely", "Square", "", "There is no class or category named \"Square\" in the model."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / c.file);
    if (c.file.empty()) {
      try {
        host_->ShowDiagram(c.name, c.mark);
        ADD_FAILURE() << "not refused";
      } catch (const ModelFileError& e) {
        EXPECT_EQ(e.what(), c.error);
      }
      continue;
    }
    EXPECT_TRUE(host_->ShowDiagram(c.name, c.mark));
    size_t marked = 0;
    // Counts marked nodes of either kind, class or category; an empty mark must leave the count at
    // 0.
    for (const auto& [title, kind] : Nodes(Picture(c.file)))
      marked += kind.find("marked") != std::string::npos;
    EXPECT_EQ(marked, c.mark.empty() ? 0u : 1u);
  }
  EXPECT_FALSE(host_->IsDirty());
}

TEST_F(ViewsTest, APictureThatCannotBeWrittenIsReportedAndTheDiagramStillOpens) {
  // This directory is never created, so the failure appears when a picture is written, not here.
  host_->SetPictureDirectory(dir_ / "missing");
  EXPECT_FALSE(host_->ShowDiagram("Lonely", ""));
  Diagram("Shapes", 2)->Put(203, Variant(true));
  const auto events = host_->EventLines();
  // An ASSERT, because the lines below index into events and must not run on a shorter list.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_THAT(events[0], HasSubstr("diagram picture not written to " + (dir_ / "missing").string()));
  EXPECT_EQ(events[1], "diagram opened: class diagram Shapes / Lonely");
  // The diagram reads back as open even though its picture failed.
  EXPECT_EQ(Diagram("Shapes", 2)->Get(203).ToBool(), true);
  EXPECT_THAT(echo_.str(), HasSubstr("Class diagram Shapes / Lonely\n  Class Shapes::Circle\n"));
}

TEST_F(ViewsTest, AnOpenedSpecificationShowsNameDocumentationPropertiesAndMembers) {
  EXPECT_TRUE(Class("Circle")->Call(216).ToBool());
  // Compares the whole text, so an extra or reordered line fails. Code name is overridden because
  // "Round" replaces the set's default, while Extra is unknown to the set. Associations are "none"
  // although the superclass Shape takes part in one: they are not inherited.
  EXPECT_EQ(echo_.str(),
            "[host] specification opened: class Shapes::Circle\n"
            "Specification of class Shapes::Circle\n"
            "Name: Circle\n"
            "Documentation:\n"
            "    A round shape.\n"
            "    Given by centre and radius.\n"
            "Properties of tool Smalltalk:\n"
            "    Code name = \"Round\"  (overridden)\n"
            "    Extra = \"x\"  (overridden, not in the set)\n"
            "Export control: public\n"
            "Superclasses:\n"
            "    Shapes::Shape\n"
            "Attributes:\n"
            "    + radius : Integer = 1\n"
            "    - count : Integer (static)\n"
            "    + a|b<c> : Set{x}\\y\n"
            "Operations:\n"
            "    # scaleBy:(factor : Float)\n"
            "Has-relationships:\n"
            "    center : Support::Point 1\n"
            "Associations: none\n");

  // Empties the stream so that the next check sees just the next specification.
  echo_.str("");
  EXPECT_TRUE(Class("Drawing")->Call(216).ToBool());
  EXPECT_THAT(echo_.str(), HasSubstr("Documentation: (none)\nProperties of tool Smalltalk:\n"
                                     "    Code name = \"AUTO GENERATE\"\n"));
  // Seen from Drawing, the line names the opposite role, its class and its cardinality.
  EXPECT_THAT(echo_.str(), HasSubstr("Associations:\n    holds: shapes -> Shapes::Shape 0..n\n"));

  echo_.str("");
  EXPECT_TRUE(Category("Shapes")->Call(216).ToBool());
  EXPECT_THAT(echo_.str(), HasSubstr("Classes:\n    Shape\n    Circle\n    Drawing\nCategories: none\n"
                                     "Class diagrams:\n    Main\n    Lonely\n"));

  echo_.str("");
  // On a class 417 holds the operations, unlike on a diagram. scaleBy: declares no return type,
  // hence "(none)" below.
  DispatchRef scale = Nth(Class("Circle")->Get(417).ToDispatch(), 1);
  EXPECT_TRUE(scale->Call(216).ToBool());
  EXPECT_THAT(echo_.str(), HasSubstr("Export control: protected\nReturn type: (none)\nProtocol: (none)\n"
                                     "Parameters:\n    factor : Float\n"));

  // With specifications switched off, 216 returns false and the echo holds the refusal line alone,
  // with no specification text after it.
  host_->SetSpecificationsOpen(false);
  echo_.str("");
  EXPECT_FALSE(Class("Circle")->Call(216).ToBool());
  EXPECT_EQ(echo_.str(), "[host] specification did not open: class Shapes::Circle\n");
  EXPECT_FALSE(host_->IsDirty());
}

}  // namespace
}  // namespace fewn::host
