// The command path: a command message from Smalltalk makes a notifier thread
// create "quillon1.addin" (a test double registered in a class registry of
// the test's own) and run its RunCommandHandler on the main thread, which is
// this test's thread, serving with RunLoop.
#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "contracts/add_in.h"
#include "platform/automation/create.h"
#include "platform/automation/main_thread.h"
#include "platform/base/text.h"
#include "platform/ui/ui.h"
#include "server/notifier.h"
#include "server/status.h"
#include "server/tests/server_fixture.h"

namespace fewn::server::testing {
namespace {

using automation::Variant;
using namespace std::chrono_literals;
namespace main_thread = automation::main_thread;

std::u16string CurrentThreadText() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  std::u16string text;
  for (char c : out.str()) text.push_back(static_cast<char16_t>(c));
  return text;
}

// Members of the test double (see test_addin.cpp).
constexpr automation::DispId kSetServer = 1;
constexpr automation::DispId kHandlerCalls = 2;
constexpr automation::DispId kHandlerThread = 3;
constexpr automation::DispId kEntries = 4;
constexpr automation::DispId kReset = 5;

class ListenerTest : public PeerFixture {
 protected:
  void SetUp() override {
    PeerFixture::SetUp();
    ::setenv("FEWN_CLASS_REGISTRY", classes_.c_str(), 1);
  }
  void TearDown() override {
    if (add_in_) add_in_->Call(kReset);
    add_in_.reset();
    StopServer();
    peer_.reset();
    EXPECT_TRUE(WaitForNotifiers(20s));
    if (main_thread::IsAttached()) {
      main_thread::ProcessPending();  // releases carried back from notifier threads
      main_thread::Detach();
    }
    PeerFixture::TearDown();
  }
  void RegisterTestAddIn() {
    const std::string command = std::string("FEWN_CLASS_REGISTRY=") + classes_.string() + " " +
                                FEWN_BUILD_DIR + "/bin/fewn-regsvr " + FEWN_BUILD_DIR +
                                "/lib/libquillon_test_addin.so";
    ASSERT_EQ(std::system(command.c_str()), 0);
    main_thread::Attach();
    add_in_ = automation::CreateObject(fewn::contracts::add_in::kProgIdWide);
    add_in_->Call(kSetServer, {Variant(server_)});
  }
  // Serves the main thread until the test double's handler has run.
  void ServeUntilHandled() { ASSERT_TRUE(main_thread::RunLoop(30s)); }
  automation::TextArray Entries() { return add_in_->Call(kEntries).ToTextArray(); }

  automation::DispatchRef add_in_;
};

TEST_F(ListenerTest, ACommandRunsTheAddInsHandlerOnTheMainThreadWhichReadsTheEntries) {
  StartPeer();
  Connect();
  RegisterTestAddIn();
  peer_->Send(Fields({"EXECUTE", "ACK_GENERATE"}));
  ServeUntilHandled();
  EXPECT_EQ(add_in_->Call(kHandlerCalls), Variant(int32_t{1}));
  EXPECT_EQ(add_in_->Call(kHandlerThread), Variant(CurrentThreadText()));
  EXPECT_EQ(Entries(), (automation::TextArray{u"ACK_GENERATE", u""}));

  // A long command list arrives through the buffer file; the handler can
  // make requests while it runs, since the DDE thread never waits for it.
  std::string long_list = Fields({"EXECUTE", "EXPORTCLASSES"});
  automation::TextArray expected{u"EXPORTCLASSES"};
  for (int i = 0; i < 120; ++i) {
    const std::string name = "ClassNumber" + std::to_string(i);
    long_list += "\x02" + name;
    expected.push_back(Utf8ToU16(name));
  }
  ASSERT_GT(long_list.size(), 1000u);
  expected.emplace_back();
  peer_->Send(long_list);
  ServeUntilHandled();
  EXPECT_EQ(add_in_->Call(kHandlerCalls), Variant(int32_t{2}));
  EXPECT_EQ(Entries(), expected);
}

TEST_F(ListenerTest, ACommandArrivingWhileTheStatusIsNotZeroIsDroppedButTheAddInIsNotified) {
  StartPeer();
  Connect();
  RegisterTestAddIn();
  StartWithTimeouts(1000, 3000);
  EXPECT_EQ(Call(u"RequestClassComment", {Variant(u"Unanswered")}), Variant(u""));
  ASSERT_EQ(Status(), kStatusTimeout);

  peer_->Send(Fields({"EXECUTE", "ACK_GENERATE"}));
  ServeUntilHandled();
  EXPECT_EQ(add_in_->Call(kHandlerCalls), Variant(int32_t{1}));
  EXPECT_EQ(Entries(), (automation::TextArray{u""}));
  EXPECT_EQ(Status(), kStatusTimeout);
}

class RecordingBackend : public ui::Backend {
 public:
  explicit RecordingBackend(std::vector<ui::MessageBox>& boxes) : boxes_(boxes) {}
  ui::Answer Show(const ui::MessageBox& box) override {
    boxes_.push_back(box);
    return ui::Answer::Ok;
  }
  std::optional<size_t> Choose(const ui::ListDialog&) override { return std::nullopt; }

 private:
  std::vector<ui::MessageBox>& boxes_;
};

TEST_F(ListenerTest, WhenTheAddInCannotBeCreatedTheUserIsTold) {
  std::vector<ui::MessageBox> boxes;
  ui::SetBackend(std::make_unique<RecordingBackend>(boxes));
  StartPeer();
  Connect();
  peer_->Send(Fields({"EXECUTE", "ACK_GENERATE"}));
  ASSERT_TRUE(peer_->WaitForSent());
  ASSERT_TRUE(WaitForNotifiers(20s));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "QUILLON");
  EXPECT_EQ(boxes[0].text, "Unable to notify FEWN to process command");
  EXPECT_EQ(boxes[0].buttons, ui::Buttons::Ok);
  EXPECT_EQ(boxes[0].icon, ui::Icon::None);
  // The command list stays as it was received.
  EXPECT_EQ(Call(u"RequestNextCommandEntry"), Variant(u"ACK_GENERATE"));
  ui::SetBackend(ui::MakeDefaultAnswerBackend());
}

}  // namespace
}  // namespace fewn::server::testing
