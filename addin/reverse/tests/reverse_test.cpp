// Command handling and reverse engineering against a model in the stand-in
// host and an image answered in the process: which entries a command
// consumes, the status and reason collection gives each kind of item, what
// the model update creates, converts and removes, the report, and commands
// that must change nothing.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "addin/core/errors.h"
#include "addin/core/generate_outcome.h"
#include "addin/reverse/CeCommandhandler.h"
#include "addin/reverse/collection.h"
#include "addin/reverse/model_update.h"
#include "addin/reverse/tests/reverse_fixture.h"
#include "addin/tables/adt.h"
#include "platform/automation/error.h"

namespace fewn::addin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Strings = std::vector<std::string>;

// Shapes holds Shape and Circle and has the sub-package Extras, which
// extends Circle and Point; Point is defined in Support. Shape's "name"
// getter and "IS_wide" count as generated; Circle's methods carry every
// visibility word and one the host does not know.
constexpr char kPackages[] = R"json([
  {"name": "Kernel"},
  {"name": "Shapes", "comment": "Plane figures", "packages": [{"name": "Extras", "comment": "Conveniences"}]},
  {"name": "Support"}
])json";

// Each entry feeds a particular test. Drawing's "shapes" has the type Shape, a class of this
// image, and can become an association; its "owner" has the type Person, which is defined nowhere
// here and has to stay an attribute. The model update turns multiplicity 2 into the cardinality
// "0..n". Renaming a class or moving it to another package changes the expected statuses and the
// counts in the reports.
constexpr char kClasses[] = R"json([
  {"name": "Object", "package": "Kernel"},
  {"name": "Shape", "package": "Shapes", "superclass": "Object", "comment": "A figure.",
   "instanceVariables": [{"name": "name", "type": "String"}],
   "instanceMethods": [{"selector": "area", "protocol": "geometry", "comment": "Answer the area.",
                        "bodyComment": "In the body."},
                       {"selector": "name", "protocol": "accessing"},
                       {"selector": "IS_wide"}]},
  {"name": "Circle", "package": "Shapes", "superclass": "Shape", "comment": "A round shape.", "private": true,
   "type": "VISUALPART",
   "instanceVariables": [{"name": "radius", "type": "Integer", "comment": "in pixels"}],
   "instanceMethods": [{"selector": "area", "protocol": "geometry"},
                       {"selector": "scaleBy:", "protocol": "transforming", "visibility": "private",
                        "signature": "scaleBy: factor", "comment": "Grow by factor."},
                       {"selector": "at:put:", "visibility": "protected", "signature": "at: index put: value"},
                       {"selector": "helper", "visibility": "hidden"}],
   "classMethods": [{"selector": "unit", "visibility": "implementation"}, {"selector": "named:"}],
   "extensions": [{"package": "Extras", "instanceMethods": [{"selector": "printOn:"}]}]},
  {"name": "Point", "package": "Support", "superclass": "Object",
   "instanceVariables": [{"name": "x"}],
   "extensions": [{"package": "Extras", "instanceMethods": [{"selector": "asCircleCenter"}]}]},
  {"name": "Drawing", "package": "Shapes", "superclass": "Object",
   "instanceVariables": [{"name": "shapes", "type": "Shape", "multiplicity": 2, "comment": "Front to back."},
                         {"name": "owner", "type": "Person", "multiplicity": 1, "comment": "Who drew it."}]}
])json";

// Shape is in place with a member Smalltalk no longer has of each kind;
// Circle sits in another category than its package; Support may not be
// modified; Drawing keeps its shapes as a plain attribute.
constexpr char kModelRoot[] = R"json(
  "categories": [
    {"name": "Shapes", "classes": [
      {"name": "Shape",
       "attributes": [{"name": "name"}, {"name": "obsolete"}],
       "operations": [{"name": "area"}, {"name": "oldOp"}]},
      {"name": "Drawing", "attributes": [{"name": "shapes", "type": "OrderedCollection", "documentation": "All."}]}
    ]},
    {"name": "Other", "classes": [{"name": "Circle", "operations": [{"name": "area"}]}]},
    {"name": "Support", "writeProtected": true, "classes": [{"name": "Point"}]}
  ])json";

// An empty literal becomes an empty entry, which ends a list or the whole command loop depending
// on where it stands.
std::vector<std::u16string> Entries(std::initializer_list<const char16_t*> entries) {
  // The iterators do not convert to strings, so the braces pick the vector's range constructor and
  // every literal becomes one string.
  return {entries.begin(), entries.end()};
}

// Starts each test with the image but without a model. A test calls LoadModel before it runs a
// command or reads Model() or Log(), because those go through the host that LoadModel creates.
// Calling LoadModel or LoadImage again replaces the earlier host or image server.
class ReverseTest : public testing::ReverseFixture {
 protected:
  // The base class goes first: it makes the temporary directory and installs the box recorder. The
  // image is loaded after that, and a test that needs another one loads it over this.
  void SetUp() override {
    ReverseFixture::SetUp();
    LoadImage(kPackages, kClasses);
  }

  // Status and reason of the first class record named so (and of that
  // extension flag).
  std::pair<int16_t, int16_t> ClassState(std::u16string_view name, bool extension = false) {
    adt::ItemTables& t = adt::Tables();
    // Index 0 means that no record was found. It is turned into the pair -1, -1, so a test can
    // also expect that collection made no record, as it does for Point.
    const int16_t k = t.FindClassByName(name, extension);
    if (k == 0) return {-1, -1};
    return {t.GetClassStatus(k), t.GetClassStatusReason(k)};
  }
  // The defaults look for an instance method on the defining class. Pass false for instance to
  // look on the class side, and true for extension to look on the extension's record: Circle can
  // have both kinds of record at once, with different methods.
  std::pair<int16_t, int16_t> OperationState(std::u16string_view cls, std::u16string_view selector,
                                             bool instance = true, bool extension = false) {
    adt::ItemTables& t = adt::Tables();
    const int16_t o = t.FindOperation(t.FindClassByName(cls, extension), selector, instance);
    if (o == 0) return {-1, -1};
    return {t.GetOperationStatus(o), t.GetOperationStatusReason(o)};
  }
  std::pair<int16_t, int16_t> AttributeState(std::u16string_view cls, std::u16string_view name) {
    adt::ItemTables& t = adt::Tables();
    // The search stays on the record whose extension flag is false, so a variable is looked up on
    // the defining class and not on an extension of the same name.
    const int16_t a = t.FindAttribute(t.FindClassByName(cls, false), name, true);
    if (a == 0) return {-1, -1};
    return {t.GetAttributeStatus(a), t.GetAttributeStatusReason(a)};
  }
  std::pair<int16_t, int16_t> CategoryState(std::u16string_view name) {
    adt::ItemTables& t = adt::Tables();
    const int16_t c = t.FindCategoryByName(name);
    if (c == 0) return {-1, -1};
    return {t.GetCategoryStatus(c), t.GetCategoryStatusReason(c)};
  }
  // The class has to be in the model, since the result of Find is dereferenced directly. An
  // operation without an "exportControl" member reads as "public", so the default and an explicit
  // "public" look alike here; "missing" means that the class has no such operation.
  std::string ExportControl(const std::string& cls, const std::string& operation) {
    // Find returns a pointer into the model it is given, so the parsed copy has to live in a local
    // for as long as the loop runs.
    const nlohmann::json model = Model();
    for (const auto& op : (*Find(model, cls))["operations"])
      if (op["name"] == operation) return op.value("exportControl", "public");
    return "missing";
  }
};

