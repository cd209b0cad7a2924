/*
 * Writes a file by passing the content through a StreamedFile, and reads one through a descriptor
 * with a size limit. The reader checks type and size on the open descriptor, then collects blocks
 * in a local string, so the caller's content changes only on success.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <sys/stat.h>

#include "platform/base/atomic_file.h"
#include "platform/base/streamed_file.h"

namespace fewn {

namespace fs = std::filesystem;

// Commit comes last, so a failed Open or Write returns its own status without reaching it.
Status WriteFileAtomically(const fs::path& target, std::string_view content, unsigned mode) {
  StreamedFile file;  // discarded on every early return
  if (Status opened = file.Open(target, mode); !opened.ok()) return opened;
  if (Status written = file.Write(content); !written.ok()) return written;
  return file.Commit();
}

Status ReadWholeFile(const fs::path& path, std::string& content, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno("cannot open " + path.string(), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Status::FromErrno("cannot read " + path.string(), err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error(path.string() +
                         (S_ISDIR(st.st_mode) ? " is a directory, not a file" : " is not a regular file"));
  }
  // Refuses a long file before reading any of it; one of exactly max_bytes bytes is accepted.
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
    // Tested before appending: with a limit of 65536 and a full first block, one more byte is
    // refused.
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
