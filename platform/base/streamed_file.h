// A file written piece by piece that appears under its name only when it is
// complete.
//
// The pieces go to a temporary file beside the target (same directory, so
// the final rename stays on one file system). Commit flushes it to disk and
// renames it over the target; Discard, or destroying the writer before
// Commit, removes the temporary file and leaves the target as it was. A
// reader therefore sees either the old file or the whole new one, never a
// half-written one, whether the writer fails, is abandoned or its process
// ends early. WriteFileAtomically (atomic_file.h) is the one-piece form; both
// keep the mode and owner of a file they replace, never follow a symbolic
// link at the target (one there, or anything else but a regular file, is
// refused at Open and again at Commit), and remove the temporaries that
// killed writers left behind.
//
// Thread-safety: a writer is used by one thread at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace fewn {

class StreamedFile {
 public:
  StreamedFile() = default;
  ~StreamedFile();
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;

  // Creates the temporary file for `target` (discarding one still open).
  // The target's directory must exist; the target must be missing or a
  // regular file (file_target.h says what is refused). `mode` is given to a
  // new file; a file being replaced keeps its own.
  Status Open(const std::filesystem::path& target, unsigned mode = 0644);
  bool is_open() const { return fd_ >= 0; }
  const std::filesystem::path& target() const { return target_; }

  // Appends `data`. Pieces are gathered in memory and written in blocks of
  // about kBlockBytes (a code file is thousands of short lines, each of
  // which would otherwise cost a system call); a failure to write a block
  // shows at the Write that filled it, or at Commit. A failure leaves the
  // writer open; the caller discards it.
  Status Write(std::string_view data);
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  // Flushes, closes and renames the temporary file over the target. On a
  // failure the temporary file is removed. The writer is closed afterwards
  // either way.
  Status Commit();

  // Closes and removes the temporary file; nothing when not open.
  void Discard();

 private:
  int fd_ = -1;
  bool replacing_ = false;  // a file is there: its mode, owner and group stay
  unsigned mode_ = 0644;
  unsigned uid_ = 0, gid_ = 0;
  std::filesystem::path target_;  // as given
  std::filesystem::path file_;    // what is replaced: the target itself
  std::string temporary_;
  std::string pending_;  // written pieces not yet handed to the system

  Status Flush();
};

}  // namespace fewn
