// fwOptions: every generation option of the add-in, one small operation each.
//
// Forward and reverse engineering never spell a property name: they ask
// these operations, which know from which element the option is read, how
// its text is interpreted and what an empty value means. All property reads
// and writes go through fwProps (tool "Smalltalk"); every name comes from the
// table in option_properties.h, so the shipped property set can be checked
// against exactly what is read here.
//
// Interpretation, in short:
// - a switch is on unless its text is exactly "No" (empty, "Yes" and *no*
//   are on);
// - a three-valued option gives ChoiceNo, ChoiceDocumentationOnly or
//   ChoiceYes (fwProps);
// - "AUTO GENERATE" (exact text) means "derive the value";
// - texts are compared exactly and case-sensitively.
//
// A few readings come from the host model rather than from properties: the
// side a member lives on (class kind 3 puts every member on the class side,
// whatever the properties say), whether it is public (export control 0), and
// which inheritance relation gives a class its superclass or the class it
// extends. The one message written here is the multiple-inheritance warning
// of FindSuperclassRelation, through LogWarning.
//
// "The model" below is the host application's current model (held in the
// add-in's global state), viewed as an element. Outside an OptionReadScope
// nothing is cached: every call re-reads the host, so a changed property is
// seen at once. A forward engineering run reads inside one (see there).
//
// Options never fail on their own; a failing host call unwinds as its
// automation error to the command dispatcher.
//
// Thread-safety: the add-in's main thread only, like every host call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/core/host_model.h"
#include "addin/options/fwProps.h"

