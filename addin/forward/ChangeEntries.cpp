/*
 * Builds the Smalltalk source text, in chunks ended by "!", that creates or changes packages,
 * classes, variables and interface specs. The piece functions return strings made from the item
 * tables behind Records(), the options and the model elements; superclass and parent package names
 * are also checked against the running environment. CurrentForms() decides for most pieces whether
 * they are written in full, in a reduced form or not at all. The tables' declared flags link the
 * pieces: building a class definition sets them for the class's members, and VariablePiece returns
 * nothing for a member whose flag is set. Names and documentation pass through the escaping
 * helpers once, when they enter the text, so finished fragments are joined without further
 * escaping.
 */
#include "addin/forward/ChangeEntries.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "addin/core/host_model.h"
#include "addin/environment/accessCe.h"
#include "addin/forward/adtqueries.h"
#include "addin/forward/change_entries_common.h"
#include "addin/naming/codemapping.h"
#include "addin/options/fwOptions.h"
#include "addin/tables/adt.h"
#include "addin/text/text_rules.h"

// Packages, classes, variable declarations and interface specs. Accessors
// and operation methods are in change_entries_methods.cpp.

namespace fewn::addin::ChangeEntries {

using detail::AppendChunk;
using detail::AppendEscapedForSmalltalk;
using detail::AppendLiteral;
using detail::AppendQuoted;
using detail::Chunk;
using detail::CurrentForms;
using detail::Form;
using detail::NotWritten;
using detail::PieceForm;
using detail::kCrLf;
using detail::kGenerator;
using detail::kTab;
using detail::Literal;
using detail::Records;

namespace {

// The package a class's pieces name: its category's Name, or the default
// application when that is empty (a class hanging under the root category).
std::u16string SuggestedPackage(int16_t class_index) {
  // A category index of 0 or below means that there is no record to read, so the name is looked up
  // for positive indexes only.
  const int16_t category = Records().GetClassCategory(class_index);
  std::u16string name = category > 0 ? Records().GetCategoryName(category) : std::u16string();
  return name.empty() ? fwOptions::GetDefaultApplication() : name;
}

// ---- Packages

std::u16string ParentPackageName(int16_t category, int16_t parent) {
  // A parent index of 2 or more is named from its own record. The caller also comes here with
  // index 1, which goes to the model's parent category instead; that name is used only if the
  // environment already has such a package, and the default application stands in otherwise.
  if (parent >= 2) return Records().GetCategoryName(parent);
  const host_model::Category model_parent = Records().GetCategoryElement(category).ParentCategory();
  if (model_parent) {
    std::u16string name = codemapping::MapCategoryName(model_parent);
    if (accessCe::QueryExistencePackage(name)) return name;
  }
  return fwOptions::GetDefaultApplication();
}

// The opening quote of a name is written by one fragment and closed by the next. A package Circles
// gives generatePackage: 'Circles'! alone, or generatePackage: 'Circles' asChildOf: 'Shapes'! as a
// subapplication of Shapes.
std::u16string PackageDefinition(int16_t category) {
  std::u16string text(kCrLf);
  text += kCrLf;
  text += kGenerator;
  text += u"generatePackage: '";
  AppendLiteral(text, Records().GetCategoryName(category));
  const int16_t parent = Records().GetCategoryParent(category);
  const host_model::Category element = Records().GetCategoryElement(category);
  // The parent name is worked out only inside this branch, since finding it can cost a query to
  // the environment.
  if (parent >= 1 && element && fwOptions::IsSubApplication(element)) {
    text += u"' asChildOf: '";
    AppendLiteral(text, ParentPackageName(category, parent));
  }
  text += u"'!";
  return text;
}

// Both sources of the comment are escaped before they reach the text, so it is appended as it is
// below. The default is used only when the documentation is empty; documentation of blanks alone
// is kept.
std::u16string PackageComment(int16_t category) {
  const host_model::Category element = Records().GetCategoryElement(category);
  std::u16string comment = element ? EscapeForSmalltalk(element.Documentation()) : std::u16string();
  if (comment.empty()) comment = Literal(fwOptions::GetDefaultApplicationComment());
  std::u16string text(kCrLf);
  text += kCrLf;
  text += kGenerator;
  text += u"generateComment: '";
  text += comment;
  text += u"' inPackage: '";
  AppendLiteral(text, Records().GetCategoryName(category));
  text += u"'!";
  return text;
}

// ---- Superclass

// S: the superclass name written in the definition block.
std::u16string SuperclassName(int16_t class_index) {
  // A superclass with a record of its own takes precedence over one known only as a model element;
  // a class with neither starts from Object.
  const int16_t super_index = Records().GetClassSuperclassIndex(class_index);
  std::u16string name;
  if (super_index > 0) {
    name = Records().GetClassName(super_index);
  } else if (const host_model::Class superclass = Records().GetClassSuperclass(class_index)) {
    name = codemapping::MapClassName(superclass);
  } else {
    name = u"Object";
  }
  // The test is on the name, so the part types also replace an Object that came from a record or
  // the model. The replacement then has to pass the existence check below like any other name.
  if (name == u"Object") {
    const int16_t type = fwOptions::GetClassType(class_index);
    if (type == fwOptions::VisualPartType) name = u"AbtAppBldrView";
    if (type == fwOptions::NonVisualPartType) name = u"AbtAppBldrPart";
  }
  // Asked of the environment as it is before the file is loaded, so a
  // superclass created by the same run is replaced by Object.
  if (!accessCe::QueryExistenceClass(name)) name = u"Object";
  return name;
}

// P: the package where the superclass can be found.
std::u16string SuperclassPackage(int16_t class_index) {
  // Works from the tables and the model again, not from the name SuperclassName chose. For a
  // superclass with a record the category's name is taken without asking the environment.
  const int16_t super_index = Records().GetClassSuperclassIndex(class_index);
  std::u16string package;
  if (super_index > 0) {
    const int16_t category = Records().GetClassCategory(super_index);
    if (category > 0) package = Records().GetCategoryName(category);
  } else {
    const host_model::Class superclass = Records().GetClassSuperclass(class_index);
    // Tells two empty packages apart: a superclass that exists but whose package comes back empty
    // ends with the default application, while one that was not found gets the package that
    // belongs to the class type.
    bool found = false;
    if (superclass) {
      const std::u16string name = codemapping::MapClassName(superclass);
      if (accessCe::QueryExistenceClass(name)) {
        package = accessCe::RequestClassPackage(name);
        found = true;
      }
    }
    if (!found) {
      const int16_t type = fwOptions::GetClassType(class_index);
      package = type == fwOptions::VisualPartType      ? u"AbtRunViewsApp"
                : type == fwOptions::NonVisualPartType ? u"AbtRunPartsApp"
                                                       : u"Kernel";
    }
  }
  return package.empty() ? fwOptions::GetDefaultApplication() : package;
}

// Ends with its own line break, so that the definition message following it in DefinitionBlock
// starts on a fresh line.
std::u16string EnsureSuperVisibleLine(std::u16string_view superclass) {
  std::u16string text(kCrLf);
  text += kGenerator;
  text += u"generateEnsureSuperIsVisible: '";
  AppendLiteral(text, superclass);
  text += u"' !";
  text += kCrLf;
  return text;
}

// ---- Class definition

// The names of one side's generated variables, blank-separated.
std::u16string VariableNames(int16_t class_index, bool instance_side) {
  // Names come out in the order attributes, roles, has relationships, each in its list order. With
  // generated attributes radius and center and a role owner on the same side the result is "radius
  // center owner"; with none it is empty, which leaves an empty literal in the definition.
  adt::ItemTables& t = Records();
  std::u16string names;
  const auto add = [&names](const std::u16string& name) {
    if (!names.empty()) names += u' ';
    names += name;
  };
  int16_t i = t.GetClassFirstAttribute(class_index);
  // The count ends the walk, not a marker in the list. The next index is also read after the last
  // item, but that value is not used.
  for (int16_t n = t.GetClassAttributeCount(class_index); n > 0; --n, i = t.GetAttributeNext(i))
    if (t.GetAttributeIsInstanceSide(i) == instance_side &&
        t.IsVariableGenerated(adt::VariableTable::Attribute, i))
      add(t.GetAttributeName(i));
  i = t.GetClassFirstRole(class_index);
  for (int16_t n = t.GetClassRoleCount(class_index); n > 0; --n, i = t.GetRoleNext(i))
    if (t.GetRoleIsInstanceSide(i) == instance_side && t.IsVariableGenerated(adt::VariableTable::Role, i))
      add(t.GetRoleName(i));
  i = t.GetClassFirstHas(class_index);
  for (int16_t n = t.GetClassHasCount(class_index); n > 0; --n, i = t.GetHasNext(i))
    if (t.GetHasIsInstanceSide(i) == instance_side && t.IsHasGenerated(i)) add(t.GetHasName(i));
  return names;
}

// Every member of the class counts as declared once its definition is built.
void DeclareAllMembers(int16_t class_index) {
  // Covers members whose variable is not generated as well, so a later VariablePiece for any of
  // them returns empty text instead of adding a variable the definition already dealt with.
  adt::ItemTables& t = Records();
  int16_t i = t.GetClassFirstAttribute(class_index);
  for (int16_t n = t.GetClassAttributeCount(class_index); n > 0; --n, i = t.GetAttributeNext(i))
    t.SetAttributeDeclared(i, true);
  i = t.GetClassFirstRole(class_index);
  for (int16_t n = t.GetClassRoleCount(class_index); n > 0; --n, i = t.GetRoleNext(i))
    t.SetRoleDeclared(i, true);
  i = t.GetClassFirstHas(class_index);
  for (int16_t n = t.GetClassHasCount(class_index); n > 0; --n, i = t.GetHasNext(i))
    t.SetHasDeclared(i, true);
}

// "S subclass: #K ... poolDictionaries: ''" CR LF, with the category part
// when `with_category` (the reduced form); the caller appends the "!".
std::u16string DefinitionMessage(int16_t class_index, std::u16string_view superclass, bool with_category) {
  // The superclass and class names stand as code outside quotes, where only "!" needs doubling;
  // the variable names and category stand inside a string literal and need their quotes doubled
  // too.
  std::u16string text = Chunk(superclass);
  text += u" subclass: #";
  AppendChunk(text, Records().GetClassName(class_index));
  text += kCrLf;
  text += kTab;
  text += u"instanceVariableNames: '";
  AppendLiteral(text, VariableNames(class_index, true));
  text += u"'";
  text += kCrLf;
  text += kTab;
  text += u"classVariableNames: '";
  AppendLiteral(text, VariableNames(class_index, false));
  text += u"'";
  text += kCrLf;
  text += kTab;
  text += u"poolDictionaries: ''";
  text += kCrLf;
  // A side effect of building the text: the flags must be set after VariableNames has been read
  // into the message and before VariablePiece is asked for these members.
  DeclareAllMembers(class_index);
  if (with_category) {
    const int16_t category = Records().GetClassCategory(class_index);
    // A class without a category name is labelled "Not categorized" here, whereas SuggestedPackage
    // and the owner line fall back to the default application.
    std::u16string name = category > 0 ? Records().GetCategoryName(category) : std::u16string();
    text += kTab;
    text += u"category: '";
    AppendLiteral(text, name.empty() ? std::u16string(u"Not categorized") : name);
    text += u"'";
  }
  return text;
}

std::u16string DefinitionBlock(int16_t class_index) {
  // Looked up once, because each lookup queries the environment and the same name has to appear in
  // the generateSuper line, the visibility line and the definition.
  const std::u16string superclass = SuperclassName(class_index);
  const std::u16string package = SuperclassPackage(class_index);
  std::u16string text(kCrLf);
  text += kCrLf;
  text += kCrLf;
  text += kGenerator;
  text += u"generateSuper: '";
  AppendLiteral(text, superclass);
  text += u"' couldBeInPackage: '";
  AppendLiteral(text, package);
  text += u"' !";
  text += kCrLf;
  text += EnsureSuperVisibleLine(superclass);
  // An extension gets no definition message, so its members keep their declared flags unchanged
  // and VariablePiece can still add their variables one by one.
  if (!Records().GetClassIsExtension(class_index)) {
    text += DefinitionMessage(class_index, superclass, false);
    text += u"!";
  }
  return text;
}

// The privacy text is inserted without quotes or escaping, so it has to be a valid Smalltalk
// expression as adtqueries returns it. ClassPiece writes this line for extensions too.
std::u16string VisibilityLine(int16_t class_index) {
  std::u16string text(kCrLf);
  text += kGenerator;
  text += u"setVisibilityToPrivate: ";
  text += adtqueries::ClassPrivateText(class_index);
  text += u" ofClass: '";
  AppendLiteral(text, Records().GetClassName(class_index));
  text += u"'!";
  return text;
}

// ---- Class comment

// "<" C ">": the class-name form of a class name.
std::u16string Angled(std::u16string_view class_name) {
  std::u16string text(u"<");
  text += text_rules::ClassNameRule(class_name);
  text += u">";
  return text;
}

// An empty cardinality leaves no brackets behind; "0..1" becomes "[0..1]".
std::u16string Bracketed(std::u16string_view cardinality) {
  if (cardinality.empty()) return {};
  std::u16string text(u"[");
  AppendLiteral(text, cardinality);
  text += u"]";
  return text;
}

// The line is name, tab, type in angle brackets, tab, documentation, as in "radius", "<Integer>",
// "in pixels". Both tabs are written even without a model element, which keeps the columns in
// place.
std::u16string AttributeLine(int16_t attribute) {
  adt::ItemTables& t = Records();
  std::u16string line = Literal(t.GetAttributeName(attribute));
  line += kTab;
  line += Angled(t.GetAttributeTypeName(attribute));
  line += kTab;
  if (const host_model::Attribute element = t.GetAttributeElement(attribute))
    AppendEscapedForSmalltalk(line, element.Documentation());
  return line;
}

std::u16string RoleLine(int16_t role) {
  adt::ItemTables& t = Records();
  std::u16string line = Literal(t.GetRoleName(role));
  line += kTab;
  const host_model::Role element = t.GetRoleElement(role);
  // Without a model element the line still gets its second tab, so it has the same columns as a
  // complete line, with type and documentation empty.
  if (!element) return line + kTab.data();
  if (const host_model::Class cls = element.GetClass()) line += Angled(codemapping::MapClassName(cls));
  line += Bracketed(element.Cardinality());
  line += kTab;
  AppendEscapedForSmalltalk(line, element.Documentation());
  // An association with a name or documentation adds a second line. It carries its own leading tab
  // because VariableSection indents only the start of the whole entry and ends it with one line
  // break.
  if (const host_model::Association association = element.GetAssociation()) {
    const std::u16string name = association.Name();
    const std::u16string documentation = association.Documentation();
    if (!name.empty() || !documentation.empty()) {
      line += kCrLf;
      line += kTab;
      line += u"From association: ";
      AppendEscapedForSmalltalk(line, name);
      line += kTab;
      AppendEscapedForSmalltalk(line, documentation);
    }
  }
  return line;
}

// Has the same columns as RoleLine, but uses the supplier's model name without mapping it first
// and has no association line.
std::u16string HasLine(int16_t has) {
  adt::ItemTables& t = Records();
  std::u16string line = Literal(t.GetHasName(has));
  line += kTab;
  const host_model::HasRelationship element = t.GetHasElement(has);
  if (!element) return line + kTab.data();
  if (const host_model::SupplierClass supplier = element.GetSupplierClass()) line += Angled(supplier.Name());
  line += Bracketed(element.Cardinality());
  line += kTab;
  AppendEscapedForSmalltalk(line, element.Documentation());
  return line;
}

// Chooses members by other rules than VariableNames: derived attributes and roles and the two
// reasons in left_out are skipped, but IsVariableGenerated is not asked. The comment can therefore
// describe a member that the definition does not declare.
std::u16string VariableSection(int16_t class_index, bool instance_side) {
  adt::ItemTables& t = Records();
  std::u16string lines;
  const auto add = [&lines](const std::u16string& line) {
    lines += kTab;
    lines += line;
    lines += kCrLf;
  };
  // A member whose variable name is taken by another, or that Smalltalk
  // cannot take as a variable, is no variable.
  const auto left_out = [](int16_t reason) {
    return reason == adt::kReasonRepeatedVariable || reason == adt::kReasonUnusableName;
  };
  int16_t i = t.GetClassFirstAttribute(class_index);
  for (int16_t n = t.GetClassAttributeCount(class_index); n > 0; --n, i = t.GetAttributeNext(i))
    if (t.GetAttributeIsInstanceSide(i) == instance_side && !t.GetAttributeIsDerived(i) &&
        !left_out(t.GetAttributeStatusReason(i)))
      add(AttributeLine(i));
  i = t.GetClassFirstRole(class_index);
  for (int16_t n = t.GetClassRoleCount(class_index); n > 0; --n, i = t.GetRoleNext(i))
    if (t.GetRoleIsInstanceSide(i) == instance_side && !t.GetRoleIsDerived(i) &&
        !left_out(t.GetRoleStatusReason(i)))
      add(RoleLine(i));
  i = t.GetClassFirstHas(class_index);
  for (int16_t n = t.GetClassHasCount(class_index); n > 0; --n, i = t.GetHasNext(i))
    if (t.GetHasIsInstanceSide(i) == instance_side && !left_out(t.GetHasStatusReason(i))) add(HasLine(i));
  // A side with no members gets no heading either.
  if (lines.empty()) return {};
  std::u16string text(instance_side ? u"Instance Variables:" : u"Class Variables:");
  text += kCrLf;
  text += lines;
  text += kCrLf;
  return text;
}

std::u16string ClassCommentText(int16_t class_index) {
  const host_model::Class element = Records().GetClassElement(class_index);
  std::u16string documentation = element ? EscapeForSmalltalk(element.Documentation()) : std::u16string();
  if (!detail::IsBlank(documentation)) return documentation;
  std::u16string text = element ? Literal(fwOptions::GetCopyrightNotice(element)) : std::u16string();
  AppendLiteral(text, fwOptions::GetDefaultClassComment());
  text += kCrLf;
  text += kCrLf;
  text += VariableSection(class_index, true);
  text += VariableSection(class_index, false);
  return text;
}

// An action or event spec: its name, an empty selector or symbol, and the
// operation's parameters.
std::u16string OperationSpec(int16_t operation, std::u16string_view message, std::u16string_view name,
                             std::u16string_view second_keyword) {
  // The name must arrive unescaped, since AppendQuoted doubles its quotes. An action "open"
  // without parameters gives addActionSpec: 'open', then withSelector: '' and withParms: #()! on
  // indented lines of their own.
  const PieceForm& form = CurrentForms().interface_spec;
  if (form.form != Form::kFull) return NotWritten(form);
  std::u16string text(kGenerator);
  text += message;
  AppendQuoted(text, name);
  text += kCrLf;
  text += kTab;
  text += second_keyword;
  text += u"''";
  text += kCrLf;
  text += kTab;
  text += u"withParms: ";
  text += ParameterList(operation);
  text += u"!";
  text += kCrLf;
  return text;
}

}  // namespace

// ---- Texts

std::u16string EscapeForSmalltalk(std::u16string_view text) {
  // Double quotes become two single quotes, single quotes and "!" are doubled: say "hi"! turns
  // into say ''hi''!!. The reserved size is the input's length, a lower bound, as escaping can
  // only lengthen the text.
  std::u16string escaped;
  escaped.reserve(text.size());
  detail::AppendEscapedForSmalltalk(escaped, text);
  return escaped;
}

// For text inside a string literal: it's! becomes it''s!!, and double quotes stay as they are.
std::u16string EscapeStringLiteral(std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size());
  detail::AppendLiteral(escaped, text);
  return escaped;
}

