#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>

#include "platform/base/atomic_file.h"
#include "platform/base/streamed_file.h"

namespace fewn {
namespace {

namespace fs = std::filesystem;

// The file a write of `target` replaces: `target` itself, or the final
// target of the symbolic links it names (made absolute against each link's
// directory). A loop of links is left for open() to report.
fs::path Resolve(const fs::path& target) {
  fs::path at = target;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(at, ec)) return at;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) return at;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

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

std::string TemporaryPrefix(const fs::path& target) {
  return "." + target.filename().string() + ".fewn-tmp-";
}

StreamedFile::~StreamedFile() { Discard(); }

Status StreamedFile::Open(const fs::path& target, unsigned mode) {
  Discard();
  const fs::path file = Resolve(target);
  const fs::path dir = DirectoryOf(file);
  RemoveStaleTemporaries(file);

  struct stat old {};
  replacing_ = ::stat(file.c_str(), &old) == 0;
  if (replacing_ && !S_ISREG(old.st_mode)) return Status::Error(file.string() + " is not a regular file");
  mode_ = replacing_ ? (old.st_mode & 07777) : mode;
  uid_ = old.st_uid;
  gid_ = old.st_gid;

  const std::string pattern = (dir / (TemporaryPrefix(file) + "XXXXXX")).string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return Status::FromErrno("cannot create a temporary file in " + dir.string(), errno);
    // Locked before anything is written, so that a concurrent writer's
    // clean-up leaves it alone; one that took it in between unlinked it.
    struct stat self {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &self) == 0 && self.st_nlink > 0) {
      fd_ = fd;
      target_ = target;
      file_ = file;
      temporary_ = name.data();
      return Status::Ok();
    }
    ::close(fd);
  }
  return Status::Error("cannot create a temporary file in " + dir.string());
}

Status StreamedFile::Write(std::string_view data) {
  if (fd_ < 0) return Status::Error(target_.string() + " is not open for writing");
  return WriteAll(fd_, data, file_.string());
}

Status StreamedFile::Commit() {
  if (fd_ < 0) return Status::Error(target_.string() + " is not open for writing");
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
  if (::fsync(fd_) != 0) return fail("cannot flush");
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
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
}

}  // namespace fewn
