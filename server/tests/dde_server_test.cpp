// The listener's receiving step and the answer parsing, driven directly
// (no DDE thread): answers are fed to Receive as the DDE thread would.
#include "server/dde_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "server/dde_client.h"
#include "server/status.h"

namespace fewn::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds the two zero bytes that end a message on the wire. They are built by count because a
// literal of zeros would convert to an empty string.
std::string Data(std::string_view message) { return std::string(message) + std::string(2, '\0'); }

// Pairs a server, which keeps the answers and lists, with a client, which keeps the status.
// Everything runs on the test's own thread, so an answer has to be fed in before the wait that
// reads it.
class DDEServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/fewn-listener-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    server_ = std::make_shared<DDEServer>(root_ / "buffer");
    client_ = std::make_shared<DDEClient>(server_);
    // Short, because several tests let a wait run out; an answer that is already there does not
    // need the time.
    server_->SetRequestTimeout(50ms);
  }
  void TearDown() override {
    // The client was built on the server and is released before it; the directory goes last, once
    // neither uses it.
    client_.reset();
    server_.reset();
    fs::remove_all(root_);
  }
  // The callback stands for the notification that a command has arrived, and the tests count how
  // often it runs.
  void Answer(std::string_view message) { server_->Receive(Data(message), *client_, [this] { ++notified_; }); }

  fs::path root_;
  std::shared_ptr<DDEServer> server_;
  std::shared_ptr<DDEClient> client_;
  int notified_ = 0;
};

TEST_F(DDEServerTest, QueriesAreTrueOnlyForTrueAndAlwaysLeaveStatusZero) {
  // FALSE has a literal of its own because F is a hex digit and would become part of the escape
  // before it.
  for (const std::string_view answer : {"REPLY\x02TRUE", "REPLY\x02" "FALSE", "REPLY\x02yes", "REPLY"}) {
    SCOPED_TRACE(answer);
    // An empty key marks a query, whose answer carries none.
    server_->BeginRequest({});
    Answer(answer);
    EXPECT_EQ(server_->WaitForBool(*client_), answer == "REPLY\x02TRUE");
    // Anything other than TRUE counts as a valid no, even a bare REPLY, so it is not reported as a
    // failure.
    EXPECT_EQ(client_->Status(), kStatusOk);
  }
}

