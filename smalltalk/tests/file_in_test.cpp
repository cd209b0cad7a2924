/*
 * Feeds file-in text to `LoadFileIn` and then questions the resulting image with the same request
 * keys a client would use, so the expected values are answer lists, not fields of the image. Texts
 * that load are judged by those answers and by the `loaded` and `notes` lists; texts that do not
 * load are judged by the line, column and wording of the error. The starting image is either the
 * example image, for changes to classes that exist, or one with just `Object`, for a first run.
 * Long generated files are put together from pieces, because expected line numbers depend on the
 * exact CRLFs between them.
 */
#include "smalltalk/file_in.h"

#include <gtest/gtest.h>

#include "smalltalk/answers.h"

namespace fewn::smalltalk {
namespace {

// The code file as the generator writes it: every piece followed by CRLF.
std::string Pieces(std::initializer_list<std::string> pieces) {
  // An empty piece still adds its CRLF, so `Pieces({"a", ""})` gives "a", CRLF, CRLF. The empty
  // strings in the lists below therefore stand for blank lines and count when a line number is
  // worked out.
  std::string out;
  for (const auto& p : pieces) out += p + "\r\n";
  return out;
}

// The two leading CRLFs put the statement two lines below the point where the text is inserted,
// and nothing follows the closing "!", so the caller supplies the next line end. The names go
// between apostrophes as they are: one holding an apostrophe would have to be doubled by the
// caller.
std::string OwnerLine(const std::string& class_name, const std::string& package) {
  return "\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: '" + class_name + "' suggest: '" +
         package + "'!";
}

// Reads the image from the source tree through the `FEWN_SOURCE_DIR` macro, which the build has to
// define as a string. The check is an EXPECT because the ASSERT macros return without a value and
// so cannot stand in a function that returns an `Image`. After a failed read the test carries on
// with an empty image, and the reason is already in the output.
Image ExampleImage() {
  std::string error;
  auto image = LoadImage(std::string(FEWN_SOURCE_DIR) + "/examples/image.json", error);
  EXPECT_TRUE(image) << error;
  return image ? std::move(*image) : Image{};
}

// An image with only the root class, as a first generation run finds it.
Image BareImage() {
  // With one package and one class here, whatever else a test finds after loading must have come
  // from the file-in text. As in `ExampleImage`, a parse failure is recorded and an empty image is
  // returned.
  std::string error;
  auto image = ParseImage(R"({"packages": [{"name": "Kernel"}],
                             "classes": [{"name": "Object", "package": "Kernel"}]})",
                          "bare.json", error);
  EXPECT_TRUE(image) << error;
  return image ? std::move(*image) : Image{};
}

// The answer comes back as a list whose first element is the answer key, as in {"COMMENT", "It's
// round"}. The QUERY... keys used below differ: their whole answer is the single element "TRUE" or
// "FALSE".
std::vector<std::string> Ask(const Image& image, std::string_view key, std::vector<std::string> args) {
  return AnswerRequest(image, key, args);
}

// --- the reader ---------------------------------------------------------------

