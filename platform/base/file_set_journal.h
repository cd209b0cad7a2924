// The journal of a set of files saved as one (file_set.h): its text and the
// names of the temporaries it lists. No system calls: the writer and the
// recovery in file_set_posix.cpp use it, and a fuzz target reads with it.
//
//   fewn-file-set 1
//   <length>:<temporary's file name>
//   <length>:<absolute path of the file it replaces>
//   ...
//   end
//
// Lengths count bytes, so any byte may be in a path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace fewn {

struct JournalEntry {
  std::string temporary;         // a file name in the directory of `target`
  std::filesystem::path target;  // absolute
  std::filesystem::path TemporaryPath() const { return target.parent_path() / temporary; }
};

// The temporaries of one save share a token of this many letters and digits.
inline constexpr std::size_t kJournalTokenLength = 6;

// ".<name>.fewn-set-<token>": the temporary of `target` in a save.
std::string JournalTemporaryName(const std::filesystem::path& target, std::string_view token);

std::string FormatJournal(const std::vector<JournalEntry>& entries);

// The entries of a journal's text (`name` names it in the reason of a
// failure); `complete` tells whether it ends as a whole journal does. A
// pending journal may have been cut short by a kill: what it lists so far is
// what may exist. A journal with anything else in it, or with an entry whose
// temporary is not one of its target's (another directory, another name) or
// whose target is not absolute, is refused.
Status ParseJournal(std::string_view name, std::string_view text, std::vector<JournalEntry>& entries,
                    bool& complete);

}  // namespace fewn
