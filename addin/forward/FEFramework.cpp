#include "addin/forward/FEFramework.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "addin/core/Global.h"
#include "addin/core/checked.h"
#include "addin/core/errors.h"
#include "addin/core/exceptions.h"
#include "addin/core/generate_outcome.h"
#include "addin/core/utilities.h"
#include "addin/environment/accessCe.h"
#include "addin/forward/adtqueries.h"
#include "addin/forward/code_file.h"
#include "addin/forward/generation_walk.h"
#include "addin/forward/ownership.h"
#include "addin/naming/codemapping.h"
#include "addin/options/fwOptions.h"
#include "addin/options/fwProps.h"
#include "addin/tables/adt.h"
#include "addin/text/text_rules.h"
#include "platform/automation/error.h"
#include "platform/base/text.h"

namespace fewn::addin::FEFramework {
namespace {

using adt::kStatusCreate;
using adt::kStatusExists;
using adt::kStatusSkip;

// The settings of the run, in the run's state.
RunSettings& RunSettingsOf() { return Global::Run().settings; }

adt::ItemTables& T() { return adt::Tables(); }

// The reasons written beside a Status.
constexpr int16_t kReasonNone = 0;
// Goes with kStatusCreateMissingSuperclass: the class is still to be created, unlike
// kReasonMissingExtended, which goes with kStatusSkip.
constexpr int16_t kReasonMissingSuperclass = 2;
constexpr int16_t kReasonPresent = 4;
constexpr int16_t kReasonNoSelector = 10;
constexpr int16_t kReasonExtensionMember = 11;
constexpr int16_t kReasonMissingExtended = 12;

// Writes the status and its reason together, so that a reason never outlives the status it
// explains. A later call replaces an earlier one, and the phases rely on this:
// SkipRepeatedVariableNames overrides the presence found for a member, and
// EstablishGenerationOrder overrides that of a class.
void SetStatus(adt::Table table, int16_t index, int16_t status, int16_t reason) {
  adt::ItemTables& t = T();
  switch (table) {
    case adt::Table::Category:
      t.SetCategoryStatus(index, status), t.SetCategoryStatusReason(index, reason);
      break;
    case adt::Table::Class:
      t.SetClassStatus(index, status), t.SetClassStatusReason(index, reason);
      break;
    case adt::Table::Operation:
      t.SetOperationStatus(index, status), t.SetOperationStatusReason(index, reason);
      break;
    case adt::Table::Attribute:
      t.SetAttributeStatus(index, status), t.SetAttributeStatusReason(index, reason);
      break;
    case adt::Table::Role:
      t.SetRoleStatus(index, status), t.SetRoleStatusReason(index, reason);
      break;
    case adt::Table::Has:
      t.SetHasStatus(index, status), t.SetHasStatusReason(index, reason);
      break;
  }
}

// 1 (new) or 10 (present), by the environment's answer.
void SetPresence(adt::Table table, int16_t index, bool present) {
  SetStatus(table, index, present ? kStatusExists : kStatusCreate, present ? kReasonPresent : kReasonNone);
}

// Status of a variable-like member: 5 in an extension class, else by presence.
// An extension declares no variables, so the accessors of a member whose
// variable the extended class does not have would not compile: such a
// member is marked to get none (a derived one has no variable to use).
template <class Exists>
void PrepareMember(adt::Table table, int16_t index, int16_t class_index, Exists exists, bool derived,
                   const std::u16string& name, bool instance_side) {
  utilities::AdvanceProgress();
  if (T().GetClassIsExtension(class_index)) {
    if (derived || exists(index)) {
      SetStatus(table, index, kStatusSkip, kReasonExtensionMember);
      return;
    }
    SetStatus(table, index, kStatusSkip, adt::kReasonNoAccessors);
    exceptions::LogWarning(u" the class " + T().GetClassElement(class_index).Name() + u" extends " +
                           T().GetClassName(class_index) + u", which has no " +
                           (instance_side ? u"instance" : u"class") + u" variable " + name +
                           u"; no accessors are generated for it.");
  } else {
    SetPresence(table, index, exists(index));
  }
}

// Members whose variable name Smalltalk cannot compile (a reserved word such
// as false, or letters the code environment does not read) are not
// generated at all; a class variable whose getter would be a reserved word
// (Nil gives nil) is generated without its getter. One warning each.
void LeaveOutUnusableVariableNames(int16_t index) {
  adt::ItemTables& t = T();
  const auto check = [&](adt::Table table, int16_t member, bool instance_side, const std::u16string& name,
                         int16_t status, int16_t reason) {
    if (reason == adt::kReasonRepeatedVariable) return;  // warned about and left out already
    const std::u16string side = instance_side ? u"instance" : u"class";
    if (!codemapping::IsUsableVariableName(name)) {
      SetStatus(table, member, kStatusSkip, adt::kReasonUnusableName);
      exceptions::LogWarning(u" the class " + t.GetClassElement(index).Name() + u" cannot have the " + side +
                             u" variable " + name + u": Smalltalk does not take it as a variable name.");
    } else if (codemapping::IsReservedWord(text_rules::LowerFirst(name))) {
      // A member of an extension keeps its Status; it gets no accessors.
      SetStatus(table, member, status,
                status == kStatusSkip ? adt::kReasonNoAccessors : adt::kReasonReservedGetter);
      exceptions::LogWarning(u" the getter of the " + side + u" variable " + name + u" of the class " +
                             t.GetClassElement(index).Name() +
                             u" would be a reserved word; it is generated without a getter.");
    }
  };
  for (int16_t i = t.GetClassFirstAttribute(index), n = t.GetClassAttributeCount(index); n > 0;
       --n, i = t.GetAttributeNext(i))
    check(adt::Table::Attribute, i, t.GetAttributeIsInstanceSide(i), t.GetAttributeName(i),
          t.GetAttributeStatus(i), t.GetAttributeStatusReason(i));
  for (int16_t i = t.GetClassFirstRole(index), n = t.GetClassRoleCount(index); n > 0;
       --n, i = t.GetRoleNext(i))
    check(adt::Table::Role, i, t.GetRoleIsInstanceSide(i), t.GetRoleName(i), t.GetRoleStatus(i),
          t.GetRoleStatusReason(i));
  for (int16_t i = t.GetClassFirstHas(index), n = t.GetClassHasCount(index); n > 0; --n, i = t.GetHasNext(i))
    check(adt::Table::Has, i, t.GetHasIsInstanceSide(i), t.GetHasName(i), t.GetHasStatus(i),
          t.GetHasStatusReason(i));
}

// A class is defined once per name: a class whose name Smalltalk cannot
// read, or whose name an earlier class of the run has already (two model
// classes that the name rules map to one Smalltalk name), is not generated,
// with a warning. An extension adds to the class it names, so it takes no
// name of its own; a new extension of a gathered class that is left out
// has nothing to extend (unless Smalltalk has a class of its name) and is
// left out too. After the ordering, which finds the extended classes.
void LeaveOutClassesWithUnusableNames() {
  adt::ItemTables& t = T();
  std::set<std::u16string> taken;
  for (int16_t i = 1, n = t.CountClasses(); i <= n; ++i) {
    if (t.GetClassIsExtension(i)) continue;
    const std::u16string& name = t.GetClassName(i);
    if (!codemapping::IsReadableIdentifier(name)) {
      SetStatus(adt::Table::Class, i, kStatusSkip, adt::kReasonUnusableName);
      exceptions::LogWarning(u" the class " + t.GetClassElement(i).Name() + u" is not generated: " +
                             u"Smalltalk does not take " + name + u" as a class name.");
    } else if (!taken.insert(name).second) {
      SetStatus(adt::Table::Class, i, kStatusSkip, adt::kReasonUnusableName);
      exceptions::LogWarning(u" the class " + t.GetClassElement(i).Name() + u" is not generated: " +
                             u"another class of the run has the Smalltalk name " + name + u" already.");
    }
  }
  // Until nothing changes: an extension of an extension left out has
  // nothing to extend either.
  for (bool changed = true; changed;) {
    changed = false;
    for (int16_t i = 1, n = t.CountClasses(); i <= n; ++i) {
      const int16_t extended = t.GetClassSuperclassIndex(i);
      if (!t.GetClassIsExtension(i) || t.GetClassStatus(i) != kStatusCreate ||
          (extended > 0 && t.GetClassStatus(extended) != kStatusSkip))
        continue;
      // Not gathered (its superclass cycle broken, or never gathered: then
      // the ordering found the class in Smalltalk), or gathered and left out.
      if (accessCe::QueryExistenceClass(t.GetClassName(i))) continue;
      SetStatus(adt::Table::Class, i, kStatusSkip, kReasonMissingExtended);
      exceptions::LogWarning(u" the class " + t.GetClassElement(i).Name() + u" is not generated: the class " +
                             t.GetClassName(i) + u" that it extends is neither generated nor in Smalltalk.");
      changed = true;
    }
  }
}

// A class can declare a variable name once per side: two unnamed roles
// towards the same class get the same name from the name rules, and a
// definition that lists a name twice does not load. The first member of the
// class (attributes, then roles, then has-relationships, the order of the
// definition) keeps the name; every later one is not generated at all, so
// that neither its variable nor its accessors are written twice.
void SkipRepeatedVariableNames(int16_t index) {
  // Must run after the members of the class are prepared, since PrepareMember would otherwise
  // overwrite the skip status set here. The side is part of the key: with an instance attribute
  // "name", an instance role "name" and a class-side role "name", the instance role is skipped and
  // the other two are kept.
  adt::ItemTables& t = T();
  std::set<std::pair<bool, std::u16string>> taken;
  const auto keep = [&](adt::Table table, int16_t member, bool instance_side, const std::u16string& name) {
    // emplace reports false in `second` when the pair is already in the set, so falling through
    // means a repeat. Members with an empty name are left as they are and do not count as repeats
    // of each other.
    if (name.empty() || taken.emplace(instance_side, name).second) return;
    SetStatus(table, member, kStatusSkip, adt::kReasonRepeatedVariable);
    exceptions::LogWarning(u" the class " + t.GetClassElement(index).Name() + u" has more than one " +
                           (instance_side ? u"instance" : u"class") + u" variable named " + name +
                           u"; only the first is generated.");
  };
  // The count ends the walk, not a 0 link, and an empty list is never entered. The step reads the
  // next link once more after the last member, so that read must stay valid. The other lists of a
  // class or category are walked in the same way.
  for (int16_t i = t.GetClassFirstAttribute(index), n = t.GetClassAttributeCount(index); n > 0;
       --n, i = t.GetAttributeNext(i))
    keep(adt::Table::Attribute, i, t.GetAttributeIsInstanceSide(i), t.GetAttributeName(i));
  for (int16_t i = t.GetClassFirstRole(index), n = t.GetClassRoleCount(index); n > 0;
       --n, i = t.GetRoleNext(i))
    keep(adt::Table::Role, i, t.GetRoleIsInstanceSide(i), t.GetRoleName(i));
  for (int16_t i = t.GetClassFirstHas(index), n = t.GetClassHasCount(index); n > 0; --n, i = t.GetHasNext(i))
    keep(adt::Table::Has, i, t.GetHasIsInstanceSide(i), t.GetHasName(i));
}

// A present class in an application the model does not describe is not
// the model's to change (ownership.h): it gets Status 5 with one warning
// naming it, and its members are not prepared (none is written). True when
// the class is left alone.
bool LeaveAloneUnlessOwned(int16_t index) {
  std::u16string package;
  if (IsOwnedByModel(index, package)) return false;
  SetStatus(adt::Table::Class, index, kStatusSkip, kReasonNotOwned);
  std::u16string word = accessCe::GetPackageWord();
  if (word.empty()) word = u"package";
  exceptions::LogWarning(
      u" the class " + T().GetClassName(index) + u" is left as it is in Smalltalk: " +
      (package.empty() ? u"it belongs to no " + word : u"it belongs to the " + word + u" " + package) +
      u", which the model does not describe (\"Change classes of other applications on FE?\" set to Yes "
      u"would allow changing it).");
  return true;
}

void ReadRunSettings() {
  RunSettings& settings = RunSettingsOf();
  settings.update_application_comments = fwOptions::UpdateApplicationCommentsOnFE();
  settings.update_class_comments = fwOptions::UpdateClassCommentsOnFE();
  settings.rearrange_classes = fwOptions::RearrangeClassesOnFE();
  settings.rearrange_inheritance = fwOptions::RearrangeInheritanceOnFE();
  settings.rearrange_methods = fwOptions::RearrangeMethodsOnFE();
  settings.update_method_comments = fwOptions::UpdateMethodCommentsOnFE();
}

// Classes whose superclass chain among the gathered classes comes back to
// them lose that superclass: they are written as if it were not gathered
// (and not in Smalltalk either), each with a warning.
void BreakSuperclassCycles() {
  // Follows the superclass links from each class in turn and visits each class once, since a walk
  // stops at a class already seen. Example with the links 1 to 2, 2 to 3 and 3 to 2: the walk from
  // 1 gives the chain 1, 2, 3 and comes back to 2, so 2 and 3 lose their superclass while 1 keeps
  // 2. A class that is its own superclass is a cycle of one.
  adt::ItemTables& t = T();
  const int16_t count = t.CountClasses();
  // 0 not visited, 1 on the chain being followed, 2 done.
  std::vector<char> state(static_cast<size_t>(count) + 1, 0);
  std::vector<int16_t> chain;
  for (int16_t start = 1; start <= count; ++start) {
    chain.clear();
    int16_t c = start;
    while (c > 0 && state[c] == 0) {
      state[c] = 1;
      chain.push_back(c);
      c = t.GetClassSuperclassIndex(c);
    }
    // State 1 means that the class was met in this walk. If the walk stopped at a class in state
    // 2, it ran into an earlier chain whose cycles are already broken, so there is nothing to do.
    if (c > 0 && state[c] == 1) {
      // c is on the current chain: the classes from c onwards form a cycle.
      std::vector<int16_t> cycle;
      // Collects backwards from the end of the chain up to and including c. The classes before c
      // merely lead into the cycle and keep their superclass. Inserting at the front restores the
      // chain order, which is the order of the warnings.
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        cycle.insert(cycle.begin(), *it);
        if (*it == c) break;
      }
      for (const int16_t member : cycle) {
        t.SetClassSuperclassIndex(member, 0);
        exceptions::LogWarning(u" the class " + t.GetClassElement(member).Name() +
                               u" inherits from itself through its superclasses; it is generated without its "
                               u"superclass.");
      }
    }
    // Marks the whole chain as done, including the classes that lead into a cycle. Left at 1, they
    // would look like a new cycle to a later walk that reaches them.
    for (const int16_t done : chain) state[done] = 2;
  }
}

std::u16string Number(int value) { return Utf8ToU16(std::to_string(value)); }

// "1 class", "2 classes".
std::u16string Count(int value, std::u16string_view one, std::u16string_view many) {
  // Zero takes the plural form: 0 gives "0 classes", 1 gives "1 class".
  return Number(value) + u" " + std::u16string(value == 1 ? one : many);
}

void Log(const std::u16string& line) { Global::HostApplication().WriteErrorLog(line); }

void WriteFinishedSummary(bool has_file, bool loaded) {
  const WalkCounts& c = Counts();
  Log(std::u16string(kFinishedLine) + Count(c.packages, u"package", u"packages") + u", " +
      Count(c.classes, u"class", u"classes") + u", " + Count(c.methods, u"method", u"methods") + u", " +
      Count(c.variables, u"variable", u"variables") + u" and " + Count(c.comments, u"comment", u"comments") +
      u" written; " + Count(c.moves, u"class", u"classes") + u" moved, " +
      Count(c.superclasses, u"superclass", u"superclasses") + u" changed, " +
      Count(c.recategorised, u"method", u"methods") + u" re-categorised.");
  Log(u"Present items left alone: " + Number(c.left_option_off + c.left_present) + u" (option off: " +
      Number(c.left_option_off) + u", already in Smalltalk: " + Number(c.left_present) + u").");
  if (c.classes_not_owned > 0)
    Log(u"Left as they are in Smalltalk: " +
        Count(c.classes_not_owned, u"class of an application", u"classes of applications") +
        u" the model does not describe.");
  if (c.classes_not_written > 0 || c.operations_not_written > 0)
    Log(u"Not generated: " +
        Count(c.classes_not_written, u"class that extends a class", u"classes that extend a class") +
        u" neither generated nor in Smalltalk, " +
        Count(c.operations_not_written, u"operation", u"operations") + u" without a legal method name.");
  Log(u"Warnings: " + Number(exceptions::WarningCount()) + u".");
  if (!has_file)
    Log(u"No code file: the path map has no " + std::u16string(kCodeFileSymbol) +
        u", so nothing was written or loaded.");
  else if (loaded)
    Log(u"Code file: " + CodeFilePath() + std::u16string(contracts::code_generation::kToldToLoadEnding));
  else
    Log(u"Code file: " + CodeFilePath() + u", but Smalltalk could not be told to load it.");
}

// Why a run ended early, in the words of its summary line.
std::u16string StopReason(int32_t number, std::u16string_view description) {
  // The tests go from special to general: a user interrupt, then the abort errors above
  // kErrAbortBase up to AbortErrorNumber(5), then any other error by its description. The empty
  // description must be handled before the last line, because back() on an empty text is
  // undefined. A full stop is added only when the description lacks one.
  if (number == kErrUserInterrupt) return u"the run was cancelled.";
  if (number > kErrAbortBase && number <= AbortErrorNumber(5))
    return u"an exchange with Smalltalk failed and was cancelled.";
  if (description.empty()) return u"error " + Number(number) + u".";
  return std::u16string(description) + (description.back() == u'.' ? u"" : u".");
}

// Called from the handlers of GenerateCode before they rethrow. An exception leaving this function
// would take the place of the original error, so everything thrown here is swallowed, even if the
// summary is then cut short.
void WriteStoppedSummary(const std::u16string& reason) {
  // The summary must not hide the error that ended the run.
  try {
    // Once the file is submitted, Smalltalk has been told to load it, so the line must not claim
    // that nothing was sent. Otherwise the path is mentioned only if there is one.
    if (IsCodeFileSubmitted())
      Log(std::u16string(kStoppedLine) + reason + u" The code file " + CodeFilePath() +
          std::u16string(contracts::code_generation::kStoppedToldToLoadEnding));
    else
      Log(std::u16string(kStoppedLine) + reason + u" Nothing was sent to Smalltalk to load" +
          (CodeFilePath().empty() ? u"." : u", and " + CodeFilePath() + u" was not written."));
    Log(u"Warnings: " + Number(exceptions::WarningCount()) + u".");
  } catch (...) {
  }
}

void GatherSelection(int16_t root) {
  const host_model::Model model = Global::HostApplication().CurrentModel();
  const host_model::CategoryCollection categories = model.GetSelectedCategories();
  // Packages come before single classes. GatherCategory returns at once for a package that already
  // has a record, so a package first added for one class, without its contents, would not be
  // filled by a later call with `include` true.
  for (int16_t i = 1, n = categories.Count(); i <= n; ++i) GatherCategory(root, categories.GetAt(i), true);
  const host_model::ClassCollection classes = model.GetSelectedClasses();
  for (int16_t i = 1, n = classes.Count(); i <= n; ++i) {
    const host_model::Class cls = classes.GetAt(i);
    // The class goes directly under the root when it has no parent package or when GatherCategory
    // returns 0 because that package is not to be generated.
    int16_t category = root;
    if (const host_model::Category parent = cls.ParentCategory()) {
      const int16_t gathered = GatherCategory(root, parent, false);
      if (gathered != 0) category = gathered;
    }
    GatherClass(category, cls);
  }
}

// The four phases; returns False when the user chose not to go on.
bool RunPhases() {
  adt::ItemTables& t = T();
  const int16_t root = t.AddCategory();

  utilities::StartStatus(u"Collecting items for code generation");
  {
    fwOptions::InheritanceWarningScope once_per_class;
    GatherSelection(root);
  }
  utilities::HideProgress();

  int16_t total = 0;
  for (const adt::Table table : {adt::Table::Category, adt::Table::Class, adt::Table::Operation,
                                 adt::Table::Attribute, adt::Table::Role, adt::Table::Has})
    total = checked::Add(total, t.CountOf(table));

  utilities::StartProgress(u"Preparing for code generation", total);
  PrepareCategory(root);
  utilities::HideProgress();

  utilities::StartProgress(u"Establishing order of generation", t.CountClasses());
  {
    fwOptions::InheritanceWarningScope once_per_class;
    EstablishGenerationOrder();
  }
  LeaveOutClassesWithUnusableNames();
  utilities::HideProgress();

  if (!exceptions::AskContinueAfterWarnings()) return false;

  OpenCodeFile();
  utilities::StartProgress(u"Generating Smalltalk code", total);
  {
    fwOptions::InheritanceWarningScope once_per_class;
    GenerateCategory(root, true);
    WriteNewSuperclasses();
  }
  const bool has_file = IsCodeFileOpen();
  const bool loaded = SubmitCodeFile();
  utilities::HideProgress();
  WriteFinishedSummary(has_file, loaded);
  return true;
}

}  // namespace

