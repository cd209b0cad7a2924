/*
 * Exercises a buffer file in a throwaway directory, going through create, write, read, remove and
 * destruction. Each test makes its own BufferFile over a private subdirectory that does not exist
 * at first, so Renew has to create it. Renew must come first, because it gives the path that Write
 * and Read then use. Failure shows as an empty path or a false result, and the tests look at the
 * disk itself to confirm what happened.
 */
#include "server/buffer_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fewn::server {
namespace {

namespace fs = std::filesystem;

class BufferFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/fewn-buffer-test-XXXXXX";
    // mkdtemp fills in the X characters in place, so the name has to be a writable array.
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    dir_ = root_ / "private";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  fs::path dir_;
};

TEST_F(BufferFileTest, NewFilesAreUniquePrivateAndReplaceTheOldOne) {
  BufferFile buffer(dir_);
  std::string error;
  const std::string first = buffer.Renew(error);
  ASSERT_FALSE(first.empty()) << error;
  EXPECT_EQ(fs::path(first).parent_path(), dir_);
  EXPECT_EQ(fs::path(first).filename().string().substr(0, 3), "fwb");
  struct stat info {};
  ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string second = buffer.Renew(error);
  EXPECT_NE(second, first);
  // Renewing deletes the previous file, so one object leaves at most one file behind.
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
}

TEST_F(BufferFileTest, WriteReadRemoveAndDestruction) {
  std::string path;
  {
    BufferFile buffer(dir_);
    std::string error;
    path = buffer.Renew(error);
    const std::string content(5000, 'x');
    ASSERT_TRUE(buffer.Write(content));
    std::string read;
    ASSERT_TRUE(buffer.Read(read));
    EXPECT_EQ(read, content);
    buffer.Remove();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(buffer.Read(read));
    ASSERT_TRUE(buffer.Write("again"));  // the path is kept
    ASSERT_TRUE(buffer.Read(read));
    EXPECT_EQ(read, "again");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(BufferFileTest, SymbolicLinksAreNeverFollowed) {
  BufferFile buffer(dir_);
  std::string error;
  const std::string path = buffer.Renew(error);
  const fs::path target = root_ / "target";
  std::ofstream(target) << "secret";
  // The real file has to go first, since a link cannot be created over an existing name.
  fs::remove(path);
  fs::create_symlink(target, path);
  std::string read;
  EXPECT_FALSE(buffer.Read(read));
  EXPECT_FALSE(buffer.Write("overwritten"));
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "secret");
}

TEST_F(BufferFileTest, ADirectoryOthersCanEnterIsRefused) {
  fs::create_directory(dir_);
  // The permissions are set separately because the mode given at creation is reduced by the
  // process's umask.
  fs::permissions(dir_, fs::perms::all);
  BufferFile buffer(dir_);
  std::string error;
  EXPECT_EQ(buffer.Renew(error), "");
  EXPECT_NE(error.find(dir_.string()), std::string::npos) << error;
  EXPECT_FALSE(buffer.Write("x"));
}

}  // namespace
}  // namespace fewn::server