// Needs no fixture: classification works on the entry alone, without a host or an image.
TEST(ClassifyCommandTest, WholeWordsCaseSensitiveTheEmptyEntryEnds) {
  using CeCommandhandler::ClassifyCommand;
  using Kind = reverse::ClassifiedEntry::Kind;
  const std::pair<std::u16string_view, std::string_view> words[] = {
      {u"EXPORTCLASSES", "EXPORTCLASSES"},
      {u"EXPORTCLASSESWITHMETHODSWITHSTRUCTURE", "EXPORTCLASSESWITHMETHODSWITHSTRUCTURE"},
      {u"EXPORTMETHODS", "EXPORTMETHODS"},
      {u"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHSTRUCTURE", "EXPORTPACKAGESRECURSIVEWITHCLASSESWITHSTRUCTURE"},
      {u"SHOWMETHOD", "SHOWMETHOD"},
      {u"ACK_GENERATE", "ACK_GENERATE"},
      {u"NACK_GENERATE", "NACK_GENERATE"},
  };
  for (const auto& [entry, word] : words) {
    SCOPED_TRACE(U16ToUtf8(entry));
    const reverse::ClassifiedEntry classified = ClassifyCommand(entry);
    // This has to be an ASSERT, because the next line follows the command pointer, which is null
    // for an entry that is not recognized.
    ASSERT_EQ(classified.kind, Kind::kCommand);
    EXPECT_EQ(classified.command->word, word);
  }
  EXPECT_EQ(ClassifyCommand(u"").kind, Kind::kEndMarker);
  // Near misses, one for each shortcut a matcher might take: other case, a blank behind or in
  // front, and a beginning shared with longer words ("EXPORTCLASSESWITH"). A single blank is not
  // the empty entry, so it does not end the loop.
  for (const std::u16string_view other :
       {u"exportclasses", u"nack_generate", u"EXPORTCLASSES ", u" EXPORTCLASSES", u"EXPORTCLASSESWITH", u" ",
        u"\u0141CK_GENERATE"}) {  // U+0141 is no "A", whatever its low byte
    SCOPED_TRACE(U16ToUtf8(other));
    const reverse::ClassifiedEntry classified = ClassifyCommand(other);
    EXPECT_EQ(classified.kind, Kind::kUnrecognized);
    EXPECT_EQ(classified.command, nullptr);
  }
}

