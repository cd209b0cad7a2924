// What a write finds at the path of the file it is to replace. Writers never
// follow a symbolic link there: in a directory others may write, a link
// would let them choose which file is replaced.
#pragma once

#include <filesystem>

#include "platform/base/status.h"

namespace fewn {

struct FileTarget {
  bool exists = false;  // a regular file is there
  unsigned mode = 0;    // its permission bits
  unsigned uid = 0, gid = 0;
};

// Looks at `target` itself (not where a link leads): nothing there, or a
// regular file (whose mode and owner `found` gets), may be written; a
// symbolic link, a directory, a FIFO, a socket or a device is refused with a
// reason that says what is there.
Status InspectTarget(const std::filesystem::path& target, FileTarget& found);

}  // namespace fewn
