// The buffer file, as the Smalltalk side uses it: a file named by the
// integration server with SETBUFFERPATH, through which messages longer than
// 1000 bytes travel in both directions.
//
// The path comes from a peer, so it is used strictly as that one file: it
// must be absolute, it is opened without following a symbolic link (O_NOFOLLOW)
// and used only when it is a regular file owned by the user. It is written in
// place (truncated, then written), not through a rename: the peer made it and
// reads it only after being told "BUFFER", and a rename would create files of
// our choosing in the peer's directory. A missing file is created with mode
// 0600 (the server deletes it before every request).
//
// Thread-safety: plain functions.
#pragma once

#include <string>
#include <string_view>

namespace fewn::smalltalk {

// Empty when `path` may be used as the buffer file now, else the reason.
// A path that does not exist (yet) is fine.
std::string CheckBufferPath(const std::string& path);

bool ReadBufferFile(const std::string& path, std::string& content, std::string& error);
bool WriteBufferFile(const std::string& path, std::string_view content, std::string& error);

}  // namespace fewn::smalltalk
