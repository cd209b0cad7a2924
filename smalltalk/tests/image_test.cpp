/*
 * Checks how an image is read from JSON, first with the example file and then with a table of
 * texts that must be refused. ParseImage takes text and a name to use in messages, LoadImage takes
 * a path, and both return an empty result and fill in an error string on failure. The bad cases
 * look for the part of the message that names the place, the element or the rule that was broken.
 */
#include "smalltalk/image.h"

#include <gtest/gtest.h>

namespace fewn::smalltalk {
namespace {

TEST(Image, TheExampleImageLoads) {
  std::string error;
  auto image = LoadImage(std::string(FEWN_SOURCE_DIR) + "/examples/image.json", error);
  // Fatal, since everything below reads through image. The Class and Package pointers fetched from
  // it point into that image and must not outlive it.
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->environment_name, "VA");
  const Class* circle = image->FindClass("Circle");
  ASSERT_TRUE(circle);
  EXPECT_EQ(circle->package, "Shapes");
  EXPECT_EQ(circle->superclass, "Shape");
  // The second argument picks the side: true for instance methods, false for class methods.
  // radius: is looked up on the class side and radius on the instance side.
  ASSERT_TRUE(circle->FindMethod("printOn:", true));
  // A method added by an extension is found through its class but keeps the package of the
  // extension, here ShapesExtras and not Circle's own Shapes.
  EXPECT_EQ(circle->FindMethod("printOn:", true)->package, "ShapesExtras");
  EXPECT_EQ(circle->FindMethod("radius:", false)->signature, "radius: anInteger");
  EXPECT_EQ(circle->FindMethod("radius", true)->signature, "radius");  // defaults to the selector
  const Package* extras = image->FindPackage("ShapesExtras");
  ASSERT_TRUE(extras);
  EXPECT_EQ(extras->parent, "Shapes");
  // Nested packages are linked both ways, so the parent's list is checked along with the child's
  // parent name.
  EXPECT_EQ(image->FindPackage("Shapes")->subpackages, std::vector<std::string>{"ShapesExtras"});
}

TEST(Image, BadImagesNameThePlaceAndTheElement) {
  struct Case {
    const char* name;
    const char* text;
    const char* says;
  } cases[] = {
      {"not json", "{\n  \"packages\": [\n    {\"name\": \"A\",}\n  ]\n}", "img:3:"},
      {"not an object", "[1]", "must be a JSON object"},
      {"unknown member",
       "{\"packages\": [{\"name\": \"A\"}],\n \"classes\": [\n  {\"name\": \"C\", \"package\": \"A\", "
       "\"comments\": \"x\"}]}",
       "img:3:45: classes[0] \"C\": unknown member \"comments\""},
      {"missing package", "{\"classes\": [{\"name\": \"C\"}]}",
       "img:1:14: classes[0] \"C\": missing \"package\""},
      {"package unknown",
       "{\"packages\": [{\"name\": \"A\"}],\n\"classes\": [{\"name\": \"C\", \"package\": \"Shpes\"}]}",
       "img:2:38: classes[0] \"C\": the package \"Shpes\" does not exist"},
      {"duplicate class",
       "{\"packages\": [{\"name\": \"A\"}], \"classes\": [{\"name\": \"C\", \"package\": \"A\"}, {\"name\": "
       "\"C\", "
       "\"package\": \"A\"}]}",
       "classes[1] \"C\": a class of this name is already in the image"},
      {"superclass unknown",
       "{\"packages\": [{\"name\": \"A\"}], \"classes\": [{\"name\": \"C\", \"package\": \"A\", "
       "\"superclass\": "
       "\"Nope\"}]}",
       "the superclass \"Nope\" is not a class of the image"},
      {"superclass cycle",
       "{\"packages\": [{\"name\": \"A\"}], \"classes\": [{\"name\": \"C\", \"package\": \"A\", "
       "\"superclass\": "
       "\"D\"}, {\"name\": \"D\", \"package\": \"A\", \"superclass\": \"C\"}]}",
       "classes[0] \"C\": the class inherits from itself (C -> D -> C)"},
      {"own superclass",
       "{\"packages\": [{\"name\": \"A\"}], \"classes\": [{\"name\": \"C\", \"package\": \"A\", "
       "\"superclass\": "
       "\"C\"}]}",
       "classes[0] \"C\": the class inherits from itself (C -> C)"},
      {"duplicate selector",
       "{\"packages\": [{\"name\": \"A\"}, {\"name\": \"B\"}], \"classes\": [{\"name\": \"C\", \"package\": "
       "\"A\", "
       "\"instanceMethods\": [{\"selector\": \"x\"}], \"extensions\": [{\"package\": \"B\", "
       "\"instanceMethods\": "
       "[{\"selector\": \"x\"}]}]}]}",
       "extensions[0] instanceMethods[0] \"x\": the class already has an instance method with this selector"},
      {"bad multiplicity",
       "{\"packages\": [{\"name\": \"A\"}], \"classes\": [{\"name\": \"C\", \"package\": \"A\", "
       "\"instanceVariables\": [{\"name\": \"v\", \"multiplicity\": 3}]}]}",
       "instanceVariables[0] \"v\": \"multiplicity\" must be 0, 1 or 2"},
      {"separator in a name", "{\"packages\": [{\"name\": \"A\\u0002B\"}]}", "contains the field separator"},
      {"zero in a text", "{\"packages\": [{\"name\": \"A\", \"comment\": \"x\\u0000\"}]}", "contains a 0x00"},
      // A separator in a text would give its answer one field too many.
      {"separator in a variable comment",
       "{\"packages\": [{\"name\": \"A\"}], \"classes\": [{\"name\": \"C\", \"package\": \"A\",\n"
       "\"instanceVariables\": [{\"name\": \"v\", \"comment\": \"a\\u0002b\"}]}]}",
       "img:2:48: classes[0] \"C\" instanceVariables[0] \"v\": \"comment\" contains the field separator "
       "0x02"},
      {"number beyond a double", "{\"packages\": [],\n \"classes\": 1e999}",
       "img:2:13: not valid JSON: number overflow parsing '1e999'"},
      {"wrong type", "{\"packages\": {\"name\": \"A\"}}", "\"packages\" must be a list"},
      {"nested package duplicate", "{\"packages\": [{\"name\": \"A\", \"packages\": [{\"name\": \"A\"}]}]}",
       "packages[0] \"A\" packages[0] \"A\": a package of this name is already in the image"},
      {"deep nesting",
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]"
       "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
       "nested more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that a message left by an earlier case cannot satisfy the search
    // below.
    std::string error;
    EXPECT_FALSE(ParseImage(c.text, "img", error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::string error;
  // A file that cannot be read has no line or column to report, so the message gives its path
  // instead.
  EXPECT_FALSE(LoadImage("/nonexistent/image.json", error));
  EXPECT_NE(error.find("cannot read the image file /nonexistent/image.json"), std::string::npos) << error;
}

}  // namespace
}  // namespace fewn::smalltalk
