/*
 * Gives the contract text of a command word and sorts the export words into class, package and
 * method exports. The structure and methods flags are read out of the text itself, so both flag
 * tests go through IsExportCommand first and CommandWordText second. Each function depends on its
 * argument alone and keeps no state.
 */
#include "addin/reverse/command_words.h"

#include "contracts/commands.h"

namespace fewn::addin::reverse {

std::string_view CommandWordText(CommandWord word) {
  namespace c = contracts::command;
  switch (word) {
    case CommandWord::kExportClasses:
      return c::kExportClasses;
    case CommandWord::kExportClassesWithStructure:
      return c::kExportClassesWithStructure;
    case CommandWord::kExportClassesWithMethods:
      return c::kExportClassesWithMethods;
    case CommandWord::kExportClassesWithMethodsWithStructure:
      return c::kExportClassesWithMethodsWithStructure;
    case CommandWord::kExportMethods:
      return c::kExportMethods;
    case CommandWord::kExportPackages:
      return c::kExportPackagesRecursiveWithClasses;
    case CommandWord::kExportPackagesWithStructure:
      return c::kExportPackagesRecursiveWithClassesWithStructure;
    case CommandWord::kExportPackagesWithMethods:
      return c::kExportPackagesRecursiveWithClassesWithMethods;
    case CommandWord::kExportPackagesWithMethodsWithStructure:
      return c::kExportPackagesRecursiveWithClassesWithMethodsWithStructure;
    case CommandWord::kShowPackage:
      return c::kShowPackage;
    case CommandWord::kShowClass:
      return c::kShowClass;
    case CommandWord::kShowMethod:
      return c::kShowMethod;
    case CommandWord::kAckGenerate:
      return c::kAckGenerate;
    case CommandWord::kNackGenerate:
      return c::kNackGenerate;
    // These two have no text. They leave the switch and yield the empty view, which callers can
    // test with empty().
    case CommandWord::kEndMarker:
    case CommandWord::kUnrecognized:
      break;
  }
  return {};
}
bool IsClassExport(CommandWord word) {
  return word == CommandWord::kExportClasses || word == CommandWord::kExportClassesWithStructure ||
         word == CommandWord::kExportClassesWithMethods ||
         word == CommandWord::kExportClassesWithMethodsWithStructure;
}

bool IsPackageExport(CommandWord word) {
  return word == CommandWord::kExportPackages || word == CommandWord::kExportPackagesWithStructure ||
         word == CommandWord::kExportPackagesWithMethods ||
         word == CommandWord::kExportPackagesWithMethodsWithStructure;
}

// kExportMethods belongs to neither group above, so it is accepted here by name.
bool IsExportCommand(CommandWord word) {
  return IsClassExport(word) || IsPackageExport(word) || word == CommandWord::kExportMethods;
}

bool WithStructure(CommandWord word) {
  // The export test comes first, so a show or acknowledge word is false whatever its text
  // contains.
  return IsExportCommand(word) && CommandWordText(word).ends_with("WITHSTRUCTURE");
}

bool WithMethods(CommandWord word) {
  // Searches the whole text instead of its end, because another flag may follow: a text ending in
  // WITHMETHODSWITHSTRUCTURE satisfies both this test and WithStructure.
  return IsExportCommand(word) && CommandWordText(word).find("WITHMETHODS") != std::string_view::npos;
}

}  // namespace fewn::addin::reverse
