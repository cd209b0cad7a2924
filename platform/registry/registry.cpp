/*
 * Keeps named values in one JSON file per key, in a directory tree below a root. Opening or
 * creating a key splits its path into names, walks the tree one directory at a time, checks who
 * may change each one it finds, and leaves the directory reached in the Key. The Key's methods
 * then work from that directory and load the file afresh on each call, so nothing is cached
 * between calls. Reads take no lock; writes and deletes take the key's lock before loading and
 * hold it until the changed file is saved.
 */
#include "platform/registry/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "contracts/settings.h"
#include "platform/base/atomic_file.h"
#include "platform/registry/key_lock.h"

namespace fewn::registry {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kValuesFile = ".values.json";
constexpr const char* kDefaultRoot = "/etc/ferrowen/registry";

// Folds ASCII letters alone and ignores the locale, so a name matches the same way in each
// process; bytes outside A to Z compare exactly.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

Status Fail(Code code, std::string message) { return Status{code, std::move(message)}; }

// Splits "A\\B\\C" into its names, checking each; a leading hive name is
// dropped (the store is that hive), another hive refused.
Status SplitPath(std::string_view path, std::vector<std::string>& names) {
  names.clear();
  // Kept for the error message, because path loses its hive below.
  const std::string_view written = path;
  const std::size_t first = path.find('\\');
  const std::string_view head = path.substr(0, first);
  if (SameName(head, contracts::settings::kHive) || SameName(head, contracts::settings::kHiveShort))
    path.remove_prefix(first == std::string_view::npos ? path.size() : first + 1);
  else if (head.size() > 5 && SameName(head.substr(0, 5), "HKEY_"))
    return Fail(Code::kInvalid, "the settings store holds " + std::string(contracts::settings::kHive) +
                                    " only, not \"" + std::string(head) + "\"");
  // Reached with an empty path, or with the hive alone, with or without a backslash after it.
  if (path.empty())
    return Fail(Code::kInvalid, "the key path \"" + std::string(written) + "\" names no key below the hive");
  // For "A\B" the first round takes "A" and moves start to 2, and the second finds no further
  // backslash, takes "B" and ends. A trailing backslash leaves start at the end of the path, which
  // gives an empty name and is refused.
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('\\', start);
    std::string_view name = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (name.empty())
      return Fail(Code::kInvalid, "the key path \"" + std::string(path) + "\" has an empty name in it");
    // The empty test above makes front() valid here. Refusing a leading dot keeps out ".." as well
    // as the store's own ".values.json" and ".lock"; a '/' would make one name span several
    // directories, and a 0x00 would cut the path short in the system calls.
    if (name.front() == '.' || name.find('/') != name.npos || name.find('\0') != name.npos)
      return Fail(Code::kInvalid, "\"" + std::string(name) + "\" in the key path \"" + std::string(path) +
                                      "\" cannot be a key name (no '/', no 0x00, not starting with '.')");
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Status::Ok();
}

// Finds the subdirectory of `dir` named `name` without regard to case.
bool FindChild(const fs::path& dir, const std::string& name, fs::path& found) {
  std::error_code ec;
  // The exact spelling goes first: it saves listing the directory, and it decides when two entries
  // differ in case alone.
  fs::path exact = dir / name;
  if (fs::is_directory(exact, ec)) {
    found = exact;
    return true;
  }
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::error_code ec2;
    if (entry.is_directory(ec2) && SameName(entry.path().filename().string(), name)) {
      found = entry.path();
      return true;
    }
  }
  return false;
}

