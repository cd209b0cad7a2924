#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <sys/stat.h>

#include "platform/base/streamed_file.h"

namespace fewn {

StreamedFile::~StreamedFile() { Discard(); }

Status StreamedFile::Open(const std::filesystem::path& target, unsigned mode) {
  Discard();
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return Status::FromErrno("cannot create a temporary file in " + dir.string(), errno);
  fd_ = fd;
  mode_ = mode;
  target_ = target;
  temporary_ = name.data();
  return Status::Ok();
}

Status StreamedFile::Write(std::string_view data) {
  if (fd_ < 0) return Status::Error(target_.string() + " is not open for writing");
  return WriteAll(fd_, data, target_.string());
}

Status StreamedFile::Commit() {
  if (fd_ < 0) return Status::Error(target_.string() + " is not open for writing");
  auto fail = [&](const std::string& what) {
    const Status status = Status::FromErrno(what + " " + target_.string(), errno);
    Discard();
    return status;
  };
  if (::fchmod(fd_, mode_) != 0) return fail("cannot set the mode of");
  if (::fsync(fd_) != 0) return fail("cannot flush");
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const Status status = Status::FromErrno("cannot close " + target_.string(), errno);
    ::unlink(temporary_.c_str());
    return status;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const Status status = Status::FromErrno("cannot replace " + target_.string(), errno);
    ::unlink(temporary_.c_str());
    return status;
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
