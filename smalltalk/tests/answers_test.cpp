/*
 * Runs a table of requests against the example image and compares each complete answer, then
 * checks that the table covers every request key the program knows. The expected texts come from
 * examples/image.json, so a change to that file can require changes here. AnswerRequest is called
 * directly, without a Session, so the answers have no leading "REPLY".
 */
#include "smalltalk/answers.h"

#include <set>

#include <gtest/gtest.h>

namespace fewn::smalltalk {
namespace {

using Fields = std::vector<std::string>;

// Loads the example image afresh for each test.
class AnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto loaded = LoadImage(std::string(FEWN_SOURCE_DIR) + "/examples/image.json", error);
    // A fatal assertion: if loading fails, SetUp ends before the empty optional is dereferenced,
    // the loader's message is shown, and the test body does not run.
    ASSERT_TRUE(loaded) << error;
    image_ = std::move(*loaded);
  }
  Image image_;
};

// Several rows belong together. Circle is defined in Shapes and extended in ShapesExtras, so its
// class selectors "new", "radius:" and "unit" split into the first two for Shapes and "unit" for
// ShapesExtras. An empty package name asks for the top-level packages, while "Shapes" gives only
// its direct child.
TEST_F(AnswersTest, EveryRequestKeyAnswersFromTheImage) {
  // One row is one call: the request key, its arguments in wire order, and every field expected
  // back.
  struct Case {
    const char* key;
    Fields args;
    // An empty value and an empty list differ: Rectangle's missing comment gives the key and one
    // empty field, whereas Shape's missing instance variables give the key alone. Something
    // unknown gives FALSE. A variable's type is answered as multiplicity, type and comment, with
    // "class" put before the type when the variable holds the class itself: "0", "Integer", "in
    // pixels" for radius, but "0", "class", "Shape", "The class to copy." for shapeClass.
    Fields answer;
  } cases[] = {
      {"QUERYEXISTENCECLASS", {"Circle"}, {"TRUE"}},
      {"QUERYEXISTENCECLASS", {"circle"}, {"FALSE"}},  // names are case-sensitive
      {"QUERYEXISTENCEPACKAGE", {"ShapesExtras"}, {"TRUE"}},
      {"REQUESTCLASSTYPE", {"Drawing"}, {"TYPE", "VISUALPART"}},
      {"REQUESTCLASSTYPE", {"Circle"}, {"TYPE", "SMALLTALKCLASS"}},
      {"QUERYEXISTENCECLASSMETHOD", {"Circle", "unit"}, {"TRUE"}},
      {"QUERYEXISTENCECLASSMETHOD", {"Circle", "area"}, {"FALSE"}},
      {"QUERYEXISTENCEINSTANCEMETHOD", {"Circle", "area"}, {"TRUE"}},
      {"REQUESTCLASSCOMMENT", {"Circle"}, {"COMMENT", "A round shape."}},
      {"REQUESTCLASSCOMMENT", {"Rectangle"}, {"COMMENT", ""}},
      {"REQUESTMETHODCOMMENT", {"Circle", "instance", "scaleBy:"}, {"METHODCOMMENT", "Grow by factor."}},
      {"REQUESTMETHODSOURCE", {"Circle", "class", "unit"}, {"METHODSOURCE", "unit\n\t^self radius: 1"}},
      {"REQUESTMETHODSOURCE", {"Circle", "class", "area"}, {"FALSE"}},
      {"REQUESTMETHODSOURCE", {"Circle", "sideways", "area"}, {"FALSE"}},
      {"REQUESTCLASSPACKAGE", {"Point"}, {"PACKAGE", "Support"}},
      {"REQUESTMETHODPROTOCOL", {"Circle", "instance", "area"}, {"METHODPROTOCOL", "accessing"}},
      {"REQUESTMETHODSIGNATURE", {"Circle", "class", "radius:"}, {"METHODSIGNATURE", "radius: anInteger"}},
      {"REQUESTSUPERCLASS", {"Circle"}, {"SUPERCLASS", "Shape"}},
      {"REQUESTSUPERCLASS", {"Object"}, {"SUPERCLASS", ""}},
      {"REQUESTCLASSMETHODSELECTORS", {"Circle"}, {"CLASSMETHODSELECTORS", "new", "radius:", "unit"}},
      {"REQUESTCLASSVARIABLES", {"Circle"}, {"CLASSVARIABLES", "Count"}},
      {"REQUESTINSTANCEMETHODSELECTORS", {"Rectangle"}, {"INSTANCEMETHODSELECTORS", "area"}},
      {"REQUESTINSTANCEVARIABLES", {"Circle"}, {"INSTANCEVARIABLES", "radius", "center", "shapeClass"}},
      {"REQUESTINSTANCEVARIABLES", {"Shape"}, {"INSTANCEVARIABLES"}},
      {"QUERYEXISTENCEINSTANCEVARIABLE", {"Circle", "radius"}, {"TRUE"}},
      {"QUERYEXISTENCEINSTANCEVARIABLE", {"Circle", "Count"}, {"FALSE"}},
      {"QUERYEXISTENCECLASSVARIABLE", {"Circle", "Count"}, {"TRUE"}},
      {"REQUESTPACKAGES", {"Shapes"}, {"PACKAGES", "ShapesExtras"}},
      {"REQUESTPACKAGES", {"Support"}, {"PACKAGES"}},
      {"REQUESTPACKAGES", {""}, {"PACKAGES", "Kernel", "Shapes", "Support"}},
      {"REQUESTPACKAGES", {"Nope"}, {"FALSE"}},
      {"REQUESTCLASSES", {"Shapes"}, {"CLASSES", "Shape", "Circle", "Rectangle", "Drawing"}},
      {"REQUESTPACKAGECOMMENT", {"Shapes"}, {"PACKAGECOMMENT", "Plane figures"}},
      {"REQUESTINSTANCEMETHODVISIBILITY", {"Circle", "scaleBy:"}, {"INSTANCEMETHODVISIBILITY", "private"}},
      {"REQUESTCLASSMETHODVISIBILITY", {"Circle", "new"}, {"CLASSMETHODVISIBILITY", "public"}},
      {"REQUESTCODEENVNAME", {}, {"CODEENVNAME", "VA"}},
      {"REQUESTCODEENVVERSION", {}, {"CODEENVVERSION", "6.0.2"}},
      {"REQUESTPACKAGEPACKAGE", {"ShapesExtras"}, {"PACKAGEPACKAGE", "Shapes"}},
      {"REQUESTPACKAGEPACKAGE", {"Shapes"}, {"PACKAGEPACKAGE", ""}},
      {"REQUESTMETHODBODYCOMMENT",
       {"Circle", "instance", "scaleBy:"},
       {"METHODBODYCOMMENT", "Keeps the centre."}},
      {"REQUESTEXTENDEDCLASSES", {"Shapes"}, {"EXTENDEDCLASSES", "Point"}},
      {"REQUESTEXTENDEDCLASSES", {"ShapesExtras"}, {"EXTENDEDCLASSES", "Circle"}},
      {"REQUESTCLASSMETHODSELECTORSINPACK",
       {"Circle", "Shapes"},
       {"CLASSMETHODSELECTORSINPACK", "new", "radius:"}},
      {"REQUESTCLASSMETHODSELECTORSINPACK",
       {"Circle", "ShapesExtras"},
       {"CLASSMETHODSELECTORSINPACK", "unit"}},
      {"REQUESTINSTANCEMETHODSELECTORSINPACK",
       {"Circle", "ShapesExtras"},
       {"INSTANCEMETHODSELECTORSINPACK", "printOn:"}},
      {"QUERYEXISTENCECLASSINPACK", {"Circle", "ShapesExtras"}, {"TRUE"}},
      {"QUERYEXISTENCECLASSINPACK", {"Circle", "Support"}, {"FALSE"}},
      {"QUERYEXTENDEDCLASSINPACK", {"Circle", "ShapesExtras"}, {"TRUE"}},
      {"QUERYEXTENDEDCLASSINPACK", {"Circle", "Shapes"}, {"FALSE"}},
      {"QUERYDEFINEDCLASSINPACK", {"Circle", "Shapes"}, {"TRUE"}},
      {"REQUESTINSTANCEVARIABLETYPE",
       {"Circle", "radius"},
       {"INSTANCEVARIABLETYPE", "0", "Integer", "in pixels"}},
      {"REQUESTINSTANCEVARIABLETYPE",
       {"Circle", "center"},
       {"INSTANCEVARIABLETYPE", "1", "Point", "The centre."}},
      {"REQUESTINSTANCEVARIABLETYPE",
       {"Circle", "shapeClass"},
       {"INSTANCEVARIABLETYPE", "0", "class", "Shape", "The class to copy."}},
      {"REQUESTINSTANCEVARIABLETYPE", {"Circle", "Count"}, {"FALSE"}},
      {"REQUESTCLASSVARIABLETYPE",
       {"Circle", "Count"},
       {"CLASSVARIABLETYPE", "0", "Integer", "Circles made so far."}},
      {"QUERYISCLASSPRIVATE", {"Drawing"}, {"TRUE"}},
      {"QUERYISCLASSPRIVATE", {"Circle"}, {"FALSE"}},
      // Failures: an unknown class, a wrong argument count, an unknown key.
      {"REQUESTCLASSCOMMENT", {"Nope"}, {"FALSE"}},
      {"REQUESTCLASSCOMMENT", {"Circle", "extra"}, {"FALSE"}},
      {"REQUESTNOSUCHTHING", {"Circle"}, {"FALSE"}},
  };
  // Collects the keys of the rows that ran, for the coverage check at the end.
  std::set<std::string> covered;
  for (const auto& c : cases) {
    // Names the row in a failure message. Requests such as REQUESTCODEENVNAME have no arguments,
    // so the first one is read only when there is one.
    SCOPED_TRACE(std::string(c.key) + " " + (c.args.empty() ? "" : c.args[0]));
    // Does not stop at a mismatch, so one run shows every row that differs.
    EXPECT_EQ(AnswerRequest(image_, c.key, c.args), c.answer);
    covered.insert(c.key);
  }
  // Checks one direction only: a request added to AllRequests fails here until it has a row, while
  // the made-up key REQUESTNOSUCHTHING in the table does no harm.
  for (const auto& spec : AllRequests()) EXPECT_TRUE(covered.contains(std::string(spec.key))) << spec.key;
}

}  // namespace
}  // namespace fewn::smalltalk
