// The code environment client against the real integration server
// (StInterface over its DDE thread) and the stand-in Smalltalk side,
// fewn-smalltalk, running as a process of its own on a small image. Private
// temporary directories hold the rendezvous, the buffer file and the settings
// store; the child process is ended and waited for whatever the outcome.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "addin/core/Global.h"
#include "addin/core/errors.h"
#include "addin/core/tests/fresh_state.h"
#include "addin/environment/accessCe.h"
#include "addin/environment/accessCe_testing.h"
#include "addin/environment/tests/recording_backend.h"
#include "addin/environment/tests/server_fixture.h"
#include "contracts/add_in.h"
#include "platform/automation/error.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "server/dde_thread.h"
#include "server/st_interface.h"
#include "server/tests/child_process.h"

namespace fewn::addin {
namespace {

using automation::Variant;
using nlohmann::json;

json Image() {
  return json{
      {"format", "fewn-image-1"},
      {"environment", {{"name", "VA"}, {"version", "6.0.2"}}},
      {"packages", json::array({{{"name", "Kernel"}, {"comment", "The base classes."}},
                                {{"name", "Shapes"}, {"comment", "Plane figures"}}})},
      {"classes",
       json::array({
           {{"name", "Object"}, {"package", "Kernel"}},
           {{"name", "Circle"},
            {"package", "Shapes"},
            {"superclass", "Object"},
            {"comment", "A round shape."},
            {"instanceVariables",
             json::array(
                 {{{"name", "radius"}, {"type", "Integer"}, {"comment", "in pixels"}},
                  {{"name", "center"}, {"type", "Point"}, {"multiplicity", 1}, {"comment", "The centre."}}})},
            {"instanceMethods", json::array({{{"selector", "area"},
                                              {"protocol", "accessing"},
                                              {"comment", "Answer the area."},
                                              {"bodyComment", "pi r squared"},
                                              {"source", "area\n\t^radius * radius * Float pi"}}})}},
           {{"name", "Square"}, {"package", "Shapes"}, {"superclass", "Object"}},
       })},
  };
}

// Names its registry key for Start, as the add-in does.
class KeyedAddIn : public automation::DispatchImpl<KeyedAddIn> {
 public:
  static const automation::MemberTable<KeyedAddIn>& Members() {
    static const auto table = automation::MemberTable<KeyedAddIn>().Method(
        fewn::contracts::add_in::member::kGetRegistryKey, u"GetRegistryKey",
        [](KeyedAddIn&, automation::Args) { return Variant(u"Ferrowen"); });
    return table;
  }
};

class AccessCeStandInTest : public testing::FreshStateTest {
 protected:
  void SetUp() override {
    FreshStateTest::SetUp();
    smalltalkPath_ = std::string(FEWN_BUILD_DIR) + "/bin/fewn-smalltalk";
    if (!std::filesystem::exists(smalltalkPath_)) GTEST_SKIP() << "fewn-smalltalk is not built";
    char name[] = "/tmp/fewn-accessce-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    const auto rendezvous = root_ / "dde";
    ASSERT_EQ(::mkdir(rendezvous.c_str(), 0700), 0);
    std::filesystem::create_directories(root_ / "registry");
    ::setenv("FEWN_DDE_DIR", rendezvous.c_str(), 1);
    ::setenv("FEWN_BUFFER_DIR", (root_ / "buffer").c_str(), 1);
    ::setenv("FEWN_REGISTRY_ROOT", (root_ / "registry").c_str(), 1);
    image_ = root_ / "image.json";
    std::ofstream(image_) << Image().dump(2);
    accessCe::testing::ForgetCodeEnvironmentName();
  }