// The cases run one after the other on the same host and model, so boxes and log lines add up.
// Each case is therefore judged by what it adds and not by the totals.
TEST_F(ReverseTest, EachCommandReadsItsOwnEntriesAndTheLoopEndsAtTheEmptyOne) {
  LoadModel(kModelRoot);
  const std::string unawaited = U16ToUtf8(CeCommandhandler::kUnawaitedAcknowledgement);
  // Ten characters longer than the 60 that the log keeps of an unrecognised word, so that the cut
  // shows.
  const std::string long_word(70, 'X');
  struct Case {
    const char* what;
    std::vector<std::u16string> entries;
    Strings boxes;
    size_t left;              // entries not read
    bool awaiting = false;    // a forward engineering run waits for Smalltalk's word on its load
    std::string logged = {};  // a line the run writes to the host's log
  };
  // Class lists are read in pairs of class and package. With a single empty entry after Shape and
  // Shapes, the closing pair is "" and "ACK_GENERATE": the acknowledgement is used up as a package
  // name and shows no box, the following "" ends the loop, and "left" stays unread. After the
  // unrecognised "exportclasses" nothing is read as a list, so the first of its two empty entries
  // ends the loop and one remains. The loop also ends when the entries run out, as after
  // SHOWCLASS.
  const Case cases[] = {
      {"an empty first entry ends at once", Entries({u"", u"ACK_GENERATE"}), {}, 1},
      {"the acknowledgement of the load a run waits for",
       Entries({u"ACK_GENERATE", u""}),
       {"Generated code was accepted by Smalltalk"},
       0,
       true},
      {"an acknowledgement no run waits for is logged, not shown",
       Entries({u"ACK_GENERATE", u""}),
       {},
       0,
       false,
       unawaited},
      {"a class list closed by a pair of empty entries",
       Entries({u"EXPORTCLASSES", u"Shape", u"Shapes", u"", u"", u"ACK_GENERATE", u"", u"left"}),
       {"Reverse engineering done.", "Generated code was accepted by Smalltalk"},
       1,
       true},
      {"one empty entry: the next one is read as the closing pair's package",
       Entries({u"EXPORTCLASSES", u"Shape", u"Shapes", u"", u"ACK_GENERATE", u"", u"left"}),
       {"Reverse engineering done."},
       1,
       true},
      {"an unrecognised word, then its arguments, each reported and named in the log",
       Entries({u"exportclasses", u"Shape", u"Shapes", u"", u""}),
       {"Unrecognized command recieved from Smalltalk", "Unrecognized command recieved from Smalltalk",
        "Unrecognized command recieved from Smalltalk"},
       1,
       false,
       "Unrecognized command word from Smalltalk: \"Shapes\"; it was skipped."},
      {"an unrecognised word with a line break stays on one log line",
       Entries({u"FROB\nNICATE", u""}),
       {"Unrecognized command recieved from Smalltalk"},
       0,
       false,
       "Unrecognized command word from Smalltalk: \"FROB\\x0ANICATE\"; it was skipped."},
      {"a long unrecognised word is cut in the log",
       {Utf8ToU16(long_word), u""},
       {"Unrecognized command recieved from Smalltalk"},
       0,
       false,
       "Unrecognized command word from Smalltalk: \"" + long_word.substr(0, 60) +
           "\" (cut after 60 characters); it was skipped."},
      {"a failed load reads its fault and reports it; a later acknowledgement is no success",
       Entries({u"NACK_GENERATE", u"GeneratedCode.st:3:1: unterminated string", u"ACK_GENERATE", u""}),
       {"Smalltalk could not load the generated code: GeneratedCode.st:3:1: unterminated string"},
       0,
       true,
       unawaited},
      {"a failed load without its fault still reports it",
       Entries({u"NACK_GENERATE"}),
       {"Smalltalk could not load the generated code: it gave no reason."},
       0},
      {"a show command reads its three entries",
       Entries({u"SHOWCLASS", u"Shape", u"Shapes", u"SpecEditor", u"ACK_GENERATE"}),
       {"Generated code was accepted by Smalltalk"},
       0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The outcome is kept outside the fixture. Every case begins a run of its own, so that a wait
    // left open by an earlier one, such as the case whose acknowledgement is read as a package,
    // cannot decide this one.
    generate_outcome::StartRun();
    // Has to follow StartRun, which begins the run that is to wait.
    if (c.awaiting) generate_outcome::AwaitLoad();
    const size_t before = Boxes().size();
    const size_t logged_before = Log().size();
    Run(c.entries);
    // Compares the boxes this case added, in their order, so an extra box fails as well as a
    // missing one.
    EXPECT_EQ(Strings(Boxes().begin() + static_cast<long>(before), Boxes().end()), c.boxes);
    EXPECT_EQ(server_->PendingCommandEntries(), c.left);
    const Strings log = Log();
    const Strings new_lines(log.begin() + static_cast<long>(logged_before), log.end());
    // Braces: the expectations are if-statements of their own.
    if (!c.logged.empty()) {
      EXPECT_THAT(new_lines, Contains(c.logged));
    }
    // Cases that do not expect the line about an unawaited acknowledgement must not write it. This
    // catches an awaited acknowledgement that is shown in a box and logged as unawaited too.
    if (c.logged != unawaited) {
      EXPECT_THAT(new_lines, Not(Contains(unawaited)));
    }
  }
  // Leaves no waiting run behind for later tests in the same process.
  generate_outcome::StartRun();
}

// The entries are the side, the class, its package and then selectors up to one empty entry. The
// preview fills the item tables without touching the model, and the tables can still be read after
// it returns.
TEST_F(ReverseTest, ExportMethodsWithSideClassTakesEverySelectorAsAClassMethod) {
  LoadModel(kModelRoot);
  Preview(Entries({u"EXPORTMETHODS", u"class", u"Circle", u"Shapes", u"unit", u"named:", u""}));
  adt::ItemTables& t = adt::Tables();
  const int16_t k = t.FindClassByName(u"Circle", false);
  ASSERT_NE(k, 0);
  // The false asks for the class side; the same selector looked up as an instance method would not
  // be this record.
  EXPECT_EQ(OperationState(u"Circle", u"unit", false),
            std::make_pair(adt::kStatusCreate, reverse::kReasonNew));
  EXPECT_EQ(OperationState(u"Circle", u"named:", false),
            std::make_pair(adt::kStatusCreate, reverse::kReasonNew));
  // One request for each of the two selectors named. The image server is new for this test, so
  // nothing else has been counted.
  EXPECT_EQ(server_->CountOf("REQUESTMETHODPROTOCOL"), 2);
  // The class's variables are collected too; the model operations not named
  // are not marked, as no method list was asked for.
  EXPECT_EQ(AttributeState(u"Circle", u"radius"), std::make_pair(adt::kStatusCreate, reverse::kReasonNew));
  // Circle has the operation "area" in the model. If it were recorded as vanished, the count would
  // be 3 instead of the two selectors named.
  EXPECT_EQ(t.GetClassOperationCount(k), 2);
}

// The recursive export of Shapes also takes in its sub-package Extras, so one preview covers
// defining classes, extensions, moved classes and members that exist on one side only. The list of
// packages is closed by a single empty entry, unlike the pair that closes a list of classes.
TEST_F(ReverseTest, CollectionGivesEachItemItsStatusAndReason) {
  LoadModel(kModelRoot);
  Preview(Entries({u"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODS", u"Shapes", u""}));
  using S = std::pair<int16_t, int16_t>;
  const S create_new{adt::kStatusCreate, reverse::kReasonNew};
  const S in_place{adt::kStatusExists, reverse::kReasonInPlace};
  // A vanished member keeps the reason "in place", because it was found in the model where it
  // belongs; its status alone tells it from a member that stays. A check of the reason without the
  // status would mix the two up.
  const S vanished{adt::kStatusRemoveFromModel, reverse::kReasonInPlace};
  const S generated{adt::kStatusSkip, reverse::kReasonGenerated};
  EXPECT_EQ(CategoryState(u"Shapes"), in_place);
  EXPECT_EQ(CategoryState(u"Extras"), create_new);
  EXPECT_EQ(ClassState(u"Shape"), in_place);
  // The model has Circle under Other while the image puts it in Shapes, so it counts as existing
  // but moved, and is not created a second time.
  EXPECT_EQ(ClassState(u"Circle"), S(adt::kStatusExists, reverse::kReasonMoved));
  EXPECT_EQ(ClassState(u"Circle", true), create_new);
  // Point is in the model, so step I does not collect the defining class.
  EXPECT_EQ(ClassState(u"Point", true), create_new);
  EXPECT_EQ(ClassState(u"Point"), S(-1, -1));
  EXPECT_EQ(OperationState(u"Shape", u"area"), in_place);
  EXPECT_EQ(OperationState(u"Shape", u"name"), generated);
  EXPECT_EQ(OperationState(u"Shape", u"IS_wide"), generated);
  // Here the method list was asked for, so a model operation that the image lacks is marked for
  // removal. An export of named methods marks none.
  EXPECT_EQ(OperationState(u"Shape", u"oldOp"), vanished);
  EXPECT_EQ(AttributeState(u"Shape", u"name"), in_place);
  EXPECT_EQ(AttributeState(u"Shape", u"obsolete"), vanished);
  EXPECT_EQ(OperationState(u"Circle", u"scaleBy:"), create_new);
  EXPECT_EQ(OperationState(u"Circle", u"printOn:", true, true), create_new);
  // The order: an extension hangs on its defining class, a class on its
  // superclass record; Shape's superclass is nowhere.
  adt::ItemTables& t = adt::Tables();
  // The superclass link of an extension's record leads to the defining class, not to that class's
  // own superclass. Circle's extension points to Circle, and Circle points to Shape.
  EXPECT_EQ(t.GetClassSuperclassIndex(t.FindClassByName(u"Circle", true)),
            t.FindClassByName(u"Circle", false));
  EXPECT_EQ(t.GetClassSuperclassIndex(t.FindClassByName(u"Circle", false)),
            t.FindClassByName(u"Shape", false));
  EXPECT_EQ(t.GetClassSuperclassIndex(t.FindClassByName(u"Shape", false)), 0);
  // Point has no record that an index could name, so the extension's link is the class found in
  // the model.
  EXPECT_TRUE(t.GetClassSuperclass(t.FindClassByName(u"Point", true)));
  // Collection has to leave the model unmodified; a preview that made it dirty would have written
  // to it.
  EXPECT_FALSE(TheHost().IsDirty());

  // With "Rev. eng. get/set?" on, generated methods are created.
  LoadModel(kModelRoot, "[]", R"({"Rev. eng. get/set?": "Yes"})");
  Preview(Entries({u"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODS", u"Shapes", u""}));
  // The option changes the status from skip to create, but the reason still says that the method
  // counts as generated.
  EXPECT_EQ(OperationState(u"Shape", u"IS_wide"), S(adt::kStatusCreate, reverse::kReasonGenerated));
}

// Two situations lead to a protected category. First the protected package is exported itself;
// then an extension from another package needs a class that could only be placed there.
TEST_F(ReverseTest, AWriteProtectedCategoryStopsItsPackageWithOneWarning) {
  LoadModel(kModelRoot);
  Preview(Entries({u"EXPORTCLASSES", u"Point", u"Support", u"", u""}));
  // The match is exact, so it also shows that the warning is not repeated and that no closing
  // message follows it.
  EXPECT_THAT(Boxes(), ElementsAre("Category Support is write-protected."));
  EXPECT_EQ(adt::Tables().CountClasses(), 0);

  // An extension whose defining class can be placed nowhere is skipped with
  // its methods.
  LoadModel(R"("categories": [{"name": "Support", "writeProtected": true}])");
  // Extras extends Point, whose package is Support. This model has Support but no Point in it, and
  // the write protection keeps Point from being created there, so the extension has nothing to
  // hang on.
  Preview(Entries({u"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODS", u"Extras", u""}));
  EXPECT_EQ(ClassState(u"Point", true), std::make_pair(adt::kStatusSkip, reverse::kReasonNoDefiningClass));
  EXPECT_EQ(OperationState(u"Point", u"asCircleCenter", true, true),
            std::make_pair(adt::kStatusSkip, reverse::kReasonNoDefiningClass));
}

// The model is empty and the command names Extras only. Point and its category Support get records
// because the extension in Extras needs them.
TEST_F(ReverseTest, AnExtensionWithoutItsDefiningClassBringsItFromItsPackage) {
  LoadModel("");
  Preview(Entries({u"EXPORTPACKAGESRECURSIVEWITHCLASSES", u"Extras", u""}));
  EXPECT_EQ(ClassState(u"Point"), std::make_pair(adt::kStatusCreate, reverse::kReasonNew));
  EXPECT_EQ(CategoryState(u"Support"), std::make_pair(adt::kStatusCreate, reverse::kReasonNew));
  adt::ItemTables& t = adt::Tables();
  // With Point collected as a record of its own, the link is an index. When Point is already in
  // the model there is no such record, and the link is the model class instead.
  EXPECT_EQ(t.GetClassSuperclassIndex(t.FindClassByName(u"Point", true)), t.FindClassByName(u"Point", false));
}

// Two runs on one model. The first creates Shape and Circle; the second exports Extras, whose
// extension of Circle then finds its defining class in place, while the one of Point has to bring
// its class along.
TEST_F(ReverseTest, UpdateCreatesSuperclassesFirstAndExtensionsInParentheses) {
  LoadModel("");
  // Circle's record comes before its superclass's.
  Run(Entries({u"EXPORTCLASSESWITHMETHODS", u"Circle", u"Shapes", u"Shape", u"Shapes", u"", u""}));
  // The model lists classes in the order of their creation. Shape comes first although the command
  // named Circle first, because an inheritance relation needs its supplier in the model.
  EXPECT_THAT(Names("Shapes", "classes"), ElementsAre("Shape", "Circle"));
  const nlohmann::json model = Model();
  const nlohmann::json& circle = *Find(model, "Shapes::Circle");
  EXPECT_EQ(circle["inheritance"][0]["supplier"], "Shapes::Shape");
  EXPECT_EQ(circle["documentation"], "A round shape.");
  EXPECT_EQ(circle["exportControl"], "implementation");  // private in Smalltalk
  EXPECT_EQ(circle["properties"]["Smalltalk"]["Class type:"], "Visual Part");
  // The category was created only to hold the two classes, yet it takes the comment of its
  // package.
  EXPECT_EQ((*Find(model, "Shapes"))["documentation"], "Plane figures");

  // Visibility words to export control; an unknown word leaves the default.
  EXPECT_EQ(ExportControl("Shapes::Circle", "scaleBy:"), "private");
  EXPECT_EQ(ExportControl("Shapes::Circle", "at:put:"), "protected");
  EXPECT_EQ(ExportControl("Shapes::Circle", "unit"), "implementation");
  EXPECT_EQ(ExportControl("Shapes::Circle", "area"), "public");
  // The image gives "helper" the visibility "hidden", which has no export control of its own, and
  // gives "area" none at all. Both therefore read as public.
  EXPECT_EQ(ExportControl("Shapes::Circle", "helper"), "public");
  for (const auto& op : circle["operations"]) {
    SCOPED_TRACE(op["name"].get<std::string>());
    if (op["name"] == "unit") {
      // Instance and class methods share one operations list in the model, so this property is
      // what tells them apart.
      EXPECT_EQ(op["properties"]["Smalltalk"]["Method type"], "Class Method");
    }
    if (op["name"] == "scaleBy:") {
      EXPECT_EQ(op["documentation"], "Grow by factor.");
      EXPECT_EQ(op["protocol"], "transforming");
      // The argument names come from the signature: "scaleBy: factor" gives the one parameter
      // "factor", and "at: index put: value" gives "index" and "value". The size is asserted first
      // because the next line indexes the list.
      ASSERT_EQ(op["parameters"].size(), 1u);
      EXPECT_EQ(op["parameters"][0]["name"], "factor");
    }
    if (op["name"] == "at:put:") {
      ASSERT_EQ(op["parameters"].size(), 2u);
      EXPECT_EQ(op["parameters"][1]["name"], "value");
    }
  }

  Run(Entries({u"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODS", u"Extras", u""}));
  const nlohmann::json after = Model();
  const nlohmann::json* extension = Find(after, "Shapes::Extras::(Circle)");
  ASSERT_NE(extension, nullptr) << after.dump(1);
  // Circle's comment belongs to the defining class and is not copied to the extension, so a class
  // comment has one place in the model.
  EXPECT_FALSE(extension->contains("documentation"));
  EXPECT_EQ((*extension)["inheritance"][0]["supplier"], "Shapes::Circle");
  // An extension hangs on its class by an inheritance relation. This property tells that relation
  // from one to a real superclass.
  EXPECT_EQ((*extension)["inheritance"][0]["properties"]["Smalltalk"]["Extension"], "Yes");
  EXPECT_THAT(Names("Shapes::Extras::(Circle)", "operations"), ElementsAre("printOn:"));
  // The defining class of the other extension came from its own package.
  EXPECT_NE(Find(after, "Support::Point"), nullptr);
}

// The attribute "shapes" exists in the model before the run and is converted, while "owner" is
// new. Both outcomes depend on whether the variable's type is a class that an association can lead
// to.
TEST_F(ReverseTest, WithStructureAnAttributeBecomesAnAssociationAndARoleWithoutItsClassAnAttribute) {
  LoadModel(kModelRoot);
  Run(Entries({u"EXPORTCLASSESWITHSTRUCTURE", u"Drawing", u"Shapes", u"", u""}));
  // "shapes" is gone because Shape is in the model and can take the other end of an association.
  // No class Person exists, so "owner" is created as a plain attribute with its type as text.
  EXPECT_THAT(Names("Shapes::Drawing", "attributes"), ElementsAre("owner"));
  const nlohmann::json model = Model();
  const nlohmann::json& owner = (*Find(model, "Shapes::Drawing"))["attributes"][0];
  EXPECT_EQ(owner["type"], "Person");
  EXPECT_EQ(owner["documentation"], "Who drew it.");
  ASSERT_EQ(model["associations"].size(), 1u) << model["associations"].dump(1);
  const nlohmann::json& roles = model["associations"][0]["roles"];
  EXPECT_EQ(roles[0]["class"], "Shapes::Drawing");
  // The end at Drawing is not navigable; the association is followed from Drawing to Shape, as the
  // instance variable is.
  EXPECT_EQ(roles[0]["navigable"], false);
  EXPECT_EQ(roles[1]["name"], "shapes");
  EXPECT_EQ(roles[1]["class"], "Shapes::Shape");
  // The image gives "shapes" the multiplicity 2, which stands for many and not for exactly two.
  EXPECT_EQ(roles[1]["cardinality"], "0..n");
  EXPECT_EQ(roles[1]["documentation"], "All.");  // the attribute's own
  // The one attribute created is "owner" and the one removed is "shapes". A conversion thus counts
  // as an attribute removed and an association created, not as an update.
  EXPECT_THAT(Log(),
              Contains(HasSubstr("attributes 1 created, 0 updated, 1 removed, 0 skipped; associations 1 "
                                 "created")));

  // Found again as a role, the association is left as it is.
  Run(Entries({u"EXPORTCLASSESWITHSTRUCTURE", u"Drawing", u"Shapes", u"", u""}));
  // If the role were not recognised as the variable "shapes", the second run would add another
  // association and the size would be 2.
  EXPECT_EQ(Model()["associations"].size(), 1u);
  EXPECT_THAT(Names("Shapes::Drawing", "attributes"), ElementsAre("owner"));
}

// The item tables still hold the records of the first export when the second is handled, so the
// update has to tell the new records from those it has already applied.
TEST_F(ReverseTest, TwoExportCommandsInOneRunApplyEachRecordOnce) {
  LoadModel(R"("categories": [{"name": "Shapes"}])");
  Run(Entries({u"EXPORTCLASSESWITHSTRUCTURE", u"Circle", u"Shapes", u"", u"", u"EXPORTCLASSESWITHSTRUCTURE",
               u"Shape", u"Shapes", u"", u""}));
  EXPECT_THAT(Names("Shapes::Circle", "attributes"), ElementsAre("radius"));
  EXPECT_THAT(Names("Shapes::Shape", "attributes"), ElementsAre("name"));
  Strings reports;
  // The prefix keeps out preview lines and other messages, which leaves one report for each export
  // command.
  for (const auto& line : Log())
    if (line.starts_with("Reverse engineering report:")) reports.push_back(line);
  ASSERT_EQ(reports.size(), 2u);
  // The one attribute created is Shape's "name". Had Circle's "radius" from the first command been
  // applied again, the report would show a second attribute, created or updated.
  EXPECT_THAT(reports[1], HasSubstr("attributes 1 created, 0 updated"));
}

// Runs preview, real run and preview on the same model. Equal reports show that the preview
// predicts the update, and the empty last one shows that a run brings the model fully in line with
// the image for this command.
TEST_F(ReverseTest, ThePreviewCountsWhatTheRunThenDoesAndASecondRunFindsNoDifference) {
  LoadModel(kModelRoot);
  const std::vector<std::u16string> command =
      Entries({u"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE", u"Shapes", u""});
  Preview(command);
  EXPECT_FALSE(TheHost().IsDirty());
  // Copied before the real run works on the tables, so that it can be compared afterwards. The
  // argument is true because the command ends in WITHSTRUCTURE; the previews of commands without
  // it pass false.
  const reverse::RunReport preview = reverse::PreviewReport(true);
  EXPECT_TRUE(preview.HasDifferences());
  Run(command);
  EXPECT_EQ(reverse::CurrentReport(), preview);
  // Extras is the category created and Shapes, already in the model, the one updated.
  ASSERT_THAT(Log(), Contains(HasSubstr("Reverse engineering preview: categories 1 created, 1 updated")));
  EXPECT_THAT(Log().back(), HasSubstr("Reverse engineering report: categories 1 created, 1 updated"));
  EXPECT_THAT(Names("Shapes::Shape", "operations"), ElementsAre("area"));  // oldOp removed
  EXPECT_THAT(Names("Shapes::Shape", "attributes"), ElementsAre("name"));  // obsolete removed

  Preview(command);
  // The report text is streamed so that a failure shows which counts are not zero.
  EXPECT_FALSE(reverse::PreviewReport(true).HasDifferences())
      << U16ToUtf8(reverse::ReportText(u"", reverse::PreviewReport(true)));
}

TEST_F(ReverseTest, BadCommandsAreReportedAndChangeNothing) {
  LoadModel(kModelRoot);
  // The whole model text is compared, so a change anywhere in the model fails the test, not just
  // one to the classes named.
  const std::string before = TheHost().ModelText();
  struct Case {
    const char* what;
    std::vector<std::u16string> entries;
    const char* refused;  // the name the warning box names, or nothing
  };
  // In the second case the first pair, Shape and Shapes, is valid and the bad name comes later.
  // The model has to stay unchanged there too, so the names are checked before anything is
  // applied.
  const Case cases[] = {
      {"a class name with ::", Entries({u"EXPORTCLASSES", u"Shapes::Circle", u"Shapes", u"", u""}),
       "Shapes::Circle"},
      {"a package name with an apostrophe in the second pair",
       Entries({u"EXPORTCLASSES", u"Shape", u"Shapes", u"Circle", u"Shape's", u"", u""}), "Shape's"},
      {"a selector with an apostrophe",
       Entries({u"EXPORTMETHODS", u"instance", u"Shape", u"Shapes", u"a'b", u""}), "a'b"},
      {"no arguments at all", Entries({u"EXPORTPACKAGESRECURSIVEWITHCLASSES"}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Run(c.entries);
    if (c.refused != nullptr) {
      // Looks at the last box, which also shows that no message of success follows the refusal.
      EXPECT_THAT(Boxes().back(), HasSubstr(std::string("from Smalltalk names \"") + c.refused +
                                            "\", which cannot be a Smalltalk name"));
    }
    EXPECT_EQ(TheHost().ModelText(), before);
  }

  // A class the image does not have: the failed request offers Retry or
  // Cancel; Cancel (the default) ends the command before the model changes.
  try {
    // The recorder answers with the default button, so no user is needed. The cancelled request
    // leaves ProcessCommands as an exception, which the test has to catch itself.
    Run(Entries({u"EXPORTCLASSES", u"Nowhere", u"Shapes", u"", u""}));
    // Without this line, a run that returned normally would pass the test unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), AbortErrorNumber(5));
  }
  EXPECT_EQ(TheHost().ModelText(), before);
}

// Selectors as real Smalltalks spell them: binary ones with characters the
// rules for typed names do not know, a capitalised unary one. Every one is
// carried into the model as it is, with the argument its signature names.
constexpr char kOperatorPackages[] = R"json([{"name": "Kernel"}, {"name": "Operators"}])json";
// In the raw string the four backslashes are JSON's spelling of two, so the selector is two
// backslashes long. The class method "a'b" is the one selector here that cannot be carried over,
// and "new" after it shows that the rest of the list is still read.
constexpr char kOperatorClasses[] = R"json([
  {"name": "Object", "package": "Kernel"},
  {"name": "Pair", "package": "Operators", "superclass": "Object",
   "instanceMethods": [{"selector": ",", "signature": ", aPair"}, {"selector": "-", "signature": "- aNumber"},
                       {"selector": "->", "signature": "-> anObject"},
                       {"selector": "\\\\", "signature": "\\\\ aNumber"},
                       {"selector": "~=", "signature": "~= anObject"}, {"selector": "==>", "signature": "==> aBlock"},
                       {"selector": "@", "signature": "@ y"}, {"selector": "%", "signature": "% n"},
                       {"selector": "DoIt"}, {"selector": "at:put:", "signature": "at: i put: v"}],
   "classMethods": [{"selector": "a'b"}, {"selector": "new"}]}
])json";

// Covers both outcomes in one run: unusual but valid selectors arrive unchanged, and names that
// cannot be used are left out with a warning while the command goes on.
TEST_F(ReverseTest, EverySelectorFromSmalltalkIsCarriedAsItIsOrLeftOutWithAWarning) {
  // Has to come before OverrideAnswer, because LoadImage creates a new image server and an answer
  // set on the old one would be lost with it.
  LoadImage(kOperatorPackages, kOperatorClasses);
  LoadModel("");
  // An empty name in an answer cannot name anything either.
  server_->OverrideAnswer("REQUESTCLASSVARIABLES", {"CLASSVARIABLES", "", "Made"});
  Run(Entries({u"EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODS", u"Operators", u""}));

  // Instance methods come first and class methods after them, each in the order of the image. The
  // expected literal for the backslash selector is an ordinary one, so its four backslashes are
  // again two characters. "a'b" is missing between "at:put:" and "new".
  EXPECT_THAT(Names("Operators::Pair", "operations"),
              ElementsAre(",", "-", "->", "\\\\", "~=", "==>", "@", "%", "DoIt", "at:put:", "new"));
  const nlohmann::json model = Model();
  for (const auto& op : (*Find(model, "Operators::Pair"))["operations"]) {
    SCOPED_TRACE(op["name"].get<std::string>());
    // A keyword selector has an argument for each colon, a unary one has none and a binary one has
    // one. "at:put:" thus expects 2, "DoIt" and "new" 0, and the rest 1.
    const size_t expected = op["name"] == "at:put:" ? 2 : op["name"] == "DoIt" || op["name"] == "new" ? 0 : 1;
    // Reads with an empty list as the fallback, because an operation without parameters may have
    // no such member in the model text.
    EXPECT_EQ(op.value("parameters", nlohmann::json::array()).size(), expected);
  }
  // Index 2 is "->", by the order checked above; its signature "-> anObject" names the argument.
  EXPECT_EQ((*Find(model, "Operators::Pair"))["operations"][2]["parameters"][0]["name"], "anObject");
  EXPECT_THAT(Names("Operators::Pair", "attributes"), ElementsAre("Made"));
  // Each item left out is named in the log; the command went on to the end.
  EXPECT_THAT(Log(), Contains(HasSubstr("the name a'b from Smalltalk")));
  EXPECT_THAT(Log(), Contains(HasSubstr("an empty name among the class variables of class Pair")));
  // One warning is for the selector "a'b" and the other for the empty class variable name.
  EXPECT_THAT(Boxes(), Contains(HasSubstr("2 warnings were detected.")));
  // The question about the warnings was answered with its default and the command still ran to its
  // end.
  EXPECT_EQ(Boxes().back(), "Reverse engineering done.");
}

// Members whose model names differ from what the name rules give their
// Smalltalk names: capitalised, typed with blanks, a binary selector typed
// into the model. Matched, they are updated and kept; only the member that
// Smalltalk lacks goes.
TEST_F(ReverseTest, AMemberMatchedThroughTheNameRulesIsNeverRemoved) {
  // The image side of the pairs: count, totalValue and Left meet the model's "Count", "Total
  // Value" and "left", and doIt and at:put: meet "DoIt" and "At: index Put: value". "count" is a
  // class variable, which is why its counterpart in the model is static.
  LoadImage(kOperatorPackages, R"json([
    {"name": "Object", "package": "Kernel"},
    {"name": "Pair", "package": "Operators", "superclass": "Object",
     "classVariables": [{"name": "count"}], "instanceVariables": [{"name": "totalValue"}, {"name": "Left"}],
     "instanceMethods": [{"selector": "doIt"}, {"selector": "at:put:", "signature": "at: i put: v"},
                         {"selector": "->", "signature": "-> anObject"}]}
  ])json");
  // The model has a "gone" among both the attributes and the operations, without a counterpart in
  // the image. They show that removal still works beside the matched members.
  LoadModel(R"("categories": [{"name": "Operators", "classes": [{"name": "Pair",
      "attributes": [{"name": "Count", "static": true}, {"name": "Total Value"}, {"name": "left"},
                     {"name": "gone"}],
      "operations": [{"name": "DoIt"}, {"name": "At: index Put: value"}, {"name": "->"}, {"name": "gone"}]}]}])");
  const std::vector<std::u16string> command =
      Entries({u"EXPORTCLASSESWITHMETHODS", u"Pair", u"Operators", u"", u""});
  Run(command);
  // The members keep the spelling they have in the model; an update does not rename them to the
  // Smalltalk form.
  EXPECT_THAT(Names("Operators::Pair", "attributes"), ElementsAre("Count", "Total Value", "left"));
  EXPECT_THAT(Names("Operators::Pair", "operations"), ElementsAre("DoIt", "At: index Put: value", "->"));
  // Three matched members and one "gone" on either side. A failed match would show as one more
  // created and one more removed.
  EXPECT_THAT(Log().back(), HasSubstr("operations 0 created, 3 updated, 1 removed, 0 skipped; attributes 0 "
                                      "created, 3 updated, 1 removed"));

  // The spellings still differ after the run, so this preview shows that they do not count as
  // differences.
  Preview(command);
  EXPECT_FALSE(reverse::PreviewReport(false).HasDifferences())
      << U16ToUtf8(reverse::ReportText(u"", reverse::PreviewReport(false)));
}

