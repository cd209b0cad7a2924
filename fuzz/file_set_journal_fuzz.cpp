// The journal of a save that a kill interrupted: any text is refused or
// read, never crashes; what is read names only temporaries beside their own
// absolute targets, and a whole journal reads back to the same text.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/base/file_set_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<fewn::JournalEntry> entries;
  bool complete = false;
  const fewn::Status read = fewn::ParseJournal("journal", text, entries, complete);
  if (!read.ok()) {
    FEWN_FUZZ_CHECK(read.message() == "journal is not a journal of an interrupted save");
    return 0;
  }
  for (const auto& e : entries) {
    FEWN_FUZZ_CHECK(e.target.is_absolute());
    FEWN_FUZZ_CHECK(e.temporary.find('/') == std::string::npos);
    FEWN_FUZZ_CHECK(e.temporary.starts_with(fewn::JournalTemporaryName(e.target, "")));
    FEWN_FUZZ_CHECK(e.TemporaryPath().parent_path() == e.target.parent_path());
  }
  if (complete) FEWN_FUZZ_CHECK(fewn::FormatJournal(entries) == text);
  return 0;
}
