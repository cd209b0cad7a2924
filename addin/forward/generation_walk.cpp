#include "addin/forward/generation_walk.h"

#include <string>
#include <vector>

#include "addin/core/Global.h"
#include "addin/core/exceptions.h"
#include "addin/core/utilities.h"
#include "addin/environment/accessCe.h"
#include "addin/forward/ChangeEntries.h"
#include "addin/forward/FEFramework.h"
#include "addin/forward/adtqueries.h"
#include "addin/forward/code_file.h"
#include "addin/naming/codemapping.h"
#include "addin/options/fwOptions.h"
#include "addin/options/fwProps.h"
#include "addin/tables/adt.h"

namespace fewn::addin::FEFramework {
namespace {

namespace ce = ChangeEntries;
namespace q = adtqueries;
using adt::kStatusCreate;
using adt::kStatusCreateMissingSuperclass;
using adt::kStatusExists;

// What the walk wrote so far, and the new classes in the order it defined
// them: both in the run's state.
WalkCounts& Tally() { return Global::Run().counts; }
std::vector<int16_t>& DefinedClasses() { return Global::Run().defined_classes; }

adt::ItemTables& T() { return adt::Tables(); }

bool IsNew(int16_t status) { return status == kStatusCreate || status == kStatusCreateMissingSuperclass; }

// Writes a piece and counts it in `counter` (when given and the piece is
// not empty).
void Write(const std::u16string& piece, int* counter = nullptr) {
  WriteCodeLine(piece);
  if (counter != nullptr && !piece.empty()) ++*counter;
}

// The comments a new item's piece holds with its definition, for the count
// of comments written: a new package's comment and a new method's comment
// line come with the full forms only, a new class's comment also with the
// reduced form (an extension has none).
bool NewPackageHasComment() { return accessCe::GetForms().package.form == accessCe::Form::kFull; }
bool NewMethodHasComment() { return accessCe::GetForms().method.form == accessCe::Form::kFull; }
bool NewClassHasComment(int16_t index) {
  return accessCe::GetForms().class_block.Writes() && !T().GetClassIsExtension(index);
}

// A present item that got no piece of its own: left alone because every
// option that could have changed it is off, or because Smalltalk already
// has it as the model says.
void LeftAlone(bool option_off) { ++(option_off ? Tally().left_option_off : Tally().left_present); }

// True when the superclass that a present class is to be given is a class
// once the file is loaded: a gathered class that the run writes (or that
// Smalltalk has), or a class Smalltalk has.
bool SuperclassIsThere(int16_t index, const std::u16string& superclass) {
  if (const int16_t super_index = T().GetClassSuperclassIndex(index); super_index > 0) {
    const int16_t status = T().GetClassStatus(super_index);
    if (IsNew(status) || status == kStatusExists) return true;
  }
  return accessCe::QueryExistenceClass(superclass);
}

// Step 4 for a present class that is not an extension: the updates the run
// settings ask for.
void UpdatePresentClass(int16_t index) {
  const RunSettings& settings = Settings();
  const std::u16string name = T().GetClassName(index);
  bool wrote = false;
  if (settings.update_class_comments) {
    Write(ce::ClassPiece(index, true), &Tally().comments);
    wrote = true;
  }
  if (settings.rearrange_classes) {
    std::u16string target =
        T().GetClassCategory(index) > 0 ? T().GetCategoryName(T().GetClassCategory(index)) : u"";
    if (!target.empty()) {
      if (target != accessCe::RequestClassPackage(name)) {
        Write(ce::MoveClassPiece(index, target), &Tally().moves);
        wrote = true;
      }
    } else {
      // The class hangs under the root category: its model category's
      // package, when Smalltalk has one of that name.
      const host_model::Category parent = T().GetClassElement(index).ParentCategory();
      if (parent) {
        target = codemapping::MapCategoryName(parent);
        if (accessCe::QueryExistencePackage(target)) {
          Write(ce::MoveClassPiece(index, target), &Tally().moves);
          wrote = true;
        }
      }
    }
  }
  if (settings.rearrange_inheritance) {
    std::u16string superclass;
    if (const int16_t super_index = T().GetClassSuperclassIndex(index); super_index > 0)
      superclass = T().GetClassName(super_index);
    else if (const adt::HostClass super = T().GetClassSuperclass(index))
      superclass = codemapping::MapClassName(super);
    if (!superclass.empty() && superclass != accessCe::RequestSuperClass(name)) {
      if (superclass == name) {
        // Its model superclass is another model class of the same Smalltalk
        // name: no class can be its own superclass.
        exceptions::LogWarning(u" the class " + T().GetClassElement(index).Name() +
                               u" keeps its superclass: its model superclass has its own Smalltalk name " +
                               name + u".");
      } else if (SuperclassIsThere(index, superclass)) {
        Write(ce::SuperclassPiece(index, superclass), &Tally().superclasses);
        wrote = true;
      } else {
        exceptions::LogWarning(u" the class " + T().GetClassElement(index).Name() +
                               u" keeps its superclass: " + superclass +
                               u" is neither in Smalltalk nor generated by this run.");
      }
    }
  }
  if (!wrote)
    LeftAlone(!settings.update_class_comments && !settings.rearrange_classes &&
              !settings.rearrange_inheritance);
}

void GenerateOperation(int16_t op, const std::u16string& class_name) {
  const RunSettings& settings = Settings();
  const bool documentation_only = settings.update_method_comments == fwProps::ChoiceDocumentationOnly;
  utilities::AdvanceProgress();
  switch (T().GetOperationStatus(op)) {
    case kStatusCreate:
      Write(ce::MethodPiece(op, false, documentation_only), &Tally().methods);
      if (NewMethodHasComment()) ++Tally().comments;
      break;
    case kStatusExists: {
      bool wrote = false;
      if (settings.rearrange_methods &&
          accessCe::RequestMethodProtocol(class_name, T().GetOperationIsInstanceSide(op),
                                          T().GetOperationSelector(op)) != T().GetOperationProtocol(op)) {
        Write(ce::MethodCategoryPiece(op), &Tally().recategorised);
        wrote = true;
      }
      if (settings.update_method_comments != fwProps::ChoiceNo) {
        Write(ce::MethodPiece(op, true, documentation_only), &Tally().comments);
        wrote = true;
      }
      if (!wrote) LeftAlone(!settings.rearrange_methods);
      break;
    }
    default:
      ++Tally().operations_not_written;
      break;
  }
  switch (fwOptions::GetMethodPurpose(T().GetOperationElement(op))) {
    case fwOptions::ActionPurpose:
      Write(ce::ActionSpecPiece(op));
      break;
    case fwOptions::EventPurpose:
      Write(ce::EventSpecPiece(op));
      break;
    default:
      break;
  }
}

// A member that forward engineering does not write at all: its variable
// name is taken by another member of its class, or Smalltalk cannot compile
// it.
bool IsLeftOut(int16_t reason) {
  return reason == adt::kReasonRepeatedVariable || reason == adt::kReasonUnusableName;
}

// The variable piece of a member; a present member is left alone (its
// variable is there; accessors count on their own).
void WriteVariable(const std::u16string& piece, int16_t status) {
  Write(piece, &Tally().variables);
  if (status == kStatusExists) LeftAlone(false);
}

void GenerateAttribute(int16_t a) {
  utilities::AdvanceProgress();
  const int16_t reason = T().GetAttributeStatusReason(a);
  if (IsLeftOut(reason)) return;
  WriteVariable(ce::VariablePiece(ce::Member::Attribute(a)), T().GetAttributeStatus(a));
  if (reason != adt::kReasonNoAccessors) {
    if (reason != adt::kReasonReservedGetter && q::AttributeNeedsGetMethod(a))
      Write(ce::GetterPiece(ce::Member::Attribute(a)), &Tally().methods);
    if (q::AttributeNeedsSetMethod(a)) Write(ce::SetterPiece(ce::Member::Attribute(a)), &Tally().methods);
  }
  Write(ce::AttributeSpecPiece(a));
}

void GenerateRole(int16_t r) {
  utilities::AdvanceProgress();
  const int16_t reason = T().GetRoleStatusReason(r);
  if (IsLeftOut(reason)) return;
  WriteVariable(ce::VariablePiece(ce::Member::Role(r)), T().GetRoleStatus(r));
  if (reason == adt::kReasonNoAccessors) return;
  if (reason != adt::kReasonReservedGetter && q::RoleNeedsGetMethod(r))
    Write(ce::GetterPiece(ce::Member::Role(r)), &Tally().methods);
  if (q::RoleNeedsSetMethod(r)) Write(ce::SetterPiece(ce::Member::Role(r)), &Tally().methods);
  if (q::RoleNeedsAddMethod(r)) Write(ce::AdderPiece(ce::Member::Role(r)), &Tally().methods);
  if (q::RoleNeedsRemoveMethod(r)) Write(ce::RemoverPiece(ce::Member::Role(r)), &Tally().methods);
}

void GenerateHas(int16_t h) {
  utilities::AdvanceProgress();
  const int16_t reason = T().GetHasStatusReason(h);
  if (IsLeftOut(reason)) return;
  WriteVariable(ce::VariablePiece(ce::Member::Has(h)), T().GetHasStatus(h));
  if (reason == adt::kReasonNoAccessors) return;
  if (reason != adt::kReasonReservedGetter && q::HasNeedsGetMethod(h))
    Write(ce::GetterPiece(ce::Member::Has(h)), &Tally().methods);
  if (q::HasNeedsSetMethod(h)) Write(ce::SetterPiece(ce::Member::Has(h)), &Tally().methods);
  if (q::HasNeedsAddMethod(h)) Write(ce::AdderPiece(ce::Member::Has(h)), &Tally().methods);
  if (q::HasNeedsRemoveMethod(h)) Write(ce::RemoverPiece(ce::Member::Has(h)), &Tally().methods);
}

// Step 10: a link class declares the variables of its association's roles
// that Smalltalk does not have yet.
void DeclareLinkVariables(int16_t index) {
  const adt::HostClass element = T().GetClassElement(index);
  if (!element.IsALinkClass()) return;
  const host_model::Association association = element.GetAssociation();
  if (!association) return;
  const std::u16string class_name = T().GetClassName(index);
  for (const host_model::Role& role : {association.Role1(), association.Role2()}) {
    if (!role) continue;
    const host_model::Class role_class = role.GetClass();
    if (!role_class) continue;
    const bool instance_side = fwOptions::IsInstanceRole(role_class, role);
    const std::u16string variable = codemapping::MapRoleName(role, instance_side);
    if (!codemapping::IsUsableVariableName(variable)) {
      exceptions::LogWarning(u" the link class " + element.Name() + u" cannot have the variable " + variable +
                             u": Smalltalk does not take it as a variable name.");
      continue;
    }
    if (!accessCe::QueryExistenceVariable(class_name, instance_side, variable))
      Write(ce::VariableDeclarationPiece(variable, instance_side, index), &Tally().variables);
  }
}

// Steps 4 to 11 of one class, its superclass and category written already.
void WriteClass(int16_t index) {
  const int16_t status = T().GetClassStatus(index);
  if (status == adt::kStatusSkip) {
    // (A class left out for its name was warned about; the summary's count
    // of classes not written is of extensions without the class they
    // extend. Classes the model does not own are counted apart.)
    const int16_t reason = T().GetClassStatusReason(index);
    if (reason == kReasonNotOwned)
      ++Tally().classes_not_owned;
    else if (reason != adt::kReasonUnusableName)
      ++Tally().classes_not_written;
    T().SetClassGenerated(index, true);
    return;
  }
  if (IsNew(status)) {
    Write(ce::ClassPiece(index, false), &Tally().classes);
    DefinedClasses().push_back(index);
    if (NewClassHasComment(index)) ++Tally().comments;
  } else if (status == kStatusExists) {
    if (T().GetClassIsExtension(index))
      LeftAlone(false);
    else
      UpdatePresentClass(index);
  }
  Write(ce::InterfaceStartPiece(index));
  const std::u16string class_name = T().GetClassName(index);
  for (int16_t op = T().GetClassFirstOperation(index), n = T().GetClassOperationCount(index); n > 0;
       --n, op = T().GetOperationNext(op))
    GenerateOperation(op, class_name);
  for (int16_t a = T().GetClassFirstAttribute(index), n = T().GetClassAttributeCount(index); n > 0;
       --n, a = T().GetAttributeNext(a))
    GenerateAttribute(a);
  for (int16_t r = T().GetClassFirstRole(index), n = T().GetClassRoleCount(index); n > 0;
       --n, r = T().GetRoleNext(r))
    GenerateRole(r);
  for (int16_t h = T().GetClassFirstHas(index), n = T().GetClassHasCount(index); n > 0;
       --n, h = T().GetHasNext(h))
    GenerateHas(h);
  DeclareLinkVariables(index);
  Write(ce::InterfaceEndPiece(index));
  T().SetClassGenerated(index, true);
}

}  // namespace

const WalkCounts& Counts() { return Tally(); }
void ResetWalkCounts() {
  Tally() = WalkCounts{};
  DefinedClasses().clear();
}

void WriteNewSuperclasses() {
  if (!Settings().rearrange_inheritance || !accessCe::GetForms().gives_new_superclasses) return;
  for (const int16_t index : DefinedClasses()) {
    if (T().GetClassIsExtension(index)) continue;
    const int16_t super_index = T().GetClassSuperclassIndex(index);
    if (super_index <= 0 || !IsNew(T().GetClassStatus(super_index))) continue;
    // The definition named the superclass only when Smalltalk had a class
    // of its name before the file was loaded: never for a new class (the
    // preparation found no class of its name), perhaps for a new extension
    // (new to its package), which carries the name of the class it extends.
    const std::u16string& superclass = T().GetClassName(super_index);
    if (T().GetClassIsExtension(super_index) && accessCe::QueryExistenceClass(superclass)) continue;
    Write(ce::SuperclassPiece(index, superclass), &Tally().superclasses);
  }
}

void GenerateCategory(int16_t index, bool recurse) {
  adt::ItemTables& t = T();
  if (!t.GetCategoryGenerated(index)) {
    utilities::AdvanceProgress();
    if (t.GetCategoryElement(index)) {
      const int16_t status = t.GetCategoryStatus(index);
      if (IsNew(status)) {
        Write(ce::PackagePiece(index, false), &Tally().packages);
        if (NewPackageHasComment()) ++Tally().comments;
      } else if (status == kStatusExists) {
        if (Settings().update_application_comments)
          Write(ce::PackagePiece(index, true), &Tally().comments);
        else
          LeftAlone(true);
      }
    }
    t.SetCategoryGenerated(index, true);
  }
  if (!recurse) return;
  for (int16_t sub = t.GetCategoryFirstSubCategory(index), n = t.GetCategorySubCategoryCount(index); n > 0;
       --n, sub = t.GetCategoryNext(sub))
    GenerateCategory(sub, true);
  for (int16_t c = t.GetCategoryFirstClass(index), n = t.GetCategoryClassCount(index); n > 0;
       --n, c = t.GetClassNext(c))
    GenerateClass(c);
}

void GenerateClass(int16_t index) {
  // The class and the superclasses it waits for, nearest first. Walking the
  // chain here instead of recursing keeps the stack flat for long chains;
  // the order of the progress steps and the pieces is that of the recursion
  // (each class's step first, then the pieces from the topmost superclass
  // down). The ordering has broken superclass cycles; a chain longer than
  // the table still ends, so the walk stays finite whatever it is given.
  std::vector<int16_t> chain;
  const size_t classes = static_cast<size_t>(T().CountClasses());
  for (int16_t c = index; c > 0 && !T().GetClassGenerated(c) && chain.size() < classes;
       c = T().GetClassSuperclassIndex(c)) {
    utilities::ShowProgressStep(u"Class: " + T().GetClassElement(c).Name());
    chain.push_back(c);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (T().GetClassGenerated(*it)) continue;
    if (const int16_t category = T().GetClassCategory(*it); category > 0) GenerateCategory(category, false);
    WriteClass(*it);
  }
}

}  // namespace fewn::addin::FEFramework
