// What the ChangeEntries source files share: the layout characters, the
// dialect choice and the two escapes under short names. Private to
// ChangeEntries; the walk uses ChangeEntries.h only.
#pragma once

#include <string>
#include <string_view>

#include "addin/environment/accessCe.h"
#include "addin/forward/ChangeEntries.h"
#include "addin/tables/adt.h"

namespace fewn::addin::ChangeEntries::detail {

inline constexpr std::u16string_view kCrLf = u"\r\n";
inline constexpr std::u16string_view kTab = u"\t";

// The forms the pieces take: the full ones, the VisualWorks ones with their
// placeholders, the Visual Smalltalk placeholders, or nothing at all for an
// environment name the add-in does not know.
enum class Dialect { kVA, kVW, kVST, kOther };

// Asked of the code environment at every piece (accessCe keeps the answer
// after the first exchange).
inline Dialect CurrentDialect() {
  const std::u16string name = accessCe::GetCodeEnvironmentName();
  if (name == u"VA") return Dialect::kVA;
  if (name == u"VW") return Dialect::kVW;
  if (name == u"VST") return Dialect::kVST;
  return Dialect::kOther;
}

inline std::u16string Literal(std::u16string_view text) { return EscapeStringLiteral(text); }
inline std::u16string Chunk(std::u16string_view text) { return EscapeChunkText(text); }

inline adt::ItemTables& Records() { return adt::Tables(); }

}  // namespace fewn::addin::ChangeEntries::detail
