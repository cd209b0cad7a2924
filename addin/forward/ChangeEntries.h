// ChangeEntries: the pieces of Smalltalk source that forward engineering
// writes into the code file.
//
// The code file is a file-in: a sequence of chunks, each ended by "!", which
// the code environment evaluates in order when it loads the file. Most chunks
// are messages to RoseCodeGeneratorInterface (the Smalltalk side of the
// integration); the others are class definitions, class comments and method
// sections. Every builder here returns one piece: a text that may hold line
// breaks and that the walk writes as one line (it adds CR LF after it). An
// empty piece is still written, as an empty line.
//
// Layout. Line breaks inside pieces are CR LF, indentation is one TAB, and
// every literal text is fixed: the walk's reader on the Smalltalk side matches
// them exactly (two blanks in "As yet  unclassified", the blank in "! !").
//
// Arguments. Builders take record indexes into adt::Tables(): a category,
// class or operation index, or a Member (an attribute, role or has record).
// Names inside pieces are the Smalltalk names the tables hold (made by the
// name rules while gathering); what the host knows beyond them
// (documentation, types, parameters, cardinalities, export control) is read
// from the record's Element when the piece is built, and the options are read
// from the element they belong to at that moment.
//
// Dialect. A builder whose text differs by dialect reads the code
// environment's row of forms (accessCe::GetForms(), environment/dialects.h):
// "VA" (and "GST") give the full forms, "VW" its own reduced forms or
// placeholders ("QRV to be done", "TX to be done"), "VST" placeholders, any
// other answer the empty text. OwnerLine,
// VariablePiece, VariableDeclarationPiece and DefaultPackagePiece are the
// same for every dialect.
//
// Escaping. Model texts and option values come from users and may hold any
// character; in the file, an apostrophe ends a string literal and an
// exclamation mark ends the chunk, after which the rest would be run as
// Smalltalk when the file is loaded. So every value is written in a safe form:
// - documentation (and the default comments and copyright notice standing in
//   for it) through EscapeForSmalltalk;
// - values between apostrophes (names, option values, type texts, protocols,
//   cardinalities) through EscapeStringLiteral: "'" doubled and "!" doubled;
// - values standing bare in a chunk (class names before " subclass: #",
//   selectors, method headers, variable names in bodies) through
//   EscapeChunkText: "!" doubled.
// A text without apostrophes and exclamation marks is written byte for byte.
//
// State. The builders keep none. The only table fields they change are the
// Declared flags of members: the class definition message sets them for every
// member of its class, VariablePiece for the member it handles; a member is
// therefore declared at most once per run.
//
// Failures. Questions to the code environment go through accessCe (a failed
// exchange asks Retry or Cancel; Cancel raises the abort error). Host failures
// unwind as their automation errors; an index outside its table raises the
// subscript error (9). Missing host data gives empty parts, never an error.
//
// Thread-safety: the add-in's main thread only, inside a forward engineering
// run (every builder may call the host and the code environment).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fewn::addin::ChangeEntries {

// ---- Texts -----------------------------------------------------------------

// Documentation made safe for the file: a double quote and an apostrophe each
// become two apostrophes, "!" becomes "!!"; every other character is kept.
std::u16string EscapeForSmalltalk(std::u16string_view text);
// A value for the inside of a string literal in a chunk: "'" becomes "''" and
// "!" becomes "!!"; every other character (double quotes included) is kept.
std::u16string EscapeStringLiteral(std::u16string_view text);
// A value standing bare in a chunk: "!" becomes "!!".
std::u16string EscapeChunkText(std::u16string_view text);
// "'" + EscapeStringLiteral(text) + "'".
std::u16string QuoteText(std::u16string_view text);

// ---- Members ---------------------------------------------------------------

// An attribute, association role or has-relationship record.
enum class MemberKind { Attribute, Role, Has };
struct Member {
  MemberKind kind = MemberKind::Attribute;
  int16_t index = 0;

  static Member Attribute(int16_t index) { return {MemberKind::Attribute, index}; }
  static Member Role(int16_t index) { return {MemberKind::Role, index}; }
  static Member Has(int16_t index) { return {MemberKind::Has, index}; }
};

// ---- Packages and classes --------------------------------------------------

// The line OpenCodeFile writes when the default application is not yet a
// package: "RoseCodeGeneratorInterface generatePackage: '" + application +
// "'!" (the name escaped as a literal). The same for every dialect.
std::u16string DefaultPackagePiece(std::u16string_view application);

// The package definition followed by the package comment; with comment_only,
// the package comment alone. "VW": empty; "VST": "QRV To be done".
std::u16string PackagePiece(int16_t category, bool comment_only);

