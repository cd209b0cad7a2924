// The floor of the benchmarks that cross processes: a request's bytes over a
// Unix socket pair to a forked echo process, which answers with an answer's
// bytes. One round trip between two processes, nothing else.
//
// Thread-safety: one peer per thread.
#pragma once

#include <unistd.h>

#include <string>

#include <sys/socket.h>
#include <sys/wait.h>

namespace fewn::bench {

inline bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool ReadExactly(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A forked process that answers every `request`-sized message with `answer`;
// ended when the object goes.
class EchoPeer {
 public:
  EchoPeer(std::string request, std::string answer)
      : request_(std::move(request)), answer_(std::move(answer)) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(fds[0]);
      std::string buffer(request_.size(), '\0');
      while (ReadExactly(fds[1], buffer.data(), buffer.size()) &&
             WriteAll(fds[1], answer_.data(), answer_.size())) {
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    fd_ = child_ > 0 ? fds[0] : -1;
    if (fd_ < 0) ::close(fds[0]);
    reply_.assign(answer_.size(), '\0');
  }
  ~EchoPeer() {
    if (fd_ >= 0) ::close(fd_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  // One round trip; False when the peer went away.
  bool RoundTrip() {
    return WriteAll(fd_, request_.data(), request_.size()) && ReadExactly(fd_, reply_.data(), reply_.size());
  }
  const std::string& reply() const { return reply_; }

 private:
  std::string request_, answer_, reply_;
  pid_t child_ = -1;
  int fd_ = -1;
};

}  // namespace fewn::bench
