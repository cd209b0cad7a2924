// The method compiler through the loader: each row is one method of a
// method section of Circle (a subclass of Shape), accepted or refused with
// its place and the reason.
#include <gtest/gtest.h>

#include "smalltalk/file_in.h"

namespace fewn::smalltalk {
namespace {

// Shape has the instance variable origin and the class variable Registry;
// Circle adds radius. "widget" is a class with a lowercase name.
Image ShapesImage() {
  std::string error;
  // Later, Transcript and Undeclared2 are not defined here, so the rows that use them pass only
  // because capitalised names are left to be bound at run time. Circle has to keep Shape as its
  // superclass, since rows reach origin and Registry through it.
  auto image = ParseImage(R"({"packages": [{"name": "Kernel"}, {"name": "Shapes"}],
      "classes": [{"name": "Object", "package": "Kernel"},
                  {"name": "widget", "package": "Kernel", "superclass": "Object"},
                  {"name": "Shape", "package": "Shapes", "superclass": "Object",
                   "instanceVariables": [{"name": "origin"}], "classVariables": [{"name": "Registry"}]},
                  {"name": "Circle", "package": "Shapes", "superclass": "Shape",
                   "instanceVariables": [{"name": "radius"}]}]})",
                          "shapes.json", error);
  EXPECT_TRUE(image) << error;
  // A function that returns a value cannot use ASSERT. After a failed parse the failure is already
  // recorded, and an empty image is returned instead of reading through an empty result.
  return image ? std::move(*image) : Image{};
}