namespace fewn::addin::fwOptions {

// Class types ("Class type:").
inline constexpr int16_t SmalltalkClassType = 1105;
inline constexpr int16_t VisualPartType = 1106;
inline constexpr int16_t NonVisualPartType = 1107;
// Method types ("Method type").
inline constexpr int16_t InstanceMethodType = 1101;
inline constexpr int16_t ClassMethodType = 1102;
// Method purposes ("Method purpose").
inline constexpr int16_t UnspecifiedPurpose = 1201;
inline constexpr int16_t ActionPurpose = 1202;
inline constexpr int16_t EventPurpose = 1203;

// Property texts with a meaning of their own.
inline constexpr std::u16string_view kAutoGenerate = u"AUTO GENERATE";
inline constexpr std::u16string_view kFallbackApplication = u"GeneratedFromRose";
inline constexpr std::u16string_view kSmalltalkClassText = u"Smalltalk class";
inline constexpr std::u16string_view kVisualPartText = u"Visual Part";
inline constexpr std::u16string_view kNonVisualPartText = u"Non Visual Part";
inline constexpr std::u16string_view kInstanceMethodText = u"Instance Method";
inline constexpr std::u16string_view kClassMethodText = u"Class Method";
inline constexpr std::u16string_view kActionText = u"Action";
inline constexpr std::u16string_view kEventText = u"Event";
inline constexpr std::u16string_view kSubapplicationText = u"Subapplication";
inline constexpr std::u16string_view kMethodBodyText = u"Method body";

// True exactly for "AUTO GENERATE" (case-sensitive).
bool IsAutoGenerate(std::u16string_view text);

// ---- Model-wide options (read from the model) ----

// "Default application"; the empty text gives "GeneratedFromRose" (a blank
// text is kept as it is).
std::u16string GetDefaultApplication();
std::u16string GetDefaultMethodComment();
std::u16string GetDefaultApplicationComment();
std::u16string GetDefaultClassComment();
// "Rev. eng. get/set?": accessors found in Smalltalk become model operations.
bool ReverseEngineerAccessors();
bool UpdateApplicationCommentsOnFE();
bool UpdateClassCommentsOnFE();
// "Update method comments on FE?": ChoiceYes, ChoiceNo or ChoiceDocumentationOnly.
int16_t UpdateMethodCommentsOnFE();
bool UpdateApplicationCommentsOnRE();
bool UpdateClassCommentsOnRE();
bool UpdateMethodCommentsOnRE();
bool RearrangeClassesOnFE();
bool RearrangeInheritanceOnFE();
bool RearrangeMethodsOnFE();
// "Change classes of other applications on FE?": True only for the exact
// text "Yes" (the empty text of a model without the property is off).
// Forward engineering may then change classes that Smalltalk holds in an
// application the model does not describe.
bool ChangeClassesOfOtherApplicationsOnFE();
bool RearrangeClassesOnRE();
bool RearrangeInheritanceOnRE();
bool RearrangeMethodsOnRE();
// True exactly when "Place for method comments" is "Method body".
bool MethodCommentsInBody();
bool ConvertAttributesOnRE();

// ---- Categories ----

bool GenerateThisPackage(const host_model::Category& category);
// True exactly when "Application type" is "Subapplication".
bool IsSubApplication(const host_model::Category& category);

// ---- Classes ----

bool GenerateThisClass(const host_model::Class& cls);
// "Class type:": VisualPartType, NonVisualPartType, else SmalltalkClassType.
int16_t GetClassType(const host_model::Class& cls);
// Writes "Visual Part", "Non Visual Part", or "Smalltalk class" for any
// other code; no host write when the text is already right.
void SetClassType(const host_model::Class& cls, int16_t class_type);
// The same for the class of a ClassTable record (its Element); an index
// outside the table raises the subscript error (9).
int16_t GetClassType(int16_t class_index);
void SetClassType(int16_t class_index, int16_t class_type);
// "Copyright notice" followed by CR LF when it is not blank; else unchanged.
std::u16string GetCopyrightNotice(const host_model::Class& cls);

// ---- Operations ----

bool GenerateThisOperation(const host_model::Operation& operation);
bool IsSubclassResponsibility(const host_model::Operation& operation);
// False for every operation of a class of kind 3 (the property is then not
// read); otherwise False exactly when "Method type" is "Class Method".
bool IsInstanceMethod(const host_model::Class& cls, const host_model::Operation& operation);
// Writes "Class Method" for ClassMethodType, "Instance Method" for any other.
void SetMethodType(const host_model::Operation& operation, int16_t method_type);
// "Method purpose": ActionPurpose, EventPurpose, else UnspecifiedPurpose.
int16_t GetMethodPurpose(const host_model::Operation& operation);

// ---- Members, relations ----

bool GenerateThisAttribute(const host_model::Attribute& attribute);
bool GenerateThisHas(const host_model::HasRelationship& has);
// The association's "Generate this association?" (True when the role has
// no association), the role's "Generate this role?" and its navigability,
// all three.
bool GenerateThisRole(const host_model::Role& role);
bool GenerateThisInheritance(const host_model::InheritRelation& relation);
// True exactly when "Extension" is "No": an ordinary superclass link. Any
// other text, the empty one included, marks an extension.
bool IsPlainInheritance(const host_model::InheritRelation& relation);

// Accessor options of a member: an attribute, a role or a has-relationship.
bool GenerateGetMethod(const host_model::Item& member);
bool GenerateSetMethod(const host_model::Item& member);
// False without reading the property unless the trimmed cardinality is
// "n", "0..n" or "1..n"; otherwise the member's switch.
bool GenerateAddMethod(const host_model::Item& member, std::u16string_view cardinality);
bool GenerateRemoveMethod(const host_model::Item& member, std::u16string_view cardinality);
// "Name of get method" and its siblings, as stored ("AUTO GENERATE" or a
// selector; the name rules interpret them).
std::u16string GetGetMethodName(const host_model::Item& member);
std::u16string GetSetMethodName(const host_model::Item& member);
std::u16string GetAddMethodName(const host_model::Item& member);
std::u16string GetRemoveMethodName(const host_model::Item& member);
// The member's "Category for get method"; when that is "AUTO GENERATE", the
// model's "Category for get methods" (used as it is). The result passes
// through ProtocolRule: trimmed, "As yet  unclassified" when empty.
std::u16string GetGetMethodCategory(const host_model::Item& member);
std::u16string GetSetMethodCategory(const host_model::Item& member);
std::u16string GetAddMethodCategory(const host_model::Item& member);
std::u16string GetRemoveMethodCategory(const host_model::Item& member);

// ---- Readings of the host model ----

// False in a class of kind 3; otherwise True unless the member's static flag
// is set. Both the class kind and the flag are read.
bool IsInstanceAttribute(const host_model::Class& cls, const host_model::Attribute& attribute);
bool IsInstanceRole(const host_model::Class& cls, const host_model::Role& role);
bool IsInstanceHas(const host_model::Class& cls, const host_model::HasRelationship& has);
// True when the export-control value is 0 (public).
bool IsPublicOperation(const host_model::Operation& operation);
bool IsPublicAttribute(const host_model::Attribute& attribute);
bool IsPublicRole(const host_model::Role& role);
bool IsPublicHas(const host_model::HasRelationship& has);

// The first of the class's inheritance relations, in collection order, that
// is of the wanted kind (an extension when `extension`, else an ordinary
// superclass link), has a supplier class and is generated; Nothing when none
// is. When more than one relation qualifies, logs the warning
// " the class <name> uses multiple inheritance." and goes on.
host_model::InheritRelation FindSuperclassRelation(const host_model::Class& cls, bool extension);
// True when FindSuperclassRelation(cls, true) finds a relation.
bool IsExtensionClass(const host_model::Class& cls);

// While a scope is alive, the model and each of its options are read from
// the host once and then kept (a write of any option through this module
// forgets the kept texts), and items' element views are kept as
// fwProps::ElementViewScope keeps them. A forward engineering run reads the
// same model-wide options for every item and writes no tool property, so in
// its scope each model-wide option is asked of the host once per run instead
// of at every read (three host calls each). The scope releases what it kept
// when it ends. Scopes do not nest.
class OptionReadScope {
 public:
  OptionReadScope();
  ~OptionReadScope();
  OptionReadScope(const OptionReadScope&) = delete;
  OptionReadScope& operator=(const OptionReadScope&) = delete;

 private:
  fwProps::ElementViewScope views_;
};

// While a scope is alive, FindSuperclassRelation logs the multiple-inheritance
// warning of a class at most once for each kind of relation (extension or
// ordinary), however often the class's relations are searched: gathering a
// class searches them for the extension test and again in the class-name
// rule, and each search would warn. Classes are told apart by their unique
// identifier, read only when there is a warning to give. Scopes do not nest;
// a new one starts with no class warned about.
class InheritanceWarningScope {
 public:
  InheritanceWarningScope();
  ~InheritanceWarningScope();
  InheritanceWarningScope(const InheritanceWarningScope&) = delete;
  InheritanceWarningScope& operator=(const InheritanceWarningScope&) = delete;
};

}  // namespace fewn::addin::fwOptions
