/*
 * Splits one line of input into words, then decides from the first word whether it is a directive
 * or a command list. Splitting comes first, so quoting and the check for forbidden characters
 * apply to directives as well. A line without words succeeds and leaves the kind at kNothing.
 */
#include "smalltalk/command_line.h"

#include <charconv>

namespace fewn::smalltalk {

bool ParseScriptLine(std::string_view line, ScriptLine& out, std::string& error) {
  // The reset lets a caller reuse one ScriptLine; as errors return before the kind is set, it
  // stays kNothing after a failure.
  out = ScriptLine{};
  std::vector<std::string> words;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    if (words.empty() && line[i] == '#') break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
        word.push_back(c);
      }
      if (!closed) {
        error = "a quoted word is not closed";
        return false;
      }
      if (i < line.size() && !blank(line[i])) {
        error = "a quoted word must be followed by a blank";
        return false;
      }
    } else {
      while (i < line.size() && !blank(line[i])) word.push_back(line[i++]);
    }
    if (word.find('\x02') != std::string::npos || word.find('\0') != std::string::npos) {
      error = "an entry may not contain the characters 0x02 or 0x00";
      return false;
    }
    words.push_back(std::move(word));
  }
  if (words.empty()) return true;
  if (words[0] == ".quit") {
    if (words.size() != 1) {
      error = ".quit takes nothing after it";
      return false;
    }
    out.kind = ScriptLine::Kind::kQuit;
    return true;
  }
  if (words[0] == ".requests") {
    if (words.size() != 1) {
      error = ".requests takes nothing after it";
      return false;
    }
    out.kind = ScriptLine::Kind::kCountRequests;
    return true;
  }
  if (words[0] == ".sleep") {
    int ms = -1;
    if (words.size() == 2) {
      auto [end, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), ms);
      // Parsing stops at the first character that is no digit, so "10ms" leaves `end` short of the
      // word's end and is refused.
      if (ec != std::errc() || end != words[1].data() + words[1].size()) ms = -1;
    }
    if (ms < 0) {
      error = ".sleep needs one number of milliseconds";
      return false;
    }
    out.kind = ScriptLine::Kind::kSleep;
    out.sleep_ms = ms;
    return true;
  }
  out.kind = ScriptLine::Kind::kCommand;
  out.entries = std::move(words);
  return true;
}

}  // namespace fewn::smalltalk