// For text outside quotes: it's! becomes it's!!, with the apostrophe left alone.
std::u16string EscapeChunkText(std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size());
  detail::AppendChunk(escaped, text);
  return escaped;
}

std::u16string QuoteText(std::u16string_view text) {
  std::u16string quoted;
  detail::AppendQuoted(quoted, text);
  return quoted;
}

namespace detail {
namespace {

// The position of the first character at or after `from` that is one of
// `specials`, or the text's size. Four characters are tested at a time in a
// 64-bit word (a lane of a word that holds none of them has no zero after
// the exclusive or); a word that may hold one is looked at character by
// character.
template <size_t N>
size_t FindAnyOf(std::u16string_view text, size_t from, const std::array<char16_t, N>& specials) {
  // One set bit at the bottom and one at the top of each 16-bit lane. Multiplying kLow by a
  // character copies it into all four lanes, and the exclusive or then turns each matching lane
  // into zero.
  constexpr uint64_t kLow = 0x0001000100010001u;
  constexpr uint64_t kHigh = 0x8000800080008000u;
  // A start equal to the size, as after a match on the last character, skips the loop and returns
  // the size, which callers take as "no more".
  while (from < text.size()) {
    if (from + 4 <= text.size()) {
      uint64_t word;
      // Copied rather than read through a cast pointer, because the position need not be aligned
      // for a 64-bit read. The check above keeps all four characters inside the text.
      std::memcpy(&word, text.data() + from, sizeof word);
      uint64_t maybe = 0;
      for (const char16_t c : specials) {
        const uint64_t lanes = word ^ (kLow * c);
        // Marks the top bit of a zero lane: 0 - 1 gives 0xFFFF, and the complement of 0 keeps its
        // top bit. For "A" against "!" the lane is 0x0060, and 0x005F has no top bit. The borrow
        // from a zero lane can also mark the next higher lane, so the mask proves that a match
        // exists but not where.
        maybe |= (lanes - kLow) & ~lanes & kHigh;
      }
      if (maybe == 0) {
        from += 4;
        continue;
      }
    }
    // Finds the exact place in a marked word and also handles the tail too short for one. In a
    // text of six characters without specials, the first four are skipped as a word and the last
    // two are tested here.
    for (const size_t end = std::min(from + 4, text.size()); from < end; ++from)
      if (std::find(specials.begin(), specials.end(), text[from]) != specials.end()) return from;
  }
  return text.size();
}

// Appends `text`, each of `doubled` written twice; the runs between them are
// appended whole.
template <size_t N>
void AppendDoubling(std::u16string& out, std::u16string_view text, const std::array<char16_t, N>& doubled) {
  // Everything before this position has already been written. For it's with the quote doubled, the
  // match at 2 appends "it'" and one more quote, the position moves to 3, and the final append
  // adds "s". The text must not be a view into the output string, whose growth could move the
  // characters away.
  size_t from = 0;
  for (size_t i = FindAnyOf(text, 0, doubled); i < text.size(); i = FindAnyOf(text, i + 1, doubled)) {
    out.append(text.data() + from, i + 1 - from);
    out += text[i];
    from = i + 1;
  }
  out.append(text.data() + from, text.size() - from);
}

// Inside a literal a single quote would end the string, and "!" would end the chunk even there, so
// both are doubled.
constexpr std::array<char16_t, 2> kLiteralDoubled = {u'\'', u'!'};
// Outside a literal a quote is part of the code and must stay single.
constexpr std::array<char16_t, 1> kChunkDoubled = {u'!'};
// Kept apart from the doubling sets because a double quote is replaced, not repeated.
constexpr std::array<char16_t, 3> kDocumentationSpecials = {u'"', u'\'', u'!'};

}  // namespace

void AppendLiteral(std::u16string& out, std::u16string_view text) {
  AppendDoubling(out, text, kLiteralDoubled);
}

void AppendChunk(std::u16string& out, std::u16string_view text) { AppendDoubling(out, text, kChunkDoubled); }

void AppendEscapedForSmalltalk(std::u16string& out, std::u16string_view text) {
  size_t from = 0;
  for (size_t i = FindAnyOf(text, 0, kDocumentationSpecials); i < text.size();
       i = FindAnyOf(text, i + 1, kDocumentationSpecials)) {
    // For "!" the copied run includes the character itself and one more is added. For either kind
    // of quote the run stops just before it and two single quotes take its place.
    if (text[i] == u'!') {
      out.append(text.data() + from, i + 1 - from);
      out += u'!';
    } else {
      out.append(text.data() + from, i - from);
      out += u"''";
    }
    from = i + 1;
  }
  out.append(text.data() + from, text.size() - from);
}

void AppendQuoted(std::u16string& out, std::u16string_view text) {
  out += u'\'';
  AppendLiteral(out, text);
  out += u'\'';
}

}  // namespace detail

