/*
 * Stores each class entry as a small JSON file and finds it again by class ID or ProgID. Register
 * and Unregister touch only the first directory, while look-ups read that one and then the
 * fallback, so a user's entry hides a system one. Nothing is cached: every look-up reads the disk
 * and sees the latest registrations.
 */
#include "platform/automation/class_registry.h"

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/base/atomic_file.h"
#include "platform/base/process.h"
#include "platform/base/text.h"

namespace fewn::automation {
namespace fs = std::filesystem;
namespace {

// Writers and readers must share this spelling, or a class registered in one letter case would be
// missed in another: "{AB-1}" and "{ab-1}" both give "ab-1.json".
fs::path EntryFile(const fs::path& dir, std::string_view class_id) {
  std::string name;
  for (char c : class_id)
    if (c != '{' && c != '}') name.push_back(static_cast<char>(AsciiLower(static_cast<unsigned char>(c))));
  return dir / (name + ".json");
}

// An unreadable file, text that is not a JSON object, or an entry without class ID or path gives
// nullopt, so one bad file does not stop a scan in All().
std::optional<ClassEntry> ReadEntry(const fs::path& file) {
  std::string text;
  if (!ReadWholeFile(file, text).ok()) return std::nullopt;
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  ClassEntry e;
  e.class_id = json.value("class_id", "");
  e.prog_id = json.value("prog_id", "");
  e.server = json.value("server", "") == "local" ? ServerKind::Local : ServerKind::InProcess;
  // In /opt/p/share/ferrowen/classes, "../../../lib/a.so" becomes /opt/p/lib/a.so. An empty path
  // is left empty, since joining it would yield the directory and slip past the check below.
  e.path = json.value("path", "");
  // A relative server path is relative to the registry holding the entry.
  if (e.path.is_relative() && !e.path.empty()) e.path = (file.parent_path() / e.path).lexically_normal();
  e.threading = json.value("threading", "") == "free" ? Threading::Free : Threading::Main;
  if (e.class_id.empty() || e.path.empty()) return std::nullopt;
  return e;
}

}  // namespace

// A variable that is set but empty counts as unset.
fs::path ClassRegistry::DefaultLocation() {
  if (const char* dir = std::getenv("FEWN_CLASS_REGISTRY"); dir && *dir) return dir;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return fs::path(data) / "ferrowen" / "classes";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local" / "share" / "ferrowen" / "classes";
}

// Empty when the executable's directory is unknown; look-ups then skip the fallback.
fs::path ClassRegistry::SystemLocation() {
  const fs::path bin = ExecutableDirectory();
  return bin.empty() ? fs::path() : (bin / FEWN_SYSTEM_CLASS_REGISTRY_FROM_BIN).lexically_normal();
}

ClassRegistry ClassRegistry::Default() {
  // An explicit registry is the whole truth (tests and the build rely on it).
  if (const char* dir = std::getenv("FEWN_CLASS_REGISTRY"); dir && *dir) return ClassRegistry(dir);
  return ClassRegistry(DefaultLocation(), SystemLocation());
}

ClassRegistry::ClassRegistry(fs::path directory) : directory_(std::move(directory)) {}

ClassRegistry::ClassRegistry(fs::path directory, fs::path fallback)
    : directory_(std::move(directory)), fallback_(std::move(fallback)) {}

// Registering a class ID again replaces its file, as the name depends on the ID alone.
Status ClassRegistry::Register(const ClassEntry& entry) const {
  std::error_code ec;
  fs::create_directories(directory_, ec);
  if (ec)
    return Status::Error("cannot create the class registry " + directory_.string() + ": " + ec.message());
  const nlohmann::json json = {
      {"class_id", entry.class_id},
      {"prog_id", entry.prog_id},
      {"server", entry.server == ServerKind::Local ? "local" : "inproc"},
      {"path", entry.path.string()},
      {"threading", entry.threading == Threading::Free ? "free" : "main"},
  };
  return WriteFileAtomically(EntryFile(directory_, entry.class_id), json.dump(2) + "\n");
}

// Removing an entry that does not exist sets no error code, so it succeeds.
Status ClassRegistry::Unregister(std::string_view class_id) const {
  std::error_code ec;
  fs::remove(EntryFile(directory_, class_id), ec);
  return ec ? Status::Error("cannot remove the entry of " + std::string(class_id) + ": " + ec.message())
            : Status::Ok();
}

// A class present in both directories is listed twice, the user's entry first. A missing directory
// yields an end iterator through `ec` and adds nothing.
std::vector<ClassEntry> ClassRegistry::All() const {
  std::vector<ClassEntry> entries;
  for (const fs::path& dir : {directory_, fallback_}) {
    if (dir.empty()) continue;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(dir, ec)) {
      if (item.path().extension() != ".json") continue;
      if (auto e = ReadEntry(item.path())) entries.push_back(std::move(*e));
    }
  }
  return entries;
}

// A leading brace selects the direct route, which opens two files at most; a ProgID has to read
// every entry.
std::optional<ClassEntry> ClassRegistry::Find(std::string_view name) const {
  if (!name.empty() && name.front() == '{') {
    if (auto e = ReadEntry(EntryFile(directory_, name))) return e;
    if (!fallback_.empty())
      if (auto e = ReadEntry(EntryFile(fallback_, name))) return e;
    return std::nullopt;
  }
  for (auto& e : All())
    if (EqualsIgnoringAsciiCase(e.prog_id, name)) return e;
  return std::nullopt;
}

}  // namespace fewn::automation
