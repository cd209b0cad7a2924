// The request path's receiving step and the answer parsing, driven directly
// (no DDE thread): answers are fed to Receive as the DDE thread would.
#include "server/request_path.h"

#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/base/buffer_file.h"
#include "server/status.h"

namespace fewn::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Data(std::string_view message) { return std::string(message) + std::string(2, '\0'); }

class RequestPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/fewn-listener-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    path_ = std::make_shared<RequestPath>(root_ / "buffer");
    path_->SetRequestTimeout(50ms);
  }
  void TearDown() override {
    path_.reset();
    fs::remove_all(root_);
  }
  // An answer that names no request, or `request`.
  // A command message is queued, and at once becomes the command list, as
  // when the notifier thread takes it at once; with `queue_full_` it is not
  // taken. The result: whether the transaction is acknowledged.
  bool Answer(std::string_view message, dde::RequestId request = dde::kNoRequest) {
    return path_->Receive(Data(message), request, [this](std::string commands) {
      if (queue_full_) return false;
      ++notified_;
      path_->SetCommandList(std::move(commands));
      return true;
    });
  }

  fs::path root_;
  std::shared_ptr<RequestPath> path_;
  int notified_ = 0;
  bool queue_full_ = false;
};

TEST_F(RequestPathTest, QueriesAreTrueOnlyForTrueAndAlwaysLeaveStatusZero) {
  for (const std::string_view answer : {"REPLY\x02TRUE",
                                        "REPLY\x02"
                                        "FALSE",
                                        "REPLY\x02yes", "REPLY"}) {
    SCOPED_TRACE(answer);
    path_->BeginRequest({});
    Answer(answer);
    EXPECT_EQ(path_->FinishQuery(), answer == "REPLY\x02TRUE");
    EXPECT_EQ(path_->Status(), kStatusOk);
  }
}

