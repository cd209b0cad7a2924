// The buffer file: where messages longer than the DDE data allows travel, in
// both directions.
//
// A new file is made each time the request conversation connects, and its
// path is announced to Smalltalk with SETBUFFERPATH; either side then writes a
// whole message into it (without terminator) and sends "BUFFER" in its place.
//
// The file lives in a directory private to the user (mode 0700, owned by the
// user, no symbolic link; checked before every new file): FEWN_BUFFER_DIR when
// set, else $XDG_RUNTIME_DIR/ferrowen, else /tmp/fewn-<uid>. Its name is the
// prefix "fwb" and a unique part chosen by mkstemp; it is created with mode
// 0600, and every later open refuses to follow a symbolic link. Because only
// the user can enter the directory, writing in place (rather than through a
// rename) cannot be observed half-done by anyone but the peer, which reads
// only after it is told "BUFFER".
//
// Thread-safety: every member may be called from any thread; the path is
// guarded by a mutex.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace fewn::server {

class BufferFile {
 public:
  static std::filesystem::path DefaultDirectory();

  explicit BufferFile(std::filesystem::path directory = DefaultDirectory());
  // Deletes the file if it exists.
  ~BufferFile();
  BufferFile(const BufferFile&) = delete;
  BufferFile& operator=(const BufferFile&) = delete;

  // Deletes the current file, clears the path and makes a new unique file.
  // Returns its full path, or an empty text (and the reason in `error`) when
  // no file could be made.
  std::string Renew(std::string& error);

  // The current path; empty before the first Renew or after a failed one.
  std::string Path() const;

  // Deletes the file if it exists; the path is kept, so Write makes it again.
  void Remove();

  // Writes `content` as the whole file (created or truncated, mode 0600).
  // False when there is no path or the file cannot be written.
  bool Write(std::string_view content);

  // Reads the whole file. False when there is no path, or it is missing, not
  // a regular file, or unreadable.
  bool Read(std::string& content) const;

 private:
  const std::filesystem::path directory_;
  mutable std::mutex mutex_;
  std::string path_;  // guarded by mutex_
};

}  // namespace fewn::server
