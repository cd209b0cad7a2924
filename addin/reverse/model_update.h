// Reverse engineering, second half: the model update. Walks the records
// that collection (collection.h) left in the item tables and, by each
// record's Status, creates model elements, updates existing ones or removes
// those Smalltalk no longer has. Two passes: UpdateModel handles categories,
// classes and operations down the category tree from the root category
// (a superclass before its subclasses, through SuperclassElement);
// AssignVariables then handles attributes, roles and has-relationships
// class by class, once the classes at both ends of an association exist.
//
// Every change goes through the host's object model; nothing is rolled back
// after an error (the changes made so far stay, and the error unwinds to
// the dispatcher). The generation options of the reverse side are read from
// the model each time they are needed.
//
// The run report counts, per kind of element, what was created, updated
// (found in the model and brought in line with the options), removed and
// skipped (left alone); PreviewReport gives the same counts from the
// records alone, before anything is changed.
//
// Thread-safety: the add-in's main thread only, inside one command run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/core/host_model.h"

namespace fewn::addin::reverse {

struct Tally {
  int32_t created = 0;
  int32_t updated = 0;
  int32_t removed = 0;
  int32_t skipped = 0;
  bool operator==(const Tally&) const = default;
};

struct RunReport {
  Tally categories, classes, operations, attributes, associations;
  bool operator==(const RunReport&) const = default;
  // True when anything is to be created or removed: model and image differ.
  bool HasDifferences() const;
};

// The report of the model update since the last ResetReport.
const RunReport& CurrentReport();
void ResetReport();

// What the update would do with the records as collection left them (the
// model is read, not changed).
RunReport PreviewReport(bool with_structure);

// One line: "<title>: categories 1 created, 0 updated, 0 removed, 0 skipped;
// classes ...; operations ...; attributes ...; associations ...".
std::u16string ReportText(std::u16string_view title, const RunReport& report);

void UpdateModel(int16_t category_index, bool with_structure, bool recursive);
void UpdateClass(int16_t class_index, bool with_structure);
// The model class that is the class's superclass (handled first when it is a
// record); Nothing when it has none.
host_model::Class SuperclassElement(int16_t class_index, bool with_structure);
void UpdateOperation(int16_t operation_index);
void UpdateParameters(const host_model::Operation& operation, std::u16string_view message_pattern);
void AssignVariables(bool with_structure);
void AssignAttribute(int16_t attribute_index, bool with_structure);
void AssignRole(int16_t role_index);

}  // namespace fewn::addin::reverse
