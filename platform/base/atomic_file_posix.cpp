#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>

#include "platform/base/atomic_file.h"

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

Status WriteFileAtomically(const fs::path& target, std::string_view content, unsigned mode) {
  const fs::path file = Resolve(target);
  const fs::path dir = DirectoryOf(file);
  RemoveStaleTemporaries(file);

  struct stat old {};
  const bool replacing = ::stat(file.c_str(), &old) == 0;
  if (replacing && !S_ISREG(old.st_mode)) return Status::Error(file.string() + " is not a regular file");

  std::string pattern = (dir / (TemporaryPrefix(file) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = ::mkstemp(name.data());
    if (fd < 0) return Status::FromErrno("cannot create a temporary file in " + dir.string(), errno);
    // Locked before anything is written, so that a concurrent writer's
    // clean-up leaves it alone; one that took it in between unlinked it.
    struct stat self {};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &self) != 0 || self.st_nlink == 0) {
      ::close(fd);
      fd = -1;
      std::copy(pattern.begin(), pattern.end(), name.begin());
    }
  }
  if (fd < 0) return Status::Error("cannot create a temporary file in " + dir.string());
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(name.data());
    return Status::FromErrno(what + " " + file.string(), err);
  };
  if (Status written = WriteAll(fd, content, file.string()); !written.ok()) {
    ::close(fd);
    ::unlink(name.data());
    return written;
  }
  if (replacing) {
    // The owner first: changing it clears the set-user and set-group bits.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
      return fail("cannot keep the owner of", errno);
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot keep the mode of", errno);
  } else if (::fchmod(fd, mode) != 0) {
    return fail("cannot set the mode of", errno);
  }
  if (::fsync(fd) != 0) return fail("cannot flush", errno);
  if (::rename(name.data(), file.c_str()) != 0) return fail("cannot replace", errno);
  ::close(fd);  // after the rename: the lock is held until the file is in place
  // The rename is durable once the directory is flushed too.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::Ok();
}

Status ReadWholeFile(const fs::path& path, std::string& content, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno("cannot open " + path.string(), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Status::FromErrno("cannot read " + path.string(), err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error(path.string() +
                         (S_ISDIR(st.st_mode) ? " is a directory, not a file" : " is not a regular file"));
  }
  if (static_cast<std::size_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Status::Error(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Status::FromErrno("cannot read " + path.string(), err);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {  // grew while read
      ::close(fd);
      return Status::Error(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  content = std::move(out);
  return Status::Ok();
}

}  // namespace fewn
