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

using reverse::CommandWord;

constexpr CommandWord kWords[] = {CommandWord::kExportClasses,
                                  CommandWord::kExportClassesWithStructure,
                                  CommandWord::kExportClassesWithMethods,
                                  CommandWord::kExportClassesWithMethodsWithStructure,
                                  CommandWord::kExportMethods,
                                  CommandWord::kExportPackages,
                                  CommandWord::kExportPackagesWithStructure,
                                  CommandWord::kExportPackagesWithMethods,
                                  CommandWord::kExportPackagesWithMethodsWithStructure,
                                  CommandWord::kShowPackage,
                                  CommandWord::kShowClass,
                                  CommandWord::kShowMethod,
                                  CommandWord::kAckGenerate,
                                  CommandWord::kNackGenerate};

// The root category, entry 1 of every run.
constexpr int16_t kRoot = 1;

// Empty tables, no warnings, the root category again.
void StartAfresh() {
  adt::ItemTables& t = adt::Tables();
  t.ResetItemTables();
  exceptions::ResetMessageCounts();
  t.AddCategory();
  reverse::ModelIndex::Reset();
  reverse::ResetReport();
}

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

int16_t TotalRecords() {
  const adt::ItemTables& t = adt::Tables();
  int16_t total = 0;
  for (const adt::Table table : {adt::Table::Category, adt::Table::Class, adt::Table::Operation,
                                 adt::Table::Attribute, adt::Table::Role, adt::Table::Has})
    total = checked::Add(total, t.CountOf(table));
  return total;
}

void ReverseEngineer(CommandWord command) {
  StartAfresh();
  BringHostToFront();
  const bool structure = reverse::WithStructure(command);

  utilities::StartStatus(u"Collecting items for reverse engineering");
  const std::u16string refused = reverse::CollectExportItems(command, kRoot);
  utilities::HideProgress();
  if (!refused.empty()) {
    exceptions::ShowWarning(
        u"The command " + Utf8ToU16(reverse::CommandWordText(command)) + u" from Smalltalk names \"" +
        refused +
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

CommandWord ClassifyCommand(std::u16string_view entry) {
  if (entry.empty()) return CommandWord::kEndMarker;
  for (const CommandWord word : kWords) {
    const std::string_view text = reverse::CommandWordText(word);
    if (std::equal(entry.begin(), entry.end(), text.begin(), text.end(),
                   [](char16_t a, char b) { return a == static_cast<unsigned char>(b); }))
      return word;
  }
  return CommandWord::kUnrecognized;
}

void ProcessCommands() {
  StartAfresh();
  for (;;) {
    const CommandWord word = ClassifyCommand(accessCe::RequestNextCommandEntry());
    switch (word) {
      case CommandWord::kEndMarker:
        return;
      case CommandWord::kUnrecognized:
        exceptions::ShowWarning(u"Unrecognized command recieved from Smalltalk");
        break;
      case CommandWord::kAckGenerate:
        generate_outcome::Accepted();
        exceptions::ShowInfo(contracts::code_generation::kAcceptedInfo);
        break;
      case CommandWord::kNackGenerate: {
        // One argument entry: the fault. A Smalltalk side that sends none
        // still reports a failed load.
        std::u16string fault = accessCe::RequestNextCommandEntry();
        if (fault.empty()) fault = u"it gave no reason.";
        generate_outcome::Refused(fault);
        exceptions::ShowError(std::u16string(contracts::code_generation::kRefusedError) + fault);
        break;
      }
      case CommandWord::kShowPackage:
        navigation::ShowPackage();
        break;
      case CommandWord::kShowClass:
        navigation::ShowClass();
        break;
      case CommandWord::kShowMethod:
        navigation::ShowMethod();
        break;
      default:
        ReverseEngineer(word);
        break;
    }
  }
}

}  // namespace fewn::addin::CeCommandhandler
