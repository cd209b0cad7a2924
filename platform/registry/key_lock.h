// The lock that keeps read-change-write cycles on one settings key apart,
// between threads and processes: an exclusive flock on the file ".lock" in
// the key's directory, held for the life of a KeyLock. Readers that only
// read need no lock (value files are replaced atomically).
//
// Thread-safety: one KeyLock per cycle; distinct objects on distinct
// threads lock against each other like distinct processes.
#pragma once

#include <filesystem>

#include "platform/base/status.h"

namespace fewn::registry {

class KeyLock {
 public:
  KeyLock() = default;
  ~KeyLock();
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;

  // Waits for the key's lock. Fails when the lock file cannot be opened;
  // when it is missing and this user cannot make it (a key it may not
  // change) succeeds without a lock, writable() false.
  fewn::Status Acquire(const std::filesystem::path& key_directory);

  // Whether this user may replace the key's value file (its directory is
  // writable); known once acquired.
  bool writable() const { return writable_; }

 private:
  int fd_ = -1;
  bool writable_ = false;
};

}  // namespace fewn::registry
