// codemapping: the name rules that need the model, the options or the
// dialect of the code environment, on top of the pure text rules.
//
// Model names are free text; Smalltalk names are not. These rules give every
// model element the name it has on the Smalltalk side: application names (by
// dialect), class names (an extension takes the name of the class it
// extends), variable names, selectors and message patterns, accessor
// selectors with their overrides, and method categories. Forward engineering
// uses them to write source and to ask what exists; reverse engineering
// passes a Smalltalk name and each candidate's model name through the same
// rule and compares the results exactly, so the rules must be deterministic:
// nothing is cached, every evaluation re-reads the properties it needs.
//
// Side effects, on purpose:
// - MessagePatternRule (and so MapMessagePattern) gives the operation's
//   parameters legal names in the model and adds the missing ones, so that
//   the model and the generated pattern agree.
// - An illegal accessor override writes one warning per evaluation through
//   exceptions::LogWarning and the default selector is used.
//
// Failures of host calls unwind as their automation errors to the command
// dispatcher; the rules themselves never fail (an illegal operation name
// gives the empty selector and pattern, and the caller decides).
//
// Thread-safety: the add-in's main thread only, like every host call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/core/host_model.h"

namespace fewn::addin::codemapping {

// Fixed texts of the rules.
inline constexpr std::u16string_view kUnnamedApplication = u"Not named yet";  // VisualWorks, blank name
inline constexpr std::u16string_view kVisualSmalltalkApplication = u"QRV To be done";
inline constexpr std::u16string_view kDefaultArgumentStem = u"anObject";
inline constexpr std::u16string_view kAddedParameterType = u"Object";
inline constexpr std::u16string_view kSupplierPlaceholder = u"$supplier";

// ---- Rules on texts that need the dialect, the model or the options ----

// By the code environment's dialect: "VW" trims (blank gives "Not named
// yet"); "VA" builds a capitalised identifier, falling back to the one of the
// default application; "VST" always gives "QRV To be done"; any other
// dialect gives the empty text.
std::u16string ApplicationNameRule(std::u16string_view name);

// The selector of `name` with argument names ("at: index put: value"), or the
// empty text when `name` is no legal method name. A keyword without an
// argument name in `name` takes the name of the operation's parameter at the
// same position (made a legal identifier and written back to the model), or
// "anObject<i>", for which a parameter of type "Object" is added to the
// operation at position i. An argument name that is reserved, that the code
// environment cannot read, or that an earlier keyword of the pattern has
// already (two parameters whose names make the same identifier) is replaced
// by "anObject<i>" (or, when that is taken too, the next free
// "anObject<i+20k>"), with a warning naming the operation and its class; a
// parameter of that position is given the replacement name in the model.
std::u16string MessagePatternRule(std::u16string_view name, const host_model::Operation& operation);

// A selector carried from Smalltalk keeps its spelling. Reverse engineering
// names an operation with the selector as Smalltalk spells it and, where
// the rules would write another selector for it ("DoIt", "At:Put:", whose
// first letters the rules lower), also sets its "Code name" to that
// selector. A "Code name" that is such a selector, written whole (no blanks,
// no argument names) and usable as a method name, is written as it is; a
// typed model name, and every other code name, goes through the rules.
//
// SpelledSelector: `code_name` when it is such a selector and the rules
// would write another; otherwise empty.
std::u16string SpelledSelector(std::u16string_view code_name);
// The selector and the message pattern of an operation whose GetCodeName
// is `code_name`: SelectorRule and MessagePatternRule, except for a
// spelled selector in the operation's own "Code name", whose keywords keep
// their letters (the argument names are made as MessagePatternRule makes
// them).
std::u16string OperationSelector(const host_model::Operation& operation, std::u16string_view code_name);
std::u16string OperationPattern(const host_model::Operation& operation, std::u16string_view code_name);

// Accessor selectors of a variable (its name already legal) with the
// member's override option ("AUTO GENERATE" or a selector).
std::u16string GetSelectorRule(std::u16string_view variable, std::u16string_view override);
std::u16string SetSelectorRule(std::u16string_view variable, std::u16string_view override);
std::u16string AddSelectorRule(std::u16string_view variable, std::u16string_view override);
std::u16string RemoveSelectorRule(std::u16string_view variable, std::u16string_view override);
// The selector, a space and the argument name.
std::u16string SetPatternRule(std::u16string_view variable, std::u16string_view argument,
                              std::u16string_view override);
std::u16string AddPatternRule(std::u16string_view variable, std::u16string_view argument,
                              std::u16string_view override);
std::u16string RemovePatternRule(std::u16string_view variable, std::u16string_view argument,
                                 std::u16string_view override);

// ---- What the code environment's compiler reads ----
//
// The name rules make identifiers of letters (accented Latin letters and "_"
// among them) and digits; whether the Smalltalk on the other side reads such
// a name, and whether it is a word the language reserves, is asked here.
// Forward engineering leaves out (with a warning) what would not compile;
// the name rules themselves stay as they are, since reverse engineering
// matches Smalltalk names through them.

// self, super, nil, true, false, thisContext.
bool IsReservedWord(std::u16string_view name);
// No identifier starts with "_" (read as an assignment). Beyond that, the
// identifier rule of the dialect's row of accessCe::kDialects: ASCII (GNU
// Smalltalk) takes an ASCII letter, then ASCII letters, digits and
// underscores; every other dialect reads every other non-empty identifier
// the name rules make.
bool IsReadableIdentifier(std::u16string_view name);
// A selector as SelectorRule makes it that can be the name of a method: a
// binary selector; a unary one that is readable and not reserved; a keyword
// selector whose keywords are readable. The empty text is not.
bool IsUsableSelector(std::u16string_view selector);
// A variable name that can be declared: readable and not reserved.
bool IsUsableVariableName(std::u16string_view name);

// ---- Element rules ----

// "Code name"; "AUTO GENERATE" gives the element's model name, an empty
// property the empty text.
std::u16string GetCodeName(const host_model::Item& element);
// True when the element's "Code name" is not "AUTO GENERATE".
bool HasOwnCodeName(const host_model::Item& element);
// "Name if unlabeled" with its first "$supplier" (any case) replaced by
// `supplierName`.
std::u16string GetUnlabeledName(const host_model::Item& element, std::u16string_view supplier_name);

std::u16string MapCategoryName(const host_model::Category& category);
// An extension class carries the name of the class it extends.
std::u16string MapClassName(const host_model::Class& cls);
std::u16string MapOperationSelector(const host_model::Operation& operation);
std::u16string MapMessagePattern(const host_model::Operation& operation);
std::u16string MapOperationProtocol(const host_model::Operation& operation);
std::u16string MapAttributeName(const host_model::Attribute& attribute, bool instance_side);
// The code name; for an unnamed role whose counterpart is not navigable, the
// association's name; else the unlabeled name with the class at the role's
// end as supplier.
std::u16string MapRoleName(const host_model::Role& role, bool instance_side);
// The code name, else the unlabeled name with the supplier class's name.
std::u16string MapHasName(const host_model::HasRelationship& has, bool instance_side);

// ---- Mapped names of item-table records (adt::Tables()) ----

std::u16string GetCategoryMappedName(int16_t category_index);
std::u16string GetClassMappedName(int16_t class_index);
std::u16string GetOperationMappedSelector(int16_t operation_index);
std::u16string GetAttributeMappedName(int16_t attribute_index);
std::u16string GetRoleMappedName(int16_t role_index);

}  // namespace fewn::addin::codemapping
