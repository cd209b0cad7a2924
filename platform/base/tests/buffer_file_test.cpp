/*
 * Exercises creating, writing, reading, checking and removing private files whose names carry the
 * process ID of their maker. Each test gets a fresh root with a directory path below it that does
 * not exist yet; Make has Create put a file there and returns its path, which the tests then read,
 * overwrite or replace with something else. Refusals are checked by the returned status, by its
 * message or by what is left on disk.
 */
#include "platform/base/buffer_file.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fewn::buffer_file {
namespace {

namespace fs = std::filesystem;

class BufferFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/fewn-buffer-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    // Left for Create to make; the first test expects it to get mode 0700.
    dir_ = root_ / "private";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Make() {
    std::string path;
    const Status made = Create(dir_, "fwb", path);
    EXPECT_TRUE(made.ok()) << made.message();
    return path;
  }
  fs::path root_;
  fs::path dir_;
};

TEST_F(BufferFileTest, NewFilesAreUniquePrivateAndNamedAfterTheirProcess) {
  const std::string first = Make();
  const std::string second = Make();
  EXPECT_NE(first, second);
  EXPECT_EQ(fs::path(first).parent_path(), dir_);
  // The dot ends the number, so a file of process 123 cannot be taken for one of process 12.
  EXPECT_TRUE(fs::path(first).filename().string().starts_with("fwb" + std::to_string(::getpid()) + "."));
  struct stat info {};
  ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(BufferFileTest, WriteReadAndRemove) {
  const std::string path = Make();
  const std::string content(100000, 'x');
  ASSERT_TRUE(Write(path, content, false).ok());
  std::string read;
  ASSERT_TRUE(Read(path, read).ok());
  EXPECT_EQ(read, content);
  // Five bytes go over 100000: without truncation the read would give "short" followed by 99995 x
  // characters.
  ASSERT_TRUE(Write(path, "short", false).ok());  // truncated first
  ASSERT_TRUE(Read(path, read).ok());
  EXPECT_EQ(read, "short");
  Remove(path);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(Read(path, read).ok());
  EXPECT_FALSE(Write(path, "x", false).ok());  // not made again unless asked
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(Write(path, "again", true).ok());
  ASSERT_TRUE(Read(path, read).ok());
  EXPECT_EQ(read, "again");
}

// What is not a regular file of ours is refused at once: a FIFO would block
// an open for reading until a writer came, and for writing until a reader.
TEST_F(BufferFileTest, SymbolicLinksFifosAndDirectoriesAreRefusedWithoutBlocking) {
  const std::string path = Make();
  const fs::path target = root_ / "target";
  std::ofstream(target) << "secret";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* says;
  };
  const Case cases[] = {
      {"symbolic link", [&] { fs::create_symlink(target, path); }, "symbolic link"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"directory", [&] { fs::create_directory(path); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is still taken, first by the file from Make and then by the previous case's entry.
    // For a symbolic link this removes the link itself, not its target.
    fs::remove_all(path);
    c.make();
    std::string read;
    const Status reading = Read(path, read);
    EXPECT_FALSE(reading.ok());
    EXPECT_NE(reading.message().find(c.says), std::string::npos) << reading.message();
    // Leave to create the file is given here, and the refusal must hold all the same.
    EXPECT_FALSE(Write(path, "overwritten", true).ok());
    EXPECT_FALSE(CheckPath(path).ok());
  }
  // Had the write followed the link, the target would now hold other text.
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "secret");
  EXPECT_FALSE(CheckPath("relative/path").ok());
  EXPECT_TRUE(CheckPath((root_ / "missing").string()).ok());
}

TEST_F(BufferFileTest, ADirectoryOthersCanEnterIsRefused) {
  fs::create_directory(dir_);
  fs::permissions(dir_, fs::perms::all);
  std::string path;
  const Status made = Create(dir_, "fwb", path);
  EXPECT_FALSE(made.ok());
  EXPECT_NE(made.message().find(dir_.string()), std::string::npos) << made.message();
  EXPECT_EQ(path, "");
}

// The files of a process that died are removed; those of running processes
// and files of other names stay.
TEST_F(BufferFileTest, StaleFilesOfDeadProcessesAreRemoved) {
  const std::string mine = Make();
  // The child exits at once and is reaped below, so its ID no longer names a process; unreaped, it
  // would still exist as a zombie.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const fs::path dead = dir_ / ("fwb" + std::to_string(child) + ".abcdef");
  const fs::path other = dir_ / "fwbnotapid";
  // The parent is a running process other than this one, so sparing just the caller's own files
  // would not pass.
  const fs::path parent = dir_ / ("fwb" + std::to_string(::getppid()) + ".abcdef");
  for (const auto& p : {dead, other, parent}) std::ofstream(p) << "x";
  EXPECT_EQ(RemoveStale(dir_, "fwb"), 1);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(parent));
}

}  // namespace
}  // namespace fewn::buffer_file