// Masks off the file type bits, so st_mode 0100664 is shown as "0664"; four digits and the
// terminator fit in the buffer.
std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// A directory or file of the store may be used only when no one but its
// owner, this user or root, may change it: settings that others may write
// could send the server anywhere.
Status CheckPrivate(const fs::path& path, const char* what) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    return Fail(Code::kIoError,
                "cannot look at " + std::string(what) + " " + path.string() + ": " + fewn::ErrnoText(err));
  }
  // Write permission is what counts: 0755 and 0644 pass, 0775 and 0664 are refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Fail(Code::kIoError, std::string(what) + " " + path.string() + " may be changed by other users (mode " +
                                    Octal(st.st_mode) + "); it is not used until only its owner may write it " +
                                    "(chmod go-w " + path.string() + ")");
  // Accepting root's files lets an ordinary user read settings that root installed; a process
  // running as root accepts root's alone.
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return Fail(Code::kIoError, std::string(what) + " " + path.string() + " belongs to another user (uid " +
                                    std::to_string(st.st_uid) + "), who could change it; it is not used");
  return Status::Ok();
}

// Makes `dir` and its missing parents, private to this user.
Status MakePrivateDirectories(const fs::path& dir) {
  // Collected from the deepest upwards until a directory exists, then made in reverse. With "/etc"
  // present, "/etc/ferrowen/registry" yields registry, then ferrowen, and ferrowen is made first.
  // The root_path test ends the walk, because the parent of "/" is "/" again.
  std::vector<fs::path> missing;
  for (fs::path at = fs::absolute(dir).lexically_normal(); !at.empty(); at = at.parent_path()) {
    std::error_code ec;
    if (fs::exists(at, ec) || at == at.root_path()) break;
    missing.push_back(at);
  }
  // EEXIST is accepted because another process may make the same directory meanwhile, and because
  // a path ending in a slash lists its last directory twice.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      const int err = errno;
      return Fail(Code::kIoError, "cannot create " + it->string() + ": " + fewn::ErrnoText(err));
    }
  return Status::Ok();
}

// Shared by Store::Open and Store::Create. The path is checked before the disk is touched, so a
// malformed one creates nothing, and directory is set on success alone. Directories made before a
// later failure stay in place.
Status OpenOrCreate(const fs::path& root, std::string_view path, bool create, fs::path& directory) {
  std::vector<std::string> names;
  if (Status s = SplitPath(path, names); !s.ok()) return s;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    if (!create) return Fail(Code::kNotFound, "the settings store " + root.string() + " does not exist");
    if (Status made = MakePrivateDirectories(root); !made.ok())
      return Fail(Code::kIoError, "cannot create the settings store " + root.string() + ": " + made.message());
  }
  // Checked at each level on the way down, not just at the last, since whoever may write a parent
  // directory could swap the one below it.
  if (Status s = CheckPrivate(root, "the settings store"); !s.ok()) return s;
  fs::path dir = root;
  for (const auto& name : names) {
    fs::path next;
    if (FindChild(dir, name, next)) {
      if (Status s = CheckPrivate(next, "the key directory"); !s.ok()) return s;
      dir = next;
      continue;
    }
    if (!create) return Fail(Code::kNotFound, "the key \"" + std::string(path) + "\" does not exist");
    next = dir / name;
    if (::mkdir(next.c_str(), 0700) != 0) {
      const int err = errno;
      // Another writer made it meanwhile: it is used as found.
      if (err != EEXIST || !fs::is_directory(next, ec))
        return Fail(Code::kIoError,
                    "cannot create the key directory " + next.string() + ": " + fewn::ErrnoText(err));
      if (Status s = CheckPrivate(next, "the key directory"); !s.ok()) return s;
    }
    dir = next;
  }
  directory = dir;
  return Status::Ok();
}

Status LoadValues(const fs::path& directory, json& values) {
  fs::path file = directory / kValuesFile;
  std::error_code ec;
  // A key without a file is an empty key, not an error: Create makes the directory, and the file
  // appears with the first write.
  if (!fs::exists(file, ec)) {
    values = json::object();
    return Status::Ok();
  }
  if (Status s = CheckPrivate(file, "the settings file"); !s.ok()) return s;
  std::string content;
  if (fewn::Status read = ReadWholeFile(file, content); !read.ok())
    return Fail(Code::kIoError, read.message());
  values = json::parse(content, nullptr, /*allow_exceptions=*/false);
  if (values.is_discarded() || !values.is_object())
    return Fail(Code::kIoError, "the settings file " + file.string() + " is damaged (not a JSON object)");
  return Status::Ok();
}

