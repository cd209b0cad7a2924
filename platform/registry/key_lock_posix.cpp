#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include <sys/file.h>
#include <sys/stat.h>

#include "platform/registry/key_lock.h"

namespace fewn::registry {

namespace {
constexpr const char* kLockFile = ".lock";
}  // namespace

KeyLock::~KeyLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the flock
}

namespace {

// Puts a fresh lock file, private to the key's owner, in place of one that
// others could open.
fewn::Status ReplaceLockFile(const std::filesystem::path& path, const struct stat& dir) {
  std::string name = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) return fewn::Status::FromErrno("cannot replace the lock file " + path.string(), errno);
  fewn::Status status;
  if (::geteuid() == 0 && ::fchown(fd, dir.st_uid, dir.st_gid) != 0)
    status = fewn::Status::FromErrno("cannot replace the lock file " + path.string(), errno);
  if (status.ok() && ::rename(name.c_str(), path.c_str()) != 0)
    status = fewn::Status::FromErrno("cannot replace the lock file " + path.string(), errno);
  if (!status.ok()) ::unlink(name.c_str());
  ::close(fd);
  return status;
}

}  // namespace

fewn::Status KeyLock::Acquire(const std::filesystem::path& key_directory) {
  const std::filesystem::path path = key_directory / kLockFile;
  const bool may_write = ::access(key_directory.c_str(), W_OK) == 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Mode 0600: a user who could open the lock file could take the lock and
    // hold every writer of the key, and every host that starts, waiting.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) {
      const int err = errno;
      // A lock this user may not make or open, in a key it may not change:
      // there is nothing to keep apart from its side.
      if ((err == EACCES || err == EROFS || err == EPERM) && !may_write) {
        writable_ = false;
        return fewn::Status::Ok();
      }
      return fewn::Status::FromErrno("cannot open the lock file " + path.string(), err);
    }
    struct stat st {}, dir {};
    if (::fstat(fd_, &st) != 0 || ::stat(key_directory.c_str(), &dir) != 0)
      return fewn::Status::FromErrno("cannot look at the lock file " + path.string(), errno);
    if (!S_ISREG(st.st_mode))
      return fewn::Status::Error("the lock file " + path.string() + " is not a regular file");
    if ((st.st_mode & 077) != 0 || st.st_uid != dir.st_uid) {
      // Others may open it (earlier versions made it 0644), or it is not the
      // key owner's: a fresh private one takes its place, and a holder of
      // the old one holds nobody up.
      if (fewn::Status replaced = ReplaceLockFile(path, dir); !replaced.ok()) return replaced;
      ::close(fd_);
      fd_ = -1;
      continue;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR)
        return fewn::Status::FromErrno("cannot lock the key " + key_directory.string(), errno);
    }
    // Replaced while this writer waited: the lock is then on a file no other
    // writer takes, so it is taken again on the one in place.
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
      writable_ = may_write;
      return fewn::Status::Ok();
    }
    ::close(fd_);
    fd_ = -1;
  }
  return fewn::Status::Error("cannot lock the key " + key_directory.string() +
                             ": its lock file keeps being replaced");
}

}  // namespace fewn::registry