// ---- Packages and classes

std::u16string DefaultPackagePiece(std::u16string_view application) {
  // Needs no category record and asks no form, so it is written whatever form packages have; it
  // carries no comment and no leading line breaks.
  std::u16string text(kGenerator);
  text += u"generatePackage: '";
  AppendLiteral(text, application);
  text += u"'!";
  return text;
}

std::u16string PackagePiece(int16_t category, bool comment_only) {
  // The definition comes before the comment, which refers to the package by name.
  const PieceForm& form = CurrentForms().package;
  if (form.form != Form::kFull) return NotWritten(form);
  return comment_only ? PackageComment(category) : PackageDefinition(category) + PackageComment(category);
}

std::u16string ClassPiece(int16_t class_index, bool comment_only) {
  const PieceForm& form = CurrentForms().class_block;
  // Tested before the comment-only case, so a form that writes no classes suppresses their
  // separate comments as well.
  if (!form.Writes()) return NotWritten(form);
  if (comment_only) return ClassCommentPiece(class_index);
  if (form.form == Form::kReduced) {
    // An extension adds to a class that exists elsewhere: a definition
    // message would redefine that class, so it gets none (and, like every
    // extension, no comment).
    if (Records().GetClassIsExtension(class_index)) return {};
    // The reduced form is the definition with its category and the comment, without owner, move or
    // visibility lines. DefinitionMessage leaves the closing "!" to be added here.
    const std::u16string superclass = SuperclassName(class_index);
    return DefinitionMessage(class_index, superclass, true) + u"!" + ClassCommentPiece(class_index);
  }
  // The full form names the owner first, then defines the class, and only then comments, moves and
  // sets the visibility of the class just defined.
  std::u16string text;
  text.reserve(detail::kPieceRoom);
  detail::AppendOwnerLine(text, class_index);
  text += DefinitionBlock(class_index);
  text += ClassCommentPiece(class_index);
  // An extension is not moved, since its class belongs elsewhere. MoveClassPiece still applies its
  // own form to the text added here.
  if (!Records().GetClassIsExtension(class_index))
    text += MoveClassPiece(class_index, SuggestedPackage(class_index));
  text += VisibilityLine(class_index);
  return text;
}