Status SaveValues(const fs::path& directory, const json& values) {
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8. As it runs before the file is written, such a
    // value leaves the stored ones as they were.
    text = values.dump(2) + "\n";
  } catch (const json::exception&) {
    return Fail(Code::kInvalid, "a text value is not valid UTF-8 and cannot be stored");
  }
  if (fewn::Status written = WriteFileAtomically(directory / kValuesFile, text, 0600); !written.ok())
    return Fail(Code::kIoError, written.message());
  return Status::Ok();
}

// Searches one by one because the JSON object's own lookup distinguishes case.
json::iterator FindValue(json& values, std::string_view name) {
  for (auto it = values.begin(); it != values.end(); ++it)
    if (SameName(it.key(), name)) return it;
  return values.end();
}

Status ReadValue(const fs::path& directory, const std::string& key_path, std::string_view name,
                 const char* type, json& value) {
  if (directory.empty()) return Fail(Code::kNotFound, "the key is not open");
  json values;
  if (Status s = LoadValues(directory, values); !s.ok()) return s;
  auto it = FindValue(values, name);
  if (it == values.end())
    return Fail(Code::kNotFound, "the key \"" + key_path + "\" has no value \"" + std::string(name) + "\"");
  const json& entry = *it;
  // Must come before the lookups below: operator[] on a const JSON object requires the member to
  // exist.
  if (!entry.is_object() || !entry.contains("type") || !entry.contains("value"))
    return Fail(Code::kIoError, "the value \"" + std::string(name) + "\" of \"" + key_path + "\" is damaged");
  if (entry["type"] != type)
    return Fail(Code::kWrongType,
                "the value \"" + std::string(name) + "\" of \"" + key_path + "\" is not of type " + type);
  value = entry["value"];
  return Status::Ok();
}

// Takes the key's lock for a read-change-write cycle.
Status LockForWriting(const fs::path& directory, const std::string& key_path, KeyLock& lock) {
  // The lock belongs to the caller's KeyLock, so it outlasts this function and is released when
  // the caller returns.
  if (fewn::Status locked = lock.Acquire(directory); !locked.ok())
    return Fail(Code::kIoError, locked.message());
  // Acquire also succeeds, without a lock, for a user who may not write the key; this test turns
  // that case into kDenied.
  if (!lock.writable())
    return Fail(Code::kDenied, "the key \"" + key_path + "\" may not be changed by this user");
  return Status::Ok();
}

// Writes `entry` as the value `name`; with `only_if_missing`, leaves a value
// of that name that already holds a DWORD as it is.
Status WriteValue(const fs::path& directory, const std::string& key_path, std::string_view name, json entry,
                  bool only_if_missing = false) {
  if (directory.empty()) return Fail(Code::kNotFound, "the key is not open");
  if (name.find('\0') != name.npos)
    return Fail(Code::kInvalid, "a value name cannot contain a 0x00 character");
  KeyLock lock;
  if (Status s = LockForWriting(directory, key_path, lock); !s.ok()) return s;
  // Loaded after the lock is taken; values read earlier could be out of date, and saving them
  // would undo another writer's change.
  json values;
  if (Status s = LoadValues(directory, values); !s.ok()) return s;
  auto it = FindValue(values, name);
  // A stored 40000 is kept. A text, a damaged entry, a negative number or 4294967296 does not
  // count as a DWORD and is replaced by the default.
  if (it != values.end() && only_if_missing && it->is_object() && it->value("type", json()) == "dword" &&
      it->contains("value") && (*it)["value"].is_number_unsigned() &&
      (*it)["value"].get<std::uint64_t>() <= 0xffffffffu)
    return Status::Ok();
  // Assigning through the iterator keeps the stored spelling: writing "owner" over "Owner" changes
  // the value and leaves the name "Owner".
  if (it != values.end())
    *it = std::move(entry);
  else
    values[std::string(name)] = std::move(entry);
  return SaveValues(directory, values);
}

}  // namespace

