// The buffer file's file handling, shared by the integration server (which
// makes the file and announces it) and the Smalltalk side (which is told its
// path by a peer): messages longer than the DDE data allows are written into
// it whole, without terminator, and "BUFFER" is sent in their place.
//
// Every open is non-blocking and refuses to follow a symbolic link, and a
// file is used only while it is a regular file owned by the user: a FIFO, a
// device or a directory put at the path is refused at once instead of
// blocking the caller. A file is written in place (truncated, then written),
// not through a rename: the peer reads only after it is told "BUFFER", and a
// rename would create files of our choosing in the peer's directory.
//
// Files are named "<prefix><pid>.<unique>" so that the next start can tell
// the files of a process that died (RemoveStale).
//
// Thread-safety: plain functions; nothing here holds a lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace fewn::buffer_file {

// Creates `directory` with mode 0700 when it is missing, then checks that it
// is a real directory (no symbolic link) owned by the effective uid with no
// access for group or others. `what` names it in the reason ("the buffer
// file's directory").
Status PreparePrivateDirectory(const std::filesystem::path& directory, std::string_view what);

// Makes a new empty file (mode 0600) in the private `directory` and sets
// `path` to its full path.
Status Create(const std::filesystem::path& directory, std::string_view prefix, std::string& path);

// Ok when `path` may be used as a buffer file named by a peer: absolute, and,
// when it exists, a regular file (no symbolic link) owned by the user. A path
// that does not exist yet is fine.
Status CheckPath(const std::string& path);

// Reads the whole file.
Status Read(const std::string& path, std::string& content);

// Writes `content` as the whole file. A missing file is created (mode 0600)
// only when `create` is true.
Status Write(const std::string& path, std::string_view content, bool create);

// Deletes the file when it exists; never follows a symbolic link.
void Remove(const std::string& path);

// Deletes the files "<prefix><pid>.*" in `directory` whose process no longer
// runs (a host that was killed). Returns the number deleted.
int RemoveStale(const std::filesystem::path& directory, std::string_view prefix);

}  // namespace fewn::buffer_file
