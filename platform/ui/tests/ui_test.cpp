/*
 * Checks the scripted and default-answer backends, and the free functions Show and Choose, which
 * pass their calls to the backend installed with SetBackend. Scripted tests supply answer words,
 * make the calls, and then compare the returned answers and the transcript text. The
 * default-answer test captures standard error instead. The installed backend and the problem count
 * are shared by the whole process, so tests that use them install their own backend first and
 * compare counts by difference.
 */
#include "platform/ui/ui.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fewn::ui {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they were written. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScriptedBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep simultaneous runs and different tests out of each
    // other's directory.
    dir_ = fs::temp_directory_path() / ("fewn-ui-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path transcript() const { return dir_ / "transcript.txt"; }
  fs::path dir_;
};

// The "\r\n" is deliberate input: the transcript is expected to hold the two lines with plain "\n"
// ends.
const MessageBox kYesNo{"FEWN", "3 warnings were detected.\r\nGo on?", Buttons::YesNo, Icon::Exclamation,
                        Answer::Yes};
const MessageBox kRetry{"FEWN", "Send failed", Buttons::RetryCancel, Icon::Critical, Answer::Cancel};
const MessageBox kOk{"FEWN", "Done", Buttons::Ok, Icon::Information, Answer::Ok};

TEST_F(ScriptedBackendTest, AnswersAreTakenInOrderThenDefaultsAndEverythingIsRecorded) {
  // Boxes and lists share the words: "no" and "RETRY" go to the two boxes and "2" to the list,
  // where it means index 1.
  auto backend = MakeScriptedBackend({"no", "RETRY", "2"}, transcript().string());
  EXPECT_EQ(backend->Show(kYesNo), Answer::No);
  EXPECT_EQ(backend->Show(kRetry), Answer::Retry);
  EXPECT_EQ(backend->Choose({"Diagrams", "Pick one", {"a", "b", "c"}}), std::optional<size_t>(1));
  EXPECT_EQ(backend->Show(kYesNo), Answer::Yes);     // script used up: default
  EXPECT_EQ(backend->Show(kRetry), Answer::Cancel);  // and here too
  // The file is read while the backend still exists, which relies on each record being flushed.
  // The transcript shows the list choice as typed, 2, not as the returned index 1.
  EXPECT_EQ(
      ReadFile(transcript()),
      "--- FEWN [exclamation] buttons: Yes/No, default: Yes\n3 warnings were detected.\nGo on?\n>>> No\n"
      "--- FEWN [critical] buttons: Retry/Cancel, default: Cancel\nSend failed\n>>> Retry\n"
      "--- list \"Diagrams\"\nPick one\n  1. a\n  2. b\n  3. c\n>>> 2\n"
      "--- FEWN [exclamation] buttons: Yes/No, default: Yes\n3 warnings were detected.\nGo on?\n>>> Yes\n"
      "--- FEWN [critical] buttons: Retry/Cancel, default: Cancel\nSend failed\n>>> Cancel\n");
}

TEST_F(ScriptedBackendTest, AnswersThatDoNotFitTakeTheDefaultAndSayWhy) {
  // Each call uses one word: "retry" is no Yes/No button, "yes" is not on an OK box, "4" exceeds
  // three entries, "cancel" declines the list, and "x" meets an empty one.
  auto backend = MakeScriptedBackend({"retry", "yes", "4", "cancel", "x"}, transcript().string());
  EXPECT_EQ(backend->Show(kYesNo), Answer::Yes);
  EXPECT_EQ(backend->Show(kOk), Answer::Ok);
  EXPECT_EQ(backend->Choose({"T", "P", {"a", "b", "c"}}), std::nullopt);  // no 4th entry
  EXPECT_EQ(backend->Choose({"T", "P", {"a"}}), std::nullopt);            // cancel: quietly none
  EXPECT_EQ(backend->Choose({"T", "P", {}}), std::nullopt);
  const std::string text = ReadFile(transcript());
  EXPECT_NE(text.find("(scripted answer \"retry\" does not fit this box; its default is taken)\n"),
            std::string::npos);
  EXPECT_NE(text.find("(scripted answer \"4\" names no entry of this list; nothing is chosen)\n"),
            std::string::npos);
  // Cancel is a proper answer to a list, so it must leave no note.
  EXPECT_EQ(text.find("\"cancel\""), std::string::npos);
  EXPECT_NE(text.find("--- list \"T\"\nP\n>>> none\n"), std::string::npos);  // the empty list
}

