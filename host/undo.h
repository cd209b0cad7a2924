// The way back after a reverse engineering run: the model's files as they
// were before the run, kept beside the model.
//
// `MODEL.undo` holds the model file as it was, byte for byte. A model in the
// modelling tool's format may keep categories in unit files of their own; a
// run may change those too, so they are kept as well, in `MODEL.undo.units`
// (present only while the kept state has units). Going back swaps the kept
// files with the current ones, so that going back again goes forward.
//
// Every file is written atomically; a failure is a Status in plain words.
//
// Thread-safety: none needed; plain functions over files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace fewn::host::undo {

std::filesystem::path UndoPath(const std::filesystem::path& model);
std::filesystem::path UnitsPath(const std::filesystem::path& model);

// One file as it was: its text, or none when it did not exist.
struct FileState {
  std::filesystem::path path;
  std::optional<std::string> text;
  bool operator==(const FileState&) const = default;
};

// The kept units' file: a header line, then for each unit one line
// "file <text bytes, or 'absent'> <path bytes>", the path, a newline, the
// text and a newline. Lengths, not separators, so any path and any bytes fit.
std::string EncodeUnits(const std::vector<FileState>& units);
// False, with `error` saying where, for a file that is not one EncodeUnits made.
bool DecodeUnits(std::string_view text, std::vector<FileState>& units, std::string& error);

// Keeps `files` as they are on disk now: the model file first (it must
// exist), then its units. Call before saving a change.
Status Keep(const std::vector<std::filesystem::path>& files);

// Swaps the model's files with the kept ones (the caller checks first that
// the kept model opens). `restored` tells a failure that left the model as
// it was (false) from one after the model was restored, when only the state
// it replaced could not be kept.
Status Swap(const std::filesystem::path& model, bool& restored);

}  // namespace fewn::host::undo