const RunSettings& Settings() { return RunSettingsOf(); }

void GenerateCode() {
  try {
    const fwOptions::OptionReadScope reads;
    ReadRunSettings();
    T().ResetItemTables();
    exceptions::ResetMessageCounts();
    ResetWalkCounts();
    ResetCodeFile();
    ResetOwnership();
    generate_outcome::StartRun();
    if (RunPhases()) {
      generate_outcome::SetRunOutcome(generate_outcome::RunOutcome::kFinished);
    } else {
      generate_outcome::SetRunOutcome(generate_outcome::RunOutcome::kStopped);
      WriteStoppedSummary(u"the user chose not to continue after the warnings.");
    }
  } catch (const automation::Error& e) {
    generate_outcome::SetRunOutcome(generate_outcome::RunOutcome::kStopped);
    AbandonCodeFile();
    WriteStoppedSummary(StopReason(e.number(), e.description()));
    throw;
  } catch (const std::bad_alloc&) {
    generate_outcome::SetRunOutcome(generate_outcome::RunOutcome::kStopped);
    AbandonCodeFile();
    WriteStoppedSummary(u"out of memory.");
    throw;
  } catch (const std::exception& e) {
    generate_outcome::SetRunOutcome(generate_outcome::RunOutcome::kStopped);
    AbandonCodeFile();
    WriteStoppedSummary(Utf8ToU16(e.what()));
    throw;
  }
}

