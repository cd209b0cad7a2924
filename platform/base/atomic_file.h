// Files written so that a reader sees either the old content or the new, never
// a half-written file: the content goes to a temporary file beside the target,
// is flushed to disk, and is renamed over the target.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace fewn {

// Writes `content` as the whole of `target`, whose directory must exist.
//
// - A target that is a symbolic link is refused, not written through (in a
//   directory others may write, the link would choose the file replaced);
//   so is a directory, a FIFO, a socket or a device. The temporary file is
//   created exclusively, so a link planted at its name is not followed
//   either.
// - A file being replaced keeps its mode and, where the user may set them,
//   its owner and group; a new file gets `mode` (0600 for private settings,
//   0644 for documents).
// - The temporary file is named ".<name>.fewn-tmp-XXXXXX" beside the file;
//   ones that a killed writer left behind (no live writer holds their lock)
//   are removed by the next write of the same file.
// On failure the old file is untouched, no temporary file is left, and the
// reason names the file and the cause ("No space left on device").
Status WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                           unsigned mode = 0644);

// The prefix of the temporary files of `target` (".<name>.fewn-tmp-").
std::string TemporaryPrefix(const std::filesystem::path& target);

// Reads a whole regular file of at most `max_bytes` bytes. A directory, a
// device, a FIFO or a socket is refused without being read (a FIFO without a
// writer would block for good, /dev/zero never ends), and so is a longer file.
inline constexpr std::size_t kDefaultMaxFileBytes = 256u << 20;
Status ReadWholeFile(const std::filesystem::path& path, std::string& content,
                     std::size_t max_bytes = kDefaultMaxFileBytes);

}  // namespace fewn
