/*
 * Replaces a file through a temporary one in the same directory, and reads a file whole into a
 * string. The writer creates the temporary file, fills it, sets its mode, flushes and closes it,
 * and only then renames it over the target. An empty string returned means success.
 */
#include "platform/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace fewn {

std::string WriteFileAtomically(const std::filesystem::path& target, std::string_view content, unsigned mode) {
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // It sits in the target's directory because rename cannot cross file systems.
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return "cannot create a temporary file in " + dir.string() + ": " + std::strerror(errno);
  auto fail = [&](const char* what) {
    // The reason is built first because close and unlink may change errno.
    const std::string reason = std::string(what) + " " + target.string() + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(name.data());
    return reason;
  };
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write");
    }
    // write may take fewer bytes than asked; the loop goes on from there.
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  // Flushing before the rename keeps a crash from leaving the target's name on unwritten data.
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    const std::string reason = "cannot close " + target.string() + ": " + std::strerror(errno);
    ::unlink(name.data());
    return reason;
  }
  if (::rename(name.data(), target.c_str()) != 0) {
    const std::string reason = "cannot replace " + target.string() + ": " + std::strerror(errno);
    ::unlink(name.data());
    return reason;
  }
  return {};
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& content, std::string& error) {
  // A directory opens as a stream that reads as empty; say what it is.
  if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
    error = path.string() + " is a directory, not a file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file sets failbit on buffer, not badbit on in, so it reads as success with empty
  // content.
  if (in.bad()) {
    error = "cannot read " + path.string();
    return false;
  }
  content = std::move(buffer).str();
  return true;
}

}  // namespace fewn