// ---- Phase 1: gathering ----

int16_t GatherCategory(int16_t parent, const host_model::Category& category, bool include) {
  // Returns the record index of the package, or 0 when its options exclude it; an excluded package
  // is not searched for subpackages or classes. A package met twice keeps its first place: if a
  // subpackage was selected and gathered before its parent, it stays under the root. With
  // `include` false only the package itself is recorded.
  if (!fwOptions::GenerateThisPackage(category)) return 0;
  adt::ItemTables& t = T();
  if (const int16_t found = t.FindCategoryByElement(category); found != 0) return found;
  const int16_t index = t.AddSubCategory(parent);
  t.SetCategoryElement(index, category);
  t.SetCategoryName(index, codemapping::MapCategoryName(category));
  if (include) {
    const host_model::CategoryCollection subs = category.Categories();
    for (int16_t i = 1, n = subs.Count(); i <= n; ++i) GatherCategory(index, subs.GetAt(i), true);
    const host_model::ClassCollection classes = category.Classes();
    for (int16_t i = 1, n = classes.Count(); i <= n; ++i) GatherClass(index, classes.GetAt(i));
  }
  return index;
}

void GatherClass(int16_t category, const host_model::Class& cls) {
  adt::ItemTables& t = T();
  // The lookup keeps a class from being recorded twice when it is selected both by itself and
  // through its package.
  if (!fwOptions::GenerateThisClass(cls) || t.FindClassByElement(cls) != 0) return;
  const int16_t index = t.AddClass(category);
  // The element must be set before the members are gathered, because the side of attributes, roles
  // and has-relationships, and of operations, is worked out from the class element read back from
  // the table.
  t.SetClassElement(index, cls);
  t.SetClassIsExtension(index, fwOptions::IsExtensionClass(cls));
  utilities::ShowProgressStatus(u"Class: " + cls.Name());
  t.SetClassName(index, codemapping::MapClassName(cls));

  const host_model::OperationCollection operations = cls.Operations();
  for (int16_t i = 1, n = operations.Count(); i <= n; ++i) GatherOperation(index, operations.GetAt(i));
  const host_model::AttributeCollection attributes = cls.Attributes();
  for (int16_t i = 1, n = attributes.Count(); i <= n; ++i) GatherAttribute(index, attributes.GetAt(i));
  const host_model::AssociationCollection associations = cls.GetAssociations();
  for (int16_t i = 1, n = associations.Count(); i <= n; ++i) {
    // The association is passed over when no role is found for this class.
    const host_model::Role role = utilities::GetRoleForClass(associations.GetAt(i), cls);
    if (role) GatherRole(index, role);
  }
  const host_model::HasRelationshipCollection has = cls.GetHasRelations();
  for (int16_t i = 1, n = has.Count(); i <= n; ++i) GatherHas(index, has.GetAt(i));
}

