// Tool property access on a model in the stand-in host. Every call the
// add-in makes to the host goes through a recording wrapper, so the tests
// see exactly which members were called with which arguments.
#include "addin/options/fwProps.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addin/core/Global.h"
#include "addin/core/tests/fresh_state.h"
#include "host/host.h"
#include "platform/base/text.h"

namespace fewn::addin::fwProps {
namespace {

namespace fs = std::filesystem;
using automation::Args;
using automation::DispatchRef;
using automation::DispId;
using automation::InvokeKind;
using automation::Variant;

// Forwards every call and records it as "<id>(<text args>)"; objects it
// returns are wrapped too.
class Recorder : public automation::Dispatch {
 public:
  // The list is shared rather than owned, so a wrapper made for a returned object appends to the
  // same list and the calls on different objects stay in one sequence.
  Recorder(DispatchRef target, std::shared_ptr<std::vector<std::string>> calls)
      : target_(std::move(target)), calls_(std::move(calls)) {}
  // Name lookups are passed on without being recorded, so the expected call lists hold invocations
  // only.
  DispId GetIdOfName(std::u16string_view name) override { return target_->GetIdOfName(name); }
  Variant Invoke(DispId id, InvokeKind kind, Args args) override {
    // An invocation of id 119 with the texts Smalltalk and Comment: becomes
    // "119(Smalltalk,Comment:)", and one without arguments becomes "207()". An argument that isn't
    // text shows as "?".
    std::string call = std::to_string(id) + "(";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) call += ",";
      call += args[i].type() == Variant::Type::Text ? U16ToUtf8(args[i].ToText()) : "?";
    }
    // Recording comes before forwarding, so a call that throws in the target is still in the list.
    calls_->push_back(call + ")");
    Variant result = target_->Invoke(id, kind, args);
    // Without this wrapping, calls on an object reached through another one would bypass the list.
    // A null object is returned as it came, because a wrapper around it would have no target to
    // forward to.
    if (result.type() == Variant::Type::Dispatch && result.ToDispatch())
      return Variant(DispatchRef(std::make_shared<Recorder>(result.ToDispatch(), calls_)));
    return result;
  }

 private:
  DispatchRef target_;
  std::shared_ptr<std::vector<std::string>> calls_;
};

// "Option?" is deliberately not declared here or anywhere else in the set, so tests that use it
// get its value from Override or from the code under test.
constexpr char kPropertySet[] = R"({"format": "fewn-property-set", "version": 1, "tool": "Smalltalk",
  "kinds": {"model": [{"name": "Tamsel", "default": "Tamsel 1.0"}],
            "class": [{"name": "Generate this class?", "default": "Yes"},
                      {"name": "Comment:", "default": "Documentation only"}]}})";

