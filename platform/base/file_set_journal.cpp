/*
 * Turns the list of temporaries and targets into journal text and back, using strings alone.
 * FormatJournal writes length-prefixed fields, and ParseJournal takes them off the front of its
 * view in the same order, two for each entry. Text that stops early is still a success, with
 * `complete` false, so a caller that needs a whole journal has to look at that flag.
 */
#include "platform/base/file_set_journal.h"

namespace fewn {
namespace {

constexpr std::string_view kJournalHeader = "fewn-file-set 1\n";
constexpr std::string_view kJournalEnd = "end\n";
constexpr std::string_view kTemporaryMark = ".fewn-set-";

void AppendField(std::string& out, const std::string& field) {
  out += std::to_string(field.size()) + ":" + field + "\n";
}

bool TakeField(std::string_view& in, std::string& field) {
  const std::size_t colon = in.find(':');
  // At most eight digits, so the length stays below 100000000 and the sum below cannot overflow.
  // "3:a\nb\n" gives the three bytes "a\nb"; the newline inside is data because only the count
  // ends a field.
  if (colon == std::string_view::npos || colon == 0 || colon > 8) return false;
  // A length is written without leading zeros; one with them is no journal
  // this program wrote.
  if (colon > 1 && in[0] == '0') return false;
  std::size_t length = 0;
  for (char c : in.substr(0, colon)) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  if (in.size() < colon + 1 + length + 1 || in[colon + 1 + length] != '\n') return false;
  field.assign(in.substr(colon + 1, length));
  in.remove_prefix(colon + 1 + length + 1);
  return true;
}

}  // namespace

std::string JournalTemporaryName(const std::filesystem::path& target, std::string_view token) {
  return "." + target.filename().string() + std::string(kTemporaryMark) + std::string(token);
}

std::string FormatJournal(const std::vector<JournalEntry>& entries) {
  std::string out(kJournalHeader);
  for (const auto& e : entries) {
    AppendField(out, e.temporary);
    AppendField(out, e.target.string());
  }
  out += kJournalEnd;
  return out;
}

Status ParseJournal(std::string_view name, std::string_view text, std::vector<JournalEntry>& entries,
                    bool& complete) {
  entries.clear();
  complete = false;
  const Status damaged = Status::Error(std::string(name) + " is not a journal of an interrupted save");
  // A kill may leave only part of the header, or an empty file: that lists nothing and is no
  // damage.
  if (!text.starts_with(kJournalHeader)) return kJournalHeader.starts_with(text) ? Status::Ok() : damaged;
  text.remove_prefix(kJournalHeader.size());
  while (!text.empty()) {
    if (text == kJournalEnd) {
      complete = true;
      return Status::Ok();
    }
    JournalEntry e;
    std::string target;
    std::string_view rest = text;
    // Cut short: what is listed before is all that may exist (a committed
    // journal, which is whole, is then refused by its reader).
    if (!TakeField(rest, e.temporary) || !TakeField(rest, target)) return Status::Ok();
    e.target = target;
    // For "/a/m.txt" the prefix is ".m.txt.fewn-set-", 16 bytes, so the name must have 22. The
    // token's own letters are not checked except for '/', which would lead out of the target's
    // directory.
    const std::string prefix = JournalTemporaryName(e.target, "");
    if (!e.target.is_absolute() || e.target.filename().empty() ||
        e.temporary.size() != prefix.size() + kJournalTokenLength || !e.temporary.starts_with(prefix) ||
        e.temporary.find('/') != std::string::npos)
      return damaged;
    entries.push_back(std::move(e));
    text = rest;
  }
  return Status::Ok();
}

}  // namespace fewn
