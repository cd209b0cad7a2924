#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include "platform/base/status.h"

namespace fewn {

std::string ErrnoText(int err) {
  // strerror_r in its GNU form may return a static text instead of filling
  // the buffer; use whichever pointer it gives back.
  char buffer[256] = {};
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : "error " + std::to_string(err);
}

Status Status::FromErrno(std::string_view what, int err) {
  return Error(std::string(what) + ": " + ErrnoText(err));
}

Status WriteAll(int fd, std::string_view data, std::string_view what) {
  size_t done = 0;
  bool socket = true;  // until the descriptor says otherwise
  while (done < data.size()) {
    // On a socket, a peer that has gone is an error here, not SIGPIPE.
    ssize_t n = socket ? ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL) : -1;
    if (n < 0 && socket && errno == ENOTSOCK) socket = false;
    if (!socket) n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("cannot write " + std::string(what), errno);
    }
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

}  // namespace fewn
