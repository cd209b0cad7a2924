// The floors of the benchmarks that cross processes, on bare Unix socket
// pairs to a forked peer:
// - EchoPeer: a request's bytes to the peer, which answers with an answer's
//   bytes. One round trip between two processes, nothing else.
// - RequestAnswerPeer: the request-and-answer pattern of one exchange with
//   Smalltalk as the DDE layer carries it: the request frame and its
//   acknowledgement on one conversation, then the answer frame from the peer
//   and its acknowledgement on the other; frames of the same sizes, the caller
//   doing the socket work itself.
//
// Thread-safety: one peer per thread.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>

#include "bench/time_reporter.h"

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

// The request-and-answer pattern; `request` and `answer` are the messages'
// bytes, each sent behind a frame header of the DDE layer's size.
class RequestAnswerPeer {
 public:
  static constexpr size_t kHeader = 16;

  RequestAnswerPeer(const std::string& request, const std::string& answer)
      : request_frame_(std::string(kHeader, 'h') + request),
        answer_frame_(std::string(kHeader, 'h') + answer),
        ack_frame_(kHeader, 'a'),
        answer_(answer_frame_.size(), '\0') {
    int request_pair[2], answer_pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request_pair) != 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answer_pair) != 0) {
      ::close(request_pair[0]);
      ::close(request_pair[1]);
      return;
    }
    // Nothing is allocated after the fork: another thread may hold the
    // heap's lock at that moment.
    std::string buffer(request_frame_.size(), '\0');
    child_ = ::fork();
    if (child_ == 0) {
      ::close(request_pair[0]);
      ::close(answer_pair[0]);
      while (ReadExactly(request_pair[1], buffer.data(), request_frame_.size()) &&
             WriteAll(request_pair[1], ack_frame_.data(), ack_frame_.size()) &&
             WriteAll(answer_pair[1], answer_frame_.data(), answer_frame_.size()) &&
             ReadExactly(answer_pair[1], buffer.data(), ack_frame_.size())) {
      }
      ::_exit(0);
    }
    ::close(request_pair[1]);
    ::close(answer_pair[1]);
    request_fd_ = request_pair[0];
    answer_fd_ = answer_pair[0];
    if (child_ < 0) {
      ::close(request_fd_);
      ::close(answer_fd_);
      request_fd_ = answer_fd_ = -1;
    }
  }
  ~RequestAnswerPeer() {
    if (request_fd_ >= 0) ::close(request_fd_);
    if (answer_fd_ >= 0) ::close(answer_fd_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  RequestAnswerPeer(const RequestAnswerPeer&) = delete;
  RequestAnswerPeer& operator=(const RequestAnswerPeer&) = delete;

  bool ok() const { return request_fd_ >= 0; }
  // One exchange on the calling thread; false when the peer went away.
  bool Exchange() {
    char ack[kHeader];
    return WriteAll(request_fd_, request_frame_.data(), request_frame_.size()) &&
           ReadExactly(request_fd_, ack, kHeader) &&
           ReadExactly(answer_fd_, answer_.data(), answer_.size()) &&
           WriteAll(answer_fd_, ack_frame_.data(), ack_frame_.size());
  }
  const std::string& answer() const { return answer_; }
  int request_fd() const { return request_fd_; }
  int answer_fd() const { return answer_fd_; }
  const std::string& request_frame() const { return request_frame_; }
  const std::string& ack_frame() const { return ack_frame_; }

 private:
  std::string request_frame_, answer_frame_, ack_frame_, answer_;
  pid_t child_ = -1;
  int request_fd_ = -1, answer_fd_ = -1;
};

}  // namespace fewn::bench
