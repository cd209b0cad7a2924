/*
 * Turns the names of model elements into the class, variable, selector and application names that
 * the Smalltalk code carries. An element's code name is read first, with its model name in place
 * of an automatic one, and then goes through the rule for its kind; the index-based lookups at the
 * end start from the names held in the shared item tables instead. Message patterns and selectors
 * are built from the same parsed name, so a method's header and its selector have to follow the
 * same spelling decision. Building a pattern can also change the model, since it adds missing
 * parameters to the operation and renames unusable ones.
 */
#include "addin/naming/codemapping.h"

#include <vector>

#include "addin/core/checked.h"
#include "addin/core/exceptions.h"
#include "addin/environment/accessCe.h"
#include "addin/options/fwOptions.h"
#include "addin/options/fwProps.h"
#include "addin/options/option_properties.h"
#include "addin/tables/adt.h"
#include "addin/text/text_rules.h"
#include "platform/base/text.h"

namespace fewn::addin::codemapping {
namespace {

using text_rules::LowerFirst;
using text_rules::ParsedSelector;
using text_rules::SelectorKind;
using text_rules::UpperFirst;

std::u16string Decimal(int value) { return Utf8ToU16(std::to_string(value)); }

// The position of the first `needle` in `text`, ASCII letters compared
// without regard to case; npos when absent.
size_t FindIgnoringCase(std::u16string_view text, std::u16string_view needle) {
  if (needle.size() > text.size()) return std::u16string_view::npos;
  // The bound keeps each slice at full needle length: a needle of 3 units in a text of 5 is tried
  // at 0, 1 and 2. An empty needle matches at 0.
  for (size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (EqualsIgnoringAsciiCase(text.substr(i, needle.size()), needle)) return i;
  return std::u16string_view::npos;
}

// Whether the dialect reads identifiers beyond ASCII ones.
bool ReadsEveryIdentifier() { return accessCe::GetDialectEntry().identifiers == accessCe::IdentifierRule::kAny; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Why an argument name cannot stand in a method header, or nullptr when it
// can; `earlier` are the names of the keywords before it.
const char16_t* ArgumentFault(std::u16string_view name, const std::vector<std::u16string>& earlier) {
  // The first fault found is the one the warning reports. This test can't be left to the next one,
  // because "self" is a perfectly readable ASCII identifier.
  if (IsReservedWord(name)) return u"is a reserved word";
  if (!IsReadableIdentifier(name)) return u"cannot be read by Smalltalk";
  for (const std::u16string& e : earlier)
    if (e == name) return u"is given to more than one argument";
  return nullptr;
}

// The argument name of keyword `i` (1-based) of a message pattern; see the
// header of MessagePatternRule.
std::u16string ArgumentName(const ParsedSelector& parsed, int16_t i, const host_model::Operation& operation,
                            const std::vector<std::u16string>& earlier) {
  // Keywords count from 1, as the parameter positions do, but the parsed vectors count from 0. An
  // empty entry means the pattern gave no argument name for this keyword.
  const std::u16string& written = parsed.argument_names[static_cast<size_t>(i - 1)];
  const std::u16string fallback = std::u16string(kDefaultArgumentStem) + Decimal(i);
  host_model::Parameter parameter;
  std::u16string name;
  // A name written in the pattern wins, and the operation's parameters are then neither read nor
  // changed.
  if (!written.empty()) {
    name = LowerFirst(written);
  } else {
    const host_model::ParameterCollection parameters = operation.Parameters();
    // A selector may have more keywords than the operation has parameters. For "at:put:" with one
    // parameter, the second keyword finds a count of 1, below 2, and adds a parameter under the
    // fallback name.
    if (parameters.Count() < i) {
      operation.AddParameter(fallback, kAddedParameterType, u"", i);
      name = fallback;
    } else {
      parameter = parameters.GetAt(i);
      name = text_rules::DefaultIfEmpty(text_rules::MakeIdentifier(parameter.Name(), false), fallback);
    }
  }
  if (const char16_t* fault = ArgumentFault(name, earlier)) {
    std::u16string replacement = fallback;
    // The numbers tried after the fallback all lie above kMaxSelectorKeywords, so a replacement
    // can't take the fallback name of a later keyword. Keyword 2 tries the stem with 2, then with
    // 2 plus the maximum, then with 2 plus twice the maximum, until a name is free among the
    // earlier arguments.
    for (int k = i + text_rules::kMaxSelectorKeywords; ArgumentFault(replacement, earlier) != nullptr;
         k += text_rules::kMaxSelectorKeywords)
      replacement = std::u16string(kDefaultArgumentStem) + Decimal(k);
    // The owner can be absent; the warning then has an empty class name.
    const host_model::Class owner = operation.ParentClass();
    exceptions::LogWarning(u" the operation " + operation.Name() + u" in the class " +
                           (owner ? owner.Name() : std::u16string()) + u" has the argument name " + name +
                           u", which " + fault + u"; " + replacement + u" is used instead.");
    name = std::move(replacement);
  }
  // The handle is set only when the name came from a parameter already in the model. Writing the
  // final name back keeps that parameter in step with the argument in the method header.
  if (parameter) parameter.SetName(name);
  return name;
}

enum class Accessor { Get, Set, Add, Remove };

// For the variable "items" the four kinds give "items", "items:", "addItems:" and "removeItems:".
// Each kind but Get takes one argument and so ends in a colon.
std::u16string DefaultAccessorSelector(Accessor kind, std::u16string_view variable) {
  switch (kind) {
    case Accessor::Get:
      return LowerFirst(variable);
    case Accessor::Set:
      return LowerFirst(variable) + u":";
    case Accessor::Add:
      return u"add" + UpperFirst(variable) + u":";
    case Accessor::Remove:
      return u"remove" + UpperFirst(variable) + u":";
  }
  return {};
}

// An override counts only if its shape suits the accessor. For Set, both "put" and "put:" give
// "put:"; for Get, "value:" leaves the selector empty, which is refused below, so the default is
// used and a warning logged.
std::u16string AccessorSelectorRule(Accessor kind, std::u16string_view variable,
                                    std::u16string_view override) {
  std::u16string fallback = DefaultAccessorSelector(kind, variable);
  if (fwOptions::IsAutoGenerate(override)) return fallback;
  const ParsedSelector parsed = text_rules::ParseSelector(override, 1);
  // An override that would name a method Smalltalk cannot compile (nil, or
  // letters the code environment does not read) is no legal method name.
  std::u16string selector;
  if (parsed.kind == SelectorKind::Unary)
    selector = kind == Accessor::Get ? LowerFirst(parsed.keywords[0]) : LowerFirst(parsed.keywords[0]) + u":";
  // A one-keyword override already ends in its colon.
  if (parsed.kind == SelectorKind::Keyword && kind != Accessor::Get)
    selector = LowerFirst(parsed.keywords[0]);
  if (IsUsableSelector(selector)) return selector;
  exceptions::LogWarning(std::u16string(override) + u" is not a legal method name, " + fallback +
                         u" will be used instead");
  return fallback;
}

// Joins a one-keyword selector and its argument into a method header: "put:" and "anItem" give
// "put: anItem". The argument is taken as given, so the caller must pass a usable name.
std::u16string Pattern(std::u16string selector, std::u16string_view argument) {
  return selector + u" " + std::u16string(argument);
}

adt::ItemTables& Records() { return adt::Tables(); }

}  // namespace

// The dialect's forms choose the rule, so one model name can give different applications in
// different environments. Callers must expect an empty result: kNone gives one by design, and
// kIdentifier does when neither the name nor the default application yields an identifier.
std::u16string ApplicationNameRule(std::u16string_view name) {
  switch (accessCe::GetForms().application_rule) {
    case accessCe::ApplicationRule::kTrimmed:
      return text_rules::DefaultIfEmpty(text_rules::TrimBlanks(name), kUnnamedApplication);
    case accessCe::ApplicationRule::kIdentifier: {
      std::u16string identifier = text_rules::MakeIdentifier(name, true);
      // The default application goes through the same rule as the name it replaces, so that it too
      // comes out as an identifier.
      if (identifier.empty())
        identifier = text_rules::MakeIdentifier(fwOptions::GetDefaultApplication(), true);
      return identifier;
    }
    case accessCe::ApplicationRule::kFixed:
      return std::u16string(kVisualSmalltalkApplication);
    case accessCe::ApplicationRule::kNone:
      break;
  }
  return {};
}

namespace {

// The keywords of a pattern as the rules write them, or as given.
std::u16string Keyword(const std::u16string& keyword, bool as_spelled) {
  return as_spelled ? keyword : LowerFirst(keyword);
}

// Returns the method header, or an empty string for an illegal name, in which case the operation
// is left untouched. With the parameters "key" and "value", "at:put:" becomes "at: key put:
// value". A unary name returns early, so parameters the operation may have are ignored.
std::u16string PatternOf(std::u16string_view name, const host_model::Operation& operation, bool as_spelled) {
  const ParsedSelector parsed = text_rules::ParseSelector(name, text_rules::kMaxSelectorKeywords);
  switch (parsed.kind) {
    case SelectorKind::Illegal:
      return {};
    case SelectorKind::Unary:
      return Keyword(parsed.keywords[0], as_spelled);
    case SelectorKind::Binary:
    case SelectorKind::Keyword:
      break;
  }
  std::u16string pattern;
  std::vector<std::u16string> arguments;
  for (int16_t i = 1; i <= parsed.keyword_count(); i = checked::Add(i, 1)) {
    if (i > 1) pattern += u" ";
    pattern += Keyword(parsed.keywords[static_cast<size_t>(i - 1)], as_spelled);
    pattern += u" ";
    // The call finishes before its result is appended, so a name is compared only with those of
    // the keywords before it. Two parameters both called "key" therefore leave the first as it is
    // and rename the second.
    arguments.push_back(ArgumentName(parsed, i, operation, arguments));
    pattern += arguments.back();
  }
  return pattern;
}

}  // namespace

std::u16string MessagePatternRule(std::u16string_view name, const host_model::Operation& operation) {
  return PatternOf(name, operation, false);
}

// A result that isn't empty means two things: the name is a complete, usable selector, and the
// ordinary rule would have changed it. Callers take an empty result as the sign to apply that
// rule.
std::u16string SpelledSelector(std::u16string_view code_name) {
  const ParsedSelector parsed = text_rules::ParseSelector(code_name, text_rules::kMaxSelectorKeywords);
  if (parsed.kind != SelectorKind::Unary && parsed.kind != SelectorKind::Keyword) return {};
  std::u16string selector;
  // Joining the keywords drops blanks and arguments, so "at: key put: value" gives "at:put:",
  // which differs from the name passed in and is turned down below.
  for (const std::u16string& keyword : parsed.keywords) selector += keyword;
  // Only a selector written whole, without blanks or argument names.
  if (selector != code_name || !IsUsableSelector(selector)) return {};
  if (selector == text_rules::SelectorRule(code_name)) return {};
  return selector;
}

// Only a code name set on the element itself can keep its spelling; a name taken over from the
// model follows the naming rule.
std::u16string OperationSelector(const host_model::Operation& operation, std::u16string_view code_name) {
  if (HasOwnCodeName(operation)) {
    std::u16string spelled = SpelledSelector(code_name);
    if (!spelled.empty()) return spelled;
  }
  return text_rules::SelectorRule(code_name);
}

std::u16string OperationPattern(const host_model::Operation& operation, std::u16string_view code_name) {
  // This is the same condition OperationSelector uses. If the two drifted apart, the header could
  // define a method under one selector while other code refers to it by another.
  const bool as_spelled = HasOwnCodeName(operation) && !SpelledSelector(code_name).empty();
  return PatternOf(code_name, operation, as_spelled);
}

std::u16string GetSelectorRule(std::u16string_view variable, std::u16string_view override) {
  return AccessorSelectorRule(Accessor::Get, variable, override);
}
std::u16string SetSelectorRule(std::u16string_view variable, std::u16string_view override) {
  return AccessorSelectorRule(Accessor::Set, variable, override);
}
std::u16string AddSelectorRule(std::u16string_view variable, std::u16string_view override) {
  return AccessorSelectorRule(Accessor::Add, variable, override);
}
std::u16string RemoveSelectorRule(std::u16string_view variable, std::u16string_view override) {
  return AccessorSelectorRule(Accessor::Remove, variable, override);
}

std::u16string SetPatternRule(std::u16string_view variable, std::u16string_view argument,
                              std::u16string_view override) {
  return Pattern(SetSelectorRule(variable, override), argument);
}
// The selector comes from the same rule as AddSelectorRule, warning included. With an automatic
// override, "items" and "anItem" give "addItems: anItem".
std::u16string AddPatternRule(std::u16string_view variable, std::u16string_view argument,
                              std::u16string_view override) {
  return Pattern(AddSelectorRule(variable, override), argument);
}
std::u16string RemovePatternRule(std::u16string_view variable, std::u16string_view argument,
                                 std::u16string_view override) {
  return Pattern(RemoveSelectorRule(variable, override), argument);
}

// The comparison is exact in case, as Smalltalk's names are: "self" is reserved, "Self" is not.
bool IsReservedWord(std::u16string_view name) {
  for (const std::u16string_view word : {u"self", u"super", u"nil", u"true", u"false", u"thisContext"})
    if (name == word) return true;
  return false;
}

bool IsReadableIdentifier(std::u16string_view name) {
  // A leading "_" is read as an assignment by GNU Smalltalk, by the
  // stand-in and by the older dialects, whichever dialect the run writes.
  if (name.empty() || name[0] == u'_') return false;
  // Starting from the first character keeps a leading digit out, since the loop below accepts
  // digits anywhere: "a2_b" counts as an ASCII identifier, "2nd" does not.
  bool ascii = IsAsciiLetter(name[0]);
  for (const char16_t c : name)
    if (!IsAsciiLetter(c) && !text_rules::IsDigitChar(c) && c != u'_') ascii = false;
  // Every dialect reads an ASCII identifier; only for the others is the
  // code environment asked who it is (its row's identifier rule).
  return ascii || ReadsEveryIdentifier();
}

bool IsUsableSelector(std::u16string_view selector) {
  if (selector.empty()) return false;
  if (text_rules::IsBinarySelectorChar(selector[0])) return true;
  // Reserved words are refused only for unary selectors. "nil" alone would be read as the
  // constant, while in "nil:" the colon makes it a keyword.
  if (selector.back() != u':') return IsReadableIdentifier(selector) && !IsReservedWord(selector);
  // The last character is known to be a colon, so the search always finds one. "at:put:" is
  // checked as "at" from 0 and "put" from 3, and ends at 7; "at::" fails on the empty piece
  // between its colons.
  for (size_t from = 0; from < selector.size();) {
    const size_t colon = selector.find(u':', from);
    if (!IsReadableIdentifier(selector.substr(from, colon - from))) return false;
    from = colon + 1;
  }
  return true;
}

bool IsUsableVariableName(std::u16string_view name) {
  return IsReadableIdentifier(name) && !IsReservedWord(name);
}

bool HasOwnCodeName(const host_model::Item& element) {
  return !fwOptions::IsAutoGenerate(fwProps::GetPropertyValue(element, PropertyName(OptionProperty::CodeName)));
}

// The result is empty when the code name is automatic and the element has no name, which is what
// the role and has-relationship mappings test for.
std::u16string GetCodeName(const host_model::Item& element) {
  std::u16string code = fwProps::GetPropertyValue(element, PropertyName(OptionProperty::CodeName));
  if (fwOptions::IsAutoGenerate(code)) return element.Name();
  return code;
}

std::u16string GetUnlabeledName(const host_model::Item& element, std::u16string_view supplier_name) {
  std::u16string text = fwProps::GetPropertyValue(element, PropertyName(OptionProperty::NameIfUnlabeled));
  const size_t at = FindIgnoringCase(text, kSupplierPlaceholder);
  // Only the first placeholder is replaced, in whatever case it was typed; the match is as long as
  // the placeholder, so its size is the right length to cut. Text without one is returned
  // unchanged.
  if (at != std::u16string_view::npos) text.replace(at, kSupplierPlaceholder.size(), supplier_name);
  return text;
}

std::u16string MapCategoryName(const host_model::Category& category) {
  return ApplicationNameRule(GetCodeName(category));
}

// An extension class takes the name of the class it extends, because its methods belong to that
// class. If the relation or its supplier can't be found, its own name is used.
std::u16string MapClassName(const host_model::Class& cls) {
  // The extension test and the search for the extended class are two
  // searches of the inheritance relations, so a class with several extension
  // relations logs its multiple-inheritance warning once for each; the
  // gathering and the superclass ordering search again and warn again.
  if (fwOptions::IsExtensionClass(cls)) {
    const host_model::InheritRelation extension = fwOptions::FindSuperclassRelation(cls, true);
    if (extension) {
      const host_model::SupplierClass supplier = extension.GetSupplierClass();
      if (supplier) return text_rules::ClassNameRule(GetCodeName(supplier.AsClass()));
    }
  }
  return text_rules::ClassNameRule(GetCodeName(cls));
}

std::u16string MapOperationSelector(const host_model::Operation& operation) {
  return OperationSelector(operation, GetCodeName(operation));
}

// Unlike the selector mapping, this can add or rename the operation's parameters, so it isn't a
// pure lookup.
std::u16string MapMessagePattern(const host_model::Operation& operation) {
  return OperationPattern(operation, GetCodeName(operation));
}

std::u16string MapOperationProtocol(const host_model::Operation& operation) {
  return text_rules::ProtocolRule(operation.Protocol());
}

std::u16string MapAttributeName(const host_model::Attribute& attribute, bool instance_side) {
  return text_rules::VariableNameRule(GetCodeName(attribute), instance_side);
}

// The name is chosen in a fixed order: the role's code name or own name, then the association's
// name if the counterpart isn't navigable, then the text for unlabeled elements. The variable rule
// runs last, on whichever was chosen.
std::u16string MapRoleName(const host_model::Role& role, bool instance_side) {
  std::u16string code = GetCodeName(role);
  const host_model::Class end = role.GetClass();
  if (end) {
    const host_model::Association association = role.GetAssociation();
    if (association) {
      const host_model::Role counterpart = association.GetCorrespondingRole(end);
      // An unnamed role seen from a class that cannot navigate it is named
      // after its association.
      if (counterpart && !counterpart.Navigable() && code.empty()) code = association.Name();
    }
  }
  const std::u16string unlabeled = GetUnlabeledName(role, role.SupplierName());
  return text_rules::VariableNameRule(code.empty() ? unlabeled : code, instance_side);
}

// A missing supplier isn't an error here: the placeholder in the unlabeled text is simply filled
// with nothing.
std::u16string MapHasName(const host_model::HasRelationship& has, bool instance_side) {
  const host_model::SupplierClass supplier = has.GetSupplierClass();
  const std::u16string supplier_name = supplier ? supplier.Name() : std::u16string();
  std::u16string code = GetCodeName(has);
  if (code.empty()) code = GetUnlabeledName(has, supplier_name);
  return text_rules::VariableNameRule(code, instance_side);
}

std::u16string GetCategoryMappedName(int16_t category_index) {
  return ApplicationNameRule(Records().GetCategoryName(category_index));
}

std::u16string GetClassMappedName(int16_t class_index) {
  return text_rules::ClassNameRule(Records().GetClassName(class_index));
}

std::u16string GetOperationMappedSelector(int16_t operation_index) {
  return text_rules::SelectorRule(Records().GetOperationSelector(operation_index));
}

// The side comes from the table record and not from the caller, unlike in MapAttributeName, so
// name and side belong to the same entry.
std::u16string GetAttributeMappedName(int16_t attribute_index) {
  adt::ItemTables& tables = Records();
  return text_rules::VariableNameRule(tables.GetAttributeName(attribute_index),
                                      tables.GetAttributeIsInstanceSide(attribute_index));
}

std::u16string GetRoleMappedName(int16_t role_index) {
  adt::ItemTables& tables = Records();
  return text_rules::VariableNameRule(tables.GetRoleName(role_index),
                                      tables.GetRoleIsInstanceSide(role_index));
}

}  // namespace fewn::addin::codemapping
