/*
 * Checks a key and value store that lives on the file system: path components become nested
 * directories, and a key's directory holds a JSON value file and a lock file. The tests act
 * through store and key handles, then go behind them to read, damage or re-permission the files,
 * so the on-disk layout is tested along with the returned codes. Where a test needs competing
 * writers or another user it forks; the children report through their exit status and the parent
 * asserts. The cases played as another user need root and are skipped without it.
 */
#include "platform/registry/registry.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <fstream>

#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fewn::registry {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so no test sees the keys, modes or locks another
// one left on disk.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    std::string templ = (fs::temp_directory_path() / "fewn-registry-test-XXXXXX").string();
    // mkdtemp fills in the X's inside the string's own buffer and returns a pointer into it, so
    // `templ` must be writable and outlive the copy into root_.
    root_ = mkdtemp(templ.data());
  }
  ~RegistryTest() override {
    // The error_code overload reports failure instead of throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(RegistryTest, OpenNeverCreatesButCreateDoesAndValuesPersist) {
  Store store(root_ / "hive");
  Key key;
  EXPECT_EQ(store.Open("SOFTWARE\\Corvane\\Ferrowen", key).code(), Code::kNotFound);
  // Checked before Create runs, since this is the only moment at which a directory made by Open
  // would show.
  EXPECT_FALSE(fs::exists(root_ / "hive"));

  ASSERT_TRUE(store.Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
  ASSERT_TRUE(key.WriteDword("RoseRequestTimeout", 40000).ok());
  // The value mixes a two-byte UTF-8 character, a backslash and quotes, so it comes back intact
  // only if the JSON escaping works in both directions.
  ASSERT_TRUE(key.WriteText("Owner", "caf\xc3\xa9 \\ \"quoted\"").ok());

  // A fresh store on the same root, keys and values in another case.
  Key again;
  // The temporary Store is gone after this statement while `again` stays in use, so a key must
  // work without the store that opened it.
  ASSERT_TRUE(Store(root_ / "hive").Open("software\\CORVANE\\ferrowen", again).ok());
  std::uint32_t timeout = 0;
  ASSERT_TRUE(again.ReadDword("roserequesttimeout", timeout).ok());
  EXPECT_EQ(timeout, 40000u);
  std::string owner;
  ASSERT_TRUE(again.ReadText("OWNER", owner).ok());
  EXPECT_EQ(owner, "caf\xc3\xa9 \\ \"quoted\"");

  // Rewriting in another case replaces the value, keeping its first name.
  ASSERT_TRUE(again.WriteDword("ROSEREQUESTTIMEOUT", 0xffffffffu).ok());
  // `key` was opened before `again` wrote, so it has to pick up the other handle's change rather
  // than the 40000 it wrote itself.
  ASSERT_TRUE(key.ReadDword("RoseRequestTimeout", timeout).ok());
  EXPECT_EQ(timeout, 0xffffffffu);
  std::string file;
  {
    std::ifstream in(root_ / "hive" / "SOFTWARE" / "Corvane" / "Ferrowen" / ".values.json");
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(file.find("\"RoseRequestTimeout\""), std::string::npos) << file;
  EXPECT_EQ(file.find("ROSEREQUESTTIMEOUT"), std::string::npos) << file;
}

TEST_F(RegistryTest, ReadsReportMissingWrongTypeAndDamage) {
  Store store(root_);
  Key key;
  ASSERT_TRUE(store.Create("A\\B", key).ok());
  ASSERT_TRUE(key.WriteText("Name", "x").ok());
  std::uint32_t dword = 7;
  std::string text;
  EXPECT_EQ(key.ReadDword("Missing", dword).code(), Code::kNotFound);
  EXPECT_EQ(key.ReadDword("Name", dword).code(), Code::kWrongType);
  EXPECT_EQ(dword, 7u);                         // untouched on failure
  ASSERT_TRUE(key.WriteDword("Name", 5).ok());  // the type may change
  EXPECT_EQ(key.ReadText("Name", text).code(), Code::kWrongType);
  EXPECT_TRUE(key.DeleteValue("name").ok());
  EXPECT_EQ(key.DeleteValue("name").code(), Code::kNotFound);
  // A default-constructed key was never opened on anything; reading it must give an ordinary
  // status.
  EXPECT_EQ(Key().ReadDword("x", dword).code(), Code::kNotFound);

  // The two range cases lie just outside what a dword holds, 0 to 4294967295: one below the bottom
  // and one above the top. Both count as a damaged file, not as a wrong type.
  struct Case {
    const char* name;
    const char* content;
    Code code;
  } cases[] = {
      {"not json", "{ broken", Code::kIoError},
      {"not an object", "[1,2]", Code::kIoError},
      {"negative dword", R"({"V": {"type": "dword", "value": -1}})", Code::kIoError},
      {"dword too large", R"({"V": {"type": "dword", "value": 4294967296}})", Code::kIoError},
      {"entry without type", R"({"V": {"value": 1}})", Code::kIoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream truncates the file, writes and closes within the statement, so the
    // content is on disk before the read. `key` was opened earlier and must notice the new
    // content.
    std::ofstream(root_ / "A" / "B" / ".values.json") << c.content;
    Status s = key.ReadDword("V", dword);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_FALSE(s.message().empty());
  }
  // A damaged file is not overwritten by a write (its other values would be lost).
  std::ofstream(root_ / "A" / "B" / ".values.json") << "{ broken";
  EXPECT_EQ(key.WriteDword("V", 1).code(), Code::kIoError);
}

TEST_F(RegistryTest, NamesThatCannotBeStoredAreRefused) {
  Store store(root_);
  Key key;
  // Each path has an empty component, a "..", a slash or a leading dot. The store's own files,
  // .values.json and .lock, begin with a dot as well.
  for (const char* path : {"", "A\\\\B", "A\\", "\\A", "A\\..\\B", "A/B", ".hidden"}) {
    SCOPED_TRACE(path);
    Status s = store.Create(path, key);
    EXPECT_EQ(s.code(), Code::kInvalid);
    EXPECT_FALSE(s.message().empty());
  }
  // Another hive is refused, and so is the local machine hive when no key follows it.
  for (const char* path :
       {"HKEY_CURRENT_USER\\SOFTWARE", "HKLM\\", "HKEY_LOCAL_MACHINE\\", "HKEY_LOCAL_MACHINE"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(store.Create(path, key).code(), Code::kInvalid);
  }
  // Must come before the Create below: it shows that the refused paths left nothing behind, not
  // even a first component such as "A".
  EXPECT_TRUE(fs::is_empty(root_));
  ASSERT_TRUE(store.Create("K", key).ok());
  // The explicit length of 3 keeps the NUL inside the name; built from a plain literal, the view
  // would end after "a".
  EXPECT_EQ(key.WriteText(std::string_view("a\0b", 3), "x").code(), Code::kInvalid);
  EXPECT_EQ(key.WriteText("Bad", "\xff\xfe").code(), Code::kInvalid);
}

TEST_F(RegistryTest, TheHiveMayBeWrittenInFrontOfTheKey) {
  Store store(root_);
  Key key;
  ASSERT_TRUE(store.Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
  ASSERT_TRUE(key.WriteDword("RoseRequestTimeout", 60000).ok());
  for (const char* path :
       {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Ferrowen", "hklm\\software\\corvane\\ferrowen"}) {
    SCOPED_TRACE(path);
    Key same;
    ASSERT_TRUE(store.Open(path, same).ok());
    std::uint32_t value = 0;
    ASSERT_TRUE(same.ReadDword("RoseRequestTimeout", value).ok());
    EXPECT_EQ(value, 60000u);
  }
  EXPECT_FALSE(fs::exists(root_ / "HKEY_LOCAL_MACHINE"));
}

TEST_F(RegistryTest, ADefaultNeverReplacesADwordButDoesReplaceWhatIsNotOne) {
  Store store(root_);
  Key key;
  ASSERT_TRUE(store.Create("K", key).ok());
  ASSERT_TRUE(key.WriteDword("Set", 500).ok());
  ASSERT_TRUE(key.WriteText("Text", "x").ok());
  // The default meets a dword, a text and nothing: "Set" keeps 500, while "Text" and "Missing"
  // both end up as the dword 3000.
  for (const char* name : {"Set", "Text", "Missing"}) ASSERT_TRUE(key.WriteDefaultDword(name, 3000).ok());
  std::uint32_t value = 0;
  ASSERT_TRUE(key.ReadDword("Set", value).ok());
  EXPECT_EQ(value, 500u);
  ASSERT_TRUE(key.ReadDword("Text", value).ok());
  EXPECT_EQ(value, 3000u);
  ASSERT_TRUE(key.ReadDword("Missing", value).ok());
  EXPECT_EQ(value, 3000u);
}

// Processes that change one key at the same moment: each adds its own value
// while the others add theirs, so every read-change-write cycle overlaps
// others. None may be lost.
TEST_F(RegistryTest, ParallelWriterProcessesKeepEveryValue) {
  constexpr int kWriters = 20;
  constexpr int kRoundsEach = 5;
  // Nothing is ever written to this pipe. A read on it blocks until the last write end is closed,
  // which releases all the children together.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> writers;
  for (int i = 0; i < kWriters; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it never runs the fixture's destructor, which would
    // delete root_ under the other writers.
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      // End of file returns 0 and ends the loop; only a failed read, such as one interrupted by a
      // signal, is repeated.
      while (::read(gate[0], &c, 1) < 0) {
      }  // all start together when the gate closes
      Key key;
      // Runs after the gate opens, so creating the directories is contested as well as writing the
      // values.
      bool ok = Store(root_).Create("SOFTWARE\\Corvane\\Ferrowen", key).ok();
      for (int round = 0; ok && round < kRoundsEach; ++round)
        ok = key.WriteDword("Writer" + std::to_string(i) + "Round" + std::to_string(round),
                            static_cast<std::uint32_t>(i * 100 + round))
                 .ok();
      ::_exit(ok ? 0 : 1);
    }
    writers.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // All writers must have finished before the key is read back, or a value still on its way would
  // look lost.
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Key key;
  ASSERT_TRUE(Store(root_).Open("SOFTWARE\\Corvane\\Ferrowen", key).ok());
  for (int i = 0; i < kWriters; ++i) {
    for (int round = 0; round < kRoundsEach; ++round) {
      const std::string name = "Writer" + std::to_string(i) + "Round" + std::to_string(round);
      SCOPED_TRACE(name);
      std::uint32_t value = 0;
      ASSERT_TRUE(key.ReadDword(name, value).ok());
      // Writer 3 in round 2 stored 302. Rounds stay below 100, so no two writers share a number
      // and a mixed-up value shows.
      EXPECT_EQ(value, static_cast<std::uint32_t>(i * 100 + round));
    }
  }
}

// Keeps the permission bits plus setuid, setgid and sticky, so a stray special bit fails the
// comparison too.
unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// What the store makes is its owner's alone, whatever the umask: every
// directory 0700, the value file and the lock file 0600.
TEST_F(RegistryTest, TheStoreIsPrivateToItsOwner) {
  // With a umask of 0 nothing is masked off, so the modes seen are the ones the store asked for.
  // The umask belongs to the process, hence results are kept in Status objects and asserted only
  // after it is restored: a failing ASSERT returns at once and would leave it at 0 for later
  // tests.
  const mode_t umask_before = ::umask(0);
  Key key;
  const Status created = Store(root_ / "etc" / "hive").Create("SOFTWARE\\Corvane\\Ferrowen", key);
  const Status written = created.ok() ? key.WriteDword("RoseRequestTimeout", 40000) : created;
  ::umask(umask_before);
  ASSERT_TRUE(written.ok()) << written.message();
  const fs::path ferrowen = root_ / "etc" / "hive" / "SOFTWARE" / "Corvane" / "Ferrowen";
  for (const fs::path& dir : {root_ / "etc", root_ / "etc" / "hive", root_ / "etc" / "hive" / "SOFTWARE",
                              ferrowen.parent_path(), ferrowen})
    EXPECT_EQ(ModeOf(dir), 0700u) << dir;
  EXPECT_EQ(ModeOf(ferrowen / ".values.json"), 0600u);
  EXPECT_EQ(ModeOf(ferrowen / ".lock"), 0600u);
}

// A store, a key directory or a value file that others may change is not
// used, for reading as for writing, and the message says what to do; the
// file is left as it was.
TEST_F(RegistryTest, WhatOthersMayChangeIsRefused) {
  const fs::path hive = root_ / "hive";
  const fs::path ferrowen = hive / "SOFTWARE" / "Corvane" / "Ferrowen";
  struct Case {
    const char* what;
    fs::path path;
    unsigned mode;    // given to `path`, or 0 to give it to nobody (root only)
    const char* says;
  };
  const Case cases[] = {
      {"a store anyone may write", hive, 0777, " may be changed by other users (mode 0777)"},
      {"a key its group may write", ferrowen.parent_path(), 0770, " may be changed by other users (mode 0770)"},
      {"a value file anyone may write", ferrowen / ".values.json", 0666,
       " may be changed by other users (mode 0666)"},
      {"a key of another user", ferrowen, 0, " belongs to another user (uid 65534), who could change it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode == 0 && ::geteuid() != 0) {  // only root can give a directory away
      std::cout << "note: not root, so " << c.what << " is not tried\n";
      continue;
    }
    // Each case starts from a newly made hive, so the mode or owner set by the previous one cannot
    // leak in.
    fs::remove_all(hive);
    Key key;
    ASSERT_TRUE(Store(hive).Create("SOFTWARE\\Corvane\\Ferrowen", key).ok());
    ASSERT_TRUE(key.WriteDword("RoseRequestTimeout", 40000).ok());
    if (c.mode != 0) {
      ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    } else {
      ASSERT_EQ(::chown(c.path.c_str(), 65534, 65534), 0);
    }
    Key again;
    const Status opened = Store(hive).Open("SOFTWARE\\Corvane\\Ferrowen", again);
    std::uint32_t value = 0;
    // The refusal may come from Open or only from the read; either way `read` holds the first
    // failure.
    const Status read = opened.ok() ? again.ReadDword("RoseRequestTimeout", value) : opened;
    EXPECT_EQ(read.code(), Code::kIoError);
    EXPECT_NE(read.message().find(c.path.string() + c.says), std::string::npos) << read.message();
    const Status write = opened.ok() ? again.WriteDword("RoseRequestTimeout", 1) : opened;
    EXPECT_EQ(write.message(), read.message());
    // Access is put back without touching the content, so reading 40000 below proves that the
    // refused write of 1 changed nothing.
    ASSERT_EQ(::chmod(c.path.c_str(), 0700), 0);
    ASSERT_EQ(::chown(c.path.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_TRUE(Store(hive).Open("SOFTWARE\\Corvane\\Ferrowen", again).ok());
    ASSERT_TRUE(again.ReadDword("RoseRequestTimeout", value).ok());
    EXPECT_EQ(value, 40000u);
  }
}

// A store made by an earlier version (directories 0755, files 0644), whose
// lock file another user holds: a writer neither waits for that user nor
// fails; it puts a private lock file in place and writes.
TEST_F(RegistryTest, AnotherUserHoldingTheLockHoldsNoWriterUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root as nobody";
  const fs::path ferrowen = root_ / "SOFTWARE" / "Corvane" / "Ferrowen";
  fs::create_directories(ferrowen);
  // Climbs from the key up to and including root_, which mkdtemp made 0700; without that, the
  // other user could not reach the lock file.
  for (fs::path at = ferrowen; at != root_.parent_path(); at = at.parent_path()) ASSERT_EQ(::chmod(at.c_str(), 0755), 0);
  std::ofstream(ferrowen / ".values.json") << R"({"RoseRequestTimeout": {"type": "dword", "value": 40000}})";
  std::ofstream(ferrowen / ".lock");
  ASSERT_EQ(::chmod((ferrowen / ".lock").c_str(), 0644), 0);
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::open((ferrowen / ".lock").c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
    [[maybe_unused]] const auto n = ::write(held[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(held[1]);
  char c = 0;
  // The byte arrives once the lock is held. If the holder exits early, the last write end closes
  // and the read returns 0, so the test fails instead of waiting.
  ASSERT_EQ(::read(held[0], &c, 1), 1) << "nobody could not take the old lock";
  ::close(held[0]);
  // The writer in a child of its own, so that a writer held up fails the
  // test instead of hanging it.
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::alarm(20);
    Key key;
    const bool ok = Store(root_).Open("SOFTWARE\\Corvane\\Ferrowen", key).ok() &&
                    key.WriteDword("RoseRequestTimeout", 60000).ok();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // A writer stuck on the lock is killed by its alarm after 20 seconds, so WIFEXITED is false and
  // the check fails.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ModeOf(ferrowen / ".lock"), 0600u);
  // And nobody cannot open the new one.
  const pid_t prober = ::fork();
  // Only a refusal with EACCES exits with 0; a missing lock file would fail the open as well but
  // must not pass.
  if (prober == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(::open((ferrowen / ".lock").c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(prober, &status, 0), prober);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Key key;
  std::uint32_t value = 0;
  ASSERT_TRUE(Store(root_).Open("SOFTWARE\\Corvane\\Ferrowen", key).ok());
  ASSERT_TRUE(key.ReadDword("RoseRequestTimeout", value).ok());
  EXPECT_EQ(value, 60000u);
}

TEST_F(RegistryTest, MachineRootComesFromTheEnvironment) {
  setenv("FEWN_REGISTRY_ROOT", root_.c_str(), 1);
  // These are EXPECTs rather than ASSERTs, so a mismatch still reaches unsetenv and the variable
  // does not stay set for later tests.
  EXPECT_EQ(MachineRoot(), root_);
  EXPECT_EQ(Store().root(), root_);
  unsetenv("FEWN_REGISTRY_ROOT");
  EXPECT_EQ(MachineRoot(), "/etc/ferrowen/registry");
}

}  // namespace
}  // namespace fewn::registry
