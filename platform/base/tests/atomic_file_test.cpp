#include "platform/base/atomic_file.h"
#include "platform/base/streamed_file.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fewn {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  AtomicFileTest() {
    // mkdtemp replaces the six X characters in place, so it is given a string it may change, and
    // dir_ takes the resulting name.
    std::string pattern = (fs::temp_directory_path() / "fewn-atomic-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~AtomicFileTest() override {
    // A test that stops early may leave the directory without write permission, and its entries
    // could then not be removed.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string Read(const fs::path& file) {
    std::string content;
    const Status read = ReadWholeFile(file, content);
    EXPECT_TRUE(read.ok()) << read.message();
    return content;
  }
  unsigned Mode(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Everything in the directory but the files named.
  std::vector<std::string> Others(std::initializer_list<std::string> known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (std::find(known.begin(), known.end(), e.path().filename()) == known.end())
        out.push_back(e.path().filename());
    return out;
  }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesContentKeepingTheModeAndLeavesNoTemporaryFile) {
  const fs::path file = dir_ / "settings.json";
  ASSERT_TRUE(WriteFileAtomically(file, "old", 0600).ok());
  EXPECT_EQ(Mode(file), 0600u);
  // The mode of the file being replaced wins over the one asked for new files.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomically(file, "new", 0644).ok());
  EXPECT_EQ(Read(file), "new");
  EXPECT_EQ(Mode(file), 0640u);
  EXPECT_EQ(Others({"settings.json"}), std::vector<std::string>{});
}

// What is at the path is replaced only when it is a regular file: a link is
// not followed (in a shared directory another user could aim it at any file
// the writer may write), a FIFO or a directory is not replaced. Each writer,
// whole-file and streamed, refuses with a message naming what is there, and
// leaves it and the file a link leads to as they were; the same holds when
// the link was made by another user (root can make one as nobody) and for a
// writer that is not root.
TEST_F(AtomicFileTest, WhatIsNotARegularFileIsRefusedAndNoLinkIsFollowed) {
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "precious";
  fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);  // a shared directory, like /tmp
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                              fs::perms::others_write);
  struct Case {
    const char* what;
    void (*make)(const fs::path& at, const fs::path& victim);
    const char* says;
  };
  const Case cases[] = {
      {"a link", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); },
       "is a symbolic link; it is not written through (write to the file it leads to)"},
      {"a dangling link", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v.string() + "-new", at); },
       "is a symbolic link; it is not written through (write to the file it leads to)"},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
       "is not a regular file (a FIFO); it is not replaced"},
      {"a directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
       "is a directory, not a file"},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases)
    for (const bool others : {false, true}) {
      if (others && !root) {  // another user needs root to stand in for it
        std::cout << "note: not root, so " << c.what << " made and written by another user is not tried\n";
        continue;
      }
      SCOPED_TRACE(std::string(c.what) + (others ? ", made by another user and written by it" : ""));
      const fs::path at = dir_ / "GeneratedCode.st";
      fs::remove_all(at);
      // As another user: nobody makes the thing, nobody tries to write; the
      // parent checks what the child found.
      const pid_t child = ::fork();
      if (child == 0) {
        if (others && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        c.make(at, victim);
        const Status whole = WriteFileAtomically(at, "replaced");
        StreamedFile streamed;
        Status opened = streamed.Open(at);
        const bool refused = !whole.ok() && whole.message() == at.string() + " " + c.says && !opened.ok() &&
                             opened.message() == whole.message();
        ::_exit(refused ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
      if (root) {  // and root, writing where nobody put it
        const Status whole = WriteFileAtomically(at, "replaced");
        EXPECT_EQ(whole.message(), at.string() + " " + c.says);
      }
      EXPECT_EQ(Read(victim), "precious");
      EXPECT_FALSE(fs::exists(victim.string() + "-new"));
      EXPECT_EQ(Others({"victim", "GeneratedCode.st"}), std::vector<std::string>{});
    }
  // A link put in place between Open and Commit is refused at Commit.
  const fs::path file = dir_ / "m.json";
  ASSERT_TRUE(WriteFileAtomically(file, "old").ok());
  StreamedFile streamed;
  ASSERT_TRUE(streamed.Open(file).ok());
  ASSERT_TRUE(streamed.Write("new").ok());
  fs::remove(file);
  fs::create_symlink(victim, file);
  EXPECT_EQ(streamed.Commit().message(), file.string() + " is a symbolic link; it is not written through "
                                                         "(write to the file it leads to)");
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(file));
}

TEST_F(AtomicFileTest, StaleTemporariesOfTheFileGoAtTheNextWrite) {
  const fs::path file = dir_ / "m.json";
  // The prefix plus six characters is the form of a real temporary. Nobody holds a lock on this
  // one, so it counts as abandoned.
  const std::string stale = TemporaryPrefix(file) + "abcdef";
  std::ofstream(dir_ / stale) << "half";
  std::ofstream(dir_ / ".other.json.fewn-tmp-abcdef") << "another file's";
  ASSERT_TRUE(WriteFileAtomically(file, "new").ok());
  EXPECT_EQ(Others({"m.json"}), std::vector<std::string>{".other.json.fewn-tmp-abcdef"});
}

TEST_F(AtomicFileTest, FailuresNameTheCauseAndKeepTheOldFile) {
  const fs::path file = dir_ / "m.json";
  ASSERT_TRUE(WriteFileAtomically(file, "old").ok());
  // A directory the writer may not write to; root may write anywhere, so a
  // child of root gives its rights up first.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const pid_t writer = ::fork();
  // The child leaves by _exit, so it runs neither the fixture's destructor, which would delete the
  // parent's directory, nor the remaining tests.
  if (writer == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    // Exit code 2 tells this failure from a wrong message, which gives 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const Status refused = WriteFileAtomically(file, "new");
    ::_exit(refused.message() == "cannot create a temporary file in " + dir_.string() + ": Permission denied"
                ? 0
                : 1);
  }
  int refused = 0;
  ASSERT_EQ(::waitpid(writer, &refused, 0), writer);
  EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 0);
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(Read(file), "old");
  // A file system that is full: a child limited in file size stands in (the
  // write fails part-way, as it would on a full disk).
  const pid_t child = ::fork();
  if (child == 0) {
    // By default SIGXFSZ would kill the child at the limit; ignored, it lets the write fail with
    // EFBIG. Of the 5000 bytes at most 1000 fit.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Status full = WriteFileAtomically(file, std::string(5000, 'x'));
    const bool named = full.message().find("cannot write " + file.string() + ": File too large") == 0;
    ::_exit(!full.ok() && named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read(file), "old");
  EXPECT_EQ(Others({"m.json"}), std::vector<std::string>{});
  const Status missing = WriteFileAtomically(dir_ / "no-such-dir" / "x.json", "data");
  EXPECT_NE(missing.message().find("cannot create a temporary file in"), std::string::npos)
      << missing.message();
}

TEST_F(AtomicFileTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewText) {
  const fs::path file = dir_ / "m.json";
  // The texts differ in letter and length, so a cut or mixed file equals neither.
  const std::string old_text(200000, 'o'), new_text(300000, 'n');
  ASSERT_TRUE(WriteFileAtomically(file, old_text).ok());
  // The fixed seed repeats the same delays of 0 to 3000 microseconds in each run, though what the
  // child is doing when killed still varies.
  std::mt19937 random(42);
  for (int round = 0; round < 50; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) {
        (void)WriteFileAtomically(file, new_text);
        (void)WriteFileAtomically(file, old_text);
      }
    }
    ::usleep(std::uniform_int_distribution<int>(0, 3000)(random));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The writer has been reaped by now, so the file can no longer change under the read.
    const std::string now = Read(file);
    ASSERT_TRUE(now == old_text || now == new_text) << "round " << round << ": " << now.size() << " bytes";
  }
  // What the killed writers left behind goes with the next write.
  ASSERT_TRUE(WriteFileAtomically(file, old_text).ok());
  EXPECT_EQ(Others({"m.json"}), std::vector<std::string>{});
}