// Two packages whose names the application name rule makes one (VA drops
// the "-") share one category: the host keeps sub-category names unique and
// would refuse a second one.
TEST_F(ReverseTest, TwoPackagesTheRuleNamesAlikeShareOneCategory) {
  // The rule turns "Shapes-Round" into "ShapesRound", which is also the second package's own name.
  // Either package has a class, so it shows if one of them is lost.
  LoadImage(R"json([{"name": "Kernel"}, {"name": "Shapes-Round"}, {"name": "ShapesRound"}])json",
            R"json([{"name": "Object", "package": "Kernel"},
                    {"name": "Circle", "package": "Shapes-Round", "superclass": "Object"},
                    {"name": "Ellipse", "package": "ShapesRound", "superclass": "Object"}])json");
  LoadModel("");
  const std::vector<std::u16string> command =
      Entries({u"EXPORTPACKAGESRECURSIVEWITHCLASSES", u"Shapes-Round", u"ShapesRound", u""});
  Run(command);
  // An empty path stands for the root category itself.
  EXPECT_THAT(Names("", "categories"), ElementsAre("ShapesRound"));
  EXPECT_THAT(Names("ShapesRound", "classes"), ElementsAre("Circle", "Ellipse"));
  // Both packages have to find the shared category again; otherwise the preview would want to
  // create one.
  Preview(command);
  EXPECT_FALSE(reverse::PreviewReport(false).HasDifferences())
      << U16ToUtf8(reverse::ReportText(u"", reverse::PreviewReport(false)));
}

