#include "addin/reverse/CeCommandhandler.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "addin/core/Global.h"
#include "addin/core/checked.h"
#include "addin/core/exceptions.h"
#include "addin/core/generate_outcome.h"
#include "addin/core/utilities.h"
#include "addin/environment/accessCe.h"
#include "addin/navigation/show_in_model.h"
#include "addin/reverse/collection.h"
#include "addin/reverse/model_update.h"
#include "addin/tables/adt.h"
#include "contracts/code_generation.h"
#include "platform/base/text.h"

namespace fewn::addin::CeCommandhandler {
namespace {

using reverse::ClassifiedEntry;
using reverse::Command;
using reverse::CommandKind;

// The root category, entry 1 of every run.
constexpr int16_t kRoot = 1;

// Empty tables and the root category again, for the run and for each
// export command. The warning count is not part of it: it counts for the
// whole run (ProcessCommands resets it once), so that a later export asks
// the continue question again after warnings of an earlier one.
void FreshTables() {
  adt::ItemTables& t = adt::Tables();
  t.ResetItemTables();
  t.AddCategory();
  reverse::ModelIndex::Reset();
  reverse::ResetReport();
}

// Needs the exact value "1": unset, empty or "true" means a real update. The setting is read anew
// for each export command.
bool PreviewOnly() {
  const char* value = std::getenv(kPreviewSetting);
  return value != nullptr && std::string_view(value) == "1";
}

void BringHostToFront() {
  try {
    utilities::BringHostToFront();
  } catch (const automation::Error&) {
    // A host that cannot raise its window changes nothing here.
  }
}

// An entry from Smalltalk as the log shows it: quoted, cut after 60
// characters, with every control character (a line break included, which
// would split the log line) as "\xNN".
std::u16string ForTheLog(std::u16string_view entry) {
  constexpr size_t kShown = 60;
  std::u16string shown = u"\"";
  for (size_t i = 0; i < entry.size() && i < kShown; ++i) {
    const char16_t c = entry[i];
    if (c >= 0x20 && c != 0x7F) {
      shown += c;
      continue;
    }
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    shown += u"\\x";
    shown += kHex[(c >> 4) & 0xF];
    shown += kHex[c & 0xF];
  }
  shown += u"\"";
  if (entry.size() > kShown) shown += u" (cut after " + Utf8ToU16(std::to_string(kShown)) + u" characters)";
  return shown;
}

// Uses checked addition because six counts that each fit 16 bits may not fit when added together.
int16_t TotalRecords() {
  const adt::ItemTables& t = adt::Tables();
  int16_t total = 0;
  for (const adt::Table table : {adt::Table::Category, adt::Table::Class, adt::Table::Operation,
                                 adt::Table::Attribute, adt::Table::Role, adt::Table::Has})
    total = checked::Add(total, t.CountOf(table));
  return total;
}

void ReverseEngineer(const Command& command) {
  FreshTables();
  BringHostToFront();
  const bool structure = command.with_structure;

  utilities::StartStatus(u"Collecting items for reverse engineering");
  const std::u16string refused = reverse::CollectExportItems(command, kRoot);
  utilities::HideProgress();
  if (!refused.empty()) {
    exceptions::ShowWarning(
        u"The command " + Utf8ToU16(command.word) + u" from Smalltalk names \"" + refused +
        u"\", which cannot be a Smalltalk name (it holds \"::\" or an apostrophe). Nothing was "
        u"changed in the model.");
    return;
  }

  utilities::StartStatus(u"Including extended classes");
  reverse::IncludeExtendedClasses(kRoot);
  utilities::HideProgress();

  utilities::StartProgress(u"Establishing order of reverse engineering", adt::Tables().CountClasses());
  reverse::OrderClasses();
  utilities::HideProgress();

  if (exceptions::WarningCount() > 0 && !exceptions::AskContinueAfterWarnings()) return;

  const host_model::Application& host = Global::HostApplication();
  if (PreviewOnly()) {
    host.WriteErrorLog(reverse::ReportText(kPreviewTitle, reverse::PreviewReport(structure)));
    return;
  }

  utilities::StartProgress(u"Reverse engineering", TotalRecords());
  reverse::UpdateModel(kRoot, structure, true);
  reverse::AssignVariables(structure);
  utilities::HideProgress();

  host.WriteErrorLog(reverse::ReportText(kReportTitle, reverse::CurrentReport()));
  exceptions::ShowInfo(u"Reverse engineering done.");
}

}  // namespace

ClassifiedEntry ClassifyCommand(std::u16string_view entry) {
  if (entry.empty()) return {ClassifiedEntry::Kind::kEndMarker};
  // The words are ASCII: an entry with any other character is none of them.
  if (std::any_of(entry.begin(), entry.end(), [](char16_t c) { return c > 0x7F; }))
    return {ClassifiedEntry::Kind::kUnrecognized};
  const std::string narrow(entry.begin(), entry.end());
  const Command* command = contracts::command::FindCommand(narrow);
  if (command == nullptr) return {ClassifiedEntry::Kind::kUnrecognized};
  return {ClassifiedEntry::Kind::kCommand, command};
}

void ProcessCommands() {
  FreshTables();
  exceptions::ResetMessageCounts();
  for (;;) {
    const std::u16string word = accessCe::RequestNextCommandEntry();
    const ClassifiedEntry entry = ClassifyCommand(word);
    if (entry.kind == ClassifiedEntry::Kind::kEndMarker) return;
    if (entry.kind == ClassifiedEntry::Kind::kUnrecognized) {
      // The box does not say which word it was; the log does, for whoever
      // mends the Smalltalk side.
      Global::HostApplication().WriteErrorLog(u"Unrecognized command word from Smalltalk: " +
                                              ForTheLog(word) + u"; it was skipped.");
      exceptions::ShowWarning(u"Unrecognized command recieved from Smalltalk");
      continue;
    }
    // Every kind of the table has its case, so that a new kind does not
    // compile without its handler.
    switch (entry.command->kind) {
      case CommandKind::kAckGenerate:
        // Only the load of a run that waits for it is a success to show; any
        // other (sent twice, for a run already settled, or for no run of this
        // add-in) tells nothing about the model's code.
        if (generate_outcome::Accepted())
          exceptions::ShowInfo(contracts::code_generation::kAcceptedInfo);
        else
          Global::HostApplication().WriteErrorLog(kUnawaitedAcknowledgement);
        break;
      case CommandKind::kNackGenerate: {
        // One argument entry: the fault. A Smalltalk side that sends none
        // still reports a failed load.
        std::u16string fault = accessCe::RequestNextCommandEntry();
        if (fault.empty()) fault = u"it gave no reason.";
        generate_outcome::Refused(fault);
        exceptions::ShowError(std::u16string(contracts::code_generation::kRefusedError) + fault);
        break;
      }
      case CommandKind::kShowPackage:
        navigation::ShowPackage();
        break;
      case CommandKind::kShowClass:
        navigation::ShowClass();
        break;
      case CommandKind::kShowMethod:
        navigation::ShowMethod();
        break;
      case CommandKind::kExportClasses:
      case CommandKind::kExportMethods:
      case CommandKind::kExportPackages:
        ReverseEngineer(*entry.command);
        break;
    }
  }
}

}  // namespace fewn::addin::CeCommandhandler