std::u16string OwnerLine(int16_t class_index) {
  std::u16string text;
  detail::AppendOwnerLine(text, class_index);
  return text;
}

void detail::AppendOwnerLine(std::u16string& text, int16_t class_index) {
  text += kCrLf;
  text += kCrLf;
  text += kGenerator;
  text += u"generateDefaultOwnerOf: '";
  AppendLiteral(text, Records().GetClassName(class_index));
  text += u"' suggest: '";
  // The same choice as in SuggestedPackage, so the suggested owner and the package in the move
  // line agree.
  const int16_t category = Records().GetClassCategory(class_index);
  if (category > 0 && !Records().GetCategoryName(category).empty())
    AppendLiteral(text, Records().GetCategoryName(category));
  else
    AppendLiteral(text, fwOptions::GetDefaultApplication());
  text += u"'!";
}

std::u16string ClassCommentPiece(int16_t class_index) {
  if (Records().GetClassIsExtension(class_index)) return {};
  std::u16string text(kCrLf);
  text += kCrLf;
  AppendChunk(text, Records().GetClassName(class_index));
  text += u" comment:";
  text += kCrLf;
  text += u"'";
  // Already escaped by ClassCommentText; another pass would turn it''s into it''''s and change the
  // comment.
  text += ClassCommentText(class_index);
  text += u"'!";
  return text;
}