TEST_F(ScriptedBackendTest, WithoutTranscriptPathNothingIsWritten) {
  auto backend = MakeScriptedBackend({}, "");
  EXPECT_EQ(backend->Show(kOk), Answer::Ok);
  // SetUp has already made the directory, so this looks for stray files in it.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST(DefaultAnswerBackend, EachBoxTakesItsDefaultAndAListChoosesNothing) {
  auto backend = MakeDefaultAnswerBackend();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(backend->Show(kYesNo), Answer::Yes);
  EXPECT_EQ(backend->Show(kRetry), Answer::Cancel);
  EXPECT_EQ(backend->Choose({"T", "P", {"a"}}), std::nullopt);
  const std::string out = ::testing::internal::GetCapturedStderr();
  // Building the expectation from the Describe functions checks which records appear and in what
  // order, not their wording; the transcript test above pins that down.
  EXPECT_EQ(out, DescribeBox(kYesNo, Answer::Yes) + DescribeBox(kRetry, Answer::Cancel) +
                     DescribeList({"T", "P", {"a"}}, std::nullopt));
}

TEST(Backend, SetBackendReplacesTheProcessBackend) {
  // SetBackend takes ownership of the recorder, so the texts go into a vector outside it that the
  // test can still read.
  struct Recorder : Backend {
    std::vector<std::string>* seen;
    explicit Recorder(std::vector<std::string>* s) : seen(s) {}
    Answer Show(const MessageBox& box) override {
      seen->push_back(box.text);
      return Answer::No;
    }
    std::optional<size_t> Choose(const ListDialog&) override { return 0; }
  };
  std::vector<std::string> seen;
  SetBackend(std::make_unique<Recorder>(&seen));
  // The box's default is Yes, so No can only come from the recorder.
  EXPECT_EQ(Show(kYesNo), Answer::No);
  EXPECT_EQ(Choose({"T", "P", {"a"}}), std::optional<size_t>(0));
  EXPECT_EQ(seen, std::vector<std::string>{kYesNo.text});
  // The recorder points at the local `seen`, so it has to be replaced before that vector is
  // destroyed.
  SetBackend(MakeDefaultAnswerBackend());
}

TEST(Backend, OnlyErrorAndWarningBoxesCountAsProblems) {
  SetBackend(MakeDefaultAnswerBackend());
  ::testing::internal::CaptureStderr();
  // Earlier boxes in this process may have been counted already, so only the difference is
  // meaningful.
  const int before = ProblemBoxCount();
  // The icon alone does not decide: this box carries Exclamation and the next one Critical, yet
  // neither counts because they ask for a choice.
  Show(kYesNo);  // a question
  Show(kRetry);  // a question, too
  Show(kOk);     // information
  EXPECT_EQ(ProblemBoxCount(), before);
  // With only an OK button, the same two icons each add one to the count.
  Show({"FEWN", "Failed to setup server", Buttons::Ok, Icon::Critical, Answer::Ok});
  Show({"FEWN", "Failed to communicate", Buttons::Ok, Icon::Exclamation, Answer::Ok});
  EXPECT_EQ(ProblemBoxCount(), before + 2);
  ::testing::internal::GetCapturedStderr();
}

// Closing a box must not agree to anything: a Yes/No box gives No even where its default is Yes,
// as in kYesNo.
TEST(ClosedAnswer, IsTheNonCommittalButtonOfEachKind) {
  EXPECT_EQ(ClosedAnswer(Buttons::Ok), Answer::Ok);
  EXPECT_EQ(ClosedAnswer(Buttons::YesNo), Answer::No);
  EXPECT_EQ(ClosedAnswer(Buttons::RetryCancel), Answer::Cancel);
}

}  // namespace
}  // namespace fewn::ui