// The rows hold plain pointers to string literals, so GoogleTest can copy them freely and the text
// outlives every copy.
struct MethodCase {
  const char* name;
  // Puts "class" into the section header. On that side Registry is still visible, but the instance
  // variable radius is not.
  bool class_side;
  const char* source;  // the method; line 2 of the file
  const char* fault;   // empty when accepted; else "LINE:COLUMN: part of the message"
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of MethodCase. Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

// Keeps no state of its own: each row loads its file into a newly parsed image, so rows cannot
// affect one another and may run in any order.
class MethodCompile : public testing::TestWithParam<MethodCase> {};

TEST_P(MethodCompile, AcceptsOrRefusesWithThePlace) {
  const MethodCase& c = GetParam();
  const std::string file =
      std::string("!Circle ") + (c.class_side ? "class " : "") + "publicMethods !\r\n" + c.source + "! !\r\n";
  FileInResult result = LoadFileIn(ShapesImage(), file);
  // Converted to a string so that the text is compared; comparing the pointer with a literal would
  // say nothing about its content.
  if (std::string(c.fault).empty()) {
    EXPECT_TRUE(result.ok()) << result.ErrorText("case");
    return;
  }
  // A file that was accepted has no fault to compare, so the row ends here.
  ASSERT_FALSE(result.ok()) << "accepted";
  const std::string expected = c.fault;
  // Cuts at the first colon that is followed by a space. For "3:3: undeclared variable" that is
  // the second colon, so the place is "3:3"; the colon between line and column has no space after
  // it.
  const std::string place = expected.substr(0, expected.find(": "));
  const std::string text = result.ErrorText("case");
  // rfind with position 0 can match only at the start, so this is a test for a prefix. The fault
  // must open the text, as in "case:3:3: ", not merely occur somewhere in it.
  EXPECT_EQ(text.rfind("case:" + place + ": ", 0), 0u) << text;
  // The 2 skips the colon and the space after the place. Only a part of the message is needed, so
  // a row may leave out its end.
  EXPECT_NE(text.find(expected.substr(place.size() + 2)), std::string::npos) << text;
}

// Columns start at 1 and a tab counts as one. In "area" the tab is column 1, the caret 2 and the
// undeclared name 3, hence 3:3. A fault is placed where it shows: "2r102" is blamed at its last
// digit, column 7, not at the start of the number; a name declared twice at its second appearance,
// so "at: i put: i" gives 2:12; and a missing operand just past the end, so "1 +" gives 3:6.
const MethodCase kMethods[] = {
    // --- accepted
    {"unary binary and keyword messages, cascade", false,
     "describe\r\n\t^(radius printString , ' at ' , origin printString) size; yourself", ""},
    {"blocks with parameters and temporaries", false,
     "sum: aCollection\r\n\t| total |\r\n\ttotal := 0.\r\n"
     "\taCollection do: [:each | | twice | twice := each * 2. total := total + twice].\r\n"
     "\t^aCollection inject: total into: [:a :b || c | c := a + b. c]",
     ""},
    {"numbers: radix, exponent, scaled, negative", false,
     "numbers\r\n\t^16r1F + 2r101 + 36rZZ + 1.5e3 + 2e-2 + 1.5s2 + 3s + -7 + 16r1F.8 + 1.5d0 + 2q1", ""},
    {"characters, strings, symbols", false,
     "texts\r\n\t^{$a. $ . $'. 'It''s'. #radius. #at:put:. #+. #'a b'. #Circle}", ""},
    {"literal arrays nested, byte arrays, brace arrays", false,
     "literals\r\n\t^#(1 $a 'x' #sym #at:put: #(2 #(3)) (4 5) #[0 255 16rFF] nil true false) , #[1 2] , "
     "{radius. origin. 3 + 4}",
     ""},
    {"primitive before or after the temporaries, pragma", false,
     "basicAt: index\r\n\t<primitive: 60>\r\n\t| t |\r\n\t<category: 'accessing'>\r\n\tt := index. ^self "
     "primitiveFailed",
     ""},
    {"the assignment arrow _", false, "reset\r\n\t| t |\r\n\tt _ radius _ 0.\r\n\t^t", ""},
    {"variables of the class, its superclass and its globals", false,
     "where\r\n\torigin := Shape new. Registry := widget new.\r\n\t^radius", ""},
    {"class side: class variables and the variables of a class", true,
     "registry\r\n\t^Registry ifNil: [name , comment printString]", ""},
    {"a capitalised undeclared name is a global bound at run time", false,
     "log\r\n\tLater := Transcript.\r\n\t^[:x | Undeclared2 show: x] value: 'x'", ""},
    {"temporaries and parameters may shadow outer names", false,
     "shadow\r\n\t| radius |\r\n\tradius := 1.\r\n\t^[:radius | [:radius | radius] value: radius] value: 2",
     ""},
    {"a pseudo-variable's name as a unary selector", true, "self\r\n\t^Self", ""},
    {"pseudo-variables, a return at the end of a block", false,
     "pseudo\r\n\t^[:x | x ifTrue: [^self]. super yourself == thisContext or: [nil isNil & false | true]] "
     "value: 1.\r\n",
     ""},

    // --- undeclared names
    {"a lowercase undeclared name", false, "area\r\n\t^radious * radious",
     "3:3: undeclared variable \"radious\" in Circle>>area"},
    {"an instance variable on the class side", true, "make\r\n\t^radius",
     "3:3: undeclared variable \"radius\""},
    {"a block's parameter outside the block", false, "outside\r\n\t[:x | x] value: 1.\r\n\t^x",
     "4:3: undeclared variable \"x\""},
    {"an undeclared name inside a block, a brace array, a cascade", false,
     "inside\r\n\t^{1. [:x | x foo; bar: y]}", "3:25: undeclared variable \"y\""},
    {"an assignment to an undeclared lowercase name", false, "store\r\n\tcount := 3",
     "3:2: undeclared variable \"count\""},

    // --- assignments and declarations
    {"an assignment to a method argument", false, "radius: aNumber\r\n\taNumber := aNumber abs",
     "3:2: cannot assign to the argument \"aNumber\""},
    {"an assignment to a block parameter", false, "twice\r\n\t^[:x | x := x * 2] value: 1",
     "3:9: cannot assign to the argument \"x\""},
    {"an assignment to a pseudo-variable", false, "clear\r\n\tself := nil", "3:2: cannot assign to \"self\""},
    {"an argument named twice", false, "at: i put: i\r\n\t^i", "2:12: the argument \"i\" is named twice"},
    {"a block parameter named twice", false, "pair\r\n\t^[:x :x | x]",
     "3:8: the block parameter \"x\" is declared twice"},
    {"a temporary named twice", false, "temps\r\n\t| t u t |\r\n\t^t",
     "3:8: the temporary \"t\" is declared twice"},
    {"a temporary with an argument's name", false, "scale: f\r\n\t| f |\r\n\t^f",
     "3:4: the temporary \"f\" is declared twice (it is already an argument here)"},
    {"a block temporary with its parameter's name", false, "inner\r\n\t^[:k | | k | k]",
     "3:11: the temporary \"k\" is declared twice (it is already a block parameter here)"},
    {"a pseudo-variable as an argument", false, "with: self\r\n\t^1",
     "2:7: \"self\" cannot be an argument name"},
    {"a pseudo-variable as a temporary", false, "nils\r\n\t| nil |\r\n\t^3",
     "3:4: \"nil\" cannot be a temporary name"},
    {"a pseudo-variable as a block parameter", false, "blocks\r\n\t^[:super | 1]",
     "3:5: \"super\" cannot be a block parameter name"},

    // --- syntax
    {"an unclosed parenthesis", false, "open\r\n\t^(1 + 2", "3:3: unbalanced parenthesis"},
    {"a binary message without its argument", false, "plus\r\n\t^1 +",
     "3:6: syntax error: expected an expression"},
    {"a statement after a return", false, "twoReturns\r\n\t^1.\r\n\t^2",
     "4:2: syntax error: expected the end"},
    {"two periods in a row", false, "periods\r\n\tradius := 1..\r\n\t^radius",
     "3:14: syntax error: expected an expression, found \".\""},
    {"a bare name in a literal array", false, "bare\r\n\t^#(foo 1)",
     "3:5: a literal array in a method holds"},
    {"a byte out of range", false, "bytes\r\n\t^#[1 256]", "3:7: a byte array holds integers from 0 to 255"},
    {"a digit beyond the radix", false, "binary\r\n\t^2r102",
     "3:7: the digit \"2\" is not a digit of base 2"},
    {"a primitive that is not a number", false, "prim\r\n\t<primitive: 'x'>\r\n\t^nil",
     "3:14: syntax error: expected the primitive's number"},
    {"two primitives", false, "prims\r\n\t<primitive: 60>\r\n\t<primitive: 61>\r\n\t^nil",
     "4:3: a method has one primitive"},
};

// ValuesIn copies the rows, and each test is named by its index in the table. A row inserted in
// the middle therefore renumbers the tests after it, which matters to a filter that picks one by
// number.
INSTANTIATE_TEST_SUITE_P(Methods, MethodCompile, testing::ValuesIn(kMethods));

}  // namespace
}  // namespace fewn::smalltalk
