#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>

#include "platform/base/atomic_file.h"
#include "platform/base/file_target.h"
#include "platform/base/streamed_file.h"
#include "platform/base/write_steps.h"

namespace fewn {
namespace {

namespace fs = std::filesystem;

fs::path DirectoryOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Removes temporaries of `file` whose writer is gone: a live writer holds an
// exclusive lock on its temporary until the rename.
void RemoveStaleTemporaries(const fs::path& file) {
  const std::string prefix = TemporaryPrefix(file);
  std::error_code ec;
  for (fs::directory_iterator it(DirectoryOf(file), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() != prefix.size() + 6) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
    ::close(fd);
  }
}

}  // namespace

Status InspectTarget(const fs::path& target, FileTarget& found) {
  found = FileTarget{};
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return Status::FromErrno("cannot look at " + target.string(), errno);
  }
  if (S_ISLNK(st.st_mode))
    return Status::Error(target.string() +
                         " is a symbolic link; it is not written through (write to the file it leads to)");
  if (S_ISDIR(st.st_mode)) return Status::Error(target.string() + " is a directory, not a file");
  if (!S_ISREG(st.st_mode))
    return Status::Error(target.string() + " is not a regular file (" +
                         (S_ISFIFO(st.st_mode)   ? "a FIFO"
                          : S_ISSOCK(st.st_mode) ? "a socket"
                                                 : "a device") +
                         "); it is not replaced");
  found.exists = true;
  found.mode = st.st_mode & 07777;
  found.uid = st.st_uid;
  found.gid = st.st_gid;
  return Status::Ok();
}

std::string TemporaryPrefix(const fs::path& target) {
  return "." + target.filename().string() + ".fewn-tmp-";
}

StreamedFile::~StreamedFile() { Discard(); }

Status StreamedFile::Open(const fs::path& target, unsigned mode) {
  Discard();
  const fs::path dir = DirectoryOf(target);
  FileTarget old;
  if (Status looked = InspectTarget(target, old); !looked.ok()) return looked;
  RemoveStaleTemporaries(target);
  replacing_ = old.exists;
  mode_ = replacing_ ? old.mode : mode;
  uid_ = old.uid;
  gid_ = old.gid;

  const std::string pattern = (dir / (TemporaryPrefix(target) + "XXXXXX")).string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Status step = WriteStep("cannot create a temporary file in " + dir.string()); !step.ok()) return step;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates with O_EXCL: a link planted at the name is not followed.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return Status::FromErrno("cannot create a temporary file in " + dir.string(), errno);
    // Locked before anything is written, so that a concurrent writer's
    // clean-up leaves it alone; one that took it in between unlinked it.
    struct stat self {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &self) == 0 && self.st_nlink > 0) {
      fd_ = fd;
      target_ = target;
      file_ = target;
      temporary_ = name.data();
      return Status::Ok();
    }
    ::close(fd);
  }
  return Status::Error("cannot create a temporary file in " + dir.string());
}

Status StreamedFile::Write(std::string_view data) {
  if (fd_ < 0) return Status::Error(target_.string() + " is not open for writing");
  if (pending_.empty() && data.size() >= kBlockBytes) {
    if (Status step = WriteStep("cannot write " + file_.string()); !step.ok()) return step;
    return WriteAll(fd_, data, file_.string());
  }
  pending_ += data;
  return pending_.size() >= kBlockBytes ? Flush() : Status::Ok();
}

Status StreamedFile::Flush() {
  if (pending_.empty()) return Status::Ok();
  if (Status step = WriteStep("cannot write " + file_.string()); !step.ok()) {
    pending_.clear();
    return step;
  }
  const Status written = WriteAll(fd_, pending_, file_.string());
  pending_.clear();
  return written;
}

Status StreamedFile::Commit() {
  if (fd_ < 0) return Status::Error(target_.string() + " is not open for writing");
  if (const Status flushed = Flush(); !flushed.ok()) {
    Discard();
    return flushed;
  }
  auto fail = [&](const std::string& what) {
    const Status status = Status::FromErrno(what + " " + file_.string(), errno);
    Discard();
    return status;
  };
  // The owner first: changing it clears the set-user and set-group bits. A
  // user may not give a file away; then the file is theirs, as any new one.
  if (replacing_ && ::fchown(fd_, uid_, gid_) != 0 && errno != EPERM) return fail("cannot keep the owner of");
  if (::fchmod(fd_, mode_) != 0)
    return fail(replacing_ ? "cannot keep the mode of" : "cannot set the mode of");
  if (Status step = WriteStep("cannot flush " + file_.string()); !step.ok()) {
    Discard();
    return step;
  }
  if (::fsync(fd_) != 0) return fail("cannot flush");
  // What is there now may have changed since Open: a link or a FIFO put in
  // its place is refused, not replaced (rename itself never follows one).
  FileTarget now;
  if (Status looked = InspectTarget(file_, now); !looked.ok()) {
    Discard();
    return looked;
  }
  if (Status step = WriteStep("cannot replace " + file_.string()); !step.ok()) {
    Discard();
    return step;
  }
  if (::rename(temporary_.c_str(), file_.c_str()) != 0) return fail("cannot replace");
  ::close(fd_);  // after the rename: the lock is held until the file is in place
  fd_ = -1;
  // The rename is durable once the directory is flushed too.
  if (const int dir = ::open(DirectoryOf(file_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Status::Ok();
}

void StreamedFile::Discard() {
  pending_.clear();
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
}

}  // namespace fewn
