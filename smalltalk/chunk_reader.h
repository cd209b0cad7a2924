// The first stage of loading a file-in: the characters it is made of and its
// split into chunks.
//
// A file-in is a run of chunks, each ended by "!"; "!!" inside a chunk stands
// for one "!". The reader decodes "!!" and CRLF (kept as LF) before anything
// else looks at the text, and keeps for every byte of a chunk the offset in
// the file it came from, so that a fault found later in the chunk names its
// place in the file.
//
// Faults: every stage of the loader reports a fault by throwing `Fault` with
// the file offset it concerns; LoadFileIn (file_in.h) turns it into line and
// column. Nothing else is thrown for bad input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fewn::smalltalk::filein {

struct Fault {
  std::size_t offset;
  std::string message;
};

[[noreturn]] void Fail(std::size_t offset, std::string message);

// `s` in double quotes, as messages name a piece of the file.
std::string Quoted(std::string_view s);

// ---------------------------------------------------------------------------
// Characters.

// Decodes the UTF-8 sequence at `i`; returns its length, or 0 when it is not
// a well-formed sequence (overlong forms, surrogates and values above
// U+10FFFF are refused).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& out);

// The letters of names, as the add-in's name rules know them: ASCII letters,
// the underscore and the Latin letters of U+00C0..U+024F and U+1E00..U+1EFF.
bool IsLetter(char32_t c);
bool IsDigit(char32_t c);
bool IsBlank(char32_t c);
bool IsBinaryChar(char32_t c);
bool IsBlankText(std::string_view s);

// A name as the image holds them: a letter first, then letters and digits.
bool IsIdentifier(std::string_view s);

// ---------------------------------------------------------------------------
// Chunks.

struct Chunk {
  std::string text;  // "!!" decoded, CRLF kept as LF
  std::vector<std::uint32_t>
      at;                   // file offset of each byte of `text`, and of the end (files stay below 4 GiB)
  bool terminated = false;  // ended by "!" (not by the end of the file)

  std::size_t Offset(std::size_t i) const { return at[std::min(i, at.size() - 1)]; }
};

// The chunks of `file`; a last chunk of blanks without its "!" is dropped.
std::vector<Chunk> SplitChunks(std::string_view file);

// Lines the code generator writes in place of a piece that its dialect does
// not have yet.
inline constexpr std::string_view kPlaceholders[] = {"TX to be done", "QRV to be done", "QRV To be done"};

// ---------------------------------------------------------------------------
// Places in the file.

class LineIndex {
 public:
  explicit LineIndex(std::string_view file);
  // Line and column (both from 1, the column in characters) of `offset`.
  std::pair<int, int> LineColumn(std::size_t offset) const;
  // "line N", for messages that refer to an earlier place.
  std::string Where(std::size_t offset) const;

 private:
  std::string_view file_;
  std::vector<std::size_t> line_starts_;
};

}  // namespace fewn::smalltalk::filein