class FwPropsTest : public testing::FreshStateTest {
 protected:
  void SetUp() override { FreshStateTest::SetUp(); }
  // Each test calls this first, since the choice of property set differs between them and SetUp
  // can't know it. The list is emptied last, so the calls made while building the model don't
  // count.
  void Open(bool with_property_set) {
    dir_ = fs::temp_directory_path() / ("fewn-fwprops-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    host_ = fewn::host::NewModel("Test", dir_ / "test.mdl");
    if (with_property_set) host_->AddPropertySetText(kPropertySet, "test property set");
    calls_ = std::make_shared<std::vector<std::string>>();
    // Wrapping the application object is enough: the model, the root category and both classes are
    // reached from it, so they come back wrapped as well.
    Global::State().application =
        host_model::Application(std::make_shared<Recorder>(host_->Application(), calls_));
    root_ = Global::HostApplication().CurrentModel().RootCategory();
    a_ = root_.AddClass(u"A");
    b_ = root_.AddClass(u"B");
    calls_->clear();
  }
  // The global state and the item handles are let go before the host they came from, and the
  // directory goes last. A test that never called Open has an empty path, and then nothing is
  // removed.
  void TearDown() override {
    FreshStateTest::TearDown();
    Global::State() = GlobalState();
    a_ = b_ = host_model::Class();
    root_ = host_model::Category();
    host_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Sets a property behind the add-in's back.
  void Override(const host_model::Item& item, std::u16string_view name, std::u16string_view value) {
    // The item's view is a recorded object too, so the override leaves entries of its own, which
    // are dropped to keep them out of the expectations.
    item.GetElementView().OverrideProperty(kToolName, name, value);
    calls_->clear();
  }
  size_t Writes() const {
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // for property writes. A read such as "119(Smalltalk,Comment:)" adds 0.
    for (const auto& c : *calls_) n += c.rfind("110(", 0) == 0;
    return n;
  }

  fs::path dir_;
  std::unique_ptr<fewn::host::Host> host_;
  std::shared_ptr<std::vector<std::string>> calls_;
  host_model::Category root_;
  host_model::Class a_, b_;
};

TEST_F(FwPropsTest, WithoutThePropertySetEverythingReadsEmptyAndOptionsAreOn) {
  Open(false);
  EXPECT_EQ(GetPropertyValue(a_, u"Generate this class?"), u"");
  EXPECT_EQ(GetToolChoice(a_, u"Generate this class?"), ChoiceYes);
  EXPECT_EQ(GetToolChoice3(a_, u"Comment:"), ChoiceYes);
  EXPECT_TRUE(IsToolOptionOn(a_, u"Generate this class?"));
  EXPECT_FALSE(IsPropertySetLoaded());
}

TEST_F(FwPropsTest, ThePropertySetMarkerIsReadOnTheCurrentModel) {
  Open(true);
  EXPECT_TRUE(IsPropertySetLoaded());
  EXPECT_EQ(calls_->back(), "119(Smalltalk,Tamsel)");
  // The set is still attached, yet an empty marker value is enough to make the check answer false:
  // it goes by the text read, not by the declaration.
  Override(Global::HostApplication().CurrentModel(), u"Tamsel", u"");
  EXPECT_FALSE(IsPropertySetLoaded());
}

TEST_F(FwPropsTest, ReadsGoToTheToolSmalltalkWithTheNameAsGiven) {
  Open(true);
  EXPECT_EQ(GetPropertyValue(a_, u"Comment:"), u"Documentation only");  // the set's default
  EXPECT_EQ(*calls_, (std::vector<std::string>{"207()", "119(Smalltalk,Comment:)"}));
}

TEST_F(FwPropsTest, ChoicesAreReadByExactCaseSensitiveComparison) {
  struct Case {
    std::u16string text;
    int16_t choice;
    int16_t choice3;
  };
  // Only the exact text "No" turns an option off; a different case or a trailing blank reads as
  // Yes. "Documentation only" is a third value for GetToolChoice3 alone, while GetToolChoice reads
  // it as Yes.
  const Case cases[] = {
      {u"No", ChoiceNo, ChoiceNo},
      {u"no", ChoiceYes, ChoiceYes},
      {u"NO", ChoiceYes, ChoiceYes},
      {u"No ", ChoiceYes, ChoiceYes},
      {u"Yes", ChoiceYes, ChoiceYes},
      {u"", ChoiceYes, ChoiceYes},
      {u"Documentation only", ChoiceYes, ChoiceDocumentationOnly},
      {u"documentation only", ChoiceYes, ChoiceYes},
  };
  Open(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(U16ToUtf8(c.text));
    Override(a_, u"Option?", c.text);
    EXPECT_EQ(GetToolChoice(a_, u"Option?"), c.choice);
    EXPECT_EQ(GetToolChoice3(a_, u"Option?"), c.choice3);
    EXPECT_EQ(IsToolOptionOn(a_, u"Option?"), c.choice == ChoiceYes);
  }
}

TEST_F(FwPropsTest, SetToolPropertyWritesOnlyWhenTheValueChanges) {
  Open(true);
  SetToolProperty(a_, u"Generate this class?", u"Yes");  // the default already reads so
  EXPECT_EQ(Writes(), 0u);
  // The stored "Yes" and the new "yes" differ in case only, and that counts as a change. The write
  // being the last call also shows that nothing is read back after it.
  SetToolProperty(a_, u"Generate this class?", u"yes");
  EXPECT_EQ(calls_->back(), "110(Smalltalk,Generate this class?,yes)");
  EXPECT_EQ(GetPropertyValue(a_, u"Generate this class?"), u"yes");
  calls_->clear();
  SetToolProperty(a_, u"Generate this class?", u"yes");
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(GetPropertyValue(b_, u"Generate this class?"), u"Yes");  // only A was touched
}

TEST_F(FwPropsTest, SetToolChoiceWritesNoOnlyForChoiceNo) {
  struct Case {
    int16_t choice;
    std::u16string written;
  };
  Open(true);
  Override(a_, u"Option?", u"Maybe");
  // The cases build on each other: the first replaces "Maybe", and ChoiceDocumentationOnly has to
  // turn the "No" before it into "Yes". The last one, 0, starts from that "Yes" and must leave it.
  for (const Case& c : {Case{ChoiceNo, u"No"}, Case{ChoiceYes, u"Yes"}, Case{ChoiceNo, u"No"},
                        Case{ChoiceDocumentationOnly, u"Yes"}, Case{0, u"Yes"}}) {
    SCOPED_TRACE(c.choice);
    SetToolChoice(a_, u"Option?", c.choice);
    EXPECT_EQ(GetPropertyValue(a_, u"Option?"), c.written);
  }
}

TEST_F(FwPropsTest, CopyToolPropertyCopiesTheTextThroughTheChangeCheck) {
  Open(true);
  Override(a_, u"Comment:", u"No");
  // B still reads the default "Documentation only", which differs from A's "No", so the first copy
  // writes once. The second finds both equal and writes nothing.
  CopyToolProperty(a_, b_, u"Comment:");
  EXPECT_EQ(GetPropertyValue(b_, u"Comment:"), u"No");
  EXPECT_EQ(Writes(), 1u);
  calls_->clear();
  CopyToolProperty(a_, b_, u"Comment:");
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(FwPropsTest, AViewScopeAsksForAnItemsViewOnceWhileThatItemIsReadInARow) {
  Open(true);
  Override(a_, u"Comment:", u"a");
  Override(b_, u"Comment:", u"b");
  {
    const ElementViewScope scope;
    EXPECT_EQ(GetPropertyValue(a_, u"Comment:"), u"a");
    EXPECT_EQ(GetToolChoice(a_, u"Generate this class?"), ChoiceYes);
    // Two reads of A need one view request, made by the first read and not by opening the scope.
    EXPECT_EQ(*calls_, (std::vector<std::string>{"207()", "119(Smalltalk,Comment:)",
                                                 "119(Smalltalk,Generate this class?)"}));
    // Each item keeps its own values, whatever was read before it.
    calls_->clear();
    EXPECT_EQ(GetPropertyValue(b_, u"Comment:"), u"b");
    EXPECT_EQ(GetPropertyValue(a_, u"Comment:"), u"a");
    // Reading B and then A asks twice, although A's view had been fetched earlier: the scope keeps
    // the view of the latest item only.
    EXPECT_EQ(std::count(calls_->begin(), calls_->end(), "207()"), 2);
    // A write goes through the kept view and is read back.
    SetToolProperty(a_, u"Comment:", u"changed");
    EXPECT_EQ(GetPropertyValue(a_, u"Comment:"), u"changed");
    // A failed read on an empty class handle in the middle of the scope must not disturb the next
    // read of A.
    EXPECT_THROW(GetPropertyValue(host_model::Class(), u"Comment:"), automation::Error);
    EXPECT_EQ(GetPropertyValue(a_, u"Comment:"), u"changed");
  }
  calls_->clear();
  GetPropertyValue(a_, u"Comment:");
  EXPECT_EQ(calls_->front(), "207()") << "after the scope every read asks for the view";
}

TEST_F(FwPropsTest, HostFailuresUnwindToTheCaller) {
  Open(true);
  EXPECT_THROW(GetPropertyValue(host_model::Class(), u"Comment:"), automation::Error);
  EXPECT_THROW(SetToolProperty(host_model::Class(), u"Comment:", u"No"), automation::Error);
  Global::State().application = host_model::Application();
  // EXPECT_THROW would check the type but not the error number, hence the explicit catch. FAIL
  // records the failure and returns without throwing, so the handler can't swallow it.
  try {
    IsPropertySetLoaded();
    FAIL() << "no host application, yet no error";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), 91);
  }
}

}  // namespace
}  // namespace fewn::addin::fwProps