TEST_F(DDEServerTest, TextAnswersNeedTheirKeyAndKeepSeparatorsInTheRest) {
  struct Case {
    std::string_view answer;
    std::string text;
    int32_t status;
  };
  // Only the separators up to the key divide the answer; later ones belong to the text, even at
  // its end. A key with nothing after it is a valid empty text, while a wrong or missing key gives
  // status 5.
  const Case cases[] = {
      {"REPLY\x02" "COMMENT\x02" "a\x02" "b\x02", "a\x02" "b\x02", kStatusOk},
      {"REPLY\x02" "COMMENT", "", kStatusOk},
      {"REPLY\x02TYPE\x02" "a", "", kStatusNotFound},
      {"REPLY\x02" "FALSE", "", kStatusNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    server_->BeginRequest("COMMENT");
    Answer(c.answer);
    EXPECT_EQ(server_->WaitForText(*client_), c.text);
    EXPECT_EQ(client_->Status(), c.status);
  }
}

TEST_F(DDEServerTest, ListAnswersBecomeTheAnswerListEmptyMiddleEntryIncluded) {
  server_->BeginRequest("CLASSES");
  Answer("REPLY\x02" "CLASSES\x02" "A\x02\x02" "B");
  EXPECT_EQ(server_->WaitForList(*client_), 3);
  EXPECT_EQ(server_->NextAnswerEntry(), "A");
  EXPECT_EQ(server_->NextAnswerEntry(), "");
  EXPECT_EQ(server_->NextAnswerEntry(), "B");
  // Set by hand to a value that handing out an entry would visibly change if it touched the
  // status.
  client_->SetStatus(kStatusTimeout);
  EXPECT_EQ(server_->NextAnswerEntry(), "");
  EXPECT_EQ(client_->Status(), kStatusTimeout);  // handing out entries leaves the status alone
  // Puts the status back to what a successful send leaves, as the waits below expect.
  client_->SetStatus(kStatusOk);

  server_->BeginRequest("CLASSES");
  Answer("REPLY\x02" "CLASSES");
  // A key alone means no entries, not one empty entry.
  EXPECT_EQ(server_->WaitForList(*client_), 0);

  // A failed list request leaves no entries of an older one behind.
  server_->BeginRequest("CLASSES");
  Answer("REPLY\x02" "CLASSES\x02" "A");
  // The entry A is left unread on purpose, so that it could turn up after the failed request
  // below.
  EXPECT_EQ(server_->WaitForList(*client_), 1);
  server_->BeginRequest("CLASSES");
  Answer("REPLY\x02" "FALSE");
  EXPECT_EQ(server_->WaitForList(*client_), 0);
  EXPECT_EQ(server_->NextAnswerEntry(), "");
}

TEST_F(DDEServerTest, NoAnswerTimesOutAndAFailedSendIsNotWaitedFor) {
  server_->BeginRequest("COMMENT");
  // No answer is fed in, so this wait runs its full 50 ms.
  EXPECT_EQ(server_->WaitForText(*client_), "");
  EXPECT_EQ(client_->Status(), kStatusTimeout);

  // Takes the place of a failed send. Although a TRUE is then fed in, the wait must return false
  // and keep status 1, so that the caller learns of the first failure.
  client_->SetStatus(kStatusSendFailure);
  server_->BeginRequest({});
  Answer("REPLY\x02TRUE");
  EXPECT_FALSE(server_->WaitForBool(*client_));
  EXPECT_EQ(client_->Status(), kStatusSendFailure);
}

TEST_F(DDEServerTest, LateAnswersAreNotTakenForTheNextRequest) {
  // Each wait below follows a send that succeeded (status 0).
  // The request for a comment gave up; its answer arrives before the next
  // request is made, and another while the next request waits.
  server_->BeginRequest("COMMENT");
  EXPECT_EQ(server_->WaitForText(*client_), "");
  // No request is waiting at this moment, so the answer must be gone when the next one begins.
  Answer("REPLY\x02" "COMMENT\x02late");
  client_->SetStatus(kStatusOk);
  server_->BeginRequest({});
  EXPECT_FALSE(server_->WaitForBool(*client_));
  EXPECT_EQ(client_->Status(), kStatusTimeout);

  client_->SetStatus(kStatusOk);
  server_->BeginRequest("PACKAGE");
  Answer("REPLY\x02" "COMMENT\x02late too");
  Answer("REPLY\x02PACKAGE\x02Kernel");
  // The late COMMENT is skipped because earlier requests went unanswered, and the wait takes the
  // PACKAGE answer behind it.
  EXPECT_EQ(server_->WaitForText(*client_), "Kernel");
  EXPECT_EQ(client_->Status(), kStatusOk);

  // A query that waits after another request gave up skips keyed answers.
  server_->BeginRequest("COMMENT");
  EXPECT_EQ(server_->WaitForText(*client_), "");
  client_->SetStatus(kStatusOk);
  server_->BeginRequest({});
  Answer("REPLY\x02" "COMMENT\x02late");
  Answer("REPLY\x02TRUE");
  EXPECT_TRUE(server_->WaitForBool(*client_));

  // With no request outstanding a wrong key is just that.
  server_->BeginRequest("PACKAGE");
  Answer("REPLY\x02" "COMMENT\x02x");
  // Skipping this answer as a late one would end in a timeout, status 4. Status 5 shows that it
  // was taken as the answer to this request.
  EXPECT_EQ(server_->WaitForText(*client_), "");
  EXPECT_EQ(client_->Status(), kStatusNotFound);
}

TEST_F(DDEServerTest, CommandMessagesAreKeptOnlyWhileTheStatusIsZeroAndAlwaysNotify) {
  Answer("EXECUTE\x02" "ACK_GENERATE");
  EXPECT_EQ(notified_, 1);
  // The entries start after EXECUTE, which is not handed out itself.
  EXPECT_EQ(server_->NextCommandEntry(), "ACK_GENERATE");
  EXPECT_EQ(server_->NextCommandEntry(), "");

  Answer("EXECUTE\x02SHOWCLASS\x02Point\x02Kernel\x02SpecEditor");
  client_->SetStatus(kStatusTimeout);
  Answer("EXECUTE\x02" "ACK_GENERATE");
  EXPECT_EQ(notified_, 3);
  // With the status no longer zero, neither the new message nor the unread SHOWCLASS entries come
  // out, yet both messages were notified.
  EXPECT_EQ(server_->NextCommandEntry(), "");

  Answer("SOMETHING\x02" "ELSE");
  Answer("");
  // A message of an unknown kind and an empty one are ignored, so the count stays at 3.
  EXPECT_EQ(notified_, 3);
}

TEST_F(DDEServerTest, BufferIndirectionReadsTheFileAndDropsWhatCannotBeRead) {
  std::string error;
  // Gives the buffer its path, without which the writes below have nowhere to go.
  ASSERT_FALSE(server_->Buffer().Renew(error).empty()) << error;
  const std::string long_rest(1200, 'c');
  ASSERT_TRUE(server_->Buffer().Write("REPLY\x02" "COMMENT\x02" + long_rest));
  server_->BeginRequest("COMMENT");
  // The message on the wire is only this word; the real one, too long to send directly, is read
  // from the file and then handled like any other.
  Answer("BUFFER");
  EXPECT_EQ(server_->WaitForText(*client_), long_rest);

  // The explicit length keeps the bytes after the zero, which a plain literal would lose. The 22
  // bytes are 20 of message, the zero and the j after it; the entry must end at the zero.
  ASSERT_TRUE(server_->Buffer().Write(std::string("EXECUTE\x02" "ACK_GENERATE\0junk", 22)));
  Answer("BUFFER");
  EXPECT_EQ(server_->NextCommandEntry(), "ACK_GENERATE");
  EXPECT_EQ(server_->NextCommandEntry(), "");

  server_->Buffer().Remove();
  server_->BeginRequest("COMMENT");
  Answer("BUFFER");
  EXPECT_EQ(server_->WaitForText(*client_), "");
  // An unreadable file counts as no answer at all, so the request ends in a timeout and not in an
  // empty text with status 0.
  EXPECT_EQ(client_->Status(), kStatusTimeout);
}

TEST_F(DDEServerTest, SendsFailWithStatusOneWhenNoDDEThreadRuns) {
  client_->SetTransactionTimeout(1000ms);
  EXPECT_FALSE(client_->SendRequest("QUERYEXISTENCECLASS", {"Point"}));
  EXPECT_EQ(client_->Status(), kStatusSendFailure);
  // Cleared so that the second failure has to set the status itself.
  client_->SetStatus(kStatusOk);
  EXPECT_FALSE(client_->SendCommand("LOADCODE", {"/x.st"}, false));
  EXPECT_EQ(client_->Status(), kStatusSendFailure);
}

}  // namespace
}  // namespace fewn::server