// The warning count is the run's: a later export command of the same run
// asks whether to go on too, and the next run starts without warnings.
TEST_F(ReverseTest, TheContinueQuestionIsAskedForEachLaterExportOfARunWithWarnings) {
  LoadImage(kOperatorPackages, kOperatorClasses);
  LoadModel("");
  // Boxes pile up over the whole test, so each call returns the questions asked so far. The text
  // is cut at the first carriage return, which leaves the line with the number of warnings.
  auto questions = [this] {
    Strings asked;
    for (const auto& box : Boxes())
      if (box.find("Do you want to continue the code generation?") != std::string::npos)
        asked.push_back(box.substr(0, box.find('\r')));
    return asked;
  };
  // Pair's class method "a'b" is left out with a warning.
  Run(Entries({u"EXPORTCLASSESWITHMETHODS", u"Pair", u"Operators", u"", u"", u"EXPORTCLASSES", u"Object",
               u"Kernel", u"", u""}));
  // The first question belongs to the export that raised the warning, the second to the export of
  // Object. That one adds no warning of its own, so the number stays at 1.
  EXPECT_THAT(questions(), ElementsAre("1 warnings were detected.", "1 warnings were detected."));
  EXPECT_THAT(Names("Kernel", "classes"), ElementsAre("Object"));  // the answer Yes went on

  Run(Entries({u"EXPORTCLASSES", u"Object", u"Kernel", u"", u""}));
  // Still the two questions of the first run: the new run asked none.
  EXPECT_EQ(questions().size(), 2u);
}

