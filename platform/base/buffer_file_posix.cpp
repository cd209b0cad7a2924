/*
 * Creates, checks, reads, writes and deletes buffer files by path, and clears those of dead
 * processes. Read and Write open first and then pass the descriptor to CheckOpened before touching
 * the content, so the file examined is the file used even if the path changes meanwhile. Create
 * puts the process id into the name, and RemoveStale parses it back out, so the two must agree on
 * the name's form.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

#include "platform/base/buffer_file.h"

namespace fewn::buffer_file {
namespace {

namespace fs = std::filesystem;

std::string Named(const std::string& path) { return "the buffer file " + path; }

// A descriptor that is closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Status OpenFailure(const std::string& path, int err) {
  // With O_NOFOLLOW, open reports a symbolic link as the last part of the path with ELOOP.
  if (err == ELOOP) return Status::Error(Named(path) + " is a symbolic link; refusing to follow it");
  return Status::FromErrno("cannot open " + Named(path), err);
}

// The opened file must be a regular file of ours.
Status CheckOpened(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::FromErrno("cannot examine " + Named(path), errno);
  if (!S_ISREG(st.st_mode)) return Status::Error(Named(path) + " is not a regular file; refusing to use it");
  if (st.st_uid != ::geteuid())
    return Status::Error(Named(path) + " belongs to another user; refusing to use it");
  return Status::Ok();
}

// Signal 0 delivers nothing and only tests that the process exists. EPERM means it exists but
// belongs to someone else, so only ESRCH counts as gone.
bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

Status PreparePrivateDirectory(const fs::path& directory, std::string_view what) {
  const std::string where = std::string(what) + " " + directory.string();
  // A directory that already exists is not a failure here, but it has to pass the same checks
  // below as a new one.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return Status::FromErrno("cannot create " + where, errno);
  struct stat st {};
  // lstat examines the link itself; stat would follow it and the link test could never match.
  if (::lstat(directory.c_str(), &st) != 0) return Status::FromErrno("cannot examine " + where, errno);
  if (S_ISLNK(st.st_mode)) return Status::Error(where + " is a symbolic link; refusing to use it");
  if (!S_ISDIR(st.st_mode)) return Status::Error(where + " is not a directory; refusing to use it");
  if (st.st_uid != ::geteuid())
    return Status::Error(where + " belongs to uid " + std::to_string(st.st_uid) + ", not to you (uid " +
                         std::to_string(::geteuid()) + "); refusing to use it");
  // Any group or other bit refuses the directory: 0750 & 077 leaves 050, and the reason shows
  // "0750".
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Status::Error(where + " has mode " + mode +
                         "; it must give no access to group or others (mode 0700); refusing to use it");
  }
  return Status::Ok();
}

Status Create(const fs::path& directory, std::string_view prefix, std::string& path) {
  // Cleared first, so the path stays empty on every failure.
  path.clear();
  if (Status status = PreparePrivateDirectory(directory, "the buffer file's directory"); !status.ok())
    return status;
  // For prefix "buf" and process 123 the result looks like "buf123.a1B2c3"; the dot ends the
  // number for RemoveStale.
  const std::string name =
      (directory / (std::string(prefix) + std::to_string(::getpid()) + ".XXXXXX")).string();
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return Status::FromErrno("cannot make a buffer file in " + directory.string(), errno);
  ::fchmod(fd, 0600);
  ::close(fd);
  path = buffer.data();
  return Status::Ok();
}

Status CheckPath(const std::string& path) {
  // An empty path passes here, though Read and Write refuse it.
  if (path.empty()) return Status::Ok();
  if (path.front() != '/') return Status::Error("the buffer file path \"" + path + "\" is not absolute");
  struct stat st {};
  // The answer describes the path only at this moment, which is why Read and Write check again
  // after opening.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return Status::FromErrno("cannot examine " + Named(path), errno);
  }
  if (S_ISLNK(st.st_mode)) return Status::Error(Named(path) + " is a symbolic link; refusing to use it");
  if (!S_ISREG(st.st_mode)) return Status::Error(Named(path) + " is not a regular file; refusing to use it");
  if (st.st_uid != ::geteuid())
    return Status::Error(Named(path) + " belongs to another user; refusing to use it");
  return Status::Ok();
}

Status Read(const std::string& path, std::string& content) {
  content.clear();
  if (path.empty()) return Status::Error("no buffer file path was set");
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return OpenFailure(path, errno);
  if (Status status = CheckOpened(fd.get(), path); !status.ok()) return status;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n > 0) {
      content.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      return Status::Ok();
    } else if (errno != EINTR) {
      // Drops the blocks already read, so a failure never hands back part of a message.
      content.clear();
      return Status::FromErrno("cannot read " + Named(path), errno);
    }
  }
}

Status Write(const std::string& path, std::string_view content, bool create) {
  if (path.empty()) return Status::Error("no buffer file path was set");
  // O_TRUNC is left out on purpose: it would empty the file during open, before CheckOpened could
  // refuse it.
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  const Fd fd(::open(path.c_str(), flags, 0600));
  if (fd.get() < 0) return OpenFailure(path, errno);
  if (Status status = CheckOpened(fd.get(), path); !status.ok()) return status;
  // From here the old content is gone, and a failure in WriteAll can leave the file partly
  // written.
  if (::ftruncate(fd.get(), 0) != 0) return Status::FromErrno("cannot truncate " + Named(path), errno);
  return WriteAll(fd.get(), content, Named(path));
}

void Remove(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());  // unlink never follows a link
}

int RemoveStale(const fs::path& directory, std::string_view prefix) {
  DIR* dir = ::opendir(directory.c_str());
  // A directory that cannot be opened, such as a missing one, counts as nothing to remove.
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // "123.a1B2c3" gives 123 with end on the dot. The end test precedes the dereference, so a name
    // that stops after the digits is skipped. Zero and negative numbers are excluded because kill
    // would take them as process groups.
    if (ec != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '.') continue;
    // If the number now belongs to an unrelated process, the file stays until a later call finds
    // it free.
    if (pid == ::getpid() || ProcessRuns(pid)) continue;
    const fs::path file = directory / name;
    struct stat st {};
    // Only the user's own regular files are deleted, even when another entry's name fits the
    // pattern.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlink(file.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace fewn::buffer_file
