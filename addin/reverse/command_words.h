// A command entry as the command loop classifies it.
//
// A command from Smalltalk is a run of command entries: a command word and
// the argument entries that word takes (docs/protocol.md, "Commands from
// Smalltalk"). The words, with what each starts and the flags of each
// export, are one table in contracts/commands.h; this is what the loop, the
// export collection and the tests see of it. Words are compared whole and
// case-sensitively, without trimming.
//
// Thread-safety: constants and plain values only.
#pragma once

#include <cstdint>

#include "contracts/commands.h"

namespace fewn::addin::reverse {

using contracts::command::Command;
using contracts::command::CommandKind;

// What ClassifyCommand yields: the end marker (the empty entry), an
// unrecognised entry, or a command word with its row of the table.
struct ClassifiedEntry {
  enum class Kind : int16_t { kEndMarker, kUnrecognized, kCommand };
  Kind kind = Kind::kUnrecognized;
  // The word's row for kCommand; nullptr otherwise.
  const Command* command = nullptr;
};

}  // namespace fewn::addin::reverse
