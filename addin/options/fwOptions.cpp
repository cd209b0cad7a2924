/*
 * Answers what the add-in should generate, update or name by reading tool properties from the host
 * and turning their texts into switches, codes and strings. Element options go through Text and
 * On, model-wide ones through ModelText or ModelTextIs, and changes through Write, so that fwProps
 * receives names from the property table. The run's state holds two optional stores: the model
 * with its option texts, filled on demand while an OptionReadScope lives, and the classes already
 * warned about while an InheritanceWarningScope lives. Without a scope the same calls still work,
 * but they ask the host at every read and warn at every search that finds several superclasses.
 */
#include "addin/options/fwOptions.h"

#include <array>
#include <optional>
#include <set>
#include <utility>

#include "addin/core/Global.h"
#include "addin/core/exceptions.h"
#include "addin/options/fwProps.h"
#include "addin/options/option_properties.h"
#include "addin/tables/adt.h"
#include "addin/text/text_rules.h"

namespace fewn::addin::fwOptions {
namespace {

using P = OptionProperty;

// The one place that turns an option into a property read or write.
std::u16string Text(const host_model::Item& element, P property) {
  return fwProps::GetPropertyValue(element, PropertyName(property));
}
bool On(const host_model::Item& element, P property) {
  return fwProps::IsToolOptionOn(element, PropertyName(property));
}

// The model and the texts of its options read so far, while an
// OptionReadScope is alive (in the run's state).
std::optional<RunState::KeptModel>& KeptModel() { return Global::Run().kept_model; }

// No text kept: one empty slot per option property.
void ForgetTexts(RunState::KeptModel& kept) { kept.texts.assign(kOptionProperties.size(), std::nullopt); }

// Option writes belong here rather than in a direct fwProps call, because fwProps knows nothing of
// the kept model texts and would leave them stale.
void Write(const host_model::Item& element, P property, std::u16string_view text) {
  fwProps::SetToolProperty(element, PropertyName(property), text);
  // Whichever element it was, no kept text may outlive a write.
  if (KeptModel()) ForgetTexts(*KeptModel());
}

host_model::Model TheModel() {
  std::optional<RunState::KeptModel>& kept = KeptModel();
  if (!kept) return Global::HostApplication().CurrentModel();
  // The model is fetched at the first model-wide read of the scope, not when the scope opens;
  // later reads reuse it.
  if (!kept->model) kept->model = Global::HostApplication().CurrentModel();
  return kept->model;
}
// Inside an OptionReadScope only.
const std::u16string& KeptModelText(P property) {
  // The enum value serves as the slot number. This relies on ForgetTexts making one slot per table
  // row and on the table standing in enum order. The returned reference points into that slot, so
  // it must not be held across a Write, which refills the slots.
  std::optional<std::u16string>& kept = KeptModel()->texts[static_cast<size_t>(property)];
  // An unread slot is nullopt, which differs from an empty text. A property that reads as empty is
  // therefore kept too and not asked for again.
  if (!kept) kept = Text(TheModel(), property);
  return *kept;
}
std::u16string ModelText(P property) {
  return KeptModel() ? KeptModelText(property) : Text(TheModel(), property);
}
bool ModelTextIs(P property, std::u16string_view text) {
  // Repeats the scope test instead of calling ModelText, so a kept text is compared in place
  // without being copied.
  return KeptModel() ? KeptModelText(property) == text : Text(TheModel(), property) == text;
}
// Only the exact text "No" turns the option off, so a model that lacks the property counts as on.
// An option that must default to off needs ModelTextIs with "Yes" instead.
bool ModelOn(P property) { return !ModelTextIs(property, fwProps::kNoText); }

bool IsAllClassSide(const host_model::Class& cls) {
  return cls.ClassKind().Value() == host_model::kClassKindAllClassSide;
}

// Add and remove methods exist only for members that hold many values.
bool HoldsMany(std::u16string_view cardinality) {
  // Only these three spellings count after trimming: " 0..n " holds many, while "0..1", "1..*" and
  // an empty cardinality do not, so such members get no add or remove method.
  const std::u16string trimmed = text_rules::TrimBlanks(cardinality);
  return trimmed == u"n" || trimmed == u"0..n" || trimmed == u"1..n";
}

std::u16string MethodCategory(const host_model::Item& member, P own, P model_wide) {
  std::u16string text = Text(member, own);
  // Only the exact marker falls back to the model-wide category; an empty member text does not,
  // and goes straight to ProtocolRule. The fallback is taken once: if the model's text is the
  // marker as well, it is passed on as ordinary text.
  if (IsAutoGenerate(text)) text = ModelText(model_wide);
  return text_rules::ProtocolRule(text);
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
int16_t UpdateMethodCommentsOnFE() { return fwProps::ToolChoice3Of(ModelText(P::UpdateMethodCommentsOnFE)); }
bool UpdateApplicationCommentsOnRE() { return ModelOn(P::UpdateApplicationCommentsOnRE); }
bool UpdateClassCommentsOnRE() { return ModelOn(P::UpdateClassCommentsOnRE); }
bool UpdateMethodCommentsOnRE() { return ModelOn(P::UpdateMethodCommentsOnRE); }
bool RearrangeClassesOnFE() { return ModelOn(P::RearrangeClassesOnFE); }
bool RearrangeInheritanceOnFE() { return ModelOn(P::RearrangeInheritanceOnFE); }
bool RearrangeMethodsOnFE() { return ModelOn(P::RearrangeMethodsOnFE); }
bool ChangeClassesOfOtherApplicationsOnFE() {
  return ModelTextIs(P::ChangeClassesOfOtherApplicationsOnFE, fwProps::kYesText);
}
bool RearrangeClassesOnRE() { return ModelOn(P::RearrangeClassesOnRE); }
bool RearrangeInheritanceOnRE() { return ModelOn(P::RearrangeInheritanceOnRE); }
bool RearrangeMethodsOnRE() { return ModelOn(P::RearrangeMethodsOnRE); }
bool MethodCommentsInBody() { return ModelTextIs(P::PlaceForMethodComments, kMethodBodyText); }
bool ConvertAttributesOnRE() { return ModelOn(P::ConvertAttributesOnRE); }

// ---- Categories ----

bool GenerateThisPackage(const host_model::Category& category) {
  return On(category, P::GenerateThisPackage);
}
bool IsSubApplication(const host_model::Category& category) {
  return Text(category, P::ApplicationType) == kSubapplicationText;
}

// ---- Classes ----

bool GenerateThisClass(const host_model::Class& cls) { return On(cls, P::GenerateThisClass); }

// An empty or unknown text gives SmalltalkClassType, the same default that SetClassType writes for
// unknown codes, so the three known codes survive a write followed by a read.
int16_t GetClassType(const host_model::Class& cls) {
  const std::u16string text = Text(cls, P::ClassType);
  if (text == kVisualPartText) return VisualPartType;
  if (text == kNonVisualPartText) return NonVisualPartType;
  return SmalltalkClassType;
}

void SetClassType(const host_model::Class& cls, int16_t class_type) {
  std::u16string_view text = kSmalltalkClassText;
  if (class_type == VisualPartType) text = kVisualPartText;
  if (class_type == NonVisualPartType) text = kNonVisualPartText;
  Write(cls, P::ClassType, text);
}

int16_t GetClassType(int16_t class_index) { return GetClassType(adt::Tables().GetClassElement(class_index)); }
void SetClassType(int16_t class_index, int16_t class_type) {
  SetClassType(adt::Tables().GetClassElement(class_index), class_type);
}

std::u16string GetCopyrightNotice(const host_model::Class& cls) {
  std::u16string text = Text(cls, P::CopyrightNotice);
  // Trimming serves only the test; the notice keeps its own blanks. "My notice" becomes "My
  // notice" plus CR LF, while a text of two blanks comes back as those two blanks without a line
  // end.
  if (!text_rules::TrimBlanks(text).empty()) text += u"\r\n";
  return text;
}

// ---- Operations ----

bool GenerateThisOperation(const host_model::Operation& operation) {
  return On(operation, P::GenerateThisOperation);
}
bool IsSubclassResponsibility(const host_model::Operation& operation) {
  return On(operation, P::SubclassResponsibility);
}

bool IsInstanceMethod(const host_model::Class& cls, const host_model::Operation& operation) {
  // The class kind overrules the property, so it is tested first and "Method type" is not even
  // read for such a class.
  if (IsAllClassSide(cls)) return false;
  // Anything but the exact class-method text counts as an instance method, an empty property
  // included.
  return Text(operation, P::MethodType) != kClassMethodText;
}

void SetMethodType(const host_model::Operation& operation, int16_t method_type) {
  Write(operation, P::MethodType, method_type == ClassMethodType ? kClassMethodText : kInstanceMethodText);
}

int16_t GetMethodPurpose(const host_model::Operation& operation) {
  const std::u16string text = Text(operation, P::MethodPurpose);
  if (text == kActionText) return ActionPurpose;
  if (text == kEventText) return EventPurpose;
  return UnspecifiedPurpose;
}

// ---- Members, relations ----

bool GenerateThisAttribute(const host_model::Attribute& attribute) {
  return On(attribute, P::GenerateThisAttribute);
}
bool GenerateThisHas(const host_model::HasRelationship& has) { return On(has, P::GenerateThisHas); }

bool GenerateThisRole(const host_model::Role& role) {
  const host_model::Association association = role.GetAssociation();
  // The test for Nothing must come first: a role without an association has no element to read the
  // switch from, and counts as switched on.
  const bool association_on = association.IsNothing() || On(association, P::GenerateThisAssociation);
  const bool role_on = On(role, P::GenerateThisRole);
  const bool navigable = role.Navigable();
  // All three values are read before they are combined, so a failing host read unwinds even when
  // an earlier value has already ruled the role out.
  return association_on && role_on && navigable;
}

bool GenerateThisInheritance(const host_model::InheritRelation& relation) {
  return On(relation, P::GenerateThisInheritance);
}
bool IsPlainInheritance(const host_model::InheritRelation& relation) { return !On(relation, P::Extension); }

bool GenerateGetMethod(const host_model::Item& member) { return On(member, P::GenerateGetMethod); }
bool GenerateSetMethod(const host_model::Item& member) { return On(member, P::GenerateSetMethod); }
bool GenerateAddMethod(const host_model::Item& member, std::u16string_view cardinality) {
  return HoldsMany(cardinality) && On(member, P::GenerateAddMethod);
}
bool GenerateRemoveMethod(const host_model::Item& member, std::u16string_view cardinality) {
  return HoldsMany(cardinality) && On(member, P::GenerateRemoveMethod);
}

std::u16string GetGetMethodName(const host_model::Item& member) { return Text(member, P::NameOfGetMethod); }
std::u16string GetSetMethodName(const host_model::Item& member) { return Text(member, P::NameOfSetMethod); }
std::u16string GetAddMethodName(const host_model::Item& member) { return Text(member, P::NameOfAddMethod); }
std::u16string GetRemoveMethodName(const host_model::Item& member) {
  return Text(member, P::NameOfRemoveMethod);
}

std::u16string GetGetMethodCategory(const host_model::Item& member) {
  // The two properties differ only in the final "s": the singular one is read from the member, the
  // plural one from the model.
  return MethodCategory(member, P::CategoryForGetMethod, P::CategoryForGetMethods);
}
std::u16string GetSetMethodCategory(const host_model::Item& member) {
  return MethodCategory(member, P::CategoryForSetMethod, P::CategoryForSetMethods);
}
std::u16string GetAddMethodCategory(const host_model::Item& member) {
  return MethodCategory(member, P::CategoryForAddMethod, P::CategoryForAddMethods);
}
std::u16string GetRemoveMethodCategory(const host_model::Item& member) {
  return MethodCategory(member, P::CategoryForRemoveMethod, P::CategoryForRemoveMethods);
}

// ---- Readings of the host model ----

bool IsInstanceAttribute(const host_model::Class& cls, const host_model::Attribute& attribute) {
  const bool all_class_side = IsAllClassSide(cls);
  const bool is_static = attribute.Static();
  return !all_class_side && !is_static;
}
bool IsInstanceRole(const host_model::Class& cls, const host_model::Role& role) {
  const bool all_class_side = IsAllClassSide(cls);
  const bool is_static = role.Static();
  return !all_class_side && !is_static;
}
bool IsInstanceHas(const host_model::Class& cls, const host_model::HasRelationship& has) {
  const bool all_class_side = IsAllClassSide(cls);
  const bool is_static = has.Static();
  return !all_class_side && !is_static;
}

bool IsPublicOperation(const host_model::Operation& operation) {
  return operation.ExportControl().Value() == host_model::kExportPublic;
}
bool IsPublicAttribute(const host_model::Attribute& attribute) {
  return attribute.ExportControl().Value() == host_model::kExportPublic;
}
bool IsPublicRole(const host_model::Role& role) {
  return role.ExportControl().Value() == host_model::kExportPublic;
}
bool IsPublicHas(const host_model::HasRelationship& has) {
  return has.ExportControl().Value() == host_model::kExportPublic;
}

namespace {

// The classes warned about in the open InheritanceWarningScope, by unique
// identifier and kind of relation; empty when no scope is open (in the run's
// state).
std::optional<std::set<std::pair<std::u16string, bool>>>& WarnedClasses() {
  return Global::Run().warned_classes;
}

bool FirstWarningInScope(const host_model::Class& cls, bool extension) {
  // A missing set means that no scope is open, and then every call permits the warning. With a
  // set, emplace reports whether the pair was new, so a class can be warned about once as an
  // ordinary subclass and once as an extension.
  auto& warned = WarnedClasses();
  if (!warned) return true;
  return warned->emplace(cls.GetUniqueID(), extension).second;
}

}  // namespace

host_model::InheritRelation FindSuperclassRelation(const host_model::Class& cls, bool extension) {
  const host_model::InheritRelationCollection relations = cls.GetInheritRelations();
  const int16_t count = relations.Count();
  host_model::InheritRelation first;
  int matches = 0;
  // Host collections count from 1. The counter is wider than the 16-bit count because a 16-bit one
  // could not step past a count of 32767 to end the loop; the cast back loses nothing, as i never
  // exceeds count here.
  for (int32_t i = 1; i <= count; ++i) {
    const host_model::InheritRelation relation = relations.GetAt(static_cast<int16_t>(i));
    // The two flags must differ: a plain link (true) fits when extension is false, and an
    // extension link (false) fits when extension is true.
    const bool kind_fits = IsPlainInheritance(relation) != extension;
    if (!kind_fits || relation.GetSupplierClass().IsNothing() || !GenerateThisInheritance(relation)) continue;
    // The loop goes on after the first hit only to count the others. With plain A, extension B and
    // plain C, all generated, a search for plain links returns A with matches at 2, and so warns.
    if (matches++ == 0) first = relation;
  }
  // The count is tested first, so a class with a single match is neither entered in the warned set
  // nor asked for its identifier.
  if (matches > 1 && FirstWarningInScope(cls, extension))
    exceptions::LogWarning(u" the class " + cls.Name() + u" uses multiple inheritance.");
  return first;
}

// ForgetTexts gives the new store its slots; without it KeptModelText would index an empty list. A
// nested scope would replace the outer store and, on ending, leave the outer scope with none.
OptionReadScope::OptionReadScope() { ForgetTexts(KeptModel().emplace()); }
OptionReadScope::~OptionReadScope() { KeptModel().reset(); }

// An empty set marks an open scope with nothing warned about yet, which is different from having
// no set at all.
InheritanceWarningScope::InheritanceWarningScope() { WarnedClasses().emplace(); }
InheritanceWarningScope::~InheritanceWarningScope() { WarnedClasses().reset(); }

// This runs the full search, so asking the question can itself log the multiple-inheritance
// warning for extension links.
bool IsExtensionClass(const host_model::Class& cls) { return !FindSuperclassRelation(cls, true).IsNothing(); }

}  // namespace fewn::addin::fwOptions
