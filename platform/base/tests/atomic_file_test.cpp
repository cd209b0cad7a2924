#include "platform/base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace fewn {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFileTest, ReplacesContentAndLeavesNoTemporaryFile) {
  const fs::path dir = fs::temp_directory_path() / ("fewn-atomic-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "settings.json";
  ASSERT_EQ(WriteFileAtomically(file, "old", 0600), "");
  ASSERT_EQ(WriteFileAtomically(file, "new", 0600), "");
  std::string content, error;
  ASSERT_TRUE(ReadWholeFile(file, content, error)) << error;
  EXPECT_EQ(content, "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(AtomicFileTest, MissingDirectoryIsReportedAndNothingIsWritten) {
  const fs::path file = fs::temp_directory_path() / "fewn-no-such-dir" / "x.json";
  const std::string reason = WriteFileAtomically(file, "data");
  EXPECT_NE(reason.find("temporary file"), std::string::npos) << reason;
  std::string content, error;
  EXPECT_FALSE(ReadWholeFile(file, content, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  EXPECT_FALSE(ReadWholeFile(fs::temp_directory_path(), content, error));
  EXPECT_NE(error.find("is a directory, not a file"), std::string::npos) << error;
}

}  // namespace
}  // namespace fewn
