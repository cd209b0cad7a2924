// The settings store: keys holding named DWORD and text values, the way the
// system's settings are kept (for instance the integration server's timeouts
// under "SOFTWARE\\Corvane\\<add-in key>").
//
// Storage: a root directory stands for the machine-wide hive. A key path is
// a list of names separated by backslashes ("SOFTWARE\\Corvane\\Ferrowen"),
// written with or without the hive in front ("HKEY_LOCAL_MACHINE\\..." or
// "HKLM\\..."; another hive is refused);
// each name is a directory below the root, and a key's values live in the
// file ".values.json" in its directory:
//
//   { "RoseRequestTimeout": { "type": "dword", "value": 40000 },
//     "Owner":              { "type": "text",  "value": "..." } }
//
// Key and value names are matched without regard to case (as the original
// store does) and keep the case they were created with. A key name may not be
// empty, start with '.', or contain '/' or a 0x00 character.
//
// The root is, in this order: the directory given to `Store`, the
// environment variable FEWN_REGISTRY_ROOT, else "/etc/ferrowen/registry".
// Every write replaces the key's value file atomically (a reader sees the old
// or the new values, never a mix), and reads, changes and writes it holding
// the key's lock (platform/registry/key_lock.h), so that writers in other
// threads or processes never lose each other's values.
//
// The store is private to its owner: directories are made with mode 0700,
// value and lock files with 0600. A directory or value file of the store
// that others may change (group- or world-writable, or owned by a user other
// than this one or root) is refused with a message that says so and what to
// do (kIoError), for reading as for writing: its settings cannot be trusted.
//
// The tool fewn-registry (get, set-dword, delete) reads and writes the
// system's own values from the command line.
//
// Thread-safety: a `Store` and a `Key` hold no mutable state beyond their
// paths; distinct objects may be used on distinct threads. A single `Key`
// must not be written from two threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace fewn::registry {

enum class Code {
  kOk,
  kNotFound,   // the key or the value does not exist
  kWrongType,  // the value exists with the other type
  kInvalid,    // a key name, value name or text that cannot be stored
  kIoError,    // the store could not be read or written (message says why)
  kDenied,     // this user may read the key but not change it
};

// The platform's Status with the kind of failure, which callers of the store
// test (a value that is missing is no failure for them).
class [[nodiscard]] Status : public fewn::Status {
 public:
  Status() = default;
  Status(Code code, std::string message)
      : fewn::Status(code == Code::kOk ? fewn::Status::Ok() : fewn::Status::Error(std::move(message))),
        code_(code) {}
  static Status Ok() { return {}; }
  Code code() const { return code_; }

 private:
  Code code_ = Code::kOk;
};

// The machine-wide root as configured (FEWN_REGISTRY_ROOT or the default).
std::filesystem::path MachineRoot();

class Key;

class Store {
 public:
  // A store rooted at `root`; empty: MachineRoot().
  explicit Store(std::filesystem::path root = {});

  // Opens an existing key; never creates one (kNotFound when missing).
  Status Open(std::string_view path, Key& key) const;
  // Opens a key, creating it and its parents when missing.
  Status Create(std::string_view path, Key& key) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// An opened key. Default-constructed: not open (every call gives kNotFound).
class Key {
 public:
  Key() = default;

  bool is_open() const { return !directory_.empty(); }
  // The key's path as stored ("SOFTWARE\\Corvane\\Ferrowen").
  const std::string& path() const { return path_; }

  Status ReadDword(std::string_view name, std::uint32_t& value) const;
  Status ReadText(std::string_view name, std::string& value) const;
  // Writes (creates or replaces) a value; the type may change.
  Status WriteDword(std::string_view name, std::uint32_t value);
  // Writes `value` unless the key holds a DWORD of that name by the time
  // the lock is held: a default for a value found missing, which never
  // overwrites one that another process wrote meanwhile.
  Status WriteDefaultDword(std::string_view name, std::uint32_t value);
  Status WriteText(std::string_view name, std::string_view value);
  // Removes a value; kNotFound when it was not there.
  Status DeleteValue(std::string_view name);

 private:
  friend class Store;
  std::filesystem::path directory_;
  std::string path_;
};

}  // namespace fewn::registry