TEST(ReadWholeFile, ReadsOnlyRegularFilesWithinTheLimit) {
  std::string content;
  const Status missing = ReadWholeFile("/nonexistent/x.json", content);
  EXPECT_NE(missing.message().find("cannot open /nonexistent/x.json"), std::string::npos)
      << missing.message();
  const Status dir = ReadWholeFile(fs::temp_directory_path(), content);
  EXPECT_NE(dir.message().find("is a directory, not a file"), std::string::npos) << dir.message();
  // /dev/zero has no end, so the refusal has to rest on the kind of file, as the expected message
  // says.
  const Status device = ReadWholeFile("/dev/zero", content);
  EXPECT_EQ(device.message(), "/dev/zero is not a regular file");
  std::string pattern = (fs::temp_directory_path() / "fewn-fifo-XXXXXX").string();
  const fs::path fifo_dir = ::mkdtemp(pattern.data());
  ASSERT_EQ(::mkfifo((fifo_dir / "f").c_str(), 0600), 0);
  EXPECT_FALSE(ReadWholeFile(fifo_dir / "f", content).ok());  // refused at once, no writer awaited
  std::ofstream(fifo_dir / "big") << std::string(100, 'x');
  // The limit is inclusive: the 100 bytes are refused at 99 and accepted at 100.
  EXPECT_NE(ReadWholeFile(fifo_dir / "big", content, 99).message().find("is larger than 99 bytes"),
            std::string::npos);
  EXPECT_TRUE(ReadWholeFile(fifo_dir / "big", content, 100).ok());
  EXPECT_EQ(content.size(), 100u);
  fs::remove_all(fifo_dir);
}

}  // namespace
}  // namespace fewn
