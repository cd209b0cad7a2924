/*
 * Answers, for one item-table record at a time, whether the code environment already holds the
 * item and whether an accessor still has to be written. Queries on attributes, roles and has
 * relationships first turn the record into a Member, so that one set of Needs functions serves the
 * three tables. Each of those functions pairs a selector rule with its matching override and
 * option, and NeedsAccessor combines the answers. Nothing is kept between calls, so a record needs
 * its mapped name and its owning class before it is asked about.
 */
#include "addin/forward/adtqueries.h"

#include <functional>
#include <string_view>

#include "addin/core/host_model.h"
#include "addin/environment/accessCe.h"
#include "addin/naming/codemapping.h"
#include "addin/options/fwOptions.h"
#include "addin/tables/adt.h"

namespace fewn::addin::adtqueries {
namespace {

adt::ItemTables& Records() { return adt::Tables(); }

// What an accessor query needs of a member record, whatever its table.
// The texts are the table's own (a query adds no records).
struct Member {
  // Held as the general Item, which is what the option readers take; the cardinality functions
  // wrap its reference again as the kind they need.
  host_model::Item element;
  // A reference into the table, so a Member is built, used and dropped within one query.
  const std::u16string& name;
  bool instance_side;
  const std::u16string& class_name;
};

Member AttributeMember(int16_t index) {
  adt::ItemTables& t = Records();
  return {host_model::Item(t.GetAttributeElement(index)), t.GetAttributeName(index),
          t.GetAttributeIsInstanceSide(index), t.GetClassName(t.GetAttributeClass(index))};
}

Member RoleMember(int16_t index) {
  adt::ItemTables& t = Records();
  return {host_model::Item(t.GetRoleElement(index)), t.GetRoleName(index), t.GetRoleIsInstanceSide(index),
          t.GetClassName(t.GetRoleClass(index))};
}

Member HasMember(int16_t index) {
  adt::ItemTables& t = Records();
  return {host_model::Item(t.GetHasElement(index)), t.GetHasName(index), t.GetHasIsInstanceSide(index),
          t.GetClassName(t.GetHasClass(index))};
}

using SelectorRule = std::u16string (*)(std::u16string_view, std::u16string_view);
using OverrideOption = std::u16string (*)(const host_model::Item&);

// Steps 1 to 3 always run, in this order; see the header.
bool NeedsAccessor(const Member& member, SelectorRule rule, OverrideOption override,
                   const std::function<bool()>& option) {
  // ChangeEntries builds the selector it writes from the same rule and override pairs; if the two
  // differed, the method tested here would not be the one generated.
  const std::u16string selector = rule(member.name, override(member.element));
  const bool present = accessCe::QueryExistenceMethod(member.class_name, member.instance_side, selector);
  // The option comes in as a callable so that it is read here, after the exchange; a plain bool
  // argument would be read before the selector was computed.
  const bool wanted = option();
  // Option on and method absent gives true; option on and method present gives false, so an
  // accessor the class already has is not asked for again.
  return wanted && !present;
}

// A Member does not say which table it came from, so this function must be paired with RoleMember
// and HasCardinality with HasMember.
std::u16string RoleCardinality(const Member& role) {
  return host_model::Role(role.element.ref()).Cardinality();
}
std::u16string HasCardinality(const Member& has) {
  return host_model::HasRelationship(has.element.ref()).Cardinality();
}

bool NeedsGet(const Member& m) {
  return NeedsAccessor(m, codemapping::GetSelectorRule, fwOptions::GetGetMethodName,
                       [&] { return fwOptions::GenerateGetMethod(m.element); });
}

bool NeedsSet(const Member& m) {
  return NeedsAccessor(m, codemapping::SetSelectorRule, fwOptions::GetSetMethodName,
                       [&] { return fwOptions::GenerateSetMethod(m.element); });
}

// The cardinality is passed as a function and read only when the option is, after the existence
// question. Attributes have no such function and therefore no add or remove query.
bool NeedsAdd(const Member& m, std::u16string (*cardinality)(const Member&)) {
  return NeedsAccessor(m, codemapping::AddSelectorRule, fwOptions::GetAddMethodName,
                       [&] { return fwOptions::GenerateAddMethod(m.element, cardinality(m)); });
}

bool NeedsRemove(const Member& m, std::u16string (*cardinality)(const Member&)) {
  return NeedsAccessor(m, codemapping::RemoveSelectorRule, fwOptions::GetRemoveMethodName,
                       [&] { return fwOptions::GenerateRemoveMethod(m.element, cardinality(m)); });
}

}  // namespace

bool CategoryExistsInEnvironment(int16_t category_index) {
  return accessCe::QueryExistencePackage(Records().GetCategoryName(category_index));
}

// For an extension the class name alone is not enough, as the class can exist without being
// extended by this package. The owning category's name serves as the package name.
bool ClassExistsInEnvironment(int16_t class_index) {
  adt::ItemTables& t = Records();
  const std::u16string name = t.GetClassName(class_index);
  if (!t.GetClassIsExtension(class_index)) return accessCe::QueryExistenceClass(name);
  const std::u16string package = t.GetCategoryName(t.GetClassCategory(class_index));
  return accessCe::QueryExistenceClassInPackage(name, package) &&
         accessCe::QueryIsClassExtended(name, package);
}

bool OperationExistsInEnvironment(int16_t operation_index) {
  adt::ItemTables& t = Records();
  return accessCe::QueryExistenceMethod(t.GetClassName(t.GetOperationClass(operation_index)),
                                        t.GetOperationIsInstanceSide(operation_index),
                                        t.GetOperationSelector(operation_index));
}

// Looks for the variable itself, on the member's side; whether its accessors exist plays no part
// in this answer.
bool AttributeExistsInEnvironment(int16_t attribute_index) {
  const Member m = AttributeMember(attribute_index);
  return accessCe::QueryExistenceVariable(m.class_name, m.instance_side, m.name);
}

bool RoleExistsInEnvironment(int16_t role_index) {
  const Member m = RoleMember(role_index);
  return accessCe::QueryExistenceVariable(m.class_name, m.instance_side, m.name);
}

bool HasExistsInEnvironment(int16_t has_index) {
  const Member m = HasMember(has_index);
  return accessCe::QueryExistenceVariable(m.class_name, m.instance_side, m.name);
}

// Any export control other than public gives "true", so there is no separate text for the degrees
// of restriction.
std::u16string ClassPrivateText(int16_t class_index) {
  const host_model::Class cls(Records().GetClassElement(class_index));
  return cls.ExportControl().Value() == host_model::kExportPublic ? u"false" : u"true";
}

bool AttributeNeedsGetMethod(int16_t attribute_index) { return NeedsGet(AttributeMember(attribute_index)); }
bool RoleNeedsGetMethod(int16_t role_index) { return NeedsGet(RoleMember(role_index)); }
bool HasNeedsGetMethod(int16_t has_index) { return NeedsGet(HasMember(has_index)); }

bool AttributeNeedsSetMethod(int16_t attribute_index) { return NeedsSet(AttributeMember(attribute_index)); }
bool RoleNeedsSetMethod(int16_t role_index) { return NeedsSet(RoleMember(role_index)); }
bool HasNeedsSetMethod(int16_t has_index) { return NeedsSet(HasMember(has_index)); }

bool RoleNeedsAddMethod(int16_t role_index) { return NeedsAdd(RoleMember(role_index), RoleCardinality); }
bool HasNeedsAddMethod(int16_t has_index) { return NeedsAdd(HasMember(has_index), HasCardinality); }

bool RoleNeedsRemoveMethod(int16_t role_index) {
  return NeedsRemove(RoleMember(role_index), RoleCardinality);
}
bool HasNeedsRemoveMethod(int16_t has_index) { return NeedsRemove(HasMember(has_index), HasCardinality); }

}  // namespace fewn::addin::adtqueries