void GatherOperation(int16_t class_index, const host_model::Operation& operation) {
  if (!fwOptions::GenerateThisOperation(operation)) return;
  adt::ItemTables& t = T();
  const int16_t index = t.AddOperation(class_index);
  t.SetOperationElement(index, operation);
  // The selector and the pattern of the one code name (MapOperationSelector
  // and MapMessagePattern would each read it).
  const std::u16string code_name = codemapping::GetCodeName(operation);
  // A selector Smalltalk cannot compile as a method name (nil, or letters
  // the code environment does not read) counts as no legal selector.
  std::u16string selector = codemapping::OperationSelector(operation, code_name);
  if (!codemapping::IsUsableSelector(selector)) selector.clear();
  t.SetOperationSelector(index, selector);
  t.SetOperationMessagePattern(index, codemapping::OperationPattern(operation, code_name));
  t.SetOperationProtocol(index, codemapping::MapOperationProtocol(operation));
  t.SetOperationIsInstanceSide(index, fwOptions::IsInstanceMethod(t.GetClassElement(class_index), operation));
}

void GatherAttribute(int16_t class_index, const host_model::Attribute& attribute) {
  if (!fwOptions::GenerateThisAttribute(attribute)) return;
  adt::ItemTables& t = T();
  const int16_t index = t.AddAttribute(class_index);
  t.SetAttributeElement(index, attribute);
  // The side is settled before the name, because the name rules take it as an argument; roles and
  // has-relationships follow the same order.
  const bool instance_side = fwOptions::IsInstanceAttribute(t.GetClassElement(class_index), attribute);
  t.SetAttributeIsInstanceSide(index, instance_side);
  t.SetAttributeIsDerived(index, attribute.Derived());
  t.SetAttributeName(index, codemapping::MapAttributeName(attribute, instance_side));
  t.SetAttributeTypeName(index, attribute.Type());
}

