// The command words Smalltalk sends to the modelling tool's side, as the
// first entry of a command (docs/protocol.md): exports into the model, shows
// in the model, and the acknowledgement of loaded code or of a load that
// failed (with the fault as its one argument entry). Read by the add-in's
// command handling and sent by the stand-in Smalltalk side.
//
// Thread-safety: constants only.
#pragma once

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
// Sent instead of kAckGenerate when the code file did not load; one argument
// entry follows: the fault, in plain words.
inline constexpr std::string_view kNackGenerate = "NACK_GENERATE";

// The fourteen words, in the order above.
inline constexpr std::string_view kAll[] = {
    kExportClasses,
    kExportClassesWithStructure,
    kExportClassesWithMethods,
    kExportClassesWithMethodsWithStructure,
    kExportMethods,
    kExportPackagesRecursiveWithClasses,
    kExportPackagesRecursiveWithClassesWithStructure,
    kExportPackagesRecursiveWithClassesWithMethods,
    kExportPackagesRecursiveWithClassesWithMethodsWithStructure,
    kShowPackage,
    kShowClass,
    kShowMethod,
    kAckGenerate,
    kNackGenerate,
};

}  // namespace fewn::contracts::command
