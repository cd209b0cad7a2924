// The lock that keeps read-change-write cycles on one settings key apart,
// between threads and processes: an exclusive flock on the file ".lock" in
// the key's directory, held for the life of a KeyLock. Readers that only
// read need no lock (value files are replaced atomically). The lock file is
// the key owner's, mode 0600: no other user can open it, so none can take
// the lock and hold the key's writers waiting. One that others may open (an
// earlier version made it 0644), or that belongs to another user than the
// key, is replaced by a fresh private one, so that whoever holds the old one
// holds no writer up.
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
  // when this user can neither make nor open it (a key it may not change)
  // succeeds without a lock, writable() false.
  fewn::Status Acquire(const std::filesystem::path& key_directory);

  // Whether this user may replace the key's value file (its directory is
  // writable); known once acquired.
  bool writable() const { return writable_; }

 private:
  int fd_ = -1;
  bool writable_ = false;
};

}  // namespace fewn::registry
