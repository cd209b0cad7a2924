/*
 * Saves a set of files through a journal, and finishes or undoes a save that stopped midway.
 * WriteFileSet first runs RecoverFileSet, then a Writer makes the pending journal, the temporaries
 * and the commit, in that order; RollForward does the last part for both the writer and the
 * recovery. Which journal name exists decides the direction: the committed one is carried forward,
 * the pending one rolled back. An flock on the journal's open descriptor keeps the recovery away
 * from a writer that is still at work. Each stage is flushed before the next one relies on it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <set>
#include <string_view>

#include <sys/file.h>
#include <sys/stat.h>

#include "platform/base/atomic_file.h"
#include "platform/base/file_set.h"
#include "platform/base/file_set_journal.h"
#include "platform/base/file_target.h"
#include "platform/base/write_steps.h"

namespace fewn {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxJournalBytes = 1u << 20;

// A bare name such as "m.txt" has an empty parent path, which cannot be opened as a directory; "."
// stands for it.
fs::path DirectoryOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Same directory as the journal, so that the committing rename stays within one file system and is
// atomic.
fs::path PendingOf(const fs::path& journal) {
  fs::path pending = journal;
  pending += "-pending";
  return pending;
}

std::string NewToken() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  // sizeof counts the terminating zero: 63 bytes, so the indexes run from 0 to 61 and the
  // terminator is not picked.
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string token;
  for (std::size_t i = 0; i < kJournalTokenLength; ++i) token += kLetters[pick(device)];
  return token;
}

// Flushing a file does not flush its name; a rename, creation or removal is sure to outlast a
// power loss only once the directory is flushed. Failures are ignored here, so callers get no
// report of them.
void SyncDirectory(const fs::path& dir) {
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Opens a journal file of this user without following a link and locks it
// without waiting. `fd` is -1 and the status ok when there is none.
Status OpenJournal(const fs::path& path, int& fd) {
  // O_NONBLOCK keeps a FIFO at this path from blocking the open; the fstat below then refuses it.
  // The checks use the descriptor, not the path, so they concern the very file that gets locked
  // and read.
  fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status::Ok();
    if (errno == ELOOP) return Status::Error(path.string() + " is a symbolic link; it is not followed");
    return Status::FromErrno("cannot open " + path.string(), errno);
  }
  struct stat st {};
  Status refused;
  if (::fstat(fd, &st) != 0)
    refused = Status::FromErrno("cannot read " + path.string(), errno);
  else if (!S_ISREG(st.st_mode))
    refused = Status::Error(path.string() + " is not a regular file");
  else if (st.st_uid != ::geteuid())
    refused = Status::Error(path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) +
                            "); it is not acted on");
  else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    refused = Status::Error("another process is saving the same files (it holds " + path.string() + ")");
  if (!refused.ok()) {
    ::close(fd);
    // Callers take fd >= 0 to mean an open, locked journal that they must close.
    fd = -1;
  }
  return refused;
}

Status ReadJournal(int fd, const fs::path& path, std::string& text) {
  text.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno("cannot read " + path.string(), errno);
    if (n == 0) return Status::Ok();
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after each block, so a huge file is given up soon after the limit instead of being
    // read to its end.
    if (text.size() > kMaxJournalBytes) return Status::Error(path.string() + " is too large to be a journal");
  }
}

// A temporary named in a journal, when it is still there and ours.
Status TemporaryIsThere(const JournalEntry& e, bool& there) {
  struct stat st {};
  there = false;
  if (::lstat(e.TemporaryPath().c_str(), &st) != 0) {
    // Absence is an ordinary answer: the temporary was renamed already, or the writer stopped
    // before creating it.
    if (errno == ENOENT) return Status::Ok();
    return Status::FromErrno("cannot look at " + e.TemporaryPath().string(), errno);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return Status::Error(e.TemporaryPath().string() + " is not a temporary file of this user");
  there = true;
  return Status::Ok();
}

// Renames every temporary still there over its target, then removes the
// journal: the end of a committed change.
Status RollForward(const fs::path& journal, const std::vector<JournalEntry>& entries) {
  // Targets often share a directory; the set flushes each one once.
  std::set<fs::path> directories;
  for (const auto& e : entries) {
    bool there = false;
    if (Status looked = TemporaryIsThere(e, there); !looked.ok()) return looked;
    if (!there) continue;  // renamed before the writer stopped
    // Any failure from here on leaves the journal in place, so a later recovery can go through the
    // list again and take up the temporaries that remain.
    if (Status step = WriteStep("cannot replace " + e.target.string()); !step.ok()) return step;
    // rename replaces the name itself: a link put at the target meanwhile is
    // replaced, not followed.
    if (::rename(e.TemporaryPath().c_str(), e.target.c_str()) != 0)
      return Status::FromErrno("cannot replace " + e.target.string(), errno);
    directories.insert(DirectoryOf(e.target));
  }
  // Before the journal goes: if its removal reached the disk and a rename did not, nothing would
  // be left to say that the rename is still due.
  for (const auto& dir : directories) SyncDirectory(dir);
  // Every file is in place now: a journal that stays behind lists only
  // temporaries that are gone, and the next recovery removes it.
  if (WriteStep("cannot remove " + journal.string()).ok() && ::unlink(journal.c_str()) == 0)
    SyncDirectory(DirectoryOf(journal));
  return Status::Ok();
}

// Removes the temporaries a pending journal lists, then the journal: every
// target stays as it was.
Status RollBack(const fs::path& pending, const std::vector<JournalEntry>& entries) {
  for (const auto& e : entries) {
    bool there = false;
    if (Status looked = TemporaryIsThere(e, there); !looked.ok()) return looked;
    if (there && ::unlink(e.TemporaryPath().c_str()) != 0 && errno != ENOENT)
      return Status::FromErrno("cannot remove " + e.TemporaryPath().string(), errno);
  }
  // Last, because the list is needed until every temporary is gone; a rollback that stops halfway
  // can then simply be run again.
  if (::unlink(pending.c_str()) != 0 && errno != ENOENT)
    return Status::FromErrno("cannot remove " + pending.string(), errno);
  SyncDirectory(DirectoryOf(pending));
  return Status::Ok();
}

// A change being written: what it made so far, undone unless committed.
class Writer {
 public:
  // `pending_` is computed from `journal_`, so `journal_` must stay declared before it.
  explicit Writer(fs::path journal) : journal_(std::move(journal)), pending_(PendingOf(journal_)) {}
  // Undo runs before the descriptor is closed, so the lock is still held while the files are
  // removed. After the commit nothing may be undone: the temporaries are then the new contents
  // that the journal promises.
  ~Writer() {
    if (!committed_) Undo();
    if (journal_fd_ >= 0) ::close(journal_fd_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  FileSetOutcome Write(const std::vector<FileChange>& changes) {
    // All targets are looked at before anything is created, so one unsuitable target fails the
    // save with nothing to clean up. `found` runs parallel to `changes` and keeps the mode and
    // owner for WriteTemporary.
    std::vector<FileTarget> found(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i)
      if (Status looked = InspectTarget(changes[i].target, found[i]); !looked.ok()) return {looked};
    for (const auto& change : changes)
      if (change.make_directory)
        if (Status made = MakeDirectories(DirectoryOf(change.target)); !made.ok()) return {made};

    const std::string token = NewToken();
    // Absolute paths, since ParseJournal refuses others and a recovery may run in another working
    // directory. Entry i belongs to change i; the loop below relies on it.
    for (const auto& change : changes)
      entries_.push_back({JournalTemporaryName(change.target, token), fs::absolute(change.target)});
    // Before the first temporary: whenever the writer is killed, each temporary that exists is
    // then already listed.
    if (Status written = WritePending(); !written.ok()) return {written};
    for (std::size_t i = 0; i < changes.size(); ++i)
      if (Status written = WriteTemporary(entries_[i], changes[i], found[i]); !written.ok()) return {written};
    // The temporaries' names must be on disk before the commit, or a committed journal could list
    // files that a power loss took away.
    std::set<fs::path> directories;
    for (const auto& e : entries_) directories.insert(DirectoryOf(e.target));
    for (const auto& dir : directories) SyncDirectory(dir);

    // What is at each target may have changed while the temporaries were
    // written: a link or a FIFO put there is refused, not replaced.
    for (const auto& change : changes) {
      FileTarget now;
      if (Status looked = InspectTarget(change.target, now); !looked.ok()) return {looked};
    }
    if (Status step = WriteStep("cannot commit the save recorded in " + journal_.string()); !step.ok())
      return {step};
    // The single point of decision: a kill before this rename leads to RollBack, one after it to
    // RollForward. The lock belongs to the open file, not to its name, so it holds on under the
    // new name.
    if (::rename(pending_.c_str(), journal_.c_str()) != 0)
      return {Status::FromErrno("cannot commit the save recorded in " + journal_.string(), errno)};
    // Set before RollForward, so that a failure there does not make the destructor delete
    // temporaries still to be renamed.
    committed_ = true;
    SyncDirectory(DirectoryOf(journal_));
    // `committed` is true even when the status is a failure; the caller can tell from it that the
    // change will still be completed.
    return {RollForward(journal_, entries_), true};
  }

 private:
  // Walks up to the first path that exists, then creates downwards. With only "/a" there, "/a/b/c"
  // collects "/a/b/c" and "/a/b", and the reverse loop makes "/a/b" first.
  Status MakeDirectories(const fs::path& dir) {
    std::vector<fs::path> missing;
    for (fs::path at = fs::absolute(dir).lexically_normal(); !at.empty(); at = at.parent_path()) {
      struct stat st {};
      if (::lstat(at.c_str(), &st) == 0) break;
      if (errno != ENOENT) return Status::FromErrno("cannot look at " + at.string(), errno);
      missing.push_back(at);
      // The parent of the root is the root itself, so without this the walk would not end.
      if (at == at.root_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (Status step = WriteStep("cannot create the directory " + it->string()); !step.ok()) return step;
      if (::mkdir(it->c_str(), 0777) != 0) return Status::FromErrno("cannot create the directory " + it->string(), errno);
      // Recorded one by one, so a failure further down still lets Undo remove those already made,
      // and no directory that was there before.
      made_directories_.push_back(*it);
    }
    return Status::Ok();
  }

  Status WritePending() {
    const std::string text = FormatJournal(entries_);
    if (Status step = WriteStep("cannot write " + pending_.string()); !step.ok()) return step;
    journal_fd_ = ::open(pending_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (journal_fd_ < 0) {
      // O_EXCL makes the pending name a claim: of two writers that both got through recovery, only
      // one can create it.
      if (errno == EEXIST)
        return Status::Error("another process is saving the same files (" + pending_.string() + " exists)");
      return Status::FromErrno("cannot create " + pending_.string(), errno);
    }
    // Only now may Undo delete the pending journal; after a failed open the file at that name is
    // not this writer's.
    pending_made_ = true;
    if (::flock(journal_fd_, LOCK_EX) != 0) return Status::FromErrno("cannot lock " + pending_.string(), errno);
    if (Status written = WriteAll(journal_fd_, text, pending_.string()); !written.ok()) return written;
    if (Status step = WriteStep("cannot flush " + pending_.string()); !step.ok()) return step;
    if (::fsync(journal_fd_) != 0) return Status::FromErrno("cannot flush " + pending_.string(), errno);
    SyncDirectory(DirectoryOf(pending_));
    return Status::Ok();
  }

  Status WriteTemporary(const JournalEntry& e, const FileChange& change, const FileTarget& old) {
    const fs::path dir = DirectoryOf(e.target);
    if (Status step = WriteStep("cannot create a temporary file in " + dir.string()); !step.ok()) return step;
    // O_EXCL: a link planted at the temporary's name is not followed.
    const int fd = ::open(e.TemporaryPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Status::FromErrno("cannot create a temporary file in " + dir.string(), errno);
    // Noted as soon as the file exists, so a failure in any later step still gets it removed. From
    // here on errors go into `status` instead of returning, so that the descriptor is closed on
    // every path.
    made_temporaries_.push_back(e.TemporaryPath());
    Status status = WriteStep("cannot write " + e.target.string());
    if (status.ok()) status = WriteAll(fd, change.content, e.target.string());
    // The owner first: changing it clears the set-user and set-group bits.
    // A user may not give a file away; then the file is theirs.
    if (status.ok() && old.exists && ::fchown(fd, old.uid, old.gid) != 0 && errno != EPERM)
      status = Status::FromErrno("cannot keep the owner of " + e.target.string(), errno);
    // fchmod ignores the umask, so a new file gets exactly `change.mode`. Until this point the
    // file has mode 0600 and its content is closed to other users.
    if (status.ok() && ::fchmod(fd, old.exists ? old.mode : change.mode) != 0)
      status = Status::FromErrno("cannot set the mode of " + e.target.string(), errno);
    if (status.ok()) status = WriteStep("cannot flush " + e.target.string());
    // The content has to be on disk before a rename can put it in the target's place; otherwise a
    // power loss could leave the target empty or partial.
    if (status.ok() && ::fsync(fd) != 0) status = Status::FromErrno("cannot flush " + e.target.string(), errno);
    ::close(fd);
    return status;
  }

  // The pending journal outlives the temporaries it lists, in case this is interrupted too.
  // Directories go deepest first, and rmdir takes only empty ones, so one that something else has
  // put a file in stays.
  void Undo() {
    for (const auto& temporary : made_temporaries_) ::unlink(temporary.c_str());
    if (pending_made_) ::unlink(pending_.c_str());
    for (auto it = made_directories_.rbegin(); it != made_directories_.rend(); ++it) ::rmdir(it->c_str());
  }

  fs::path journal_, pending_;
  int journal_fd_ = -1;  // the pending journal, locked until the end
  bool pending_made_ = false;
  bool committed_ = false;
  std::vector<JournalEntry> entries_;
  std::vector<fs::path> made_temporaries_;
  std::vector<fs::path> made_directories_;
};

}  // namespace

fs::path FileSetJournal(const fs::path& main_file) {
  // "/a/m.txt" gives "/a/.m.txt.fewn-journal", and a bare "m.txt" gives "./.m.txt.fewn-journal".
  return DirectoryOf(main_file) / ("." + main_file.filename().string() + ".fewn-journal");
}

FileSetOutcome WriteFileSet(const fs::path& journal, const std::vector<FileChange>& changes) {
  if (Status recovered = RecoverFileSet(journal); !recovered.ok()) return {recovered};
  // The writer is destroyed on return, so an uncommitted save has been undone by the time the
  // caller sees the outcome.
  Writer writer(journal);
  return writer.Write(changes);
}

Status RecoverFileSet(const fs::path& journal, Recovered* what) {
  // Stays kNothing on a failure too; the returned status has to be checked first.
  if (what) *what = Recovered::kNothing;
  std::vector<JournalEntry> entries;
  bool complete = false;
  std::string text;
  int fd = -1;
  // A committed change first: its journal lists every file.
  if (Status opened = OpenJournal(journal, fd); !opened.ok()) return opened;
  if (fd >= 0) {
    Status status = ReadJournal(fd, journal, text);
    if (status.ok()) status = ParseJournal(journal.string(), text, entries, complete);
    // The text was written and flushed in full before the commit, so a cut one here cannot be
    // acted on: the files it fails to list would be left old beside new ones.
    if (status.ok() && !complete) status = Status::Error(journal.string() + " is not a whole journal");
    if (status.ok()) status = RollForward(journal, entries);
    ::close(fd);
    if (!status.ok()) return status.Prefixed("cannot complete an interrupted save: ");
    if (what) *what = Recovered::kCompleted;
    return Status::Ok();
  }
  const fs::path pending = PendingOf(journal);
  if (Status opened = OpenJournal(pending, fd); !opened.ok()) return opened;
  if (fd < 0) return Status::Ok();
  Status status = ReadJournal(fd, pending, text);
  if (status.ok()) status = ParseJournal(pending.string(), text, entries, complete);
  // `complete` does not matter here: a list cut short names at least every temporary that was
  // made, as those come only after the whole list is flushed.
  if (status.ok()) status = RollBack(pending, entries);
  ::close(fd);
  if (!status.ok()) return status.Prefixed("cannot remove what an interrupted save left: ");
  if (what) *what = Recovered::kRolledBack;
  return Status::Ok();
}

}  // namespace fewn
