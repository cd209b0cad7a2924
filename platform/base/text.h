// Conversions between the add-in's wide texts and the narrow UTF-8 texts of
// the server, the wire and the files.
//
// The add-in counts characters the way its original platform did: one
// char16_t per UTF-16 code unit. Everything below the automation boundary
// (sockets, files, command lines) is UTF-8. Conversion happens at that
// boundary and nowhere else. Malformed input never throws: each bad byte or
// lone surrogate becomes U+FFFD, so that no outside text can crash a caller.
#pragma once

#include <string>
#include <string_view>

namespace fewn {

std::u16string Utf8ToU16(std::string_view utf8);
std::string U16ToUtf8(std::u16string_view text);
// U16ToUtf8(text) appended to `out`.
void AppendUtf8(std::string& out, std::u16string_view text);

// ASCII-only case folding, used wherever a name is matched "without regard to
// case" (member names, ProgIDs); non-ASCII characters compare exactly.
char16_t AsciiLower(char16_t c);
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace fewn