void GatherRole(int16_t class_index, const host_model::Role& role) {
  if (!fwOptions::GenerateThisRole(role)) return;
  adt::ItemTables& t = T();
  const int16_t index = t.AddRole(class_index);
  t.SetRoleElement(index, role);
  const bool instance_side = fwOptions::IsInstanceRole(t.GetClassElement(class_index), role);
  t.SetRoleIsInstanceSide(index, instance_side);
  // Without an association the derived flag stays as AddRole left it.
  if (const host_model::Association association = role.GetAssociation())
    t.SetRoleIsDerived(index, association.Derived());
  t.SetRoleName(index, codemapping::MapRoleName(role, instance_side));
}

void GatherHas(int16_t class_index, const host_model::HasRelationship& has) {
  if (!fwOptions::GenerateThisHas(has)) return;
  adt::ItemTables& t = T();
  const int16_t index = t.AddHas(class_index);
  t.SetHasElement(index, has);
  const bool instance_side = fwOptions::IsInstanceHas(t.GetClassElement(class_index), has);
  t.SetHasIsInstanceSide(index, instance_side);
  t.SetHasName(index, codemapping::MapHasName(has, instance_side));
}

// ---- Phase 2: preparation ----

void PrepareCategory(int16_t index) {
  utilities::AdvanceProgress();
  adt::ItemTables& t = T();
  // The root has no element, so it gets no status and the environment is not asked about it; its
  // subcategories and classes are still prepared.
  if (t.GetCategoryElement(index))
    SetPresence(adt::Table::Category, index, adtqueries::CategoryExistsInEnvironment(index));
  for (int16_t sub = t.GetCategoryFirstSubCategory(index), n = t.GetCategorySubCategoryCount(index); n > 0;
       --n, sub = t.GetCategoryNext(sub))
    PrepareCategory(sub);
  for (int16_t c = t.GetCategoryFirstClass(index), n = t.GetCategoryClassCount(index); n > 0;
       --n, c = t.GetClassNext(c))
    PrepareClass(c);
}

