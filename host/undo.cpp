/*
 * Keeps one earlier state of a model's files beside the model and exchanges it with the current
 * one on request. Keep reads the files it is given before it writes any of them out; Swap does the
 * same with both states, so that a read failure leaves the disk as it was. The model file is held
 * as plain bytes, while its units travel as a list through EncodeUnits and DecodeUnits. Absence is
 * a state like any other: a missing unit is recorded as missing and restored by deleting the file.
 */
#include "host/undo.h"

#include <charconv>
#include <system_error>

#include "platform/base/atomic_file.h"

namespace fewn::host::undo {
namespace {

constexpr std::string_view kUnitsHeader = "fewn-undo-units 1\n";
constexpr std::string_view kAbsent = "absent";

// A file that is not there reads as absent; one that is there but cannot be
// read fails.
Status ReadState(const std::filesystem::path& path, FileState& state) {
  state.path = path;
  state.text.reset();
  std::error_code ec;
  // A false answer means either that the file is absent or that the look-up failed; only the error
  // code tells the two apart, so it is tested before the file is taken as absent.
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return Status::Error("cannot look at " + path.string() + ": " + ec.message());
    return Status::Ok();
  }
  std::string text;
  if (Status read = ReadWholeFile(path, text); !read.ok()) return read;
  state.text = std::move(text);
  return Status::Ok();
}

Status WriteState(const FileState& state) {
  if (state.text) return WriteFileAtomically(state.path, *state.text);
  std::error_code ec;
  // Removing a file that is already gone sets no error, so writing an absent state twice succeeds
  // both times.
  std::filesystem::remove(state.path, ec);
  if (ec) return Status::Error("cannot remove " + state.path.string() + ": " + ec.message());
  return Status::Ok();
}

// Writes the kept units' file, or removes it when there are none: a file
// left from an earlier state would otherwise be restored with this one.
Status WriteUnits(const std::filesystem::path& model, const std::vector<FileState>& units) {
  if (!units.empty()) return WriteFileAtomically(UnitsPath(model), EncodeUnits(units));
  return WriteState({UnitsPath(model), std::nullopt});
}

// Takes a decimal number off the front of the text: "12 5" gives 12 and leaves " 5". Leading
// blanks, a sign or a number too large for size_t fail, and the text then stays as it was.
bool TakeNumber(std::string_view& text, size_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool TakeLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

}  // namespace

std::filesystem::path UndoPath(const std::filesystem::path& model) {
  std::filesystem::path path = model;
  // Appends to the whole file name, so "shapes.xmi" becomes "shapes.xmi.undo" and two models that
  // differ only in extension do not share a copy.
  path += ".undo";
  return path;
}

std::filesystem::path UnitsPath(const std::filesystem::path& model) {
  std::filesystem::path path = model;
  path += ".undo.units";
  return path;
}

// A unit at "a.cat" holding "hi" becomes "file 2 5", "a.cat" and "hi", each ended by a newline; an
// absent one reads "file absent 5", then its path and an empty line.
std::string EncodeUnits(const std::vector<FileState>& units) {
  std::string out(kUnitsHeader);
  for (const FileState& unit : units) {
    const std::string path = unit.path.string();
    out += "file ";
    out += unit.text ? std::to_string(unit.text->size()) : std::string(kAbsent);
    out += " " + std::to_string(path.size()) + "\n" + path + "\n";
    if (unit.text) out += *unit.text;
    out += "\n";
  }
  return out;
}

bool DecodeUnits(std::string_view text, std::vector<FileState>& units, std::string& error) {
  // On failure the units decoded so far stay in the list, so a caller uses it only after a true
  // result.
  units.clear();
  if (!TakeLiteral(text, kUnitsHeader)) {
    error = "it does not start with \"" + std::string(kUnitsHeader.substr(0, kUnitsHeader.size() - 1)) + "\"";
    return false;
  }
  while (!text.empty()) {
    const std::string where = "unit " + std::to_string(units.size() + 1);
    FileState unit;
    size_t text_bytes = 0, path_bytes = 0;
    bool absent = false;
    if (!TakeLiteral(text, "file ")) {
      error = where + " does not start with \"file \"";
      return false;
    }
    // The length stays 0 for an absent unit, so the steps below take no text for it and just the
    // closing newline.
    if (TakeLiteral(text, kAbsent))
      absent = true;
    else if (!TakeNumber(text, text_bytes)) {
      error = where + " has no length";
      return false;
    }
    if (!TakeLiteral(text, " ") || !TakeNumber(text, path_bytes) || !TakeLiteral(text, "\n") ||
        path_bytes == 0 || path_bytes > text.size()) {
      error = where + " has no path";
      return false;
    }
    unit.path = std::string(text.substr(0, path_bytes));
    text.remove_prefix(path_bytes);
    // The length comes from the file, so it is compared with what is left before anything is cut
    // off.
    if (!TakeLiteral(text, "\n") || text_bytes > text.size()) {
      error = where + " (" + unit.path.string() + ") is cut short";
      return false;
    }
    if (!absent) unit.text = std::string(text.substr(0, text_bytes));
    text.remove_prefix(text_bytes);
    if (!TakeLiteral(text, "\n")) {
      error = where + " (" + unit.path.string() + ") is cut short";
      return false;
    }
    units.push_back(std::move(unit));
  }
  return true;
}

Status Keep(const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return Status::Error("no model file to keep");
  // Reading everything before the first write means that an unreadable unit leaves an earlier copy
  // intact.
  std::vector<FileState> states(files.size());
  for (size_t i = 0; i < files.size(); ++i)
    if (Status read = ReadState(files[i], states[i]); !read.ok()) return read;
  if (!states[0].text) return Status::Error(files[0].string() + " does not exist");
  // Units first: the kept model file is what says there is something to undo.
  if (Status units = WriteUnits(files[0], {states.begin() + 1, states.end()}); !units.ok()) return units;
  return WriteFileAtomically(UndoPath(files[0]), *states[0].text);
}

Status Swap(const std::filesystem::path& model, bool& restored) {
  restored = false;
  FileState kept_model, current_model;
  if (Status read = ReadState(UndoPath(model), kept_model); !read.ok()) return read;
  if (!kept_model.text) return Status::Error(UndoPath(model).string() + " does not exist");
  if (Status read = ReadState(model, current_model); !read.ok()) return read;
  if (!current_model.text) return Status::Error(model.string() + " does not exist");

  std::vector<FileState> kept_units, current_units;
  FileState units_file;
  if (Status read = ReadState(UnitsPath(model), units_file); !read.ok()) return read;
  if (units_file.text) {
    std::string error;
    if (!DecodeUnits(*units_file.text, kept_units, error))
      return Status::Error("the kept units in " + UnitsPath(model).string() + " cannot be read: " + error);
  }
  for (const FileState& unit : kept_units) {
    // Entry i here is the present state of the file in entry i of kept_units; the put-back loop
    // below relies on the two lists running in step.
    current_units.emplace_back();
    if (Status read = ReadState(unit.path, current_units.back()); !read.ok()) return read;
  }

  // The units, then the model file, each atomically; the units written
  // are put back when a later write fails, so that the files stay one model.
  size_t written = 0;
  Status failed;
  for (const FileState& unit : kept_units) {
    failed = WriteState(unit);
    if (!failed.ok()) break;
    ++written;
  }
  if (failed.ok()) failed = WriteFileAtomically(model, *kept_model.text);
  if (!failed.ok()) {
    bool put_back = true;
    // The write stands before put_back in the condition, so one unit that cannot be put back does
    // not stop the others from being tried.
    for (size_t i = 0; i < written; ++i) put_back = WriteState(current_units[i]).ok() && put_back;
    return Status::Error(failed.message() +
                         (put_back ? "" : "; some of the model's units could not be put back as they were"));
  }
  // From here on a failure concerns the copy alone, and the caller learns that from this flag.
  restored = true;
  // The kept state is now the current one: keep the one replaced, for redo.
  if (Status units = WriteUnits(model, current_units); !units.ok()) return units;
  return WriteFileAtomically(UndoPath(model), *current_model.text);
}

}  // namespace fewn::host::undo
