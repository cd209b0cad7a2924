#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <sys/file.h>

#include "platform/registry/key_lock.h"

namespace fewn::registry {

namespace {
constexpr const char* kLockFile = ".lock";
}  // namespace

KeyLock::~KeyLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the flock
}

fewn::Status KeyLock::Acquire(const std::filesystem::path& key_directory) {
  const std::filesystem::path path = key_directory / kLockFile;
  // In a store this user may only read, the lock file is opened read-only:
  // flock takes an exclusive lock through such a descriptor too.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // No lock file, and this user cannot make one: nor can it change the
    // key, so there is nothing to keep apart from its side.
    if (fd_ < 0 && errno == ENOENT) {
      writable_ = false;
      return fewn::Status::Ok();
    }
  }
  if (fd_ < 0) return fewn::Status::FromErrno("cannot open the lock file " + path.string(), errno);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR)
      return fewn::Status::FromErrno("cannot lock the key " + key_directory.string(), errno);
  }
  writable_ = ::access(key_directory.c_str(), W_OK) == 0;
  return fewn::Status::Ok();
}

}  // namespace fewn::registry