void PrepareClass(int16_t index) {
  adt::ItemTables& t = T();
  utilities::ShowProgressStep(u"Class: " + t.GetClassElement(index).Name());
  const bool present = adtqueries::ClassExistsInEnvironment(index);
  SetPresence(adt::Table::Class, index, present);
  if (present && !t.GetClassIsExtension(index) && LeaveAloneUnlessOwned(index)) return;
  for (int16_t i = t.GetClassFirstOperation(index), n = t.GetClassOperationCount(index); n > 0;
       --n, i = t.GetOperationNext(i))
    PrepareOperation(i);
  for (int16_t i = t.GetClassFirstAttribute(index), n = t.GetClassAttributeCount(index); n > 0;
       --n, i = t.GetAttributeNext(i))
    PrepareAttribute(i);
  for (int16_t i = t.GetClassFirstRole(index), n = t.GetClassRoleCount(index); n > 0;
       --n, i = t.GetRoleNext(i))
    PrepareRole(i);
  for (int16_t i = t.GetClassFirstHas(index), n = t.GetClassHasCount(index); n > 0; --n, i = t.GetHasNext(i))
    PrepareHas(i);
  SkipRepeatedVariableNames(index);
  LeaveOutUnusableVariableNames(index);
}

void PrepareOperation(int16_t index) {
  utilities::AdvanceProgress();
  adt::ItemTables& t = T();
  // Presence is tested before the empty selector, so the warning is given only for an operation
  // that would have to be created. Unlike variables, operations of an extension class are not
  // skipped: adding methods to the extended class is allowed here.
  if (adtqueries::OperationExistsInEnvironment(index)) {
    SetStatus(adt::Table::Operation, index, kStatusExists, kReasonPresent);
  } else if (t.GetOperationSelector(index).empty()) {
    SetStatus(adt::Table::Operation, index, kStatusSkip, kReasonNoSelector);
    exceptions::LogWarning(u"no code will be generated for the operation " +
                           t.GetOperationElement(index).Name() + u" in the class " +
                           t.GetClassElement(t.GetOperationClass(index)).Name() + u"." +
                           u"A legal method name could not be generated for the operation.");
  } else {
    SetStatus(adt::Table::Operation, index, kStatusCreate, kReasonNone);
  }
}

