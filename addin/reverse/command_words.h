// The command words Smalltalk sends to the add-in, and what each export word
// asks for.
//
// A command from Smalltalk is a run of command entries: a command word and
// the argument entries that word takes (docs/protocol.md, "Commands from
// Smalltalk"). Words are compared whole and case-sensitively.
//
// Thread-safety: constants and pure functions only.
#pragma once

#include <cstdint>
#include <string_view>

namespace fewn::addin::reverse {

// What ClassifyCommand yields: one of the fourteen words, the end marker
// (the empty entry) or an unrecognised entry.
enum class CommandWord : int16_t {
  kEndMarker,
  kUnrecognized,
  kExportClasses,
  kExportClassesWithStructure,
  kExportClassesWithMethods,
  kExportClassesWithMethodsWithStructure,
  kExportMethods,
  kExportPackages,
  kExportPackagesWithStructure,
  kExportPackagesWithMethods,
  kExportPackagesWithMethodsWithStructure,
  kShowPackage,
  kShowClass,
  kShowMethod,
  kAckGenerate,
  kNackGenerate,
};

// The word as Smalltalk spells it (contracts/commands.h); empty for the end
// marker and for kUnrecognized.
std::string_view CommandWordText(CommandWord word);

// The nine export words start reverse engineering.
bool IsExportCommand(CommandWord word);
// The four class exports.
bool IsClassExport(CommandWord word);
// The four package exports.
bool IsPackageExport(CommandWord word);
// Set for the four words that end in "WITHSTRUCTURE".
bool WithStructure(CommandWord word);
// Set for the four words that contain "WITHMETHODS".
bool WithMethods(CommandWord word);

}  // namespace fewn::addin::reverse
