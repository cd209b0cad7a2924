// One line of the serve mode's input (standard input or a script file): a
// command list to send to "FEWN_Rose", written as words.
//
//   EXPORTCLASSES Circle Shapes "" ""
//   SHOWMETHOD area instance Circle Shapes SpecEditor
//   "name with blanks" "say \"hi\"" ""
//
// Words are separated by blanks; a word in double quotes may hold blanks,
// \" and \\; "" is an empty entry (the lists' end marker). A line that is
// blank or starts with '#' holds nothing. Three directives: ".sleep MS" waits
// MS milliseconds before the next line, ".quit" ends serve mode, and
// ".requests" prints "requests: N", the requests taken since the start (a
// count for benchmarks, which would otherwise need --verbose's log).
//
// Thread-safety: plain functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fewn::smalltalk {

struct ScriptLine {
  enum class Kind { kNothing, kCommand, kSleep, kQuit, kCountRequests } kind = Kind::kNothing;
  std::vector<std::string> entries;  // kCommand
  int sleep_ms = 0;                  // kSleep
};

// Returns false and sets `error` for a malformed line (an open quote, an
// entry holding the separator 0x02, a bad directive).
bool ParseScriptLine(std::string_view line, ScriptLine& out, std::string& error);

}  // namespace fewn::smalltalk
