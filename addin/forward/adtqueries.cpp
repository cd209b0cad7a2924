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
struct Member {
  host_model::Item element;
  std::u16string name;
  bool instanceSide;
  std::u16string className;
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
  const std::u16string selector = rule(member.name, override(member.element));
  const bool present = accessCe::QueryExistenceMethod(member.className, member.instanceSide, selector);
  const bool wanted = option();
  return wanted && !present;
}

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

bool NeedsAdd(const Member& m, std::u16string (*cardinality)(const Member&)) {
  return NeedsAccessor(m, codemapping::AddSelectorRule, fwOptions::GetAddMethodName,
                       [&] { return fwOptions::GenerateAddMethod(m.element, cardinality(m)); });
}

bool NeedsRemove(const Member& m, std::u16string (*cardinality)(const Member&)) {
  return NeedsAccessor(m, codemapping::RemoveSelectorRule, fwOptions::GetRemoveMethodName,
                       [&] { return fwOptions::GenerateRemoveMethod(m.element, cardinality(m)); });
}

}  // namespace

bool CategoryExistsInEnvironment(int16_t categoryIndex) {
  return accessCe::QueryExistencePackage(Records().GetCategoryName(categoryIndex));
}

bool ClassExistsInEnvironment(int16_t classIndex) {
  adt::ItemTables& t = Records();
  const std::u16string name = t.GetClassName(classIndex);
  if (!t.GetClassIsExtension(classIndex)) return accessCe::QueryExistenceClass(name);
  const std::u16string package = t.GetCategoryName(t.GetClassCategory(classIndex));
  return accessCe::QueryExistenceClassInPackage(name, package) &&
         accessCe::QueryIsClassExtended(name, package);
}

bool OperationExistsInEnvironment(int16_t operationIndex) {
  adt::ItemTables& t = Records();
  return accessCe::QueryExistenceMethod(t.GetClassName(t.GetOperationClass(operationIndex)),
                                        t.GetOperationIsInstanceSide(operationIndex),
                                        t.GetOperationSelector(operationIndex));
}

bool AttributeExistsInEnvironment(int16_t attributeIndex) {
  const Member m = AttributeMember(attributeIndex);
  return accessCe::QueryExistenceVariable(m.className, m.instanceSide, m.name);
}

bool RoleExistsInEnvironment(int16_t roleIndex) {
  const Member m = RoleMember(roleIndex);
  return accessCe::QueryExistenceVariable(m.className, m.instanceSide, m.name);
}

bool HasExistsInEnvironment(int16_t hasIndex) {
  const Member m = HasMember(hasIndex);
  return accessCe::QueryExistenceVariable(m.className, m.instanceSide, m.name);
}

std::u16string ClassPrivateText(int16_t classIndex) {
  const host_model::Class cls(Records().GetClassElement(classIndex));
  return cls.ExportControl().Value() == host_model::kExportPublic ? u"false" : u"true";
}

bool AttributeNeedsGetMethod(int16_t attributeIndex) { return NeedsGet(AttributeMember(attributeIndex)); }
bool RoleNeedsGetMethod(int16_t roleIndex) { return NeedsGet(RoleMember(roleIndex)); }
bool HasNeedsGetMethod(int16_t hasIndex) { return NeedsGet(HasMember(hasIndex)); }

bool AttributeNeedsSetMethod(int16_t attributeIndex) { return NeedsSet(AttributeMember(attributeIndex)); }
bool RoleNeedsSetMethod(int16_t roleIndex) { return NeedsSet(RoleMember(roleIndex)); }
bool HasNeedsSetMethod(int16_t hasIndex) { return NeedsSet(HasMember(hasIndex)); }

bool RoleNeedsAddMethod(int16_t roleIndex) { return NeedsAdd(RoleMember(roleIndex), RoleCardinality); }
bool HasNeedsAddMethod(int16_t hasIndex) { return NeedsAdd(HasMember(hasIndex), HasCardinality); }

bool RoleNeedsRemoveMethod(int16_t roleIndex) { return NeedsRemove(RoleMember(roleIndex), RoleCardinality); }
bool HasNeedsRemoveMethod(int16_t hasIndex) { return NeedsRemove(HasMember(hasIndex), HasCardinality); }

}  // namespace fewn::addin::adtqueries
