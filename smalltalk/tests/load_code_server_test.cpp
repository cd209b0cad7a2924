// LOADCODE end to end: the integration server (StInterface, as the add-in
// drives it) tells fewn-smalltalk, a process of its own, to load a generated
// file-in; the server's requests are then answered from the loaded image,
// and the ACK_GENERATE that follows the load reaches the add-in's command
// handler.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/automation/create.h"
#include "platform/automation/main_thread.h"
#include "server/notifier.h"
#include "server/status.h"
#include "server/tests/child_process.h"
#include "server/tests/server_fixture.h"

namespace fewn::server::testing {
namespace {

using automation::Variant;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace main_thread = automation::main_thread;

// Members of the test double add-in (server/tests/test_addin.cpp).
constexpr automation::DispId kSetServer = 1;
// The count runs on through the test: 1 after the refused load, 2 after the accepted one.
constexpr automation::DispId kHandlerCalls = 2;
// Gives the entries of the latest handler call only: three after the refused load, then two, not
// five, after the next.
constexpr automation::DispId kEntries = 4;
constexpr automation::DispId kReset = 5;

// A chunk ends at "!", and "! !" closes the method section. The CR LF line ends matter: the method
// source is expected back below with a bare line feed.
const std::string kCode =
    "RoseCodeGeneratorInterface generatePackage: 'Geometry'!\r\n"
    "\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: 'Disc' suggest: 'Geometry'!"
    "\r\n\r\n\r\nRoseCodeGeneratorInterface generateSuper: 'Shape' couldBeInPackage: 'Shapes' !\r\n"
    "\r\nRoseCodeGeneratorInterface generateEnsureSuperIsVisible: 'Shape' !\r\n"
    "Shape subclass: #Disc\r\n\tinstanceVariableNames: 'radius'\r\n\tclassVariableNames: ''\r\n"
    "\tpoolDictionaries: ''\r\n!\r\n\r\nDisc comment:\r\n'A flat round shape.'!\r\n"
    "\r\n\r\n\r\n\r\nRoseCodeGeneratorInterface generateDefaultOwnerOf: 'Disc' suggest: 'Geometry'!"
    "\r\n!Disc publicMethods !\r\n\r\nradius\r\n\t^radius! !"
    "\r\nDisc categorizeSelectors: (Array with: #radius) in: ((OrderedCollection new) add: 'accessing'; "
    "yourself) !"
    "\r\n";

class LoadCodeServerTest : public ServerFixture {
 protected:
  // The server stops while its Smalltalk peer is still running, and the process goes before the
  // base class tears down. A test that ran to its end has already called StopServer; this call
  // covers one that an ASSERT cut short.
  void TearDown() override {
    StopServer();
    smalltalk_.reset();
    ServerFixture::TearDown();
  }
  // A failed ASSERT leaves only this helper, so the caller wraps it in ASSERT_NO_FATAL_FAILURE to
  // end the test as well. Waiting for "serving" keeps the server from being started before the
  // process is ready.
  void StartSmalltalk(const fs::path& image) {
    std::vector<std::string> argv{std::string(FEWN_BUILD_DIR) + "/bin/fewn-smalltalk",
                                  "--dde-dir",
                                  rendezvous_,
                                  "--verbose",
                                  "--save-image",
                                  image.string(),
                                  "serve"};
    smalltalk_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, root_ / "smalltalk.log");
    ASSERT_TRUE(smalltalk_->started());
    ASSERT_TRUE(smalltalk_->WaitForOutput("serving")) << smalltalk_->Output();
  }
  // Null until StartSmalltalk has run; reset() in TearDown accepts that.
  std::unique_ptr<ChildProcess> smalltalk_;
};

TEST_F(LoadCodeServerTest, TheLoadedCodeIsAnsweredFromAndAcknowledged) {
  const std::string registration = std::string("FEWN_CLASS_REGISTRY=") + classes_.string() + " " +
                                   FEWN_BUILD_DIR + "/bin/fewn-regsvr " + FEWN_BUILD_DIR +
                                   "/lib/libquillon_test_addin.so";
  // The shell sets FEWN_CLASS_REGISTRY for this one command. The test double has to be registered
  // before CreateObject below asks for it by name.
  ASSERT_EQ(std::system(registration.c_str()), 0);
  const fs::path image = root_ / "image.json";
  // The process writes its image back to this path after a load, so it gets a copy and the example
  // in the source tree keeps its content.
  fs::copy_file(std::string(FEWN_SOURCE_DIR) + "/examples/image.json", image);
  const fs::path code = root_ / "GeneratedCode.st";
  std::ofstream(code, std::ios::binary) << kCode;
  const fs::path broken = root_ / "Broken.st";
  std::ofstream(broken, std::ios::binary) << kCode.substr(0, kCode.size() - 4);

  ASSERT_NO_FATAL_FAILURE(StartSmalltalk(image));
  StartServer();
  ASSERT_TRUE(smalltalk_->WaitForOutput("buffer file: /")) << smalltalk_->Output();
  main_thread::Attach();
  auto add_in = automation::CreateObject(u"Quillon1.AddIn");
  add_in->Call(kSetServer, {Variant(server_)});

  // A file cut short: the command is taken, nothing is loaded, and the
  // failed load is reported with its fault instead of an acknowledgement.
  EXPECT_EQ(Call(u"LoadCode", {Variant(broken.u16string())}), Variant(true));
  ASSERT_TRUE(smalltalk_->WaitForOutput("nothing was loaded")) << smalltalk_->Output();
  EXPECT_NE(smalltalk_->Output().find("Broken.st:27:1: the file ends inside a chunk"), std::string::npos)
      << smalltalk_->Output();
  ASSERT_TRUE(smalltalk_->WaitForOutput("sent command NACK_GENERATE")) << smalltalk_->Output();
  // The log line above shows only that the message was sent. The add-in's handler is reached
  // through the loop of the attached thread, so the test has to run it before it looks at the call
  // count.
  EXPECT_TRUE(main_thread::RunLoop(30s));
  EXPECT_EQ(add_in->Call(kHandlerCalls), Variant(int32_t{1}));
  const automation::TextArray refused = add_in->Call(kEntries).ToTextArray();
  // Asserted, not expected, because the checks that follow index up to entry 2.
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], u"NACK_GENERATE");
  EXPECT_NE(refused[1].find(broken.u16string() + u":27:1: the file ends inside a chunk"), std::u16string::npos);
  EXPECT_NE(refused[1].find(u"; nothing was loaded"), std::u16string::npos);
  EXPECT_EQ(refused[2], u"");
  // The definition of Disc is complete in the broken file, well before the cut. That the class is
  // still unknown shows that a load takes effect as a whole or not at all.
  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Disc")}), Variant(false));

  EXPECT_EQ(Call(u"LoadCode", {Variant(code.u16string())}), Variant(true));
  EXPECT_EQ(Status(), kStatusOk);
  ASSERT_TRUE(smalltalk_->WaitForOutput("sent command ACK_GENERATE")) << smalltalk_->Output();
  EXPECT_TRUE(main_thread::RunLoop(30s));
  EXPECT_EQ(add_in->Call(kHandlerCalls), Variant(int32_t{2}));
  EXPECT_EQ(add_in->Call(kEntries).ToTextArray(), (automation::TextArray{u"ACK_GENERATE", u""}));

  EXPECT_EQ(Call(u"QueryExistenceClass", {Variant(u"Disc")}), Variant(true));
  EXPECT_EQ(Call(u"QueryExistencePackage", {Variant(u"Geometry")}), Variant(true));
  EXPECT_EQ(Call(u"RequestSuperClass", {Variant(u"Disc")}), Variant(u"Shape"));
  EXPECT_EQ(Call(u"RequestClassPackage", {Variant(u"Disc")}), Variant(u"Geometry"));
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Disc")}), Variant(u"A flat round shape."));
  EXPECT_EQ(Call(u"QueryExistenceInstanceVariable", {Variant(u"Disc"), Variant(u"radius")}), Variant(true));
  EXPECT_EQ(Call(u"QueryExistenceInstanceMethod", {Variant(u"Disc"), Variant(u"radius")}), Variant(true));
  EXPECT_EQ(Call(u"RequestInstanceMethodProtocol", {Variant(u"Disc"), Variant(u"radius")}),
            Variant(u"accessing"));
  // The file held CR LF between the two lines; the image gives the source back with LF alone.
  EXPECT_EQ(Call(u"RequestInstanceMethodSource", {Variant(u"Disc"), Variant(u"radius")}),
            Variant(u"radius\n\t^radius"));
  EXPECT_EQ(Status(), kStatusOk);

  // --save-image wrote the loaded image back: a new process serves it.
  std::ifstream saved(image);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(saved), {}).find("\"Disc\""), std::string::npos);

  // The add-in is released before the server stops, and what the notifiers left for this thread is
  // run before it detaches. Detaching earlier would leave that work without its thread.
  add_in->Call(kReset);
  add_in.reset();
  StopServer();
  EXPECT_TRUE(WaitForNotifiers(20s));
  main_thread::ProcessPending();
  main_thread::Detach();
}

}  // namespace
}  // namespace fewn::server::testing
