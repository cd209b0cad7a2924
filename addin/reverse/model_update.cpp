/*
 * Applies the statuses in the item tables to the host model and tallies what was done. UpdateModel
 * walks the categories and hands their classes to UpdateClass, which pulls in its superclass and
 * its category on demand and then handles its operations. The elements made on the way are stored
 * back in the tables, where AssignVariables later finds the class elements it adds attributes and
 * associations to, so it has to run second. "Generated" flags in the tables keep a category or
 * class from being handled twice. The report and the set of classes in progress are shared through
 * Global and last until ResetReport.
 */
#include "addin/reverse/model_update.h"

#include <set>

#include "addin/core/Global.h"
#include "addin/core/utilities.h"
#include "addin/environment/accessCe.h"
#include "addin/naming/codemapping.h"
#include "addin/options/fwOptions.h"
#include "addin/options/fwProps.h"
#include "addin/options/option_properties.h"
#include "addin/reverse/collection.h"
#include "addin/tables/adt.h"
#include "addin/text/text_rules.h"
#include "platform/base/text.h"

namespace fewn::addin::reverse {
namespace {

using host_model::Attribute;
using host_model::Category;
using host_model::Class;
using host_model::Operation;
using host_model::Role;
using P = OptionProperty;

adt::ItemTables& Records() { return adt::Tables(); }

struct UpdateState {
  RunReport report;
  // Classes whose update has begun and not ended: a superclass chain that
  // comes back to one of them (which only a broken image can send) ends
  // there instead of recursing without end.
  std::set<int16_t> classes_in_progress;
};

UpdateState& State() { return Global::Part<UpdateState>(); }
RunReport& Report() { return State().report; }
std::set<int16_t>& ClassesInProgress() { return State().classes_in_progress; }

Category ModelRoot() { return Global::HostApplication().CurrentModel().RootCategory(); }

// Only multiplicity 1 gives "1"; any other value, 0 and 2 included, gives "0..n".
std::u16string Cardinality(int16_t multiplicity) { return multiplicity == 1 ? u"1" : u"0..n"; }

// An existing element counts as updated even when the options leave it untouched. A status outside
// the three named ones counts as skipped.
void Count(Tally& tally, int16_t status) {
  switch (status) {
    case adt::kStatusCreate:
      ++tally.created;
      break;
    case adt::kStatusRemoveFromModel:
      ++tally.removed;
      break;
    case adt::kStatusExists:
      ++tally.updated;
      break;
    default:
      ++tally.skipped;
      break;
  }
}

// Whether a model class of this Smalltalk name (not an extension) is there,
// or will be once the records to be created are.
bool TypeClassWillExist(std::u16string_view type_name) {
  // The index knows the classes already in the model. The record lookup adds those that are still
  // to be created, which the preview needs because it runs before UpdateClass; index 0 means there
  // is no record.
  if (!ModelIndex::FindClass(type_name, false).IsNothing()) return true;
  const int16_t k = ModelIndex::FindClassRecord(type_name, false);
  return k != 0 && Records().GetClassStatus(k) == adt::kStatusCreate;
}

// Shared by PreviewReport and AssignAttribute so that both decide alike. They differ only in how
// they establish type_class_exists: the preview also accepts classes still to be created, while
// the update asks the model index alone.
bool ConvertsAttribute(int16_t v, bool with_structure, bool type_class_exists) {
  const int16_t multiplicity = Records().GetAttributeMultiplicity(v);
  return with_structure && fwOptions::ConvertAttributesOnRE() && type_class_exists &&
         (multiplicity == 1 || multiplicity == 2);
}

// Replaces an attribute by an association to its type class. The second role takes over the
// attribute's name, documentation, visibility, static flag and tool properties; multiplicity 2,
// for example, becomes cardinality "0..n".
void ConvertAttribute(const Class& e, const Attribute& a, int16_t v) {
  adt::ItemTables& t = Records();
  const host_model::Association association = e.AddAssociation(a.Name(), t.GetAttributeTypeName(v));
  const Role second = association.Role2();
  second.SetDocumentation(a.Documentation());
  second.SetCardinality(Cardinality(t.GetAttributeMultiplicity(v)));
  second.ExportControl().SetValue(a.ExportControl().Value());
  second.SetStatic(a.Static());
  // Written out as yes or no from the option's answer for the attribute, while the properties in
  // the loop below are copied as they are.
  fwProps::SetToolProperty(second, PropertyName(P::GenerateThisRole),
                           fwOptions::GenerateThisAttribute(a) ? fwProps::kYesText : fwProps::kNoText);
  for (const P copied : {P::CodeName, P::GenerateGetMethod, P::NameOfGetMethod, P::CategoryForGetMethod,
                         P::GenerateSetMethod, P::NameOfSetMethod, P::CategoryForSetMethod})
    fwProps::CopyToolProperty(a, second, PropertyName(copied));
  // With the first role not navigable, the association leads one way, from the owning class to the
  // type class, as the attribute did.
  association.Role1().SetNavigable(false);
  // Has to stay last: every step above still reads from the attribute.
  e.DeleteAttribute(a);
}

std::u16string Decimal(int32_t value) { return Utf8ToU16(std::to_string(value)); }

}  // namespace

// Updated and skipped elements do not count as differences. An attribute that would be converted
// does, since it is tallied as one attribute removed and one association created.
bool RunReport::HasDifferences() const {
  for (const Tally* tally : {&categories, &classes, &operations, &attributes, &associations})
    if (tally->created != 0 || tally->removed != 0) return true;
  return false;
}

const RunReport& CurrentReport() { return Report(); }
void ResetReport() {
  Report() = RunReport();
  // An error that unwinds out of UpdateClass skips the erase at its end and leaves the class in
  // this set. Without the clearing, the next run would take that class for one in progress and
  // pass over it.
  ClassesInProgress().clear();
}

RunReport PreviewReport(bool with_structure) {
  adt::ItemTables& t = Records();
  RunReport report;
  // Starts at 2 because record 1 is not reported; UpdateModel leaves it out of its count too.
  for (int16_t c = 2; c <= t.CountCategories(); ++c) Count(report.categories, t.GetCategoryStatus(c));
  for (int16_t k = 1; k <= t.CountClasses(); ++k) Count(report.classes, t.GetClassStatus(k));
  for (int16_t o = 1; o <= t.CountOperations(); ++o) Count(report.operations, t.GetOperationStatus(o));
  for (int16_t v = 1; v <= t.CountAttributes(); ++v) {
    const int16_t status = t.GetAttributeStatus(v);
    // Mirrors AssignAttribute: a conversion is booked under two kinds and not as an update.
    if (status == adt::kStatusExists &&
        ConvertsAttribute(v, with_structure, TypeClassWillExist(t.GetAttributeTypeName(v)))) {
      ++report.attributes.removed;
      ++report.associations.created;
    } else {
      Count(report.attributes, status);
    }
  }
  for (int16_t r = 1; r <= t.CountRoles(); ++r) {
    const int16_t status = t.GetRoleStatus(r);
    // Mirrors AssignRole, which falls back to a plain attribute when no class exists for the other
    // end of the association.
    if (status == adt::kStatusCreate && !TypeClassWillExist(t.GetRoleTypeName(r)))
      ++report.attributes.created;
    else
      Count(report.associations, status);
  }
  for (int16_t h = 1; h <= t.CountHas(); ++h) Count(report.associations, t.GetHasStatus(h));
  return report;
}

std::u16string ReportText(std::u16string_view title, const RunReport& report) {
  std::u16string text(title);
  text += u":";
  // The order here is the order in the text. The pairs point at the caller's tallies, so the
  // report has to outlive this array.
  const std::pair<std::u16string_view, const Tally*> kinds[] = {{u"categories", &report.categories},
                                                                {u"classes", &report.classes},
                                                                {u"operations", &report.operations},
                                                                {u"attributes", &report.attributes},
                                                                {u"associations", &report.associations}};
  bool first = true;
  for (const auto& [name, tally] : kinds) {
    text += first ? u" " : u"; ";
    first = false;
    text += std::u16string(name) + u" " + Decimal(tally->created) + u" created, " + Decimal(tally->updated) +
            u" updated, " + Decimal(tally->removed) + u" removed, " + Decimal(tally->skipped) + u" skipped";
  }
  return text;
}

// ---- A ----

void UpdateModel(int16_t category_index, bool with_structure, bool recursive) {
  adt::ItemTables& t = Records();
  const int16_t c = category_index;
  // The flag guards only the category's own part, not the walk below. UpdateClass may already have
  // created this category with recursive false; the later recursive visit skips this block and
  // still reaches the subcategories and classes.
  if (!t.GetCategoryGenerated(c)) {
    utilities::AdvanceProgress();
    const std::u16string name = t.GetCategoryName(c);
    int16_t status = t.GetCategoryStatus(c);
    if (status == adt::kStatusCreate) {
      const int16_t parent = t.GetCategoryParent(c);
      Category container = parent != 0 ? t.GetCategoryElement(parent) : Category();
      // Reached when the record has no parent, or when the parent record has no element.
      if (container.IsNothing()) {
        // The package's own parent in Smalltalk; a top-level package (no
        // parent) goes under the model's root category.
        container = ModelIndex::FindCategory(accessCe::RequestPackagePackage(name));
        if (container.IsNothing()) container = ModelRoot();
      }
      // Two packages whose names the rule makes one (VA drops "-" and ".")
      // share the category: the host keeps sub-category names unique.
      const std::u16string model_name = codemapping::ApplicationNameRule(name);
      const host_model::CategoryCollection siblings = container.Categories();
      // Positions count from 1, so anything below means not found. Taking over a sibling changes
      // the local status to "exists", which makes the count below book an update instead of a
      // creation.
      if (const int16_t position = siblings.FindFirst(model_name); position >= 1) {
        t.SetCategoryElement(c, siblings.GetAt(position));
        status = adt::kStatusExists;
      } else {
        const Category added = container.AddCategory(model_name);
        added.SetDocumentation(accessCe::RequestPackageComment(name));
        t.SetCategoryElement(c, added);
        // Reported to the index because later lookups, such as FindCategory in UpdateClass, go
        // through it.
        ModelIndex::AddedCategory(added);
      }
    } else if (status == adt::kStatusExists && fwOptions::UpdateApplicationCommentsOnRE()) {
      t.GetCategoryElement(c).SetDocumentation(accessCe::RequestPackageComment(name));
    }
    if (c != 1) Count(Report().categories, status);
    t.SetCategoryGenerated(c, true);
  }
  if (!recursive) return;
  int16_t sub = t.GetCategoryFirstSubCategory(c);
  // The count ends the loop, not the link: the step after the last item still reads a next index,
  // but it is never used. Subcategories are finished before this category's own classes.
  for (int16_t i = t.GetCategorySubCategoryCount(c); i > 0; --i, sub = t.GetCategoryNext(sub))
    UpdateModel(sub, with_structure, recursive);
  int16_t k = t.GetCategoryFirstClass(c);
  for (int16_t i = t.GetCategoryClassCount(c); i > 0; --i, k = t.GetClassNext(k)) {
    // The class may have been handled earlier as the superclass of another one.
    if (t.GetClassGenerated(k)) continue;
    utilities::ShowProgressStep(u"Class: " + t.GetClassName(k));
    UpdateClass(k, with_structure);
  }
}

// ---- B ----

Class SuperclassElement(int16_t class_index, bool with_structure) {
  adt::ItemTables& t = Records();
  const int16_t s = t.GetClassSuperclassIndex(class_index);
  // Index 0 means the superclass is not among the records. The table then holds the model class
  // itself, or Nothing when there is none.
  if (s == 0) return t.GetClassSuperclass(class_index);
  // In a cycle the superclass is skipped here and its element returned as it stands. If 5 and 7
  // name each other, UpdateClass(5) starts 7, and 7 finds 5 in progress, possibly before 5 has an
  // element. Callers therefore test the result for Nothing.
  if (!t.GetClassGenerated(s) && !ClassesInProgress().contains(s)) {
    utilities::ShowProgressStep(u"Class: " + t.GetClassName(s));
    UpdateClass(s, with_structure);
  }
  return t.GetClassElement(s);
}

// ---- C ----

void UpdateClass(int16_t class_index, bool with_structure) {
  adt::ItemTables& t = Records();
  const int16_t k = class_index;
  if (t.GetClassGenerated(k) || ClassesInProgress().contains(k)) return;
  // Entered before the superclass is looked up, because that lookup can come back to this class
  // while its generated flag is still false.
  ClassesInProgress().insert(k);
  const std::u16string name = t.GetClassName(k);
  const bool extension = t.GetClassIsExtension(k);
  const int16_t category = t.GetClassCategory(k);
  const int16_t status = t.GetClassStatus(k);

  if (status == adt::kStatusCreate) {
    // The superclass goes first, since the inheritance relation below is added by the superclass's
    // model name.
    const Class sup = SuperclassElement(k, with_structure);
    Category container;
    if (category != 0) {
      // Not recursive: only the category itself is needed here, and its other classes are left to
      // the main walk.
      UpdateModel(category, with_structure, false);
      container = t.GetCategoryElement(category);
    }
    if (container.IsNothing()) container = ModelRoot();
    std::u16string model_name = text_rules::ClassNameRule(name);
    // An extension is kept apart from the class it extends by its parentheses: if the name rule
    // yields Account, the extension is named (Account).
    if (extension) model_name = u"(" + model_name + u")";
    const host_model::ClassCollection classes = container.Classes();
    const int16_t position = classes.FindFirst(model_name);
    Class cls;
    // A class of this name already in the container is taken over with its documentation
    // unchanged. The steps below treat it like a new one, but it is counted as updated.
    if (position >= 1) {
      cls = classes.GetAt(position);
      ++Report().classes.updated;
    } else {
      cls = container.AddClass(model_name);
      if (!extension) cls.SetDocumentation(accessCe::RequestClassComment(name));
      ++Report().classes.created;
    }
    // Stored before the operations are walked, because UpdateOperation fetches its class from the
    // table.
    t.SetClassElement(k, cls);
    if (!sup.IsNothing()) {
      const host_model::InheritRelation relation = cls.AddInheritRel(u"", sup.Name());
      if (!relation.IsNothing() && extension)
        fwProps::SetToolProperty(relation, PropertyName(P::Extension), fwProps::kYesText);
    }
    cls.ExportControl().SetValue(accessCe::QueryIsClassPrivate(name) ? host_model::kExportImplementation
                                                                     : host_model::kExportPublic);
    const std::u16string type = accessCe::RequestClassType(name);
    // Any answer other than the two part types, an empty one included, makes it an ordinary
    // Smalltalk class.
    fwOptions::SetClassType(cls, type == u"VISUALPART"      ? fwOptions::VisualPartType
                                 : type == u"NONVISUALPART" ? fwOptions::NonVisualPartType
                                                            : fwOptions::SmalltalkClassType);
    // AssignAttribute and AssignRole look up type classes in this index to choose between
    // attribute and association.
    ModelIndex::AddedClass(cls);
  } else if (status == adt::kStatusExists) {
    const Class e = t.GetClassElement(k);
    if (fwOptions::UpdateClassCommentsOnRE() && !extension)
      e.SetDocumentation(accessCe::RequestClassComment(name));
    if (fwOptions::RearrangeClassesOnRE() && category != 0) {
      const Category found = ModelIndex::FindCategory(t.GetCategoryName(category));
      if (!found.IsNothing()) {
        const Category holder = e.ParentCategory();
        // Compared by unique ID, so a class already in the right category is not moved.
        if (holder.IsNothing() || holder.GetUniqueID() != found.GetUniqueID()) found.RelocateClass(e);
      }
    }
    // A class whose superclass is Nothing keeps the relations it has.
    if (fwOptions::RearrangeInheritanceOnRE() && !extension) {
      const Class sup = SuperclassElement(k, with_structure);
      if (!sup.IsNothing()) {
        const std::u16string wanted = sup.GetUniqueID();
        const host_model::InheritRelationCollection relations = e.GetInheritRelations();
        const int16_t count = relations.Count();
        bool points_right = false;
        host_model::InheritRelation plain;
        // Looks for a relation to the wanted superclass and remembers the first plain one on the
        // way. With relations to A and B and C wanted, the first plain one of the two is deleted
        // and one to C added. If one already leads to C, nothing changes.
        for (int16_t i = 1; i <= count && !points_right; ++i) {
          const host_model::InheritRelation relation = relations.GetAt(i);
          const host_model::SupplierClass supplier = relation.GetSupplierClass();
          points_right = !supplier.IsNothing() && supplier.GetUniqueID() == wanted;
          if (plain.IsNothing() && fwOptions::IsPlainInheritance(relation)) plain = relation;
        }
        if (!points_right) {
          if (!plain.IsNothing()) e.DeleteInheritRel(plain);
          e.AddInheritRel(u"", sup.Name());
        }
      }
    }
    ++Report().classes.updated;
  } else {
    ++Report().classes.skipped;
  }

  int16_t o = t.GetClassFirstOperation(k);
  // Runs for every class status, so the operations of a skipped class are still handled by their
  // own statuses.
  for (int16_t i = t.GetClassOperationCount(k); i > 0; --i, o = t.GetOperationNext(o)) UpdateOperation(o);
  ClassesInProgress().erase(k);
  // Set only once the operations are done. Until then the in-progress set is what stops a second
  // entry.
  t.SetClassGenerated(k, true);
}

// ---- D ----

void UpdateOperation(int16_t operation_index) {
  adt::ItemTables& t = Records();
  const int16_t o = operation_index;
  utilities::AdvanceProgress();
  const int16_t k = t.GetOperationClass(o);
  const Class e = t.GetClassElement(k);
  const std::u16string class_name = t.GetClassName(k);
  const std::u16string selector = t.GetOperationSelector(o);
  const bool side = t.GetOperationIsInstanceSide(o);
  const int16_t status = t.GetOperationStatus(o);
  // Counted before the model is touched, so an operation whose change fails is already in the
  // report.
  Count(Report().operations, status);

  if (status == adt::kStatusCreate) {
    // The operation is named with the selector as Smalltalk spells it: a
    // selector from Smalltalk is valid, also where the name rules for typed
    // names do not know its characters ("->", ",", "\\").
    const Operation operation = e.AddOperation(selector, u"");
    // Where the name rules would write another selector for that name
    // ("DoIt" would become "doIt", a method Smalltalk does not have), the
    // code name keeps the selector, so that forward engineering writes the
    // same method back.
    if (!codemapping::SpelledSelector(selector).empty())
      fwProps::SetToolProperty(operation, PropertyName(P::CodeName), selector);
    operation.SetDocumentation(accessCe::RequestMethodComment(class_name, side, selector));
    operation.SetProtocol(t.GetOperationProtocol(o));
    const std::u16string visibility = side ? accessCe::RequestInstanceMethodVisibility(class_name, selector)
                                           : accessCe::RequestClassMethodVisibility(class_name, selector);
    fwOptions::SetMethodType(operation, side ? fwOptions::InstanceMethodType : fwOptions::ClassMethodType);
    constexpr std::pair<std::u16string_view, int16_t> kVisibilities[] = {
        {u"public", host_model::kExportPublic},
        {u"protected", host_model::kExportProtected},
        {u"private", host_model::kExportPrivate},
        {u"implementation", host_model::kExportImplementation}};
    // A visibility text that matches none of the four words leaves the export control as the host
    // set it.
    for (const auto& [word, value] : kVisibilities)
      if (visibility == word) operation.ExportControl().SetValue(value);
    t.SetOperationElement(o, operation);
    UpdateParameters(operation, accessCe::RequestMethodSignature(class_name, side, selector));
  } else if (status == adt::kStatusRemoveFromModel) {
    e.DeleteOperation(t.GetOperationElement(o));
  } else if (status == adt::kStatusExists) {
    const Operation operation = t.GetOperationElement(o);
    if (fwOptions::UpdateMethodCommentsOnRE()) {
      operation.SetProtocol(t.GetOperationProtocol(o));
      operation.SetDocumentation(accessCe::RequestMethodComment(class_name, side, selector));
      UpdateParameters(operation, accessCe::RequestMethodSignature(class_name, side, selector));
    }
    // The protocol follows either option: the comment update above sets it as well, so this line
    // matters when only rearranging is switched on.
    if (fwOptions::RearrangeMethodsOnRE()) operation.SetProtocol(t.GetOperationProtocol(o));
  }
}

// ---- E ----

void UpdateParameters(const host_model::Operation& operation, std::u16string_view message_pattern) {
  // Only adds what is missing; parameters already there are neither renamed nor removed. If the
  // pattern yields the arguments index and value and the operation has index, value alone is
  // added, with i - 1 = 1 as its position.
  const text_rules::ParsedSelector parsed = text_rules::ParseSmalltalkPattern(message_pattern);
  for (int16_t i = 1; i <= parsed.keyword_count(); ++i) {
    const std::u16string& argument = parsed.argument_names[static_cast<size_t>(i - 1)];
    if (argument.empty()) continue;
    // Fetched anew for each argument, because the previous turn may have added a parameter.
    const host_model::ParameterCollection parameters = operation.Parameters();
    const int16_t count = parameters.Count();
    bool present = false;
    // The model's name goes through MakeIdentifier before the comparison, so a parameter spelled
    // differently still matches when the rule turns it into the argument name.
    for (int16_t p = 1; p <= count && !present; ++p)
      present = text_rules::MakeIdentifier(parameters.GetAt(p).Name(), false) == argument;
    if (!present) operation.AddParameter(argument, u"", u"", static_cast<int16_t>(i - 1));
  }
}

// ---- F ----

void AssignVariables(bool with_structure) {
  adt::ItemTables& t = Records();
  utilities::ShowProgressStatus(u"Assigning variables");
  const int16_t classes = t.CountClasses();
  // Goes over the class records directly instead of the category tree, so it does not depend on
  // the generated flags.
  for (int16_t k = 1; k <= classes; ++k) {
    int16_t a = t.GetClassFirstAttribute(k);
    for (int16_t i = t.GetClassAttributeCount(k); i > 0; --i, a = t.GetAttributeNext(a))
      AssignAttribute(a, with_structure);
    int16_t r = t.GetClassFirstRole(k);
    for (int16_t i = t.GetClassRoleCount(k); i > 0; --i, r = t.GetRoleNext(r)) AssignRole(r);
    // Has-relationships are only ever found in the model; the report counts
    // them with the associations.
    int16_t h = t.GetClassFirstHas(k);
    for (int16_t i = t.GetClassHasCount(k); i > 0; --i, h = t.GetHasNext(h)) {
      utilities::AdvanceProgress();
      Count(Report().associations, t.GetHasStatus(h));
    }
  }
}

// ---- G ----

void AssignAttribute(int16_t attribute_index, bool with_structure) {
  adt::ItemTables& t = Records();
  const int16_t v = attribute_index;
  utilities::AdvanceProgress();
  // Needs the element that UpdateClass stored for the owning class.
  const Class e = t.GetClassElement(t.GetAttributeClass(v));
  const int16_t status = t.GetAttributeStatus(v);
  const bool side = t.GetAttributeIsInstanceSide(v);
  if (status == adt::kStatusCreate) {
    const Attribute attribute =
        e.AddAttribute(text_rules::VariableNameRule(t.GetAttributeName(v), side), u"", u"");
    // Class-side variables become static attributes.
    attribute.SetStatic(!side);
    attribute.SetDocumentation(t.GetAttributeDocumentation(v));
    attribute.SetType(t.GetAttributeTypeName(v));
    t.SetAttributeElement(v, attribute);
    ++Report().attributes.created;
  } else if (status == adt::kStatusRemoveFromModel) {
    e.DeleteAttribute(t.GetAttributeElement(v));
    ++Report().attributes.removed;
  } else if (status == adt::kStatusExists && with_structure) {
    const std::u16string type_name = t.GetAttributeTypeName(v);
    const Attribute attribute = t.GetAttributeElement(v);
    // Asking the index alone is enough here, because UpdateModel has created the new classes by
    // now.
    if (ConvertsAttribute(v, with_structure, !ModelIndex::FindClass(type_name, false).IsNothing())) {
      ConvertAttribute(e, attribute, v);
      ++Report().attributes.removed;
      ++Report().associations.created;
    } else {
      attribute.SetType(type_name);
      ++Report().attributes.updated;
    }
  } else {
    Count(Report().attributes, status);
  }
}

// ---- H ----

void AssignRole(int16_t role_index) {
  adt::ItemTables& t = Records();
  const int16_t v = role_index;
  utilities::AdvanceProgress();
  const int16_t status = t.GetRoleStatus(v);
  // Only roles to be created change the model; the others are just counted.
  if (status != adt::kStatusCreate) {
    Count(Report().associations, status);
    return;
  }
  const Class e = t.GetClassElement(t.GetRoleClass(v));
  const bool side = t.GetRoleIsInstanceSide(v);
  const std::u16string name = text_rules::VariableNameRule(t.GetRoleName(v), side);
  const std::u16string type_name = t.GetRoleTypeName(v);
  // An association needs a model class at its other end. Without one, the variable is kept as an
  // attribute that carries the type by name, and the report books it under attributes.
  if (ModelIndex::FindClass(type_name, false).IsNothing()) {
    const Attribute attribute = e.AddAttribute(name, type_name, u"");
    attribute.SetStatic(!side);
    attribute.SetDocumentation(t.GetRoleDocumentation(v));
    ++Report().attributes.created;
    return;
  }
  const host_model::Association association = e.AddAssociation(name, type_name);
  // The second role is the end at the type class, so the variable's documentation, cardinality and
  // static flag go there, as in ConvertAttribute.
  const Role second = association.Role2();
  second.SetDocumentation(t.GetRoleDocumentation(v));
  second.SetCardinality(Cardinality(t.GetRoleMultiplicity(v)));
  second.SetStatic(!side);
  association.Role1().SetNavigable(false);
  ++Report().associations.created;
}

}  // namespace fewn::addin::reverse