void PrepareAttribute(int16_t index) {
  adt::ItemTables& t = T();
  PrepareMember(adt::Table::Attribute, index, t.GetAttributeClass(index),
                adtqueries::AttributeExistsInEnvironment, t.GetAttributeIsDerived(index),
                t.GetAttributeName(index), t.GetAttributeIsInstanceSide(index));
}

void PrepareRole(int16_t index) {
  adt::ItemTables& t = T();
  PrepareMember(adt::Table::Role, index, t.GetRoleClass(index), adtqueries::RoleExistsInEnvironment,
                t.GetRoleIsDerived(index), t.GetRoleName(index), t.GetRoleIsInstanceSide(index));
}

void PrepareHas(int16_t index) {
  adt::ItemTables& t = T();
  PrepareMember(adt::Table::Has, index, t.GetHasClass(index), adtqueries::HasExistsInEnvironment, false,
                t.GetHasName(index), t.GetHasIsInstanceSide(index));
}

// ---- Phase 3: ordering ----

void EstablishGenerationOrder() {
  adt::ItemTables& t = T();
  for (int16_t i = 1, n = t.CountClasses(); i <= n; ++i) {
    const adt::HostClass cls = t.GetClassElement(i);
    utilities::ShowProgressStep(u"Class: " + cls.Name());
    bool extension = false;
    host_model::InheritRelation relation = fwOptions::FindSuperclassRelation(cls, false);
    if (!relation) {
      relation = fwOptions::FindSuperclassRelation(cls, true);
      extension = true;
      if (!relation) continue;
    }
    const host_model::Class supplier = relation.GetSupplierClass().AsClass();
    // A gathered superclass the model does not own is written nowhere: it is
    // named as Smalltalk has it, as if it had not been gathered.
    if (const int16_t j = t.FindClassByElement(supplier);
        j != 0 && t.GetClassStatusReason(j) != kReasonNotOwned) {
      t.SetClassSuperclassIndex(i, j);
      continue;
    }
    if (t.GetClassStatus(i) == kStatusCreate &&
        !accessCe::QueryExistenceClass(codemapping::MapClassName(supplier))) {
      if (extension)
        SetStatus(adt::Table::Class, i, kStatusSkip, kReasonMissingExtended);
      else
        SetStatus(adt::Table::Class, i, adt::kStatusCreateMissingSuperclass, kReasonMissingSuperclass);
    }
    t.SetClassSuperclass(i, supplier);
  }
  BreakSuperclassCycles();
}

}  // namespace fewn::addin::FEFramework
