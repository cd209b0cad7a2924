/*
 * Loads a file-in from disk into an image, in steps that can each refuse: file type, size,
 * reading, then loading. The load builds its result apart, and `image` is replaced only after it
 * succeeded, so a refusal leaves it unchanged. Saving comes last and does not affect the return
 * value.
 */
#include "smalltalk/load_code.h"

#include <filesystem>
#include <string>

#include "platform/base/atomic_file.h"
#include "smalltalk/file_in.h"

namespace fewn::smalltalk {

namespace {

// Prints why nothing was loaded, and keeps it for the caller.
bool Refuse(std::ostream& err, std::string* fault, const std::string& why) {
  err << "fewn-smalltalk: error: " << why << std::endl;
  if (fault != nullptr) *fault = why;
  // Always false, so a caller can refuse in a single return statement.
  return false;
}

}  // namespace

bool LoadCodeFile(Image& image, const std::string& path, const std::string& save_path, std::ostream& out,
                  std::ostream& err, std::string* fault) {
  std::string text;
  // Only a regular file of a bounded size is read: a device or a pipe named
  // by mistake would never end.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && status.type() != std::filesystem::file_type::regular)
    return Refuse(err, fault, "the code file " + path + " is not a regular file; nothing was loaded");
  // The second test of ec must come after the call: on failure file_size returns the largest
  // possible value, which would otherwise be refused as too large. Such a file goes on to the read
  // instead.
  if (!ec && std::filesystem::file_size(path, ec) > kMaxFileInBytes && !ec)
    return Refuse(err, fault,
                  "the code file " + path + " is larger than " + std::to_string(kMaxFileInBytes >> 20) +
                      " MiB; nothing was loaded");
  // The limit is given again because the file may grow after its size was checked.
  if (const Status read = ReadWholeFile(path, text, kMaxFileInBytes); !read.ok())
    return Refuse(err, fault, "cannot read the code file " + path + ": " + read.message() + "; nothing was loaded");
  FileInResult result = LoadFileIn(image, text);
  if (!result.ok()) return Refuse(err, fault, result.ErrorText(path) + "; nothing was loaded");
  for (const auto& line : result.loaded) out << "loaded: " << line << "\n";
  for (const auto& line : result.notes) out << "note: " << line << "\n";
  out << "loaded " << path << ": " << result.loaded.size() << " change(s)" << std::endl;
  image = std::move(result.image);
  if (!save_path.empty()) {
    if (std::string why = SaveImage(image, save_path); !why.empty())
      err << "fewn-smalltalk: error: the loaded image was not saved: " << why << std::endl;
    else
      out << "saved the image to " << save_path << std::endl;
  }
  return true;
}

}  // namespace fewn::smalltalk
