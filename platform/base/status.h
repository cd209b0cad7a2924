// The one way platform/ reports a failure: a Status that is either ok or
// carries a plain-words reason a user can read ("cannot open /x/y: No such
// file or directory"). Callers test ok() and pass message() on; nothing in
// platform/ returns a bare bool, an empty-text-for-success string or an
// out-parameter for errors.
//
// Thread-safety: a Status is a value; distinct objects may be used from
// different threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace fewn {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  static Status Ok() { return Status(); }
  // A failure with its reason; an empty reason is replaced by "failed" so
  // that a failure can never pass for success.
  static Status Error(std::string reason) { return Status(std::move(reason), true); }
  // "what: <the system's text for err>".
  static Status FromErrno(std::string_view what, int err);

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

  // Prefixes the reason with context ("reading the image: " + reason); a
  // success stays a success.
  Status Prefixed(std::string_view context) const {
    return ok() ? *this : Error(std::string(context) + message_);
  }

 private:
  Status(std::string reason, bool failed)
      : message_(reason.empty() ? "failed" : std::move(reason)), failed_(failed) {}
  std::string message_;
  bool failed_ = false;
};

// The system's text for an errno value ("No such file or directory").
std::string ErrnoText(int err);

// Writes all of `data` to the descriptor, retrying short writes and EINTR.
// On a socket whose peer has gone it fails (EPIPE) instead of raising SIGPIPE.
// `what` names the target in the reason ("the buffer file /run/x").
Status WriteAll(int fd, std::string_view data, std::string_view what);

}  // namespace fewn