  void TearDown() override {
    FreshStateTest::TearDown();
    testing::ClearServer();
    server_.reset();
    server::JoinEndedDDEThreads();
    smalltalk_.reset();
    accessCe::testing::ForgetCodeEnvironmentName();
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  // Starts fewn-smalltalk with `hooks`, then the server, and waits until the
  // two are connected; `requestTimeoutMs` goes to the settings store first.
  void Connect(const std::vector<std::string>& hooks = {}, uint32_t request_timeout_ms = 0) {
    std::vector<std::string> argv{smalltalkPath_};
    argv.insert(argv.end(), hooks.begin(), hooks.end());
    argv.insert(argv.end(), {"--dde-dir", (root_ / "dde").string(), "--verbose", image_.string()});
    argv.push_back("serve");
    smalltalk_ = std::make_unique<server::testing::ChildProcess>(
        argv, std::vector<std::string>{"FEWN_REGISTRY_ROOT=" + (root_ / "registry").string()},
        root_ / "smalltalk.log");
    ASSERT_TRUE(smalltalk_->started());
    ASSERT_TRUE(smalltalk_->WaitForOutput("serving")) << smalltalk_->Output();
    if (request_timeout_ms) {
      registry::Key key;
      ASSERT_TRUE(registry::Store(root_ / "registry").Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
      ASSERT_TRUE(key.WriteDword("RoseRequestTimeout", request_timeout_ms).ok());
    }
    server_ = server::MakeStInterface();
    testing::InstallServer(server_);
    ASSERT_TRUE(smalltalk_->WaitForOutput("buffer file: /")) << smalltalk_->Output();
    ASSERT_TRUE(server_
                    ->CallByName(u"Start", {Variant(),
                                            Variant(automation::DispatchRef(std::make_shared<KeyedAddIn>()))})
                    .ToBool());
  }

  std::vector<std::u16string> Entries(int16_t count) {
    std::vector<std::u16string> entries;
    for (int16_t i = 0; i < count; ++i) entries.push_back(accessCe::RequestNextEntry());
    return entries;
  }

  std::string smalltalkPath_;
  std::filesystem::path root_;
  std::filesystem::path image_;
  std::unique_ptr<server::testing::ChildProcess> smalltalk_;
  automation::DispatchRef server_;
  testing::ScopedRecordingBackend ui_;
};

TEST_F(AccessCeStandInTest, RequestsOfEveryKindAgainstTheStandIn) {
  ASSERT_NO_FATAL_FAILURE(Connect());

  // Queries.
  EXPECT_TRUE(accessCe::QueryExistenceClass(u"Circle"));
  EXPECT_FALSE(accessCe::QueryExistenceClass(u"Triangle"));  // an answer, not a failure
  EXPECT_TRUE(accessCe::QueryExistencePackage(u"Shapes"));
  EXPECT_TRUE(accessCe::QueryExistenceMethod(u"Circle", true, u"area"));
  EXPECT_FALSE(accessCe::QueryExistenceMethod(u"Circle", false, u"area"));
  // Texts.
  EXPECT_EQ(accessCe::RequestClassComment(u"Circle"), u"A round shape.");
  EXPECT_EQ(accessCe::RequestSuperClass(u"Circle"), u"Object");
  EXPECT_EQ(accessCe::RequestMethodProtocol(u"Circle", true, u"area"), u"accessing");
  EXPECT_EQ(accessCe::GetCodeEnvironmentName(), u"VA");
  EXPECT_EQ(accessCe::GetPackageWord(), u"application");
  // Lists, the count first, then exactly that many entries.
  ASSERT_EQ(accessCe::RequestClasses(u"Shapes"), 2);
  EXPECT_EQ(Entries(2), (std::vector<std::u16string>{u"Circle", u"Square"}));
  ASSERT_EQ(accessCe::RequestInstanceVariables(u"Circle"), 2);
  EXPECT_EQ(Entries(2), (std::vector<std::u16string>{u"radius", u"center"}));
  EXPECT_EQ(accessCe::RequestInstanceVariables(u"Square"), 0);
  // The variable type: read in its fixed layout without the count.
  accessCe::RequestVariableType(u"Circle", true, u"center");
  EXPECT_EQ(Entries(3), (std::vector<std::u16string>{u"1", u"Point", u"The centre."}));
  // Commands.
  EXPECT_TRUE(accessCe::BrowseClass(u"Circle"));
  EXPECT_TRUE(accessCe::BrowseCategory(u"Shapes"));
  EXPECT_TRUE(smalltalk_->WaitForOutput("browse")) << smalltalk_->Output();

  EXPECT_TRUE(ui_.boxes().empty());
}

// An unknown class's comment is an item-not-found failure: the box without
// the advice on starting the integration; Retry asks again, Cancel ends the
// command in the unexpected-exception box.
TEST_F(AccessCeStandInTest, ItemNotFoundAsksRetryAndCancelAborts) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ui_.Answer({ui::Answer::Retry, ui::Answer::Cancel});
  try {
    accessCe::RequestClassComment(u"Triangle");
    FAIL() << "Cancel did not end the operation";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), AbortErrorNumber(5));
    testing::HandleCommandError(e);
  }
  ASSERT_EQ(ui_.boxes().size(), 3u);
  EXPECT_EQ(
      ui_.boxes()[0].text,
      "The Tamsel Integration server could not find the requested item.\r\n"
      "If the problem persists it can normally be fixed by restarting restarting Tamsel and the Smalltalk "
      "environment.\r\n"
      "In extreme cases it may be necessary to reboot your workstation.");
  EXPECT_EQ(ui_.boxes()[1].text, ui_.boxes()[0].text);
  EXPECT_EQ(ui_.boxes()[2].text, "Unexpected exception: -2147220499\r\n");
  EXPECT_TRUE(smalltalk_->WaitForOutput("REQUESTCLASSCOMMENT", 2)) << smalltalk_->Output();
  // The client does not reset the status; the next exchange sets it afresh.
  EXPECT_TRUE(accessCe::QueryExistenceClass(u"Circle"));
}

// A request Smalltalk never answers times out (the request timeout comes
// from the settings store); Cancel ends in the timeout words.
TEST_F(AccessCeStandInTest, TimeoutEndsInTheTimeoutWords) {
  ASSERT_NO_FATAL_FAILURE(Connect({"--no-answer=REQUESTSUPERCLASS"}, 1000));
  ui_.Answer({ui::Answer::Cancel});
  try {
    accessCe::RequestSuperClass(u"Circle");
    FAIL() << "Cancel did not end the operation";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), AbortErrorNumber(4));
    testing::HandleCommandError(e);
  }
  ASSERT_EQ(ui_.boxes().size(), 2u);
  EXPECT_TRUE(ui_.boxes()[0].text.starts_with(
      "The Tamsel Integration server timed out when accessing the Smalltalk environment\r\n"
      "This might be due to that the Rose Integration has not been started from the Smalltalk environment."));
  EXPECT_EQ(ui_.boxes()[1].text, "Operation aborted due to DDE timeout");
}

}  // namespace
}  // namespace fewn::addin
