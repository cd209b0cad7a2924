/*
 * Decodes characters, cuts a file-in into chunks and turns byte offsets into places a person can
 * find. SplitChunks keeps the file offset of each byte it passes on, a fault carries such an
 * offset, and LineIndex maps it to a line and column.
 */
#include "smalltalk/chunk_reader.h"

#include <algorithm>

namespace fewn::smalltalk::filein {

void Fail(std::size_t offset, std::string message) { throw Fault{offset, std::move(message)}; }

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// ---------------------------------------------------------------------------
// Characters.

std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& out) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  // Continuation bytes and the lead bytes 0xC0 and 0xC1 get length 0. Bytes from 0xF5 up land in
  // the three-byte case and are refused by the next line.
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || (c >= 0xF5) || i + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte. For C3 A9, 0xC3 gives 3, and (3 << 6) | 0x29 is
  // U+00E9.
  char32_t v = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  out = v;
  return n;
}

bool IsLetter(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  // The multiplication and division signs sit in the middle of this range of letters.
  if (c >= 0x00C0 && c <= 0x024F) return c != 0x00D7 && c != 0x00F7;
  return c >= 0x1E00 && c <= 0x1EFF;
}
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsBlank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsBinaryChar(char32_t c) {
  // The range check must come before the narrowing: U+012B cut to one byte would be 0x2B, a "+".
  return c < 0x80 && std::string_view("+-/\\*~<>=@%|&?!,").find(char(c)) != std::string_view::npos;
}

bool IsBlankText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsBlank(static_cast<unsigned char>(c)); });
}

// ---------------------------------------------------------------------------
// Chunks.

std::vector<Chunk> SplitChunks(std::string_view file) {
  std::vector<Chunk> chunks;
  Chunk chunk;
  // For "a!!b!" the text is "a!b" and the offsets are 0, 1, 3 and 4, the last being that of the
  // closing "!".
  for (std::size_t i = 0; i < file.size(); ++i) {
    const char c = file[i];
    if (c == '!') {
      if (i + 1 < file.size() && file[i + 1] == '!') {
        chunk.text.push_back('!');
        chunk.at.push_back(static_cast<std::uint32_t>(i++));
        continue;
      }
      chunk.at.push_back(static_cast<std::uint32_t>(i));
      chunk.terminated = true;
      chunks.push_back(std::move(chunk));
      chunk = Chunk{};
      continue;
    }
    // Drops a CR only before an LF; a lone CR stays in the text.
    if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    chunk.text.push_back(c);
    chunk.at.push_back(static_cast<std::uint32_t>(i));
  }
  chunk.at.push_back(static_cast<std::uint32_t>(file.size()));
  // Only this unterminated chunk is tested for blanks; an empty chunk ended by "!" is kept.
  if (!IsBlankText(chunk.text)) chunks.push_back(std::move(chunk));
  return chunks;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0, n = 0;
  char32_t c = 0;
  bool first = true;
  while (i < s.size()) {
    n = DecodeUtf8(s, i, c);
    if (n == 0 || !(IsLetter(c) || (!first && IsDigit(c)))) return false;
    first = false;
    i += n;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Places in the file.

LineIndex::LineIndex(std::string_view file) : file_(file) {
  line_starts_.push_back(0);
  for (std::size_t i = 0; i < file.size(); ++i)
    if (file[i] == '\n') line_starts_.push_back(i + 1);
}

std::pair<int, int> LineIndex::LineColumn(std::size_t offset) const {
  offset = std::min(offset, file_.size());
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  const std::size_t start = *(it - 1);
  int column = 1;
  // UTF-8 continuation bytes are skipped, so a character of several bytes takes one column.
  for (std::size_t i = start; i < offset; ++i)
    if ((static_cast<unsigned char>(file_[i]) & 0xC0) != 0x80) ++column;
  return {static_cast<int>(it - line_starts_.begin()), column};
}

std::string LineIndex::Where(std::size_t offset) const {
  return "line " + std::to_string(LineColumn(offset).first);
}

}  // namespace fewn::smalltalk::filein