TEST_F(ReverseTest, ASuperclassChainThatComesBackEndsInsteadOfRecursing) {
  // Two classes that name each other as superclass reach the update only
  // from a broken image; the image loader refuses them, so the records are
  // made here directly.
  LoadModel("");
  adt::ItemTables& t = adt::Tables();
  // No command has filled the tables here, so they are emptied first and the records made below
  // get known indexes.
  t.ResetItemTables();
  // The first record has index 1, which is the category both classes are put in. It gets no name,
  // and the classes end up directly in the root.
  t.AddCategory();
  const int16_t a = t.AddClass(1), b = t.AddClass(1);
  t.SetClassName(a, u"Shape");
  t.SetClassName(b, u"Circle");
  t.SetClassStatus(a, adt::kStatusCreate);
  t.SetClassStatus(b, adt::kStatusCreate);
  // Closes the circle: Shape's superclass is Circle, and Circle's is Shape.
  t.SetClassSuperclassIndex(a, b);
  t.SetClassSuperclassIndex(b, a);
  // The update is called without the command handler around it, so the test clears the report
  // itself.
  reverse::ResetReport();
  reverse::UpdateModel(1, false, true);
  // Shape comes first and asks for its superclass Circle; Circle asks for Shape, which is already
  // being handled, and the chain stops there. Circle is therefore created before Shape, and both
  // exist once.
  EXPECT_THAT(Names("", "classes"), ElementsAre("Circle", "Shape"));
}

