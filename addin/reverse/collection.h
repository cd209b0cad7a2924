// Reverse engineering, first half: reading an export command's arguments,
// asking the code environment what each package and class holds, finding
// each item in the model and recording it in the item tables (adt::Tables())
// with the Status that tells the model update what to do: 1 create, 3
// remove from the model, 5 leave alone, 10 update. Nothing in the model is
// changed here.
//
// Three steps run in this order, each under its own progress text (the
// command handler opens and closes the progress box):
//   CollectExportItems   "Collecting items for reverse engineering"
//   IncludeExtendedClasses "Including extended classes"
//   OrderClasses         "Establishing order of reverse engineering"
//
// Name matching. A Smalltalk name is compared exactly with the Smalltalk
// name the name rules (codemapping) give each model element, after the
// Smalltalk name itself has been passed through the same rule. Looking up
// a model class or category by name among all of the model's would cost one
// pass over the model per look-up, so an export command builds, at its
// first look-up, an index from Smalltalk name to the first model element of
// that name (in the host's order of all classes, all categories); elements
// that the model update creates are added to it (ModelIndex below). The
// item tables are searched through a name index of the same kind.
//
// Names Smalltalk sends. Every name the environment answers is carried
// into the model: a selector as it is spelled (a selector from Smalltalk is
// valid, also one whose binary characters the rules for typed names do not
// know, such as "->" or ","), class and variable names through the name
// rules. Matching compares what the rules make of both sides; a selector the
// rules find illegal stands for itself (text_rules::SelectorForMatching).
// A class, package or selector that contains "::" or an apostrophe cannot be
// a model name that maps back to itself (the name rules drop both), and the
// host refuses "::" in class and category names. An export command naming
// one in its arguments is refused whole (nothing is collected); such a name
// in an answer of the environment, an empty name there, or a package for
// which the dialect's application name rule gives no name is logged as a
// warning naming it, and that one item is left out.
//
// Failures: failed requests show the code environment client's Retry/Cancel
// box (Cancel ends the command); Cancel in the progress box is noticed at
// every "Class: " step; a variable-type answer whose multiplicity is not an
// integer raises the type-mismatch error (13); more than 32767 entries
// raise the overflow error (6). All unwind to the dispatcher.
//
// Thread-safety: the add-in's main thread only, inside one command run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/core/host_model.h"
#include "addin/reverse/command_words.h"

namespace fewn::addin::reverse {

// StatusReason values recorded by collection (not read by the update).
inline constexpr int16_t kReasonInPlace = 5;
inline constexpr int16_t kReasonNew = 6;
inline constexpr int16_t kReasonMoved = 7;
inline constexpr int16_t kReasonGenerated = 9;
inline constexpr int16_t kReasonNoDefiningClass = 12;

// Look-ups of model classes and categories by Smalltalk name, and of class
// and category records by name, for one export command.
namespace ModelIndex {
// Forgets everything; the next look-up reads the model again.
void Reset();
// The first model category whose Smalltalk name is `smalltalkName` after the
// name rule; Nothing when none (also for the empty name).
host_model::Category FindCategory(std::u16string_view smalltalk_name);
// The first model class with that Smalltalk name and extension flag.
host_model::Class FindClass(std::u16string_view smalltalk_name, bool is_extension);
// Elements the model update has just created.
void AddedCategory(const host_model::Category& category);
void AddedClass(const host_model::Class& cls);
// Records added to the tables (collection adds them through these).
int16_t FindCategoryRecord(std::u16string_view name);
int16_t FindClassRecord(std::u16string_view name, bool is_extension);
}  // namespace ModelIndex

// False for a name with "::" or an apostrophe.
bool IsPossibleSmalltalkName(std::u16string_view name);
// IsPossibleSmalltalkName; when False, also logs the warning.
bool CheckSmalltalkName(std::u16string_view name);

// Reads the command's argument entries and collects what they name. When an
// argument cannot be a Smalltalk name, nothing is collected and that name is
// returned; otherwise the empty text.
std::u16string CollectExportItems(const Command& command, int16_t root_category);
// 0 when the package is write-protected in the model.
int16_t CollectPackage(const std::u16string& package, int16_t parent_category, bool with_classes,
                       bool with_methods, bool recursive, bool with_structure);
int16_t FindOrAddPackage(const std::u16string& package, int16_t parent_category);
// 0 when the category index is 0.
int16_t CollectClass(const std::u16string& class_name, int16_t category, bool with_methods,
                     bool with_structure);
void CollectVariable(const std::u16string& variable, bool instance_side, int16_t class_index,
                     bool with_structure);
// 0 when the class index is 0.
int16_t CollectMethod(const std::u16string& selector, bool instance_side, int16_t class_index);
bool IsGeneratedSelector(int16_t operation_index, int16_t class_index);
void IncludeExtendedClasses(int16_t root_category);
void OrderClasses();

}  // namespace fewn::addin::reverse