// The class block: owner line, superclass lines, class definition message,
// class comment, move line and visibility line; with comment_only,
// ClassCommentPiece alone. Building the definition sets Declared on every
// member of the class. "VW": the definition message with its category part,
// "!", then ClassCommentPiece, and nothing for an extension (a definition
// would redefine the extended class); "VST": "QRV to be done".
std::u16string ClassPiece(int16_t class_index, bool comment_only);

// CR LF CR LF "RoseCodeGeneratorInterface generateDefaultOwnerOf: '" class
// "' suggest: '" package "'!", the package being the class's category Name
// or, when that is empty, the default application. Used by the class, member
// and method pieces; the same for every dialect.
std::u16string OwnerLine(int16_t class_index);

// The class comment (empty for an extension): the escaped documentation, or
// the copyright notice, the default class comment and the variable sections.
std::u16string ClassCommentPiece(int16_t class_index);

// Moves a class to `package`. "VW" and "VST": "QRV to be done".
std::u16string MoveClassPiece(int16_t class_index, std::u16string_view package);

// Gives a present class the superclass `superclass_name` (used as given).
// "VW" and "VST": "QRV to be done".
std::u16string SuperclassPiece(int16_t class_index, std::u16string_view superclass_name);

// ---- Variables and accessors -----------------------------------------------

// Empty when the member is already Declared; otherwise the member's
// VariableDeclarationPiece when its variable is generated (IsVariableGenerated
// or IsHasGenerated), else empty. Either way the member is Declared after.
std::u16string VariablePiece(Member member);

// Adds an instance (instance_side) or class variable `variable_name` to the
// class; the walk calls it directly for the variables of a link class.
std::u16string VariableDeclarationPiece(std::u16string_view variable_name, bool instance_side,
                                        int16_t class_index);

// Accessor methods of a member (the walk asks the accessor queries of
// adtqueries whether each is wanted). Getter and setter: "VA" and "VW" forms;
// "VST" placeholders. Adder and remover take a role or has member (an
// attribute has none and gives the empty text); "VA" only, placeholders for
// "VW" and "VST".
std::u16string GetterPiece(Member member);
std::u16string SetterPiece(Member member);
std::u16string AdderPiece(Member member);
std::u16string RemoverPiece(Member member);

// "!" class_name [" class"] (" publicMethods !" | " privateMethods !").
std::u16string MethodSectionHeader(bool instance_side, bool is_public, std::u16string_view class_name);
// CR LF class_name [" class"] " categorizeSelectors: (Array with: #" selector
// ") in: ((OrderedCollection new) add: '" category "'; yourself) !".
std::u16string CategorizeLine(std::u16string_view selector, bool instance_side, std::u16string_view category,
                              std::u16string_view class_name);
// "!" class_name [" class"] " methodsFor: '" category "'!" (the "VW" header).
std::u16string MethodsForHeader(std::u16string_view category, bool instance_side,
                                std::u16string_view class_name);

// ---- Operations --------------------------------------------------------------

// The method source with its categorisation and comment line; with
// comment_only, the comment line alone. documentation_only leaves the return
// class and parameters out of a default comment and the header out of a
// "generateComment:" text. "VW": a "methodsFor:" section with the source
// (empty with comment_only); "VST": "QRV to be done".
std::u16string MethodPiece(int16_t operation, bool comment_only, bool documentation_only);
// Moves a present method to its Protocol. "VW" and "VST": "QRV to be done".
std::u16string MethodCategoryPiece(int16_t operation);

// The parts MethodPiece is made of, for every dialect that writes them.
// Header (MessagePattern), the body comment when comments go into the body,
// and the body ("^self" or "^self subclassResponsibility").
std::u16string MethodSource(int16_t operation, bool documentation_only);
// The "generateBodyComment:" or "generateComment:" line.
std::u16string MethodCommentLine(int16_t operation, bool documentation_only);
// The comment text: the escaped documentation, or (header first when
// `header`) the default method comment with, unless documentation_only, the
// return class and the parameters; between double quotes when `quote`.
std::u16string MethodCommentText(int16_t operation, bool quote, bool documentation_only, bool header);
// CR LF CR LF TAB "Return Class: " and the return type; empty without one.
std::u16string ReturnClassPart(int16_t operation);
// CR LF CR LF TAB "Parameters:" and one entry per parameter; empty without.
std::u16string ParametersPart(int16_t operation);

// ---- Interface specs ---------------------------------------------------------
// "VW" and "VST": each is "TX to be done".

std::u16string InterfaceStartPiece(int16_t class_index);
std::u16string AttributeSpecPiece(int16_t attribute);
std::u16string ActionSpecPiece(int16_t operation);
std::u16string EventSpecPiece(int16_t operation);
std::u16string InterfaceEndPiece(int16_t class_index);
// "#(" then " #('name' 'type')" per parameter in host order, then ")".
std::u16string ParameterList(int16_t operation);

}  // namespace fewn::addin::ChangeEntries
