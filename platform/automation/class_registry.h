// The class registry: ProgID to class ID, class ID to its server.
//
// It is a directory holding one JSON file per class, named after the class
// ID. Its location is FEWN_CLASS_REGISTRY when set, else
// $XDG_DATA_HOME/ferrowen/classes, else ~/.local/share/ferrowen/classes; the
// build registers its products in a registry of its own inside the build tree
// so that tests and the demo need no install. Entries are written atomically.
//
// An installed package registers its classes system-wide, in
// share/ferrowen/classes beside the running program's bin/ directory, with
// server paths relative to that directory (so that an install tree can move).
// When FEWN_CLASS_REGISTRY is not set, the default registry looks there after
// the user's own; registration always writes to the user's own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace fewn::automation {

enum class ServerKind { InProcess, Local };
// Main: created on and called on the host's main thread. Free: called on
// whatever thread calls it.
enum class Threading { Main, Free };

struct ClassEntry {
  std::string class_id;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  std::string prog_id;   // matched without regard to case
  ServerKind server = ServerKind::InProcess;
  std::filesystem::path path;  // shared library or executable
  Threading threading = Threading::Main;
};

class ClassRegistry {
 public:
  static std::filesystem::path DefaultLocation();
  // The registry at DefaultLocation().
  static ClassRegistry Default();

  explicit ClassRegistry(std::filesystem::path directory);
  // A registry that writes to `directory` and, for look-ups, reads
  // `fallback` after it.
  ClassRegistry(std::filesystem::path directory, std::filesystem::path fallback);
  // The system-wide registry of an installed package: share/ferrowen/classes
  // beside the running program's bin/ directory.
  static std::filesystem::path SystemLocation();

  Status Register(const ClassEntry& entry) const;
  Status Unregister(std::string_view class_id) const;

  // `name` is a ProgID (any case) or a class ID in braces.
  std::optional<ClassEntry> Find(std::string_view name) const;
  std::vector<ClassEntry> All() const;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  std::filesystem::path fallback_;
};

}  // namespace fewn::automation
