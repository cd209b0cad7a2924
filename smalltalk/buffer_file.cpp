/*
 * Reads and writes one file as a whole, testing it twice: by path before the open and by
 * descriptor after it. ReadBufferFile and WriteBufferFile both start with CheckBufferPath, open
 * without following a link and hand the descriptor to CheckOpened. Inside the file a reason string
 * signals failure, with empty meaning acceptable; the two operations turn it into false plus
 * `error`.
 */
#include "smalltalk/buffer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fewn::smalltalk {
namespace {

// Repeats the type and owner tests on the open descriptor, because the path may name another file
// by the time open runs; fstat describes the file that will really be read or written.
std::string CheckOpened(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "cannot examine the buffer file " + path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "the buffer file " + path + " is not a regular file";
  if (st.st_uid != geteuid()) return "the buffer file " + path + " belongs to another user";
  return {};
}

std::string OpenFailure(const std::string& path, int err) {
  if (err == ELOOP) return "the buffer file " + path + " is a symbolic link; refusing to follow it";
  return "cannot open the buffer file " + path + ": " + std::strerror(err);
}

}  // namespace

std::string CheckBufferPath(const std::string& path) {
  if (path.empty()) return {};
  if (path.front() != '/') return "the buffer file path \"" + path + "\" is not absolute";
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return "cannot examine the buffer file " + path + ": " + std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return "the buffer file " + path + " is a symbolic link; refusing to use it";
  if (!S_ISREG(st.st_mode)) return "the buffer file " + path + " is not a regular file";
  if (st.st_uid != geteuid()) return "the buffer file " + path + " belongs to another user";
  return {};
}

bool ReadBufferFile(const std::string& path, std::string& content, std::string& error) {
  if (std::string why = CheckBufferPath(path); !why.empty() || path.empty()) {
    error = path.empty() ? "no buffer file path was set" : why;
    return false;
  }
  // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO, which
  // CheckOpened then refuses.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = OpenFailure(path, errno);
    return false;
  }
  if (std::string why = CheckOpened(fd, path); !why.empty()) {
    close(fd);
    error = why;
    return false;
  }
  content.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0) {
      error = "cannot read the buffer file " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    } else {
      break;
    }
  }
  close(fd);
  return true;
}

bool WriteBufferFile(const std::string& path, std::string_view content, std::string& error) {
  if (std::string why = CheckBufferPath(path); !why.empty() || path.empty()) {
    error = path.empty() ? "no buffer file path was set" : why;
    return false;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    error = OpenFailure(path, errno);
    return false;
  }
  if (std::string why = CheckOpened(fd, path); !why.empty()) {
    close(fd);
    error = why;
    return false;
  }
  // The file is emptied here and not by O_TRUNC in the open, so that a file CheckOpened refuses
  // keeps its content.
  bool ok = ftruncate(fd, 0) == 0;
  std::size_t done = 0;
  // write may take part of the data, so `done` advances by what it took; an interrupted call is
  // repeated.
  while (ok && done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (!(n < 0 && errno == EINTR)) ok = false;
  }
  if (!ok) error = "cannot write the buffer file " + path + ": " + std::strerror(errno);
  close(fd);
  return ok;
}

}  // namespace fewn::smalltalk