std::u16string MoveClassPiece(int16_t class_index, std::u16string_view package) {
  const PieceForm& form = CurrentForms().move_class;
  if (form.form != Form::kFull) return NotWritten(form);
  std::u16string text(kCrLf);
  text += kCrLf;
  text += kGenerator;
  text += u"moveClass: '";
  AppendLiteral(text, Records().GetClassName(class_index));
  text += u"' toPackage: '";
  AppendLiteral(text, package);
  text += u"'!";
  return text;
}

// Takes the superclass name as given, without the existence check and the fallback to Object that
// SuperclassName applies. The line making the superclass visible has to precede the message that
// uses it.
std::u16string SuperclassPiece(int16_t class_index, std::u16string_view superclass_name) {
  const PieceForm& form = CurrentForms().superclass;
  if (form.form != Form::kFull) return NotWritten(form);
  std::u16string text;
  detail::AppendOwnerLine(text, class_index);
  text += EnsureSuperVisibleLine(superclass_name);
  text += kCrLf;
  text += kGenerator;
  text += u"setSuperClassFor: '";
  AppendLiteral(text, Records().GetClassName(class_index));
  text += u"' to: '";
  AppendLiteral(text, superclass_name);
  text += u"'!";
  return text;
}

// ---- Variables

std::u16string VariablePiece(Member member) {
  // Gives a member's declaration at most once as long as its flag stays set: the first call builds
  // the text and sets the flag, the next returns empty text. A flag set earlier by a class
  // definition has the same effect.
  adt::ItemTables& t = Records();
  const int16_t i = member.index;
  std::u16string text;
  switch (member.kind) {
    case MemberKind::Attribute:
      if (t.GetAttributeDeclared(i)) return {};
      if (t.IsVariableGenerated(adt::VariableTable::Attribute, i))
        text = VariableDeclarationPiece(t.GetAttributeName(i), t.GetAttributeIsInstanceSide(i),
                                        t.GetAttributeClass(i));
      // Set even when no variable is generated, so the member counts as dealt with either way.
      t.SetAttributeDeclared(i, true);
      break;
    case MemberKind::Role:
      if (t.GetRoleDeclared(i)) return {};
      if (t.IsVariableGenerated(adt::VariableTable::Role, i))
        text = VariableDeclarationPiece(t.GetRoleName(i), t.GetRoleIsInstanceSide(i), t.GetRoleClass(i));
      t.SetRoleDeclared(i, true);
      break;
    case MemberKind::Has:
      if (t.GetHasDeclared(i)) return {};
      if (t.IsHasGenerated(i))
        text = VariableDeclarationPiece(t.GetHasName(i), t.GetHasIsInstanceSide(i), t.GetHasClass(i));
      t.SetHasDeclared(i, true);
      break;
  }
  return text;
}