fs::path MachineRoot() {
  // A variable that is set but empty counts as unset.
  if (const char* root = std::getenv("FEWN_REGISTRY_ROOT"); root && *root) return root;
  return kDefaultRoot;
}

// The root is settled here, so a later change of the environment variable does not move an
// existing Store.
Store::Store(fs::path root) : root_(root.empty() ? MachineRoot() : std::move(root)) {}

Status Store::Open(std::string_view path, Key& key) const {
  fs::path dir;
  if (Status s = OpenOrCreate(root_, path, false, dir); !s.ok()) return s;
  // Reached on success alone, so a failed Open leaves key as it was. The path is kept as the
  // caller wrote it, hive included.
  key.directory_ = dir;
  key.path_ = std::string(path);
  return Status::Ok();
}

// A key that already exists is opened with its values untouched.
Status Store::Create(std::string_view path, Key& key) const {
  fs::path dir;
  if (Status s = OpenOrCreate(root_, path, true, dir); !s.ok()) return s;
  key.directory_ = dir;
  key.path_ = std::string(path);
  return Status::Ok();
}

Status Key::ReadDword(std::string_view name, std::uint32_t& value) const {
  json v;
  if (Status s = ReadValue(directory_, path_, name, "dword", v); !s.ok()) return s;
  // The type label does not vouch for the number: -5, 1.5 or 4294967296 labelled "dword" is
  // reported as kIoError, and value stays unchanged.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xffffffffu)
    return Fail(Code::kIoError,
                "the value \"" + std::string(name) + "\" of \"" + path_ + "\" is not a DWORD");
  value = v.get<std::uint32_t>();
  return Status::Ok();
}

Status Key::ReadText(std::string_view name, std::string& value) const {
  json v;
  if (Status s = ReadValue(directory_, path_, name, "text", v); !s.ok()) return s;
  if (!v.is_string())
    return Fail(Code::kIoError, "the value \"" + std::string(name) + "\" of \"" + path_ + "\" is not a text");
  value = v.get<std::string>();
  return Status::Ok();
}

Status Key::WriteDword(std::string_view name, std::uint32_t value) {
  return WriteValue(directory_, path_, name, json{{"type", "dword"}, {"value", value}});
}

// Gives success whether the default was written or an existing DWORD kept, so a caller that needs
// the value in force has to read it back.
Status Key::WriteDefaultDword(std::string_view name, std::uint32_t value) {
  return WriteValue(directory_, path_, name, json{{"type", "dword"}, {"value", value}},
                    /*only_if_missing=*/true);
}

Status Key::WriteText(std::string_view name, std::string_view value) {
  return WriteValue(directory_, path_, name, json{{"type", "text"}, {"value", std::string(value)}});
}

Status Key::DeleteValue(std::string_view name) {
  if (directory_.empty()) return Fail(Code::kNotFound, "the key is not open");
  KeyLock lock;
  if (Status s = LockForWriting(directory_, path_, lock); !s.ok()) return s;
  json values;
  if (Status s = LoadValues(directory_, values); !s.ok()) return s;
  auto it = FindValue(values, name);
  if (it == values.end())
    return Fail(Code::kNotFound, "the key \"" + path_ + "\" has no value \"" + std::string(name) + "\"");
  // Removing the last value leaves a file with an empty object; the key itself still exists.
  values.erase(it);
  return SaveValues(directory_, values);
}

}  // namespace fewn::registry
