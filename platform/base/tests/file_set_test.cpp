#include "platform/base/file_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/base/atomic_file.h"
#include "platform/base/write_steps.h"

namespace fewn {
namespace {

namespace fs = std::filesystem;

class FileSetTest : public ::testing::Test {
 protected:
  FileSetTest() {
    std::string pattern = (fs::temp_directory_path() / "fewn-file-set-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    journal_ = FileSetJournal(dir_ / "m.mdl");
  }
  ~FileSetTest() override {
    ::unsetenv("FEWN_TEST_WRITE_STEP");
    fs::remove_all(dir_);
  }

  std::string Read(const fs::path& file) {
    std::string content;
    return ReadWholeFile(file, content).ok() ? content : "<missing>";
  }
  unsigned Mode(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Every name under the directory, sub-directories included.
  std::set<std::string> Names() {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) out.insert(e.path().lexically_relative(dir_));
    return out;
  }
  // A model and two units, one of them in a sub-directory.
  std::vector<FileChange> Changes(const std::string& version) {
    return {{dir_ / "m.mdl", version + " model", 0644, false},
            {dir_ / "b.cat", version + " unit b", 0644, false},
            {dir_ / "units" / "c.cat", version + " unit c", 0600, true}};
  }
  // "old" (the model and unit b as they were, no unit c yet), "new" (all
  // three as written), or what mix the files are in.
  std::string State() {
    const std::string m = Read(dir_ / "m.mdl"), b = Read(dir_ / "b.cat"), c = Read(dir_ / "units" / "c.cat");
    if (m == "old model" && b == "old unit b" && c == "<missing>") return "old";
    if (m == "new model" && b == "new unit b" && c == "new unit c") return "new";
    return "mixed: " + m + " / " + b + " / " + c;
  }

  fs::path dir_, journal_;
};

TEST_F(FileSetTest, WritesEveryFileKeepingModesAndLeavesNothingBehind) {
  ASSERT_TRUE(WriteFileAtomically(dir_ / "m.mdl", "before", 0640).ok());
  const FileSetOutcome outcome = WriteFileSet(journal_, Changes("new"));
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.message();
  EXPECT_EQ(State(), "new");
  EXPECT_EQ(Mode(dir_ / "m.mdl"), 0640u);  // replaced: its own mode
  EXPECT_EQ(Mode(dir_ / "b.cat"), 0644u);  // new: the mode asked for
  EXPECT_EQ(Mode(dir_ / "units" / "c.cat"), 0600u);
  EXPECT_EQ(Names(), (std::set<std::string>{"m.mdl", "b.cat", "units", "units/c.cat"}));
  Recovered what = Recovered::kCompleted;
  EXPECT_TRUE(RecoverFileSet(journal_, &what).ok());
  EXPECT_EQ(what, Recovered::kNothing);
}

// The files on disk after a failed or killed writer, once recovered, are the
// old set or the new one, and a failure says which: "committed" exactly when
// the new one is to come. Every step is tried, from the first (the new
// directory) to the last (removing the journal).
TEST_F(FileSetTest, AFailureOrAKillAtEveryStepLeavesAllOldOrAllNew) {
  for (const bool kill : {false, true}) {
    std::set<std::string> seen;
    bool finished = false;
    for (long step = 1; !finished && step < 40; ++step) {
      SCOPED_TRACE((kill ? "kill at step " : "failure at step ") + std::to_string(step));
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      ASSERT_TRUE(WriteFileAtomically(dir_ / "m.mdl", "old model").ok());
      ASSERT_TRUE(WriteFileAtomically(dir_ / "b.cat", "old unit b").ok());
      std::vector<FileChange> changes = Changes("new");
      bool committed = false;
      if (kill) {
        const pid_t child = ::fork();
        if (child == 0) {
          ::setenv("FEWN_TEST_WRITE_STEP", ("kill:" + std::to_string(WriteStepsTaken() + step)).c_str(), 1);
          ::_exit(WriteFileSet(journal_, changes).status.ok() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;
      } else {
        ::setenv("FEWN_TEST_WRITE_STEP", ("fail:" + std::to_string(WriteStepsTaken() + step)).c_str(), 1);
        const FileSetOutcome outcome = WriteFileSet(journal_, changes);
        ::unsetenv("FEWN_TEST_WRITE_STEP");
        finished = outcome.status.ok();
        committed = outcome.committed;
        if (!finished) {
          EXPECT_NE(outcome.status.message().find("No space left on device"), std::string::npos);
        }
      }
      Recovered what = Recovered::kNothing;
      const Status recovered = RecoverFileSet(journal_, &what);
      ASSERT_TRUE(recovered.ok()) << recovered.message();
      if (State() == "old") {
        EXPECT_FALSE(finished || committed);
        // A failure removes the directory it made; a kill may leave it empty.
        if (!kill) {
          EXPECT_FALSE(fs::exists(dir_ / "units"));
        }
        seen.insert("old");
      } else {
        EXPECT_EQ(State(), "new");
        if (!kill) {
          EXPECT_TRUE(finished || committed);
        }
        seen.insert("new");
      }
      // No temporary and no journal is left once recovered.
      for (const std::string& name : Names())
        EXPECT_TRUE(name == "m.mdl" || name == "b.cat" || name == "units" || name == "units/c.cat") << name;
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(seen, (std::set<std::string>{"old", "new"}));
  }
}

// Before anything is written every target is looked at: a link among them
// is refused and nothing at all changes.
TEST_F(FileSetTest, ALinkAmongTheTargetsIsRefusedBeforeAnythingIsWritten) {
  ASSERT_TRUE(WriteFileAtomically(dir_ / "victim", "precious").ok());
  ASSERT_TRUE(WriteFileAtomically(dir_ / "m.mdl", "old model").ok());
  fs::create_symlink(dir_ / "victim", dir_ / "b.cat");
  const FileSetOutcome outcome = WriteFileSet(journal_, Changes("new"));
  EXPECT_FALSE(outcome.committed);
  EXPECT_EQ(outcome.status.message(), (dir_ / "b.cat").string() +
                                          " is a symbolic link; it is not written through (write to the file "
                                          "it leads to)");
  EXPECT_EQ(Read(dir_ / "m.mdl"), "old model");
  EXPECT_EQ(Read(dir_ / "victim"), "precious");
  EXPECT_EQ(Names(), (std::set<std::string>{"m.mdl", "b.cat", "victim"}));  // no units/ made either
}

// Recovery acts only on a journal that is this user's regular file, that no
// live writer holds and that names temporaries of its own targets; anything
// else is refused and left as it is.
TEST_F(FileSetTest, RecoveryRefusesJournalsThatAreNotOurs) {
  const fs::path victim = dir_ / "victim";
  const fs::path stray = dir_ / "stray";
  struct Case {
    const char* what;
    std::string text;  // the journal's content
    const char* says;
    bool needs_root = false;
  };
  const std::string listing_stray = "fewn-file-set 1\n5:stray\n" + std::to_string(victim.string().size()) +
                                    ":" + victim.string() + "\nend\n";
  const std::string whole = "fewn-file-set 1\nend\n";
  const std::vector<Case> cases = {
      {"a temporary that is not one of its target's", listing_stray, "is not a journal of an interrupted save"},
      {"a journal cut short", "fewn-file-set 1\n", "is not a whole journal"},
      {"a link", whole, "is a symbolic link; it is not followed"},
      {"another user's", whole, "belongs to another user (uid 65534); it is not acted on", true},
      {"held by a live writer", whole, "another process is saving the same files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "note: not root, so " << c.what << " journal is not tried\n";
      continue;
    }
    fs::remove(journal_);
    ASSERT_TRUE(WriteFileAtomically(victim, "precious").ok());
    ASSERT_TRUE(WriteFileAtomically(stray, "not a temporary").ok());
    int holder = -1;
    if (std::string(c.what) == "a link") {
      ASSERT_TRUE(WriteFileAtomically(dir_ / "elsewhere", c.text).ok());
      fs::create_symlink(dir_ / "elsewhere", journal_);
    } else {
      ASSERT_TRUE(WriteFileAtomically(journal_, c.text).ok());
    }
    if (c.needs_root) {
      ASSERT_EQ(::chown(journal_.c_str(), 65534, 65534), 0);
    }
    if (std::string(c.what) == "held by a live writer") {
      holder = ::open(journal_.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    const Status refused = RecoverFileSet(journal_);
    EXPECT_NE(refused.message().find(c.says), std::string::npos) << refused.message();
    // A save refuses to start over it, and says why.
    EXPECT_EQ(WriteFileSet(journal_, Changes("new")).status.message(), refused.message());
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(Read(victim), "precious");
    EXPECT_EQ(Read(stray), "not a temporary");
    EXPECT_TRUE(fs::is_symlink(journal_) || fs::is_regular_file(journal_));
    EXPECT_FALSE(fs::exists(dir_ / "m.mdl"));
  }
}

}  // namespace
}  // namespace fewn