std::u16string VariableDeclarationPiece(std::u16string_view variable_name, bool instance_side,
                                        int16_t class_index) {
  // Neither reads nor sets the declared flag; a caller that bypasses VariablePiece has to prevent
  // repeated declarations itself.
  std::u16string text(kCrLf);
  detail::AppendOwnerLine(text, class_index);
  text += kCrLf;
  text += kCrLf;
  text += kCrLf;
  text += kGenerator;
  text += instance_side ? u"addInstanceVariable: '" : u"addClassVariable: '";
  AppendLiteral(text, variable_name);
  text += u"' toClass: '";
  AppendLiteral(text, Records().GetClassName(class_index));
  text += u"' !";
  return text;
}

// ---- Interface specs

std::u16string InterfaceStartPiece(int16_t class_index) {
  // The start, attribute, action, event and end pieces all test the same interface_spec form, so a
  // specification is not left with a start but no end because of differing forms.
  const PieceForm& form = CurrentForms().interface_spec;
  if (form.form != Form::kFull) return NotWritten(form);
  std::u16string text(kGenerator);
  text += u"startInterfaceGenerationFor: ";
  AppendQuoted(text, Records().GetClassName(class_index));
  text += u"!";
  text += kCrLf;
  return text;
}

std::u16string AttributeSpecPiece(int16_t attribute) {
  const PieceForm& form = CurrentForms().interface_spec;
  if (form.form != Form::kFull) return NotWritten(form);
  std::u16string text(kGenerator);
  text += u"addAttributeSpec: ";
  AppendQuoted(text, Records().GetAttributeName(attribute));
  // Only the type carries a value; the get, set and change parts are written as empty literals.
  // The comparison below is by content, so its text must match the list entry including the
  // trailing blank.
  for (std::u16string_view part : {u"withType: ", u"withGet: ", u"withSet: ", u"withChange: "}) {
    text += kCrLf;
    text += kTab;
    text += part;
    text += part == u"withType: " ? QuoteText(Records().GetAttributeTypeName(attribute)) : u"''";
  }
  text += u"!";
  text += kCrLf;
  return text;
}

