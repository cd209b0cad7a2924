/*
 * Manages one message file and its path under a single mutex, which stays locked during the file
 * operations too, so calls on one object run one at a time. Renew has to succeed before Write or
 * Read can, as both give up on an empty path.
 */
#include "server/buffer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dde/dde.h"

namespace fewn::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNamePrefix = "fwb";

bool WriteAll(int fd, std::string_view content) {
  // write may take only part of the data: if 4096 of 10000 bytes go out, the next round starts
  // with the remaining 5904. An interrupted call is repeated.
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

fs::path BufferFile::DefaultDirectory() {
  // A variable that is set but empty counts as unset, here and in the next step.
  if (const char* dir = std::getenv("FEWN_BUFFER_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return fs::path(runtime) / "ferrowen";
  return fs::path("/tmp") / ("fewn-" + std::to_string(::geteuid()));
}

BufferFile::BufferFile(fs::path directory) : directory_(std::move(directory)) {}

BufferFile::~BufferFile() { Remove(); }

std::string BufferFile::Renew(std::string& error) {
  std::lock_guard lock(mutex_);
  if (!path_.empty()) ::unlink(path_.c_str());
  // Cleared before anything can fail, so a failed renewal cannot leave the deleted file's path in
  // use.
  path_.clear();
  if (const auto why = dde::PrepareRendezvousDirectory(directory_); !why.empty()) {
    error = "the buffer file's directory " + directory_.string() + " cannot be used: " + why;
    return {};
  }
  std::string name = (directory_ / (std::string(kNamePrefix) + "XXXXXX")).string();
  // mkostemp replaces the six X characters in place, so it needs a writable array with a
  // terminating zero.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot make a buffer file in " + directory_.string() + ": " + std::strerror(errno);
    return {};
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  path_ = buffer.data();
  return path_;
}

std::string BufferFile::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void BufferFile::Remove() {
  std::lock_guard lock(mutex_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool BufferFile::Write(std::string_view content) {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return false;
  // O_CREAT brings the file back after Remove; O_TRUNC keeps the tail of a longer earlier message
  // from following a shorter one.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, content);
  // close stands first so that it also runs after a failed write; it can itself report a late
  // write error.
  return ::close(fd) == 0 && written;
}

bool BufferFile::Read(std::string& content) const {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return false;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // The open descriptor is checked, not the path, so the file examined is the one read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  // Failures before this point leave the caller's text unchanged; a later read error leaves the
  // part read so far.
  content.clear();
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace fewn::server