TEST(FileInReader, ChunksSectionsAndLineEnds) {
  // A method section opens only after an empty chunk. This line ends with "!" and a line end, so
  // the "!" that starts "!Circle publicMethods !" closes a chunk holding nothing but that line
  // end, and the section may open. The "! !" at the end of a section works the same way: the first
  // "!" ends the last method, the blank between the two is the empty chunk, and it closes the
  // section.
  const std::string kOwner =
      "RoseCodeGeneratorInterface generateDefaultOwnerOf: 'Circle' suggest: 'Shapes'!\n";
  // Each text is checked through one question, chosen so that a misreading changes its answer.
  // With "Circle comment: 'a'. Circle comment: 'b'!" the answer "b" shows that the second
  // statement of the chunk ran after the first. In 'Round!! Really!!' followed by "'!", both pairs
  // become one "!", and only the single "!" after the apostrophe ends the chunk.
  struct Case {
    const char* name;
    std::string text;
    std::string check_key;
    std::vector<std::string> check_args;
    // Compared whole and in order. In the two-method case the six selectors before "rim" come from
    // the example image, so the list also fixes that new selectors are appended and that the
    // existing ones keep their places.
    std::vector<std::string> answer;
  } cases[] = {
      {"\"!!\" in a chunk is one \"!\"",
       "Circle comment: 'Round!! Really!!'!",
       "REQUESTCLASSCOMMENT",
       {"Circle"},
       {"COMMENT", "Round! Really!"}},
      {"doubled apostrophes are one",
       "Circle comment: 'It''s round'!",
       "REQUESTCLASSCOMMENT",
       {"Circle"},
       {"COMMENT", "It's round"}},
      {"CRLF inside a text is kept as LF",
       "Circle comment:\r\n'one\r\ntwo'!\r\n",
       "REQUESTCLASSCOMMENT",
       {"Circle"},
       {"COMMENT", "one\ntwo"}},
      {"LF line ends",
       "Circle comment:\n'one\ntwo'!\n",
       "REQUESTCLASSCOMMENT",
       {"Circle"},
       {"COMMENT", "one\ntwo"}},
      {"a section of two methods closed by an empty chunk",
       kOwner +
           "!Circle publicMethods !\r\n\r\nrim\r\n\t^radius! \r\nrim: aNumber\r\n\tradius := aNumber! !\r\n",
       "REQUESTINSTANCEMETHODSELECTORS",
       {"Circle"},
       {"INSTANCEMETHODSELECTORS", "area", "radius", "radius:", "scaleBy:", "longDescription",
        "printOn:", "rim", "rim:"}},
      {"the empty chunk ends the section: the next chunk is an expression again",
       kOwner + "!Circle class privateMethods !\nunit\n\t^self new! !\n"
                "Circle class categorizeSelectors: (Array with: #unit) in: ((OrderedCollection new) add: "
                "'making'; "
                "yourself) !\n",
       "REQUESTMETHODPROTOCOL",
       {"Circle", "class", "unit"},
       {"METHODPROTOCOL", "making"}},
      {"\"!\" inside a method source is written \"!!\"",
       kOwner + "!Circle publicMethods !\nshout\n\t^'Hey!!'! !\n",
       "REQUESTMETHODSOURCE",
       {"Circle", "instance", "shout"},
       {"METHODSOURCE", "shout\n\t^'Hey!'"}},
      {"periods between statements",
       "Circle comment: 'a'. Circle comment: 'b'!",
       "REQUESTCLASSCOMMENT",
       {"Circle"},
       {"COMMENT", "b"}},
      {"a last chunk of blanks needs no \"!\"",
       "Circle comment: 'a'!\r\n\r\n  \t",
       "REQUESTCLASSCOMMENT",
       {"Circle"},
       {"COMMENT", "a"}},
  };
  for (const auto& c : cases) {
    // The cases share the same check lines, so without this trace a failure would not show which
    // text caused it.
    SCOPED_TRACE(c.name);
    // A fresh example image for every case keeps one case's comment or methods from showing up in
    // the answer of the next.
    FileInResult result = LoadFileIn(ExampleImage(), c.text);
    // Stops the test at the first text that does not load, since asking an image that came from a
    // failed load would only add misleading mismatches.
    ASSERT_TRUE(result.ok()) << result.ErrorText("case");
    EXPECT_EQ(Ask(result.image, c.check_key, c.check_args), c.answer);
  }
}