std::u16string ActionSpecPiece(int16_t operation) {
  return OperationSpec(operation, u"addActionSpec: ", Records().GetOperationSelector(operation),
                       u"withSelector: ");
}

// Passes the selector through ColonsToUnderscores first, while an action spec keeps the selector
// as recorded.
std::u16string EventSpecPiece(int16_t operation) {
  return OperationSpec(operation, u"addEventSpec: ",
                       text_rules::ColonsToUnderscores(Records().GetOperationSelector(operation)),
                       u"withSymbol: ");
}

std::u16string InterfaceEndPiece(int16_t class_index) {
  const PieceForm& form = CurrentForms().interface_spec;
  if (form.form != Form::kFull) return NotWritten(form);
  const int16_t category = Records().GetClassCategory(class_index);
  std::u16string text(kGenerator);
  text += u"endInterfaceGenerationIn: ";
  // A class without a category ends with an empty literal here, not with the default application.
  AppendQuoted(text, category > 0 ? Records().GetCategoryName(category) : std::u16string());
  text += u"!";
  text += kCrLf;
  return text;
}

// Gives a literal array of name and type pairs: one parameter x of type Integer gives #( #('x'
// 'Integer')). An operation without a model element or without parameters gives #().
std::u16string ParameterList(int16_t operation) {
  std::u16string text(u"#(");
  if (const host_model::Operation element = Records().GetOperationElement(operation)) {
    const host_model::ParameterCollection parameters = element.Parameters();
    const int16_t count = parameters.Count();
    // The host collection counts from 1, so the last index equals the count.
    for (int16_t i = 1; i <= count; ++i) {
      const host_model::Parameter parameter = parameters.GetAt(i);
      text += u" #(";
      AppendQuoted(text, parameter.Name());
      text += u" ";
      AppendQuoted(text, parameter.Type());
      text += u")";
    }
  }
  text += u")";
  return text;
}

}  // namespace fewn::addin::ChangeEntries