// Every option of the reverse side, each turned off (or set) alone against
// its default, on classes that are all found in the model.
TEST_F(ReverseTest, EachReverseOptionDecidesItsOwnUpdate) {
  // Every text in the model differs from the image's, so an update that takes place can be seen.
  // Circle is in the wrong category and inherits from Base instead of Shape, which lets moving a
  // class and changing its inheritance be tested apart.
  constexpr char kFound[] = R"json(
    "categories": [
      {"name": "Shapes", "documentation": "old package doc", "classes": [
        {"name": "Shape", "documentation": "old shape doc",
         "operations": [{"name": "area", "documentation": "old area doc", "protocol": "old"}]},
        {"name": "Drawing", "attributes": [{"name": "shapes", "type": "OrderedCollection"}]}
      ]},
      {"name": "Other", "classes": [
        {"name": "Base"},
        {"name": "Circle", "documentation": "old circle doc",
         "inheritance": [{"name": "", "supplier": "Other::Base", "properties": {"Smalltalk": {"Extension": "No"}}}]}
      ]}
    ])json";
  struct Case {
    const char* what;
    const char* properties;
    std::function<void(const nlohmann::json&)> check;
  };
  // Returns a copy of the element, not a reference into the model. The path has to exist; checks
  // for an absent element call Find instead.
  auto at = [](const nlohmann::json& model, const std::string& path) { return *Find(model, path); };
  auto area = [at](const nlohmann::json& model) { return at(model, "Shapes::Shape")["operations"][0]; };
  // The first case fixes what happens with no option set, and the others each check the part their
  // override changes. The checks also capture the fixture, so Names reads the model of the host
  // loaded for the current case.
  const Case cases[] = {
      {"defaults", "{}",
       [&](const nlohmann::json& m) {
         EXPECT_EQ(at(m, "Shapes")["documentation"], "Plane figures");
         EXPECT_EQ(at(m, "Shapes::Shape")["documentation"], "A figure.");
         EXPECT_EQ(area(m)["documentation"], "Answer the area.");
         EXPECT_EQ(area(m)["protocol"], "geometry");
         EXPECT_EQ(Find(m, "Other::Circle"), nullptr);  // moved to its package
         // The relation to Other::Base has been replaced, although the command did not name Base.
         EXPECT_EQ(at(m, "Shapes::Circle")["inheritance"][0]["supplier"], "Shapes::Shape");
         EXPECT_THAT(Names("Shapes::Drawing", "attributes"), ElementsAre("owner"));  // shapes: an association
         EXPECT_EQ(m["associations"].size(), 1u);
       }},
      {"application comments off", R"({"Update application comments on RE?": "No"})",
       [&](const nlohmann::json& m) { EXPECT_EQ(at(m, "Shapes")["documentation"], "old package doc"); }},
      {"class comments off", R"({"Update class comments on RE?": "No"})",
       [&](const nlohmann::json& m) {
         EXPECT_EQ(at(m, "Shapes::Shape")["documentation"], "old shape doc");
         // Circle still moves to Shapes in this case; the option holds back its comment but not
         // its place.
         EXPECT_EQ(at(m, "Shapes::Circle")["documentation"], "old circle doc");
       }},
      {"method comments off: the protocol still follows", R"({"Update method comments on RE?": "No"})",
       [&](const nlohmann::json& m) {
         EXPECT_EQ(area(m)["documentation"], "old area doc");
         // The protocol has an option of its own, so it changes even when the comment is kept.
         EXPECT_EQ(area(m)["protocol"], "geometry");
       }},
      {"method comments and methods' protocols off",
       R"({"Update method comments on RE?": "No", "Rearrange methods on RE?": "No"})",
       [&](const nlohmann::json& m) { EXPECT_EQ(area(m)["protocol"], "old"); }},
      {"comments from the method body", R"({"Place for method comments": "Method body"})",
       [&](const nlohmann::json& m) { EXPECT_EQ(area(m)["documentation"], "In the body."); }},
      {"classes stay where they are", R"({"Rearrange classes on RE?": "No"})",
       [&](const nlohmann::json& m) { EXPECT_NE(Find(m, "Other::Circle"), nullptr); }},
      {"inheritance stays as it is", R"({"Rearrange inheritance on RE?": "No"})",
       [&](const nlohmann::json& m) {
         // Circle is looked up under Shapes: the class has moved to its package and kept its old
         // superclass, so the two options do not depend on each other.
         const nlohmann::json relations = at(m, "Shapes::Circle")["inheritance"];
         ASSERT_EQ(relations.size(), 1u);
         EXPECT_EQ(relations[0]["supplier"], "Other::Base");
       }},
      {"attributes are not converted", R"({"Convert attributes on rev. eng.?": "No"})",
       [&](const nlohmann::json& m) {
         EXPECT_EQ(at(m, "Shapes::Drawing")["attributes"][0]["name"], "shapes");
         // The attribute is still updated: its type changes from "OrderedCollection" to the
         // image's "Shape". Only the conversion to an association is left out.
         EXPECT_EQ(at(m, "Shapes::Drawing")["attributes"][0]["type"], "Shape");
         // The model text may lack the member or hold an empty list; both mean that no association
         // was made. Asking contains first avoids reading an absent member of a constant object.
         EXPECT_FALSE(m.contains("associations") && !m["associations"].empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a fresh host and model, so neither the changes nor the options of one case
    // reach the next. The image is only read and stays the same.
    LoadModel(kFound, "[]", c.properties);
    Run(Entries({u"EXPORTCLASSESWITHMETHODSWITHSTRUCTURE", u"Shape", u"Shapes", u"Circle", u"Shapes",
                 u"Drawing", u"Shapes", u"", u""}));
    c.check(Model());
  }
}

}  // namespace
}  // namespace fewn::addin