TEST_F(RequestPathTest, TextAnswersNeedTheirKeyAndKeepSeparatorsInTheRest) {
  struct Case {
    std::string_view answer;
    std::string text;
    int32_t status;
  };
  const Case cases[] = {
      {"REPLY\x02"
       "COMMENT\x02"
       "a\x02"
       "b\x02",
       "a\x02"
       "b\x02",
       kStatusOk},
      {"REPLY\x02"
       "COMMENT",
       "", kStatusOk},
      {"REPLY\x02TYPE\x02"
       "a",
       "", kStatusNotFound},
      {"REPLY\x02"
       "FALSE",
       "", kStatusNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    path_->BeginRequest("COMMENT");
    Answer(c.answer);
    EXPECT_EQ(path_->FinishText(), c.text);
    EXPECT_EQ(path_->Status(), c.status);
  }
}

TEST_F(RequestPathTest, ListAnswersBecomeTheAnswerListEmptyMiddleEntryIncluded) {
  path_->BeginRequest("CLASSES");
  Answer(
      "REPLY\x02"
      "CLASSES\x02"
      "A\x02\x02"
      "B");
  EXPECT_EQ(path_->FinishList(), 3);
  EXPECT_EQ(path_->NextAnswerEntry(), "A");
  EXPECT_EQ(path_->NextAnswerEntry(), "");
  EXPECT_EQ(path_->NextAnswerEntry(), "B");
  path_->SetStatus(kStatusTimeout);
  EXPECT_EQ(path_->NextAnswerEntry(), "");
  EXPECT_EQ(path_->Status(), kStatusTimeout);  // handing out entries leaves the status alone
  path_->SetStatus(kStatusOk);

  path_->BeginRequest("CLASSES");
  Answer(
      "REPLY\x02"
      "CLASSES");
  EXPECT_EQ(path_->FinishList(), 0);

  // A failed list request leaves no entries of an older one behind.
  path_->BeginRequest("CLASSES");
  Answer(
      "REPLY\x02"
      "CLASSES\x02"
      "A");
  EXPECT_EQ(path_->FinishList(), 1);
  path_->BeginRequest("CLASSES");
  Answer(
      "REPLY\x02"
      "FALSE");
  EXPECT_EQ(path_->FinishList(), 0);
  EXPECT_EQ(path_->NextAnswerEntry(), "");
}

TEST_F(RequestPathTest, NoAnswerTimesOutAndAFailedSendIsNotWaitedFor) {
  path_->BeginRequest("COMMENT");
  EXPECT_EQ(path_->FinishText(), "");
  EXPECT_EQ(path_->Status(), kStatusTimeout);

  path_->SetStatus(kStatusSendFailure);
  path_->BeginRequest({});
  Answer("REPLY\x02TRUE");
  EXPECT_FALSE(path_->FinishQuery());
  EXPECT_EQ(path_->Status(), kStatusSendFailure);
}

TEST_F(RequestPathTest, LateAnswersAreNotTakenForTheNextRequest) {
  // Each wait below follows a send that succeeded (status 0).
  // The request for a comment gave up; its answer arrives before the next
  // request is made, and another while the next request waits.
  path_->BeginRequest("COMMENT");
  EXPECT_EQ(path_->FinishText(), "");
  Answer(
      "REPLY\x02"
      "COMMENT\x02late");
  path_->SetStatus(kStatusOk);
  path_->BeginRequest({});
  EXPECT_FALSE(path_->FinishQuery());
  EXPECT_EQ(path_->Status(), kStatusTimeout);

  path_->SetStatus(kStatusOk);
  path_->BeginRequest("PACKAGE");
  Answer(
      "REPLY\x02"
      "COMMENT\x02late too");
  Answer("REPLY\x02PACKAGE\x02Kernel");
  EXPECT_EQ(path_->FinishText(), "Kernel");
  EXPECT_EQ(path_->Status(), kStatusOk);

  // A query that waits after another request gave up skips keyed answers.
  path_->BeginRequest("COMMENT");
  EXPECT_EQ(path_->FinishText(), "");
  path_->SetStatus(kStatusOk);
  path_->BeginRequest({});
  Answer(
      "REPLY\x02"
      "COMMENT\x02late");
  Answer("REPLY\x02TRUE");
  EXPECT_TRUE(path_->FinishQuery());

  // With no request outstanding a wrong key is just that.
  path_->BeginRequest("PACKAGE");
  Answer(
      "REPLY\x02"
      "COMMENT\x02x");
  EXPECT_EQ(path_->FinishText(), "");
  EXPECT_EQ(path_->Status(), kStatusNotFound);
}

// An answer that names its request is taken by that request only: whatever
// its shape, an answer naming another request is dropped, and a "FALSE"
// naming the waiting request is that request's (status 5), however many
// requests timed out before.
TEST_F(RequestPathTest, AnswersThatNameARequestAreTakenOnlyByIt) {
  const dde::RequestId gave_up = path_->BeginRequest("COMMENT");
  EXPECT_EQ(path_->FinishText(), "");
  EXPECT_EQ(path_->Status(), kStatusTimeout);

  path_->SetStatus(kStatusOk);
  const dde::RequestId query = path_->BeginRequest({});
  EXPECT_NE(query, gave_up);
  Answer(
      "REPLY\x02"
      "COMMENT\x02late",
      gave_up);
  Answer(
      "REPLY\x02"
      "FALSE",
      query + 1);
  Answer("REPLY\x02TRUE", query);
  EXPECT_TRUE(path_->FinishQuery());
  EXPECT_EQ(path_->Status(), kStatusOk);

  const dde::RequestId comment = path_->BeginRequest("COMMENT");
  Answer("REPLY\x02TRUE", gave_up);  // late, of the right shape for nothing
  Answer(
      "REPLY\x02"
      "FALSE",
      comment);
  EXPECT_EQ(path_->FinishText(), "");
  EXPECT_EQ(path_->Status(), kStatusNotFound);

  path_->SetStatus(kStatusOk);
  const dde::RequestId list = path_->BeginRequest("CLASSES");
  Answer(
      "REPLY\x02"
      "CLASSES\x02"
      "A\x02"
      "B",
      list);
  EXPECT_EQ(path_->FinishList(), 2);
}

TEST_F(RequestPathTest, RequestIdsAreNeverZero) {
  dde::RequestId previous = path_->BeginRequest({});
  for (int i = 0; i < 70000; ++i) {
    const dde::RequestId id = path_->BeginRequest({});
    ASSERT_NE(id, dde::kNoRequest);
    ASSERT_NE(id, previous);
    previous = id;
  }
}

TEST_F(RequestPathTest, CommandMessagesAreKeptOnlyWhileTheStatusIsZeroAndAlwaysNotify) {
  Answer(
      "EXECUTE\x02"
      "ACK_GENERATE");
  EXPECT_EQ(notified_, 1);
  EXPECT_EQ(path_->NextCommandEntry(), "ACK_GENERATE");
  EXPECT_EQ(path_->NextCommandEntry(), "");

  Answer("EXECUTE\x02SHOWCLASS\x02Point\x02Kernel\x02SpecEditor");
  path_->SetStatus(kStatusTimeout);
  Answer(
      "EXECUTE\x02"
      "ACK_GENERATE");
  EXPECT_EQ(notified_, 3);
  EXPECT_EQ(path_->NextCommandEntry(), "");

  Answer(
      "SOMETHING\x02"
      "ELSE");
  Answer("");
  EXPECT_EQ(notified_, 3);

  // A command the queue cannot take is refused, not acknowledged and lost;
  // answers are taken all the same.
  path_->SetStatus(kStatusOk);
  Answer("EXECUTE\x02SHOWCLASS\x02Point\x02Kernel\x02SpecEditor");
  queue_full_ = true;
  EXPECT_FALSE(Answer(
      "EXECUTE\x02"
      "ACK_GENERATE"));
  EXPECT_TRUE(Answer("REPLY\x02TRUE"));
  EXPECT_EQ(notified_, 4);
  EXPECT_EQ(path_->NextCommandEntry(), "SHOWCLASS");
}

TEST_F(RequestPathTest, BufferIndirectionReadsTheFileAndDropsWhatCannotBeRead) {
  // The path makes its buffer file when it connects; here the test makes it.
  std::string buffer;
  ASSERT_TRUE(buffer_file::Create(root_ / "buffer", "fwb", buffer).ok());
  path_->SetBufferPath(buffer);
  const std::string long_rest(1200, 'c');
  ASSERT_TRUE(buffer_file::Write(buffer,
                                 "REPLY\x02"
                                 "COMMENT\x02" +
                                     long_rest,
                                 true)
                  .ok());
  path_->BeginRequest("COMMENT");
  Answer("BUFFER");
  EXPECT_EQ(path_->FinishText(), long_rest);

  ASSERT_TRUE(buffer_file::Write(buffer,
                                 std::string("EXECUTE\x02"
                                             "ACK_GENERATE\0junk",
                                             22),
                                 true)
                  .ok());
  Answer("BUFFER");
  EXPECT_EQ(path_->NextCommandEntry(), "ACK_GENERATE");
  EXPECT_EQ(path_->NextCommandEntry(), "");

  buffer_file::Remove(buffer);
  path_->BeginRequest("COMMENT");
  Answer("BUFFER");
  EXPECT_EQ(path_->FinishText(), "");
  EXPECT_EQ(path_->Status(), kStatusTimeout);
}

// A request removes the buffer file first whenever it may still hold a
// message meant for an earlier one, so that a long answer is never read for
// the wrong request: when the file was just made, after a long message came
// through it, and after an answer that did not come in time (Smalltalk may
// still write it there).
TEST_F(RequestPathTest, TheBufferFileIsRemovedBeforeARequestWheneverItMayHoldAnEarlierMessage) {
  std::string buffer;
  ASSERT_TRUE(buffer_file::Create(root_ / "buffer", "fwb", buffer).ok());
  const std::string long_answer = "REPLY\x02"
                                  "COMMENT\x02" +
                                  std::string(1200, 'c');
  const struct {
    const char* what;
    std::function<void()> before;
  } cases[] = {
      {"the file was just made", [&] { path_->SetBufferPath(buffer); }},
      {"a long answer came through it",
       [&] {
         path_->BeginRequest("COMMENT");
         path_->SetStatus(kStatusOk);
         Answer("BUFFER");
         EXPECT_EQ(path_->FinishText(), std::string(1200, 'c'));
       }},
      {"an answer did not come in time",
       [&] {
         path_->BeginRequest("COMMENT");
         path_->SetStatus(kStatusOk);
         EXPECT_EQ(path_->FinishText(), "");
         EXPECT_EQ(path_->Status(), kStatusTimeout);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(buffer_file::Write(buffer, long_answer, true).ok());
    c.before();
    ASSERT_TRUE(fs::exists(buffer));
    path_->BeginRequest("COMMENT");
    path_->SendRequest(1, "REQUESTCLASSCOMMENT", {"Circle"});  // fails: no DDE thread runs here
    EXPECT_FALSE(fs::exists(buffer));
  }
}

TEST_F(RequestPathTest, SendsFailWithStatusOneWhenNoDDEThreadRuns) {
  path_->SetTransactionTimeout(1000ms);
  EXPECT_FALSE(path_->SendRequest(1, "QUERYEXISTENCECLASS", {"Point"}));
  EXPECT_EQ(path_->Status(), kStatusSendFailure);
  path_->SetStatus(kStatusOk);
  EXPECT_FALSE(path_->SendCommand("LOADCODE", {"/x.st"}, false));
  EXPECT_EQ(path_->Status(), kStatusSendFailure);
}

}  // namespace
}  // namespace fewn::server
