#include "addin/options/fwOptions.h"

#include "addin/core/exceptions.h"
#include "addin/core/Global.h"
#include "addin/naming/textrules.h"
#include "addin/options/fwProps.h"
#include "addin/options/optionProperties.h"
#include "addin/tables/adt.h"

namespace fewn::addin::fwOptions {
namespace {

using P = OptionProperty;

// The one place that turns an option into a property read or write.
std::u16string Text(const host::Item& element, P property) {
  return fwProps::GetToolProperty(element, PropertyName(property));
}
bool On(const host::Item& element, P property) { return fwProps::IsToolOptionOn(element, PropertyName(property)); }
void Write(const host::Item& element, P property, std::u16string_view text) {
  fwProps::SetToolProperty(element, PropertyName(property), text);
}

host::Model TheModel() { return Global::HostApplication().CurrentModel(); }
std::u16string ModelText(P property) { return Text(TheModel(), property); }
bool ModelOn(P property) { return On(TheModel(), property); }

bool IsAllClassSide(const host::Class& cls) { return cls.ClassKind().Value() == host::kClassKindAllClassSide; }

// Add and remove methods exist only for members that hold many values.
bool HoldsMany(std::u16string_view cardinality) {
  const std::u16string trimmed = textrules::TrimBlanks(cardinality);
  return trimmed == u"n" || trimmed == u"0..n" || trimmed == u"1..n";
}

std::u16string MethodCategory(const host::Item& member, P own, P modelWide) {
  std::u16string text = Text(member, own);
  if (IsAutoGenerate(text)) text = ModelText(modelWide);
  return textrules::ProtocolRule(text);
}

}  // namespace

bool IsAutoGenerate(std::u16string_view text) { return text == kAutoGenerate; }

// ---- Model-wide options ----

std::u16string GetDefaultApplication() {
  std::u16string text = ModelText(P::DefaultApplication);
  return text.empty() ? std::u16string(kFallbackApplication) : text;
}
std::u16string GetDefaultMethodComment() { return ModelText(P::DefaultMethodComment); }
std::u16string GetDefaultApplicationComment() { return ModelText(P::DefaultApplicationComment); }
std::u16string GetDefaultClassComment() { return ModelText(P::DefaultClassComment); }
bool ReverseEngineerAccessors() { return ModelOn(P::ReverseEngineerAccessors); }
bool UpdateApplicationCommentsOnFE() { return ModelOn(P::UpdateApplicationCommentsOnFE); }
bool UpdateClassCommentsOnFE() { return ModelOn(P::UpdateClassCommentsOnFE); }
int16_t UpdateMethodCommentsOnFE() {
  return fwProps::GetToolChoice3(TheModel(), PropertyName(P::UpdateMethodCommentsOnFE));
}
bool UpdateApplicationCommentsOnRE() { return ModelOn(P::UpdateApplicationCommentsOnRE); }
bool UpdateClassCommentsOnRE() { return ModelOn(P::UpdateClassCommentsOnRE); }
bool UpdateMethodCommentsOnRE() { return ModelOn(P::UpdateMethodCommentsOnRE); }
bool RearrangeClassesOnFE() { return ModelOn(P::RearrangeClassesOnFE); }
bool RearrangeInheritanceOnFE() { return ModelOn(P::RearrangeInheritanceOnFE); }
bool RearrangeMethodsOnFE() { return ModelOn(P::RearrangeMethodsOnFE); }
bool RearrangeClassesOnRE() { return ModelOn(P::RearrangeClassesOnRE); }
bool RearrangeInheritanceOnRE() { return ModelOn(P::RearrangeInheritanceOnRE); }
bool RearrangeMethodsOnRE() { return ModelOn(P::RearrangeMethodsOnRE); }
bool MethodCommentsInBody() { return ModelText(P::PlaceForMethodComments) == kMethodBodyText; }
bool ConvertAttributesOnRE() { return ModelOn(P::ConvertAttributesOnRE); }

// ---- Categories ----

bool GenerateThisPackage(const host::Category& category) { return On(category, P::GenerateThisPackage); }
bool IsSubApplication(const host::Category& category) {
  return Text(category, P::ApplicationType) == kSubapplicationText;
}

// ---- Classes ----

bool GenerateThisClass(const host::Class& cls) { return On(cls, P::GenerateThisClass); }

int16_t GetClassType(const host::Class& cls) {
  const std::u16string text = Text(cls, P::ClassType);
  if (text == kVisualPartText) return VisualPartType;
  if (text == kNonVisualPartText) return NonVisualPartType;
  return SmalltalkClassType;
}

void SetClassType(const host::Class& cls, int16_t classType) {
  std::u16string_view text = kSmalltalkClassText;
  if (classType == VisualPartType) text = kVisualPartText;
  if (classType == NonVisualPartType) text = kNonVisualPartText;
  Write(cls, P::ClassType, text);
}

int16_t GetClassType(int16_t classIndex) {
  return GetClassType(adt::Tables().GetClassElement(classIndex));
}
void SetClassType(int16_t classIndex, int16_t classType) {
  SetClassType(adt::Tables().GetClassElement(classIndex), classType);
}

std::u16string GetCopyrightNotice(const host::Class& cls) {
  std::u16string text = Text(cls, P::CopyrightNotice);
  if (!textrules::TrimBlanks(text).empty()) text += u"\r\n";
  return text;
}

// ---- Operations ----

bool GenerateThisOperation(const host::Operation& operation) { return On(operation, P::GenerateThisOperation); }
bool IsSubclassResponsibility(const host::Operation& operation) {
  return On(operation, P::SubclassResponsibility);
}

bool IsInstanceMethod(const host::Class& cls, const host::Operation& operation) {
  if (IsAllClassSide(cls)) return false;
  return Text(operation, P::MethodType) != kClassMethodText;
}

void SetMethodType(const host::Operation& operation, int16_t methodType) {
  Write(operation, P::MethodType, methodType == ClassMethodType ? kClassMethodText : kInstanceMethodText);
}

int16_t GetMethodPurpose(const host::Operation& operation) {
  const std::u16string text = Text(operation, P::MethodPurpose);
  if (text == kActionText) return ActionPurpose;
  if (text == kEventText) return EventPurpose;
  return UnspecifiedPurpose;
}

// ---- Members, relations ----

bool GenerateThisAttribute(const host::Attribute& attribute) { return On(attribute, P::GenerateThisAttribute); }
bool GenerateThisHas(const host::HasRelationship& has) { return On(has, P::GenerateThisHas); }

bool GenerateThisRole(const host::Role& role) {
  const host::Association association = role.GetAssociation();
  const bool associationOn = association.IsNothing() || On(association, P::GenerateThisAssociation);
  const bool roleOn = On(role, P::GenerateThisRole);
  const bool navigable = role.Navigable();
  return associationOn && roleOn && navigable;
}

bool GenerateThisInheritance(const host::InheritRelation& relation) {
  return On(relation, P::GenerateThisInheritance);
}
bool IsPlainInheritance(const host::InheritRelation& relation) { return !On(relation, P::Extension); }

bool GenerateGetMethod(const host::Item& member) { return On(member, P::GenerateGetMethod); }
bool GenerateSetMethod(const host::Item& member) { return On(member, P::GenerateSetMethod); }
bool GenerateAddMethod(const host::Item& member, std::u16string_view cardinality) {
  return HoldsMany(cardinality) && On(member, P::GenerateAddMethod);
}
bool GenerateRemoveMethod(const host::Item& member, std::u16string_view cardinality) {
  return HoldsMany(cardinality) && On(member, P::GenerateRemoveMethod);
}

std::u16string GetGetMethodName(const host::Item& member) { return Text(member, P::NameOfGetMethod); }
std::u16string GetSetMethodName(const host::Item& member) { return Text(member, P::NameOfSetMethod); }
std::u16string GetAddMethodName(const host::Item& member) { return Text(member, P::NameOfAddMethod); }
std::u16string GetRemoveMethodName(const host::Item& member) { return Text(member, P::NameOfRemoveMethod); }

std::u16string GetGetMethodCategory(const host::Item& member) {
  return MethodCategory(member, P::CategoryForGetMethod, P::CategoryForGetMethods);
}
std::u16string GetSetMethodCategory(const host::Item& member) {
  return MethodCategory(member, P::CategoryForSetMethod, P::CategoryForSetMethods);
}
std::u16string GetAddMethodCategory(const host::Item& member) {
  return MethodCategory(member, P::CategoryForAddMethod, P::CategoryForAddMethods);
}
std::u16string GetRemoveMethodCategory(const host::Item& member) {
  return MethodCategory(member, P::CategoryForRemoveMethod, P::CategoryForRemoveMethods);
}

// ---- Readings of the host model ----

bool IsInstanceAttribute(const host::Class& cls, const host::Attribute& attribute) {
  const bool allClassSide = IsAllClassSide(cls);
  const bool isStatic = attribute.Static();
  return !allClassSide && !isStatic;
}
bool IsInstanceRole(const host::Class& cls, const host::Role& role) {
  const bool allClassSide = IsAllClassSide(cls);
  const bool isStatic = role.Static();
  return !allClassSide && !isStatic;
}
bool IsInstanceHas(const host::Class& cls, const host::HasRelationship& has) {
  const bool allClassSide = IsAllClassSide(cls);
  const bool isStatic = has.Static();
  return !allClassSide && !isStatic;
}

bool IsPublicOperation(const host::Operation& operation) {
  return operation.ExportControl().Value() == host::kExportPublic;
}
bool IsPublicAttribute(const host::Attribute& attribute) {
  return attribute.ExportControl().Value() == host::kExportPublic;
}
bool IsPublicRole(const host::Role& role) { return role.ExportControl().Value() == host::kExportPublic; }
bool IsPublicHas(const host::HasRelationship& has) { return has.ExportControl().Value() == host::kExportPublic; }

host::InheritRelation FindSuperclassRelation(const host::Class& cls, bool extension) {
  const host::InheritRelationCollection relations = cls.InheritRelations();
  const int16_t count = relations.Count();
  host::InheritRelation first;
  int matches = 0;
  for (int32_t i = 1; i <= count; ++i) {
    const host::InheritRelation relation = relations.GetAt(static_cast<int16_t>(i));
    const bool kindFits = IsPlainInheritance(relation) != extension;
    if (!kindFits || relation.GetSupplierClass().IsNothing() || !GenerateThisInheritance(relation)) continue;
    if (matches++ == 0) first = relation;
  }
  if (matches > 1) exceptions::LogWarning(u" the class " + cls.Name() + u" uses multiple inheritance.");
  return first;
}

bool IsExtensionClass(const host::Class& cls) { return !FindSuperclassRelation(cls, true).IsNothing(); }

}  // namespace fewn::addin::fwOptions