TEST(FileInReader, FaultsNameTheirLineAndLeaveNothingLoaded) {
  const std::string kOwner =
      "RoseCodeGeneratorInterface generateDefaultOwnerOf: 'Circle' suggest: 'Shapes'!\r\n";
  // Gives the load something to do before it meets the error: "Fresh" has been created by then,
  // and the check at the end of the loop looks for it in the image that was passed in.
  const std::string kFirst =
      "RoseCodeGeneratorInterface generatePackage: 'Fresh'!\r\n";  // line 1, always loaded first
  // One text that must be refused, with the place and part of the message it must give. For bad
  // arguments the place is the argument itself, for unknown messages the selector, and for
  // something left open either where it began or the end of the text. A name with a 0x02 in it is
  // written as two literals, because "\x02B" would be read as one longer hex escape. The text with
  // a 0x00 passes its length, 22, since the string would otherwise end at that byte.
  struct Case {
    const char* name;
    std::string text;  // after kFirst
    int line;
    // Counts from 1, and a tab is one column. In "'It's round'!" the second apostrophe closes the
    // string after "It", so the one in column 12 opens a new string that nothing closes, and that
    // is the place reported. "RoseCodeGeneratorInterface" has 26 letters, which puts the selector
    // after it in column 28.
    int column;
    const char* says;
  } cases[] = {
      {"a truncated file", "\r\nRoseCodeGeneratorInterface generatePackage: 'Cut'", 3, 1,
       "has no closing \"!\""},
      {"a file cut inside a method section", kOwner + "!Circle publicMethods !\r\nrim\r\n\t^radius", 4, 1,
       "ends inside a method source"},
      {"a section never closed", kOwner + "!Circle publicMethods !\r\nrim\r\n\t^radius!\r\n", 6, 1,
       "an empty chunk (\"! !\") must close it"},
      {"an unterminated string", "Circle comment:\r\n'It's round'!", 3, 12, "unterminated string"},
      {"an unterminated comment", "Circle \"note comment: 'x'!", 2, 8, "unterminated comment"},
      {"an unknown message to the interface", "RoseCodeGeneratorInterface generateWidget: 'W'!", 2, 28,
       "RoseCodeGeneratorInterface does not understand #generateWidget:"},
      {"an unknown message to a class", "Circle fly!", 2, 8, "the class Circle does not understand #fly"},
      {"an unknown name", "Kreis comment: 'x'!", 2, 1, "unknown name \"Kreis\""},
      {"a syntax error in a chunk", "\r\n\r\nRoseCodeGeneratorInterface moveClass: 'Circle' toPackage: !", 4,
       59, "syntax error: expected an expression, found the end of the chunk"},
      {"unbalanced parentheses", "Circle categorizeSelectors: (Array with: #area in: 'x'!", 2, 29,
       "unbalanced parenthesis"},
      {"a syntax error in a method body",
       kOwner + "!Circle publicMethods !\r\n\r\nrim\r\n\t^radius +\r\n\t! !\r\n", 7, 2,
       "syntax error: expected an expression, found the end of the chunk"},
      {"a method statement after a return", kOwner + "!Circle publicMethods !\r\nrim\r\n\t^radius. radius! !",
       5, 11, "expected the end of the method after a return"},
      {"a section opened without the empty chunk before it", "Circle publicMethods !\r\nrim\r\n\t^radius! !",
       2, 8, "a method section opens only in a chunk of its own after an empty chunk"},
      {"an expression after an empty chunk", "!Circle comment: 'x'!", 2, 9,
       "comes the opening of a method section"},
      {"a string where a Boolean belongs",
       "RoseCodeGeneratorInterface setVisibilityToPrivate: 'no' ofClass: 'Circle'!", 2, 52,
       "setVisibilityToPrivate: takes true or false, not the string 'no'"},
      {"an empty name", "RoseCodeGeneratorInterface generatePackage: ''!", 2, 45,
       "generatePackage: takes a name, not the empty string"},
      {"a name holding the field separator",
       "RoseCodeGeneratorInterface generatePackage: 'A\x02"
       "B'!",
       2, 45, "takes a name without the character 0x02"},
      {"a name that is no identifier", "RoseCodeGeneratorInterface generatePackage: 'My App'!", 2, 45,
       "\"My App\" is not a package name"},
      {"a class that is not there", "RoseCodeGeneratorInterface moveClass: 'Kreis' toPackage: 'Shapes'!", 2,
       39, "there is no class \"Kreis\""},
      {"a package that is not there", "RoseCodeGeneratorInterface generateComment: 'x' inPackage: 'Nowhere'!",
       2, 60, "there is no package \"Nowhere\""},
      {"a new class without its owner line",
       "Object subclass: #Kreis\r\n\tinstanceVariableNames: ''\r\n\tclassVariableNames: "
       "''\r\n\tpoolDictionaries: ''!",
       2, 8, "generateDefaultOwnerOf: 'Kreis' suggest: must come before its definition"},
      {"an inheritance cycle", "RoseCodeGeneratorInterface setSuperClassFor: 'Shape' to: 'Circle'!", 2, 58,
       "cannot inherit from Circle"},
      {"the class side hidden by an inherited class method \"class\"",
       kOwner +
           "!Shape class publicMethods !\r\nclass\r\n\t^nil! !\r\nCircle class categorizeSelectors: #(#new) "
           "in: #('making')!",
       6, 8, "Circle class answers what the class method Shape class>>class answers"},
      {"a spec outside an interface",
       "RoseCodeGeneratorInterface addActionSpec: 'reset'\r\n\twithSelector: ''\r\n\twithParms: #()!", 2, 28,
       "outside an interface"},
      {"an interface never ended", "RoseCodeGeneratorInterface startInterfaceGenerationFor: 'Circle'!\r\n", 3,
       1, "endInterfaceGenerationIn: is missing"},
      {"a method comment for a method that is not there",
       "RoseCodeGeneratorInterface generateComment: 'x' inMethod: 'nope' inClass: 'Circle' metaDomain: "
       "'instance'!",
       2, 59, "has no instance method \"nope\""},
      {"bad parameters of a spec",
       "RoseCodeGeneratorInterface startInterfaceGenerationFor: 'Circle'!\r\nRoseCodeGeneratorInterface "
       "addEventSpec: "
       "'e'\r\n\twithSymbol: ''\r\n\twithParms: #( #('n'))!",
       5, 13, "withParms: takes pairs of strings"},
      {"parentheses nested too deeply", std::string(300, '(') + "1" + std::string(300, ')') + "!", 2, 257,
       "nested more than 256 levels deep"},
      {"a chain of messages too long to evaluate",
       [] {
         // Builds a chain with no parentheses at all, to show that the depth limit covers message
         // sends too. "Circle" has 6 characters and each " yourself" adds 9, so the 256th
         // "yourself" begins in column 6 + 255 * 9 + 2 = 2303, the column expected below. The
         // parentheses case before it is simpler: the 257th "(" stands in column 257.
         std::string chain = "Circle";
         for (int i = 0; i < 300; ++i) chain += " yourself";
         return chain + "!";
       }(),
       2, 2303, "nested more than 256 levels deep"},
      {"text that is not UTF-8", "Circle comment: 'caf\xE9'!", 2, 21, "not UTF-8 (byte 0xE9)"},
      {"a 0x00 byte", std::string("Circle comment: 'a\0b'!", 22), 2, 19, "0x00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held in a variable of its own, not passed as a temporary, so that it can still be examined
    // after the load.
    const Image before = ExampleImage();
    FileInResult result = LoadFileIn(before, kFirst + c.text);
    // Has to come before the next lines, which read through `result.error`; that holds a value
    // only when the load failed.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->line, c.line) << result.ErrorText("GeneratedCode.st");
    EXPECT_EQ(result.error->column, c.column) << result.ErrorText("GeneratedCode.st");
    // Looks for a fragment, so the words around it in the message may change without touching this
    // table. The text of `says` itself may not.
    EXPECT_NE(result.error->message.find(c.says), std::string::npos) << result.error->message;
    // The first chunk was accepted in every case, yet the caller's image must not have the
    // package. `Session` relies on this when it promises that a file that does not load changes
    // nothing.
    EXPECT_EQ(before.FindPackage("Fresh"), nullptr);
  }
}

// --- the pieces of a generation run ----------------------------------------------

// The first run for the model of the worked examples: a category Shapes with
// a class Circle, its attribute radius (getter and setter), its operation area
// (comment sent with generateComment:) and the event and action operations.
const std::string kFirstRun = Pieces({
    "RoseCodeGeneratorInterface generatePackage: 'GeneratedFromRose'!",
    // PackagePiece
    "\r\n\r\nRoseCodeGeneratorInterface generatePackage: 'Shapes'!\r\n\r\nRoseCodeGeneratorInterface "
    "generateComment: 'Plane figures' inPackage: 'Shapes'!",
    // ClassPiece
    OwnerLine("Circle", "Shapes") +
        "\r\n\r\n\r\nRoseCodeGeneratorInterface generateSuper: 'Object' couldBeInPackage: 'Kernel' !\r\n"
        "\r\nRoseCodeGeneratorInterface generateEnsureSuperIsVisible: 'Object' !\r\n"
        "Object subclass: #Circle\r\n\tinstanceVariableNames: 'radius'\r\n\tclassVariableNames: ''\r\n"
        "\tpoolDictionaries: ''\r\n!"
        "\r\n\r\nCircle comment:\r\n'No comment yet.\r\n\r\nInstance Variables:\r\n\tradius\t<Integer>\tin "
        "pixels\r\n"
        "\r\n'!"
        "\r\n\r\nRoseCodeGeneratorInterface moveClass: 'Circle' toPackage: 'Shapes'!"
        "\r\nRoseCodeGeneratorInterface setVisibilityToPrivate: false ofClass: 'Circle'!",
    // InterfaceStartPiece
    "RoseCodeGeneratorInterface startInterfaceGenerationFor: 'Circle'!\r\n",
    // MethodPiece(area, False, False)
    "\r\n\r\n" + OwnerLine("Circle", "Shapes") +
        "\r\n!Circle publicMethods !\r\n\r\narea\r\n\t^self! !"
        "\r\nCircle categorizeSelectors: (Array with: #area) in: ((OrderedCollection new) add: 'geometry'; "
        "yourself) !"
        "\r\n\r\nRoseCodeGeneratorInterface generateComment: 'area\r\n\tTo be written\r\n\r\n\tReturn Class: "
        "Float\r\n' inMethod: 'area' inClass: 'Circle' metaDomain: 'instance'!",
    // EventSpecPiece and ActionSpecPiece
    "RoseCodeGeneratorInterface addEventSpec: 'valueChanged_'\r\n\twithSymbol: ''\r\n\twithParms: #( "
    "#('newValue' "
    "'Integer'))!\r\n",
    "RoseCodeGeneratorInterface addActionSpec: 'reset'\r\n\twithSelector: ''\r\n\twithParms: #()!\r\n",
    // radius: VariablePiece (declared in the definition), getter, setter, AttributeSpecPiece
    "",
    "\r\n\r\n" + OwnerLine("Circle", "Shapes") +
        "\r\n!Circle publicMethods !\r\n\r\nradius\r\n\t^radius! !"
        "\r\nCircle categorizeSelectors: (Array with: #radius) in: ((OrderedCollection new) add: "
        "'accessing'; "
        "yourself) !",
    "\r\n\r\n" + OwnerLine("Circle", "Shapes") +
        "\r\n!Circle publicMethods !\r\n\r\nradius: anInteger\r\n\tradius := anInteger.\r\n\tself "
        "signalEvent: "
        "#radius\r\n\t\twith: anInteger! !"
        "\r\nCircle categorizeSelectors: (Array with: #radius:) in: ((OrderedCollection new) add: "
        "'accessing'; "
        "yourself) !",
    "RoseCodeGeneratorInterface addAttributeSpec: 'radius'\r\n\twithType: 'Integer'\r\n\twithGet: "
    "''\r\n\twithSet: "
    "''\r\n\twithChange: ''!\r\n",
    // InterfaceEndPiece
    "RoseCodeGeneratorInterface endInterfaceGenerationIn: 'Shapes'!\r\n",
});

// Loads into the bare image, so the package, class, variable and methods asked for below can only
// come from `kFirstRun`. The file follows the order the loader insists on: the owner line before
// the class definition, and the specs between the start and the end of the interface.
TEST(FileInLoad, AFirstRunCreatesThePackageTheClassAndItsMethods) {
  FileInResult result = LoadFileIn(BareImage(), kFirstRun);
  ASSERT_TRUE(result.ok()) << result.ErrorText("GeneratedCode.st");
  const Image& image = result.image;
  // Some expected answers are less obvious than others. The type of `radius` is answered as
  // "Object", although both the class comment and the attribute spec say Integer. The source of
  // `area` starts at its selector, without the blank lines that precede it in the section, and its
  // comment from generateComment: is answered separately and is not mixed into the source. Line
  // ends come back as LF.
  struct Case {
    const char* key;
    std::vector<std::string> args;
    std::vector<std::string> answer;
  } cases[] = {
      {"QUERYEXISTENCEPACKAGE", {"GeneratedFromRose"}, {"TRUE"}},
      {"REQUESTPACKAGECOMMENT", {"Shapes"}, {"PACKAGECOMMENT", "Plane figures"}},
      {"QUERYEXISTENCECLASS", {"Circle"}, {"TRUE"}},
      {"REQUESTCLASSPACKAGE", {"Circle"}, {"PACKAGE", "Shapes"}},
      {"REQUESTSUPERCLASS", {"Circle"}, {"SUPERCLASS", "Object"}},
      {"REQUESTINSTANCEVARIABLES", {"Circle"}, {"INSTANCEVARIABLES", "radius"}},
      {"REQUESTCLASSVARIABLES", {"Circle"}, {"CLASSVARIABLES"}},
      {"REQUESTINSTANCEVARIABLETYPE", {"Circle", "radius"}, {"INSTANCEVARIABLETYPE", "0", "Object", ""}},
      {"REQUESTCLASSCOMMENT",
       {"Circle"},
       {"COMMENT", "No comment yet.\n\nInstance Variables:\n\tradius\t<Integer>\tin pixels\n\n"}},
      {"QUERYISCLASSPRIVATE", {"Circle"}, {"FALSE"}},
      {"REQUESTINSTANCEMETHODSELECTORS",
       {"Circle"},
       {"INSTANCEMETHODSELECTORS", "area", "radius", "radius:"}},
      {"REQUESTMETHODPROTOCOL", {"Circle", "instance", "area"}, {"METHODPROTOCOL", "geometry"}},
      {"REQUESTMETHODPROTOCOL", {"Circle", "instance", "radius:"}, {"METHODPROTOCOL", "accessing"}},
      {"REQUESTMETHODSOURCE", {"Circle", "instance", "area"}, {"METHODSOURCE", "area\n\t^self"}},
      {"REQUESTMETHODSIGNATURE", {"Circle", "instance", "radius:"}, {"METHODSIGNATURE", "radius: anInteger"}},
      {"REQUESTMETHODSOURCE",
       {"Circle", "instance", "radius:"},
       {"METHODSOURCE",
        "radius: anInteger\n\tradius := anInteger.\n\tself signalEvent: #radius\n\t\twith: anInteger"}},
      {"REQUESTMETHODCOMMENT",
       {"Circle", "instance", "area"},
       {"METHODCOMMENT", "area\n\tTo be written\n\n\tReturn Class: Float\n"}},
      {"REQUESTINSTANCEMETHODVISIBILITY", {"Circle", "area"}, {"INSTANCEMETHODVISIBILITY", "public"}},
      {"REQUESTINSTANCEMETHODSELECTORSINPACK",
       {"Circle", "Shapes"},
       {"INSTANCEMETHODSELECTORSINPACK", "area", "radius", "radius:"}},
  };
  for (const auto& c : cases) {
    // Uses the first argument to tell apart cases that share a key, so a case added here needs at
    // least one argument; indexing an empty list is undefined behaviour.
    SCOPED_TRACE(std::string(c.key) + " " + c.args[0]);
    EXPECT_EQ(Ask(image, c.key, c.args), c.answer);
  }
  // The entry for the interface is the last one because endInterfaceGenerationIn: is the last
  // statement of the file. The counts match the three specs sent: the attribute `radius`, the
  // action 'reset' and the event 'valueChanged_'.
  EXPECT_EQ(result.loaded.back(), "interface of Circle: 1 attribute(s), 1 action(s), 1 event(s)");
  // The same file with LF line ends loads the same image.
  std::string lf = kFirstRun;
  // Erases one character at each match, the CR, and leaves the LF. Every pass removes one CRLF, so
  // the loop ends when none is left.
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  FileInResult again = LoadFileIn(BareImage(), lf);
  ASSERT_TRUE(again.ok()) << again.ErrorText("lf");
  // Compares the two images as formatted text, which covers everything the image format writes,
  // including the order of entries, and not only the requests listed above.
  EXPECT_EQ(FormatImage(again.image), FormatImage(image));
}

// Whatever point a generated file is cut at, the load either succeeds or
// names a place inside the file; it never stops without saying where.
TEST(FileInLoad, EveryCutOfAGeneratedFileLoadsOrNamesItsPlace) {
  // Made once and shared by all the loads, one for each possible length of the file. This works
  // because a load, whether it succeeds or fails, hands its outcome back in the result and leaves
  // the image it was given as it was.
  const Image bare = BareImage();
  int loaded = 0;
  // The bound is inclusive, so the run starts with the empty text and ends with the complete file.
  for (std::size_t n = 0; n <= kFirstRun.size(); ++n) {
    FileInResult result = LoadFileIn(bare, std::string_view(kFirstRun).substr(0, n));
    if (result.ok()) {
      ++loaded;
      continue;
    }
    // Placed after the `continue`, so it covers just the refused cuts. The number is the length of
    // the cut, enough to repeat a failing load by hand.
    SCOPED_TRACE(n);
    // An ASSERT and not an EXPECT: a broken position would probably show up at many lengths, and
    // stopping at the first keeps the output readable.
    ASSERT_GE(result.error->line, 1);
    ASSERT_GE(result.error->column, 1);
    ASSERT_FALSE(result.error->message.empty());
  }
  // Without this the loop would also pass if every cut were refused, since it only looks at the
  // errors of those that are.
  EXPECT_GT(loaded, 1);  // the empty file and the cuts right after the first chunks
}

// A later run against the example image: new pieces for classes that are
// present (a new variable, another superclass, a move, a recategorised
// method, comments only), a sub-application, a private class-side method
// whose comment goes into its body, and a new private class.
TEST(FileInLoad, ALaterRunUpdatesPresentClasses) {
  // The order of the pieces matters. 'ShapesMore' is created before anything is put in it, and
  // Ring's owner line comes before its definition, without which the definition would be refused.
  // Point is moved to Shapes early on, and only at the end does an owner line name 'ShapesMore'
  // for it; so `asRing` lands there as an extension while Point itself stays in Shapes.
  const std::string file = Pieces({
      "\r\n\r\nRoseCodeGeneratorInterface generatePackage: 'ShapesMore' asChildOf: 'Shapes'!",
      "\r\n\r\nRoseCodeGeneratorInterface generateComment: 'Plane figures, again' inPackage: 'Shapes'!",
      "\r\n\r\nCircle comment:\r\n'A round shape.\r\nSee ''Drawing''.'!",
      "\r\n\r\nRoseCodeGeneratorInterface moveClass: 'Point' toPackage: 'Shapes'!",
      OwnerLine("Circle", "Shapes") +
          "\r\nRoseCodeGeneratorInterface generateEnsureSuperIsVisible: 'Object' !\r\n"
          "\r\nRoseCodeGeneratorInterface setSuperClassFor: 'Circle' to: 'Object'!",
      "RoseCodeGeneratorInterface startInterfaceGenerationFor: 'Circle'!\r\n",
      "\r\n\r\n" + OwnerLine("Circle", "Shapes") +
          "\r\nCircle categorizeSelectors: (Array with: #area) in: ((OrderedCollection new) add: 'geometry'; "
          "yourself) !",
      "\r\n\r\n" + OwnerLine("Circle", "Shapes") +
          "\r\n\r\n\r\nRoseCodeGeneratorInterface generateComment: 'Answer the area.\r\n' inMethod: 'area' "
          "inClass: "
          "'Circle' metaDomain: 'instance'!",
      "\r\n\r\n" + OwnerLine("Circle", "Shapes") +
          "\r\n!Circle class privateMethods !\r\n\r\nunit\r\n\"To be written\r\n\r\n\tReturn Class: "
          "Circle\t\"\r\n"
          "\r\n\t^self subclassResponsibility! !"
          "\r\nCircle class categorizeSelectors: (Array with: #unit) in: ((OrderedCollection new) add: 'As "
          "yet  "
          "unclassified'; yourself) !"
          "\r\n\r\nRoseCodeGeneratorInterface generateBodyComment: 'To be written\r\n\r\n\tReturn Class: "
          "Circle\r\n' "
          "inMethod: 'unit' inClass: 'Circle' metaDomain: 'class'!",
      "\r\n" + OwnerLine("Circle", "Shapes") +
          "\r\n\r\n\r\nRoseCodeGeneratorInterface addInstanceVariable: 'diameter' toClass: 'Circle' !",
      "\r\n" + OwnerLine("Circle", "Shapes") +
          "\r\n\r\n\r\nRoseCodeGeneratorInterface addClassVariable: 'Made' toClass: 'Circle' !",
      "RoseCodeGeneratorInterface addAttributeSpec: 'diameter'\r\n\twithType: ''\r\n\twithGet: "
      "''\r\n\twithSet: "
      "''\r\n\twithChange: ''!\r\n",
      "RoseCodeGeneratorInterface endInterfaceGenerationIn: 'Shapes'!\r\n",
      // A new private class in the sub-application, with an adder.
      OwnerLine("Ring", "ShapesMore") +
          "\r\n\r\n\r\nRoseCodeGeneratorInterface generateSuper: 'Shape' couldBeInPackage: 'Shapes' !\r\n"
          "\r\nRoseCodeGeneratorInterface generateEnsureSuperIsVisible: 'Shape' !\r\n"
          "Shape subclass: #Ring\r\n\tinstanceVariableNames: 'inner outer'\r\n\tclassVariableNames: "
          "'Rings'\r\n"
          "\tpoolDictionaries: ''\r\n!"
          "\r\n\r\nRoseCodeGeneratorInterface moveClass: 'Ring' toPackage: 'ShapesMore'!"
          "\r\nRoseCodeGeneratorInterface setVisibilityToPrivate: true ofClass: 'Ring'!",
      "RoseCodeGeneratorInterface startInterfaceGenerationFor: 'Ring'!\r\n",
      "\r\n\r\n" + OwnerLine("Ring", "ShapesMore") +
          "\r\n!Ring privateMethods !\r\n\r\naddInner: aCircle\r\n\t\" \"\r\n\t^inner add: aCircle! !"
          "\r\nRing categorizeSelectors: (Array with: #addInner:) in: ((OrderedCollection new) add: "
          "'adding'; "
          "yourself) !",
      "\r\n\r\n" + OwnerLine("Ring", "ShapesMore") +
          "\r\n!Ring privateMethods !\r\n\r\nremoveInner: aCircle\r\n\t^inner remove: aCircle! !"
          "\r\nRing categorizeSelectors: (Array with: #removeInner:) in: ((OrderedCollection new) add: "
          "'removing'; "
          "yourself) !",
      "RoseCodeGeneratorInterface endInterfaceGenerationIn: 'ShapesMore'!\r\n",
      // Methods for a class defined elsewhere go to the owner's package.
      "\r\n\r\n" + OwnerLine("Point", "ShapesMore") +
          "\r\n!Point publicMethods !\r\n\r\nasRing\r\n\t^Ring new! !",
  });
  FileInResult result = LoadFileIn(ExampleImage(), file);
  ASSERT_TRUE(result.ok()) << result.ErrorText("GeneratedCode.st");
  const Image& image = result.image;
  // Expected values that need care: `unit` carries two comments that differ in their last
  // character. The one in its source ends with a tab, the one sent with generateBodyComment: ends
  // with a line end, and the body comment answered is the latter while the source keeps its tab.
  // The protocol 'As yet  unclassified' keeps both its blanks. New variables follow those of the
  // example image, so `diameter` comes last, and Point's own selectors come before the one that
  // was an extension.
  struct Case {
    const char* key;
    std::vector<std::string> args;
    std::vector<std::string> answer;
  } cases[] = {
      {"REQUESTPACKAGES", {"Shapes"}, {"PACKAGES", "ShapesExtras", "ShapesMore"}},
      {"REQUESTPACKAGEPACKAGE", {"ShapesMore"}, {"PACKAGEPACKAGE", "Shapes"}},
      {"REQUESTPACKAGECOMMENT", {"Shapes"}, {"PACKAGECOMMENT", "Plane figures, again"}},
      {"REQUESTCLASSCOMMENT", {"Circle"}, {"COMMENT", "A round shape.\nSee 'Drawing'."}},
      {"REQUESTCLASSPACKAGE", {"Point"}, {"PACKAGE", "Shapes"}},
      // Point's extension in Shapes became part of its definition there.
      {"QUERYEXTENDEDCLASSINPACK", {"Point", "Shapes"}, {"FALSE"}},
      {"REQUESTINSTANCEMETHODSELECTORSINPACK",
       {"Point", "Shapes"},
       {"INSTANCEMETHODSELECTORSINPACK", "x", "y", "asCircleCenter"}},
      {"REQUESTSUPERCLASS", {"Circle"}, {"SUPERCLASS", "Object"}},
      {"REQUESTMETHODPROTOCOL", {"Circle", "instance", "area"}, {"METHODPROTOCOL", "geometry"}},
      {"REQUESTMETHODCOMMENT", {"Circle", "instance", "area"}, {"METHODCOMMENT", "Answer the area.\n"}},
      {"REQUESTINSTANCEVARIABLES",
       {"Circle"},
       {"INSTANCEVARIABLES", "radius", "center", "shapeClass", "diameter"}},
      {"REQUESTCLASSVARIABLES", {"Circle"}, {"CLASSVARIABLES", "Count", "Made"}},
      // The class-side method, private, its comment in the body.
      {"REQUESTCLASSMETHODSELECTORS", {"Circle"}, {"CLASSMETHODSELECTORS", "new", "radius:", "unit"}},
      {"REQUESTCLASSMETHODVISIBILITY", {"Circle", "unit"}, {"CLASSMETHODVISIBILITY", "private"}},
      {"REQUESTMETHODPROTOCOL", {"Circle", "class", "unit"}, {"METHODPROTOCOL", "As yet  unclassified"}},
      {"REQUESTMETHODBODYCOMMENT",
       {"Circle", "class", "unit"},
       {"METHODBODYCOMMENT", "To be written\n\n\tReturn Class: Circle\n"}},
      {"REQUESTMETHODSOURCE",
       {"Circle", "class", "unit"},
       {"METHODSOURCE",
        "unit\n\"To be written\n\n\tReturn Class: Circle\t\"\n\n\t^self subclassResponsibility"}},
      // The new class.
      {"REQUESTCLASSES", {"ShapesMore"}, {"CLASSES", "Ring"}},
      {"REQUESTSUPERCLASS", {"Ring"}, {"SUPERCLASS", "Shape"}},
      {"REQUESTINSTANCEVARIABLES", {"Ring"}, {"INSTANCEVARIABLES", "inner", "outer"}},
      {"REQUESTCLASSVARIABLES", {"Ring"}, {"CLASSVARIABLES", "Rings"}},
      {"QUERYISCLASSPRIVATE", {"Ring"}, {"TRUE"}},
      {"REQUESTINSTANCEMETHODVISIBILITY", {"Ring", "addInner:"}, {"INSTANCEMETHODVISIBILITY", "private"}},
      {"REQUESTMETHODSIGNATURE", {"Ring", "instance", "addInner:"}, {"METHODSIGNATURE", "addInner: aCircle"}},
      {"REQUESTMETHODPROTOCOL", {"Ring", "instance", "removeInner:"}, {"METHODPROTOCOL", "removing"}},
      // The extension of Point.
      {"REQUESTEXTENDEDCLASSES", {"ShapesMore"}, {"EXTENDEDCLASSES", "Point"}},
      {"REQUESTINSTANCEMETHODSELECTORSINPACK",
       {"Point", "ShapesMore"},
       {"INSTANCEMETHODSELECTORSINPACK", "asRing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.args[0]);
    EXPECT_EQ(Ask(image, c.key, c.args), c.answer);
  }
  // What the loaded image holds survives saving and reading back.
  std::string error;
  // Parses what `FormatImage` wrote and formats it again. Equal texts mean that nothing the loader
  // put into the image, such as line ends, tabs and apostrophes in comments, is lost or altered on
  // the way through the file format.
  auto reread = ParseImage(FormatImage(image), "saved.json", error);
  ASSERT_TRUE(reread) << error;
  EXPECT_EQ(FormatImage(*reread), FormatImage(image));
}

// The "VW" forms: a definition with its category, "methodsFor:" sections and
// the placeholder lines of the pieces the dialect does not have; "VST"
// writes placeholders only.
TEST(FileInLoad, OtherDialectsForms) {
  // There is no owner line here: the package of Circle is given by "category:" in the definition,
  // and no other statement names Shapes. The placeholder lines have no "!" of their own, so they
  // must be dropped as lines. If "TX to be done" were kept as text, it would run on to the "!"
  // before "Circle methodsFor:", and the empty chunk that lets the section open would be missing.
  const std::string vw = Pieces({
      "RoseCodeGeneratorInterface generatePackage: 'GeneratedFromRose'!",
      "",
      "Object subclass: #Circle\r\n\tinstanceVariableNames: 'radius'\r\n\tclassVariableNames: ''\r\n"
      "\tpoolDictionaries: ''\r\n\tcategory: 'Shapes'!\r\n\r\nCircle comment:\r\n'A round shape.'!",
      "TX to be done",
      "\r\n\r\n!Circle methodsFor: 'geometry'!\r\n\r\narea\r\n\t^self! !",
      "QRV to be done",
      "TX to be done",
      "",
      "\r\n\r\n!Circle methodsFor: 'accessing'!\r\n\r\nradius\r\n\t^radius! !",
      "TX to be done",
      "TX to be done",
  });
  FileInResult result = LoadFileIn(BareImage(), vw);
  ASSERT_TRUE(result.ok()) << result.ErrorText("vw.st");
  EXPECT_EQ(Ask(result.image, "REQUESTCLASSPACKAGE", {"Circle"}),
            (std::vector<std::string>{"PACKAGE", "Shapes"}));
  // No categorizeSelectors: is sent in this form, so the protocol can only come from the argument
  // of "methodsFor:" that opened the section.
  EXPECT_EQ(Ask(result.image, "REQUESTMETHODPROTOCOL", {"Circle", "instance", "area"}),
            (std::vector<std::string>{"METHODPROTOCOL", "geometry"}));
  EXPECT_EQ(Ask(result.image, "REQUESTMETHODPROTOCOL", {"Circle", "instance", "radius"}),
            (std::vector<std::string>{"METHODPROTOCOL", "accessing"}));
  // Five placeholder lines, five notes; the blank lines from the empty pieces produce none. It is
  // an ASSERT because the next check reads the first element.
  ASSERT_EQ(result.notes.size(), 5u);
  EXPECT_EQ(
      result.notes[0],
      "line 11: skipped the line \"TX to be done\", which stands for a piece this dialect does not have");

  // The first placeholder is spelled "To" with a capital and is still expected among the five, so
  // recognising these lines must not depend on that letter's case.
  const std::string vst =
      Pieces({"RoseCodeGeneratorInterface generatePackage: 'GeneratedFromRose'!", "QRV To be done",
              "QRV to be done", "TX to be done", "", "QRV to be done", "TX to be done"});
  result = LoadFileIn(BareImage(), vst);
  ASSERT_TRUE(result.ok()) << result.ErrorText("vst.st");
  EXPECT_EQ(result.notes.size(), 5u);
  // Compares the whole list, which shows that placeholders are reported in `notes` alone and never
  // count as something loaded.
  EXPECT_EQ(result.loaded, std::vector<std::string>{"new package GeneratedFromRose"});
}

}  // namespace
}  // namespace fewn::smalltalk
