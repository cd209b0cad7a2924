// Files written so that a reader sees either the old content or the new, never
// a half-written file: the content goes to a temporary file beside the target,
// is flushed to disk, and is renamed over the target.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fewn {

// Returns an empty text on success, else a plain-words reason. The target's
// directory must exist. `mode` is applied to the new file (0600 for private
// settings, 0644 for documents).
std::string WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                                unsigned mode = 0644);

// Reads a whole file; returns false and a reason when it cannot be read.
bool ReadWholeFile(const std::filesystem::path& path, std::string& content, std::string& error);

}  // namespace fewn
