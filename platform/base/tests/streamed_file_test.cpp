/*
 * Checks that a StreamedFile leaves its target untouched until Commit, and that a writer which is
 * discarded, destroyed or fails changes nothing and leaves no temporary. The fixture gives each
 * test a fresh directory holding one file with the text "old". The tests then judge the outcome by
 * that file's content and by the number of directory entries.
 */
#include "platform/base/streamed_file.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/base/atomic_file.h"

namespace fewn {
namespace {

namespace fs = std::filesystem;

class StreamedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = fs::temp_directory_path() / ("fewn-streamed-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "GeneratedCode.st";
    ASSERT_TRUE(WriteFileAtomically(file_, "old").ok());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Content() {
    std::string content;
    const Status read = ReadWholeFile(file_, content);
    EXPECT_TRUE(read.ok()) << read.message();
    return content;
  }
  // Counts whatever lies in the directory, so 1 means the target alone and a leftover temporary
  // would make it 2.
  long Entries() { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

  fs::path dir_, file_;
};

TEST_F(StreamedFileTest, CommitReplacesTheTargetOnlyAtTheEnd) {
  StreamedFile out;
  ASSERT_TRUE(out.Open(file_).ok());
  ASSERT_TRUE(out.Write("one\r\n").ok());
  EXPECT_EQ(Content(), "old");
  ASSERT_TRUE(out.Write("two\r\n").ok());
  ASSERT_TRUE(out.Commit().ok());
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(Content(), "one\r\ntwo\r\n");
  EXPECT_EQ(Entries(), 1);
}

TEST_F(StreamedFileTest, DiscardedOrAbandonedWritersLeaveTheOldFileAndNoTemporary) {
  {
    StreamedFile out;
    ASSERT_TRUE(out.Open(file_).ok());
    ASSERT_TRUE(out.Write("half").ok());
    out.Discard();
    EXPECT_FALSE(out.Write("more").ok());
  }
  {
    // Neither Commit nor Discard is called here: the destructor at the closing brace has to clean
    // up.
    StreamedFile out;
    ASSERT_TRUE(out.Open(file_).ok());
    ASSERT_TRUE(out.Write("half").ok());
  }
  EXPECT_EQ(Content(), "old");
  EXPECT_EQ(Entries(), 1);
}

TEST_F(StreamedFileTest, FailuresAreNamedInPlainWords) {
  StreamedFile missing;
  const Status opened = missing.Open(dir_ / "nowhere" / "GeneratedCode.st");
  EXPECT_FALSE(opened.ok());
  EXPECT_NE(opened.message().find("cannot create a temporary file in"), std::string::npos)
      << opened.message();

  // A full disk, as a file-size limit: the write fails (EFBIG instead of
  // the signal), and the target keeps its old content.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  // Only the soft limit drops, so the process may raise it again afterwards. The 64-byte write
  // below cannot fit into 16 bytes.
  limit.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  StreamedFile out;
  ASSERT_TRUE(out.Open(file_).ok());
  const Status written = out.Write(std::string(64, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and signal handling apply to the whole process, so both are restored before the results
  // are checked.
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written.ok());
  EXPECT_NE(written.message().find("cannot write " + file_.string()), std::string::npos) << written.message();
  out.Discard();
  EXPECT_EQ(Content(), "old");
  EXPECT_EQ(Entries(), 1);
}

}  // namespace
}  // namespace fewn
