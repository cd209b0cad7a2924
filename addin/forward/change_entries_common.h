// What the ChangeEntries source files share: the layout characters, the
// dialect choice and the two escapes under short names. Private to
// ChangeEntries; the walk uses ChangeEntries.h only.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "addin/environment/accessCe.h"
#include "addin/forward/ChangeEntries.h"
#include "addin/tables/adt.h"
#include "addin/text/text_rules.h"

namespace fewn::addin::ChangeEntries::detail {

inline constexpr std::u16string_view kCrLf = u"\r\n";
inline constexpr std::u16string_view kTab = u"\t";
// The receiver of most chunks, with its blank.
inline constexpr std::u16string_view kGenerator = u"RoseCodeGeneratorInterface ";
// Room reserved for a method or class piece, which is built by many appends:
// most pieces fit, so they are allocated once (and from the allocator's
// per-thread cache of small blocks).
inline constexpr size_t kPieceRoom = 512;
// The forms of the code environment's dialect (accessCe::kForms), asked at
// every piece (accessCe keeps the environment's name after the first
// exchange). The pieces read the row and never test which dialect it is.
using accessCe::DialectForms;
using accessCe::Form;
using accessCe::PieceForm;
inline const DialectForms& CurrentForms() { return accessCe::GetForms(); }

// The text of a piece the dialect does not write in full or reduced form:
// its placeholder, or the empty text.
inline std::u16string NotWritten(const PieceForm& piece) { return std::u16string(piece.placeholder); }

// Blank as the name rules count it (empty once blanks are trimmed), for texts
// of any length: documentation may be longer than the 32767 characters the
// name rules take.
inline bool IsBlank(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), text_rules::IsBlankChar);
}

inline std::u16string Literal(std::u16string_view text) { return EscapeStringLiteral(text); }
inline std::u16string Chunk(std::u16string_view text) { return EscapeChunkText(text); }

// The same escapes appended to `out`, for pieces built in one text: a run
// writes thousands of pieces, each of a dozen escaped values.
void AppendLiteral(std::u16string& out, std::u16string_view text);
void AppendChunk(std::u16string& out, std::u16string_view text);
void AppendEscapedForSmalltalk(std::u16string& out, std::u16string_view text);
// "'" + the literal + "'".
void AppendQuoted(std::u16string& out, std::u16string_view text);
// OwnerLine(class_index) appended to `text`.
void AppendOwnerLine(std::u16string& text, int16_t class_index);

inline adt::ItemTables& Records() { return adt::Tables(); }

}  // namespace fewn::addin::ChangeEntries::detail
