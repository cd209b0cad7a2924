// ChangeEntries: accessor methods of members and the methods of operations,
// with the section headers and categorisation lines they share.

#include <string>
#include <string_view>

#include "addin/core/host_model.h"
#include "addin/forward/ChangeEntries.h"
#include "addin/forward/change_entries_common.h"
#include "addin/naming/codemapping.h"
#include "addin/options/fwOptions.h"
#include "addin/tables/adt.h"
#include "addin/text/text_rules.h"

namespace fewn::addin::ChangeEntries {

using detail::AppendChunk;
using detail::AppendEscapedForSmalltalk;
using detail::AppendLiteral;
using detail::AppendOwnerLine;
using detail::AppendQuoted;
using detail::Chunk;
using detail::CurrentForms;
using detail::DialectForms;
using detail::Form;
using detail::NotWritten;
using detail::PieceForm;
using detail::kCrLf;
using detail::kGenerator;
using detail::kPieceRoom;
using detail::kTab;
using detail::Literal;
using detail::Records;

namespace {

// Selects the selector rule, the category option, the argument and the body of one piece. The
// switches over it handle all four values, so a new value needs a case in each; the return after a
// switch only catches a value outside the enum.
enum class Accessor { kGet, kSet, kAdd, kRemove };

// What the accessor pieces need of a member, whatever its table.
struct MemberView {
  MemberKind kind;
  host_model::Item element;
  // Goes into the body as the table has it and is also the base the selector rules work from.
  std::u16string variable;  // V
  bool instance_side;       // I
  int16_t class_index;
  // Matters only for the Visual Smalltalk-independent kVA form, whose section header tells public
  // from private methods; the kVW header shows the category instead.
  bool is_public;  // U
  bool is_derived;
  // Empty for roles and has relationships, whose argument is named after their supplier class.
  std::u16string type_name;  // attributes: the type text
};

// Reads the record from the table that the kind names, so the index must belong to that table. The
// strings are copies, unlike the references in OperationView.
MemberView ViewOf(Member member) {
  adt::ItemTables& t = Records();
  const int16_t i = member.index;
  switch (member.kind) {
    case MemberKind::Attribute: {
      const host_model::Attribute element = t.GetAttributeElement(i);
      return {member.kind,
              element,
              t.GetAttributeName(i),
              t.GetAttributeIsInstanceSide(i),
              t.GetAttributeClass(i),
              fwOptions::IsPublicAttribute(element),
              t.GetAttributeIsDerived(i),
              t.GetAttributeTypeName(i)};
    }
    case MemberKind::Role: {
      const host_model::Role element = t.GetRoleElement(i);
      return {member.kind,           element,
              t.GetRoleName(i),      t.GetRoleIsInstanceSide(i),
              t.GetRoleClass(i),     fwOptions::IsPublicRole(element),
              t.GetRoleIsDerived(i), {}};
    }
    // No derived flag is read for a has relationship, so it is set to false here, and
    // HasPlaceholderBody answers false for this kind as well.
    case MemberKind::Has: {
      const host_model::HasRelationship element = t.GetHasElement(i);
      return {member.kind,
              element,
              t.GetHasName(i),
              t.GetHasIsInstanceSide(i),
              t.GetHasClass(i),
              fwOptions::IsPublicHas(element),
              false,
              {}};
    }
  }
  return {};
}

// Compares the exact text: "0..n" holds many values, while "0..1", "2..5" or "n" with a blank
// beside it do not.
bool IsToMany(std::u16string_view cardinality) {
  return cardinality == u"n" || cardinality == u"0..n" || cardinality == u"1..n";
}

// "a"/"an" and the class-name form of `class_name`; "anObject" when the text
// gives no class name (no type, no class, or nothing legal in it): the
// argument then names what it may hold, not the placeholder "NameOfClass"
// that the class-name rule puts where nothing legal remains.
std::u16string ArgumentFromClass(std::u16string_view class_name) {
  std::u16string form = text_rules::MakeIdentifier(class_name, true);
  if (form.empty()) form = u"Object";
  return text_rules::WithArticle(form);
}

// A: the argument name of a setter, adder or remover.
std::u16string ArgumentName(const MemberView& m, Accessor accessor, const DialectForms& forms) {
  switch (m.kind) {
    case MemberKind::Attribute:
      return ArgumentFromClass(m.type_name);
    case MemberKind::Role: {
      const host_model::Role role(m.element.ref());
      if (accessor == Accessor::kSet && forms.collection_setter_argument && IsToMany(role.Cardinality()))
        return u"aCollection";
      return ArgumentFromClass(role.SupplierName());
    }
    case MemberKind::Has: {
      const host_model::HasRelationship has(m.element.ref());
      // Without a supplier class the argument is "anObject", to-many or not.
      const host_model::SupplierClass supplier = has.GetSupplierClass();
      if (!supplier) return u"anObject";
      if (accessor == Accessor::kSet && forms.collection_setter_argument && IsToMany(has.Cardinality()))
        return u"aCollection";
      return ArgumentFromClass(supplier.Name());
    }
  }
  return {};
}

// A member without a variable of its own gets the body "^self".
bool HasPlaceholderBody(const MemberView& m, const DialectForms& forms) {
  switch (m.kind) {
    case MemberKind::Attribute:
      return m.is_derived;
    case MemberKind::Role: {
      if (m.is_derived) return true;
      if (!forms.link_class_role_placeholder) return false;
      const host_model::Association association = host_model::Role(m.element.ref()).GetAssociation();
      return association && association.LinkClass();
    }
    case MemberKind::Has:
      return false;
  }
  return false;
}

// Uses the same rule and override pairs as the accessor queries in adtqueries. Change both
// together, or a method could be tested under one selector and written under another.
std::u16string SelectorOf(const MemberView& m, Accessor accessor) {
  switch (accessor) {
    case Accessor::kGet:
      return codemapping::GetSelectorRule(m.variable, fwOptions::GetGetMethodName(m.element));
    case Accessor::kSet:
      return codemapping::SetSelectorRule(m.variable, fwOptions::GetSetMethodName(m.element));
    case Accessor::kAdd:
      return codemapping::AddSelectorRule(m.variable, fwOptions::GetAddMethodName(m.element));
    case Accessor::kRemove:
      return codemapping::RemoveSelectorRule(m.variable, fwOptions::GetRemoveMethodName(m.element));
  }
  return {};
}

// In kVA this text ends up in the categorisation line after the method, in kVW in the methodsFor:
// header before it.
std::u16string CategoryOf(const MemberView& m, Accessor accessor) {
  switch (accessor) {
    case Accessor::kGet:
      return fwOptions::GetGetMethodCategory(m.element);
    case Accessor::kSet:
      return fwOptions::GetSetMethodCategory(m.element);
    case Accessor::kAdd:
      return fwOptions::GetAddMethodCategory(m.element);
    case Accessor::kRemove:
      return fwOptions::GetRemoveMethodCategory(m.element);
  }
  return {};
}

// Returns plain, unescaped source without a final line break; AccessorPiece escapes it as a whole.
// For v "name" and a "aString" a setter gives a tab and "name := aString.", then a tab and "self
// signalEvent: #name", then two tabs and "with: aString".
std::u16string Body(std::u16string_view v, std::u16string_view a, Accessor accessor) {
  std::u16string body(kTab);
  switch (accessor) {
    case Accessor::kGet:
      body += u"^";
      body += v;
      break;
    case Accessor::kSet:
      body += v;
      body += u" := ";
      body += a;
      body += u".";
      body += kCrLf;
      body += kTab;
      body += u"self signalEvent: #";
      body += v;
      body += kCrLf;
      body += kTab;
      body += kTab;
      body += u"with: ";
      body += a;
      break;
    case Accessor::kAdd:
      // In Smalltalk add: answers its argument, so the generated adder returns the added object
      // and not the collection.
      body += u"^";
      body += v;
      body += u" add: ";
      body += a;
      break;
    case Accessor::kRemove:
      body += u"^";
      body += v;
      body += u" remove: ";
      body += a;
      break;
  }
  return body;
}

// The dialect's form of this accessor of this member.
const PieceForm& AccessorForm(const DialectForms& forms, Member member, Accessor accessor) {
  switch (accessor) {
    case Accessor::kGet:
      return member.kind == MemberKind::Attribute ? forms.attribute_getter : forms.getter_setter;
    case Accessor::kSet:
      return forms.getter_setter;
    case Accessor::kAdd:
    case Accessor::kRemove:
      break;
  }
  return forms.adder_remover;
}

// Appends the side part of a class reference: K or "K class".
void AppendReceiver(std::u16string& text, std::u16string_view class_name, bool instance_side) {
  // Methods of the class side belong to the metaclass, which Smalltalk reaches by sending class to
  // the class. Only the name is escaped, as the suffix is fixed text.
  AppendChunk(text, class_name);
  if (!instance_side) text += u" class";
}

// In the chunk format a chunk opened by an exclamation mark yields a reader for the method chunks
// that follow. The caller must write the source next and close the section with "! !".
void AppendMethodSectionHeader(std::u16string& text, bool instance_side, bool is_public,
                               std::u16string_view class_name) {
  text += u"!";
  AppendReceiver(text, class_name, instance_side);
  text += is_public ? u" publicMethods !" : u" privateMethods !";
}

// Begins with its own line break because it is appended straight after the closing "! !" or the
// owner line. The selector stands as a symbol and takes the chunk escape, while the category
// stands between single quotes and takes the literal escape.
void AppendCategorizeLine(std::u16string& text, std::u16string_view selector, bool instance_side,
                          std::u16string_view category, std::u16string_view class_name) {
  text += kCrLf;
  AppendReceiver(text, class_name, instance_side);
  text += u" categorizeSelectors: (Array with: #";
  AppendChunk(text, selector);
  text += u") in: ((OrderedCollection new) add: '";
  AppendLiteral(text, category);
  text += u"'; yourself) !";
}

// The category is part of this header, so the kVW pieces need no categorisation line after the
// method.
void AppendMethodsForHeader(std::u16string& text, std::u16string_view category, bool instance_side,
                            std::u16string_view class_name) {
  text += u"!";
  AppendReceiver(text, class_name, instance_side);
  text += u" methodsFor: '";
  AppendLiteral(text, category);
  text += u"'!";
}

std::u16string AccessorPiece(Member member, Accessor accessor) {
  const DialectForms& forms = CurrentForms();
  const PieceForm& form = AccessorForm(forms, member, accessor);
  if (!form.Writes()) return NotWritten(form);
  const bool full_form = form.form == Form::kFull;
  // An attribute has no adder or remover.
  if (member.kind == MemberKind::Attribute && (accessor == Accessor::kAdd || accessor == Accessor::kRemove))
    return {};

  const MemberView m = ViewOf(member);
  const std::u16string& class_name = Records().GetClassName(m.class_index);
  const std::u16string selector = SelectorOf(m, accessor);
  const std::u16string argument =
      accessor == Accessor::kGet ? std::u16string() : ArgumentName(m, accessor, forms);
  const std::u16string category = CategoryOf(m, accessor);
  const std::u16string body =
      HasPlaceholderBody(m, forms) ? std::u16string(u"\t^self") : Body(m.variable, argument, accessor);

  std::u16string text;
  text.reserve(kPieceRoom);
  text += kCrLf;
  text += kCrLf;
  if (full_form) {
    AppendOwnerLine(text, m.class_index);
    text += kCrLf;
    AppendMethodSectionHeader(text, m.instance_side, m.is_public, class_name);
  } else {
    AppendMethodsForHeader(text, category, m.instance_side, class_name);
  }
  text += kCrLf;
  text += kCrLf;
  // The header: the selector, and for a setter, adder or remover its argument.
  AppendChunk(text, selector);
  if (accessor != Accessor::kGet) {
    text += u' ';
    AppendChunk(text, argument);
  }
  text += kCrLf;
  if (fwOptions::MethodCommentsInBody()) {
    text += kTab;
    text += u"\" \"";
    text += kCrLf;
  }
  AppendChunk(text, body);
  text += u"! !";
  if (full_form) AppendCategorizeLine(text, selector, m.instance_side, category, class_name);
  return text;
}

// ---- Operations

// The texts are the table's own (a piece is built while the tables hold
// still).
struct OperationView {
  // May be empty for a record without a model element; MethodSource and the comment functions test
  // it before reading from it.
  host_model::Operation element;
  // The selector is how the categorisation and comment lines refer to the method, while the
  // pattern, with its argument names, is the first line of the source.
  const std::u16string& selector;
  const std::u16string& pattern;
  const std::u16string& protocol;
  bool instance_side;
  const std::u16string& class_name;
};

OperationView ViewOfOperation(int16_t operation) {
  adt::ItemTables& t = Records();
  return {t.GetOperationElement(operation),        t.GetOperationSelector(operation),
          t.GetOperationMessagePattern(operation), t.GetOperationProtocol(operation),
          t.GetOperationIsInstanceSide(operation), t.GetClassName(t.GetOperationClass(operation))};
}

}  // namespace

std::u16string GetterPiece(Member member) { return AccessorPiece(member, Accessor::kGet); }
std::u16string SetterPiece(Member member) { return AccessorPiece(member, Accessor::kSet); }
std::u16string AdderPiece(Member member) { return AccessorPiece(member, Accessor::kAdd); }
std::u16string RemoverPiece(Member member) { return AccessorPiece(member, Accessor::kRemove); }

std::u16string MethodSectionHeader(bool instance_side, bool is_public, std::u16string_view class_name) {
  std::u16string text;
  AppendMethodSectionHeader(text, instance_side, is_public, class_name);
  return text;
}

std::u16string CategorizeLine(std::u16string_view selector, bool instance_side, std::u16string_view category,
                              std::u16string_view class_name) {
  std::u16string text;
  AppendCategorizeLine(text, selector, instance_side, category, class_name);
  return text;
}

std::u16string MethodsForHeader(std::u16string_view category, bool instance_side,
                                std::u16string_view class_name) {
  std::u16string text;
  AppendMethodsForHeader(text, category, instance_side, class_name);
  return text;
}

std::u16string MethodPiece(int16_t operation, bool comment_only, bool documentation_only) {
  const PieceForm& form = CurrentForms().method;
  if (!form.Writes()) return NotWritten(form);
  const OperationView op = ViewOfOperation(operation);
  const int16_t class_index = Records().GetOperationClass(operation);
  std::u16string text;
  text.reserve(kPieceRoom);
  text += kCrLf;
  text += kCrLf;
  if (form.form == Form::kReduced) {
    if (comment_only) return {};
    AppendMethodsForHeader(text, op.protocol, op.instance_side, op.class_name);
    text += kCrLf;
    text += kCrLf;
    text += MethodSource(operation, documentation_only);
    text += u"! !";
    return text;
  }
  AppendOwnerLine(text, class_index);
  text += kCrLf;
  if (!comment_only) {
    AppendMethodSectionHeader(text, op.instance_side, fwOptions::IsPublicOperation(op.element),
                              op.class_name);
    text += kCrLf;
    text += kCrLf;
    text += MethodSource(operation, documentation_only);
    text += u"! !";
    AppendCategorizeLine(text, op.selector, op.instance_side, op.protocol, op.class_name);
  }
  text += MethodCommentLine(operation, documentation_only);
  return text;
}

std::u16string MethodCategoryPiece(int16_t operation) {
  const PieceForm& form = CurrentForms().method_category;
  if (form.form != Form::kFull) return NotWritten(form);
  const OperationView op = ViewOfOperation(operation);
  std::u16string text(kCrLf);
  text += kCrLf;
  AppendOwnerLine(text, Records().GetOperationClass(operation));
  AppendCategorizeLine(text, op.selector, op.instance_side, op.protocol, op.class_name);
  return text;
}

// Gives the message pattern, the optional comment and a one-line stub body, without the closing "!
// !", which MethodPiece adds.
std::u16string MethodSource(int16_t operation, bool documentation_only) {
  const OperationView op = ViewOfOperation(operation);
  std::u16string text = Chunk(op.pattern);
  text += kCrLf;
  if (fwOptions::MethodCommentsInBody()) {
    // Quoted because it stands inside source code, and without the header because the pattern is
    // already on the line above.
    text += MethodCommentText(operation, true, documentation_only, false);
    text += kCrLf;
  }
  text += kTab;
  // The element is tested first, so a record without one gets the plain "^self" stub.
  text += op.element && fwOptions::IsSubclassResponsibility(op.element) ? u"^self subclassResponsibility"
                                                                        : u"^self";
  return text;
}

// Builds a message to the generator interface that sets the comment of a method by selector, class
// and side. The comment travels inside single quotes, so it is requested without double quotes.
std::u16string MethodCommentLine(int16_t operation, bool documentation_only) {
  const OperationView op = ViewOfOperation(operation);
  const bool in_body = fwOptions::MethodCommentsInBody();
  std::u16string text(kCrLf);
  text += kCrLf;
  text += kGenerator;
  text += in_body ? u"generateBodyComment: '" : u"generateComment: '";
  // The pattern heads the comment only when comments are kept outside the body and more than the
  // documentation is wanted; in a body comment it would repeat the method's first line.
  text += MethodCommentText(operation, false, documentation_only, !in_body && !documentation_only);
  text += u"' inMethod: '";
  // Here the selector stands between single quotes, so it takes the literal escape and not the
  // chunk escape used after "#" in the categorisation line.
  AppendLiteral(text, op.selector);
  text += u"' inClass: '";
  AppendLiteral(text, op.class_name);
  text += u"' metaDomain: ";
  text += op.instance_side ? u"'instance'" : u"'class'";
  text += u"!";
  return text;
}

// Documentation, when there is any, is the whole comment. Otherwise the default comment is used,
// optionally headed by the pattern and followed by return class and parameters. The result ends
// with a line break in every case, also when both texts are empty.
std::u16string MethodCommentText(int16_t operation, bool quote, bool documentation_only, bool header) {
  const OperationView op = ViewOfOperation(operation);
  const std::u16string documentation =
      op.element ? EscapeForSmalltalk(op.element.Documentation()) : std::u16string();
  std::u16string text(quote ? u"\"" : u"");
  // Documentation made only of blanks counts as missing and brings in the default comment.
  if (detail::IsBlank(documentation)) {
    // Has an effect only in this branch: real documentation is never headed by the pattern,
    // whatever the caller passed.
    if (header) {
      std::u16string front = Literal(op.pattern);
      front += kCrLf;
      front += kTab;
      text = front + text;
    }
    // Inside a comment a double quote would end it: there the option's text
    // is made safe as documentation is.
    const std::u16string default_comment = fwOptions::GetDefaultMethodComment();
    text += quote ? EscapeForSmalltalk(default_comment) : Literal(default_comment);
    // With documentation_only the default comment stands alone, without the parts derived from the
    // signature.
    if (!documentation_only) {
      text += ReturnClassPart(operation);
      text += ParametersPart(operation);
    }
  } else {
    text += documentation;
  }
  // Closes the comment opened at the start; both quotes depend on the same flag and have to stay a
  // pair.
  if (quote) {
    text += kTab;
    text += u"\"";
  }
  text += kCrLf;
  return text;
}

// Returns nothing for a missing element or a blank type, so the comment gets no label without a
// value. The type " Integer " gives a blank line and then a tab and "Return Class: Integer".
std::u16string ReturnClassPart(int16_t operation) {
  const host_model::Operation element = Records().GetOperationElement(operation);
  if (!element) return {};
  const std::u16string type = text_rules::TrimBlanks(element.ReturnType());
  if (type.empty()) return {};
  std::u16string text(kCrLf);
  text += kCrLf;
  text += kTab;
  text += u"Return Class: ";
  AppendEscapedForSmalltalk(text, type);
  return text;
}

// Starts with its own blank line, as ReturnClassPart does, so either part can be absent without
// leaving a gap in the comment.
std::u16string ParametersPart(int16_t operation) {
  const host_model::Operation element = Records().GetOperationElement(operation);
  if (!element) return {};
  const host_model::ParameterCollection parameters = element.Parameters();
  const int16_t count = parameters.Count();
  // Without parameters the "Parameters:" heading is left out as well.
  if (count == 0) return {};
  std::u16string text(kCrLf);
  text += kCrLf;
  text += kTab;
  text += u"Parameters:";
  // The host's collections count from 1, so the last valid index is count itself.
  for (int16_t i = 1; i <= count; ++i) {
    const host_model::Parameter parameter = parameters.GetAt(i);
    text += kCrLf;
    text += kTab;
    // Name and type go through the same naming rules as generated identifiers, while the
    // documentation is free text and is only escaped. Each parameter takes two lines, name with
    // <type> and then its documentation; without documentation the second line holds just a tab.
    text += text_rules::InstanceVariableRule(parameter.Name());
    text += u" <";
    text += text_rules::ClassNameRule(parameter.Type());
    text += u">";
    text += kCrLf;
    text += kTab;
    AppendEscapedForSmalltalk(text, parameter.Documentation());
  }
  return text;
}

}  // namespace fewn::addin::ChangeEntries
