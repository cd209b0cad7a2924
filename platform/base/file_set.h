// Several files changed as one: a model and the units it is kept in. After a
// failure or a kill at any moment, the next RecoverFileSet leaves all of them
// as they were or all of them as they were to become, never a mix.
//
// How: every new content goes to a temporary file beside its target
// (".<name>.fewn-set-XXXXXX", created exclusively, flushed to disk) after a
// pending journal that lists the temporaries and their targets; renaming the
// pending journal to the journal is the commit. Then the temporaries are
// renamed over their targets and the journal is removed. RecoverFileSet
// finishes a committed journal (renames what is still to be renamed) and
// undoes a pending one (removes its temporaries). The writer holds a lock on
// the journal while it works, so recovery leaves a live writer's change alone.
//
// No symbolic link is followed: a target that is a link (or anything but a
// regular file) is refused before anything is written, and checked again
// just before the commit. A file being replaced keeps its mode and, where
// the user may set them, its owner and group.
//
// Thread-safety: distinct journals may be used from distinct threads; one
// journal is changed by one writer at a time (a second one is refused).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace fewn {

struct FileChange {
  std::filesystem::path target;
  std::string content;
  unsigned mode = 0644;         // for a new file; a file replaced keeps its own
  bool make_directory = false;  // create the target's missing directories first
};

struct FileSetOutcome {
  Status status;
  // Set with a failure that came after the commit: the change is recorded
  // in the journal and RecoverFileSet completes it. Without it, a failure
  // left every target as it was (directories made for it are removed too).
  bool committed = false;
};

// The journal of the set saved with `main_file`: ".<name>.fewn-journal"
// beside it.
std::filesystem::path FileSetJournal(const std::filesystem::path& main_file);

// Writes every change as one. A change left by an earlier writer is
// recovered first (a failure to do so fails the write before anything is
// written).
FileSetOutcome WriteFileSet(const std::filesystem::path& journal, const std::vector<FileChange>& changes);

enum class Recovered {
  kNothing,     // no change was left
  kCompleted,   // a committed change was finished: every target is new
  kRolledBack,  // a change that was not committed was removed: every target is old
};

// Completes or rolls back the change a failed or killed writer left in
// `journal`. Refused (and nothing touched) when the journal is not a regular
// file of this user, or a live writer still holds it.
Status RecoverFileSet(const std::filesystem::path& journal, Recovered* what = nullptr);

}  // namespace fewn
