// The command words Smalltalk sends to the modelling tool's side, as the
// first entry of a command (docs/protocol.md): exports into the model, shows
// in the model, and the acknowledgement of loaded code. Read by the add-in's
// command handling and sent by the stand-in Smalltalk side.
//
// kCommands is the one table of them: each word with its kind (what it
// starts, which fixes the argument entries that follow it) and, for an
// export, whether it brings methods and structure. The add-in's classifier,
// its command loop and the export collection read only this table, so a new
// export word with an existing argument shape is one row; a word with new
// arguments is a new kind, a row, and the handler of that kind.
//
// Thread-safety: constants only.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace fewn::contracts::command {

inline constexpr std::string_view kExportClasses = "EXPORTCLASSES";
inline constexpr std::string_view kExportClassesWithStructure = "EXPORTCLASSESWITHSTRUCTURE";
inline constexpr std::string_view kExportClassesWithMethods = "EXPORTCLASSESWITHMETHODS";
inline constexpr std::string_view kExportClassesWithMethodsWithStructure =
    "EXPORTCLASSESWITHMETHODSWITHSTRUCTURE";
inline constexpr std::string_view kExportMethods = "EXPORTMETHODS";
inline constexpr std::string_view kExportPackagesRecursiveWithClasses = "EXPORTPACKAGESRECURSIVEWITHCLASSES";
inline constexpr std::string_view kExportPackagesRecursiveWithClassesWithStructure =
    "EXPORTPACKAGESRECURSIVEWITHCLASSESWITHSTRUCTURE";
inline constexpr std::string_view kExportPackagesRecursiveWithClassesWithMethods =
    "EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODS";
inline constexpr std::string_view kExportPackagesRecursiveWithClassesWithMethodsWithStructure =
    "EXPORTPACKAGESRECURSIVEWITHCLASSESWITHMETHODSWITHSTRUCTURE";
inline constexpr std::string_view kShowPackage = "SHOWPACKAGE";
inline constexpr std::string_view kShowClass = "SHOWCLASS";
inline constexpr std::string_view kShowMethod = "SHOWMETHOD";
inline constexpr std::string_view kAckGenerate = "ACK_GENERATE";

// What a command word starts; each kind reads its own argument entries,
// each one further command entry, in this order.
enum class CommandKind {
  // Reverse engineering of classes: pairs of class name and package name,
  // ended by a pair whose class name entry is empty (its package entry is
  // read too).
  kExportClasses,
  // Reverse engineering of methods of one class: the side ("instance", or
  // any other text for the class side), the class name, the package name,
  // then selectors ended by one empty entry.
  kExportMethods,
  // Reverse engineering of packages with their sub-packages and classes:
  // package names ended by one empty entry.
  kExportPackages,
  // Showing in the model: package name, tool.
  kShowPackage,
  // Class name, package name, tool.
  kShowClass,
  // Selector, side, class name, package name, tool.
  kShowMethod,
  // Smalltalk accepted generated code: no arguments.
  kAckGenerate,
};

constexpr bool IsExport(CommandKind kind) {
  return kind == CommandKind::kExportClasses || kind == CommandKind::kExportMethods ||
         kind == CommandKind::kExportPackages;
}

struct Command {
  std::string_view word;
  CommandKind kind;
  // Exports only: the methods of each class are brought too.
  bool with_methods;
  // Exports only: each variable's type is asked for, and attributes that
  // refer to model classes become associations.
  bool with_structure;
};

inline constexpr Command kCommands[] = {
    {kExportClasses, CommandKind::kExportClasses, false, false},
    {kExportClassesWithStructure, CommandKind::kExportClasses, false, true},
    {kExportClassesWithMethods, CommandKind::kExportClasses, true, false},
    {kExportClassesWithMethodsWithStructure, CommandKind::kExportClasses, true, true},
    // The methods are named one by one instead.
    {kExportMethods, CommandKind::kExportMethods, false, false},
    {kExportPackagesRecursiveWithClasses, CommandKind::kExportPackages, false, false},
    {kExportPackagesRecursiveWithClassesWithStructure, CommandKind::kExportPackages, false, true},
    {kExportPackagesRecursiveWithClassesWithMethods, CommandKind::kExportPackages, true, false},
    {kExportPackagesRecursiveWithClassesWithMethodsWithStructure, CommandKind::kExportPackages, true, true},
    {kShowPackage, CommandKind::kShowPackage, false, false},
    {kShowClass, CommandKind::kShowClass, false, false},
    {kShowMethod, CommandKind::kShowMethod, false, false},
    // What Smalltalk reports about code it was told to load.
    {kAckGenerate, CommandKind::kAckGenerate, false, false},
};

// The row of a word, compared whole and case-sensitively; nullptr for any
// other text.
constexpr const Command* FindCommand(std::string_view word) {
  for (const Command& command : kCommands)
    if (command.word == word) return &command;
  return nullptr;
}

// Every word, in the order of the table.
inline constexpr auto kAll = [] {
  std::array<std::string_view, std::size(kCommands)> words{};
  for (size_t i = 0; i < words.size(); ++i) words[i] = kCommands[i].word;
  return words;
}();

}  // namespace fewn::contracts::command
