// dialects: the Smalltalk dialects the add-in writes for, and what each one
// takes.
//
// The code environment names itself ("VA", "VW", "VST", "GST"); kDialects
// maps that name to the forms of generated source (a row of kForms), the
// rule its identifiers follow and the words the user sees. A dialect that
// writes an existing set of forms is one row of kDialects; one that writes
// forms of its own adds a row of kForms and its piece functions in
// ChangeEntries. The pieces and the name rules read these rows and never
// test which dialect they run for.
#pragma once

#include <cstddef>
#include <string_view>

namespace fewn::addin::accessCe {

// The sets of forms generated source takes: the full ones; the VisualWorks
// ones, which write classes, accessors and methods in their own reduced
// form and stand placeholders for the rest; the Visual Smalltalk
// placeholders; and nothing at all for an environment the add-in does not
// know. Each names its row of kForms.
enum class Dialect { kVA, kVW, kVST, kOther };

// How a dialect writes one kind of piece.
enum class Form {
  kEmpty,        // the empty text
  kFull,         // the full form, with the integration's messages
  kReduced,      // the file-in alone, without the integration's messages
  kPlaceholder,  // the row's placeholder text for that piece
};
struct PieceForm {
  Form form = Form::kEmpty;
  // The text written for kPlaceholder.
  std::u16string_view placeholder = {};

  constexpr bool Writes() const { return form == Form::kFull || form == Form::kReduced; }
};

// How the name of a new application (the default package) is made.
enum class ApplicationRule {
  kNone,        // no name
  kIdentifier,  // an identifier made of the name (or of the default application's)
  kTrimmed,     // the name without surrounding blanks, or "Unnamed" for none
  kFixed,       // the one name the dialect's packages take
};

inline constexpr std::u16string_view kQrvTodo = u"QRV to be done";
inline constexpr std::u16string_view kQrvTodoCapital = u"QRV To be done";
inline constexpr std::u16string_view kTxTodo = u"TX to be done";

struct DialectForms {
  Dialect dialect;
  // The package definition and comment.
  PieceForm package;
  // The class block (kReduced: the definition message with its category
  // part, then the comment; nothing for an extension).
  PieceForm class_block;
  // Moving a class to its package, giving a present class its superclass,
  // moving a present method to its protocol.
  PieceForm move_class;
  PieceForm superclass;
  PieceForm method_category;
  // The getter of an attribute; the other getters and the setters; adders
  // and removers.
  PieceForm attribute_getter;
  PieceForm getter_setter;
  PieceForm adder_remover;
  // An operation's method (kReduced: a "methodsFor:" section without the
  // comment line).
  PieceForm method;
  // The interface specs of a class.
  PieceForm interface_spec;
  // A setter of a to-many role or has-relationship takes "aCollection".
  bool collection_setter_argument;
  // The roles of an association with a link class have no variable of
  // their own: their accessors answer "^self".
  bool link_class_role_placeholder;
  // One run gives the new classes it defines their new superclasses.
  bool gives_new_superclasses;
  ApplicationRule application_rule;
};

inline constexpr PieceForm kFull{Form::kFull};
inline constexpr PieceForm kReduced{Form::kReduced};
inline constexpr PieceForm kEmpty{Form::kEmpty};
inline constexpr PieceForm kQrv{Form::kPlaceholder, kQrvTodo};
inline constexpr PieceForm kQrvCapital{Form::kPlaceholder, kQrvTodoCapital};
inline constexpr PieceForm kTx{Form::kPlaceholder, kTxTodo};

// One row per Dialect, in its order.
inline constexpr DialectForms kForms[] = {
    // dialect, package, class block, move class, superclass, method category,
    // attribute getter, getter/setter, adder/remover, method, interface spec,
    // collection setter argument, link class role placeholder, gives new
    // superclasses, application rule
    {Dialect::kVA, kFull, kFull, kFull, kFull, kFull, kFull, kFull, kFull, kFull, kFull, true, true, true,
     ApplicationRule::kIdentifier},
    {Dialect::kVW, kEmpty, kReduced, kQrv, kQrv, kQrv, kReduced, kReduced, kQrv, kReduced, kTx, false, false,
     false, ApplicationRule::kTrimmed},
    {Dialect::kVST, kQrvCapital, kQrv, kQrv, kQrv, kQrv, kQrvCapital, kQrv, kQrv, kQrv, kTx, false, false,
     false, ApplicationRule::kFixed},
    {Dialect::kOther, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, false,
     false, false, ApplicationRule::kNone},
};

constexpr const DialectForms& FormsOf(Dialect dialect) { return kForms[static_cast<std::size_t>(dialect)]; }

static_assert(FormsOf(Dialect::kVA).dialect == Dialect::kVA && FormsOf(Dialect::kVW).dialect == Dialect::kVW &&
                  FormsOf(Dialect::kVST).dialect == Dialect::kVST &&
                  FormsOf(Dialect::kOther).dialect == Dialect::kOther,
              "kForms holds one row per Dialect, in its order");

// Which identifiers the dialect's compiler reads (none starts with "_",
// which every dialect reads as an assignment).
enum class IdentifierRule {
  kAny,    // every identifier the name rules make
  kAscii,  // an ASCII letter, then ASCII letters, digits and underscores
};

// The dialects, by the code environment's name. "VA", "VW" and "VST" are
// the environments the generated forms were made for; "GST" (GNU Smalltalk)
// extends the table: it takes the full forms, as "VA" does, with its own
// dialect name and package word, and reads ASCII identifiers only. Any other
// name takes no forms (kOther), reads every identifier and has an empty
// dialect name and package word.
struct DialectEntry {
  std::u16string_view environment_name;
  Dialect forms;
  std::u16string_view dialect_name;
  std::u16string_view package_word;
  IdentifierRule identifiers;
};
inline constexpr DialectEntry kDialects[] = {
    {u"VA", Dialect::kVA, u"VisualAge", u"application", IdentifierRule::kAny},
    {u"VW", Dialect::kVW, u"VisualWorks", u"category", IdentifierRule::kAny},
    {u"VST", Dialect::kVST, u"Visual Smalltalk", u"package", IdentifierRule::kAny},
    {u"GST", Dialect::kVA, u"GNU Smalltalk", u"category", IdentifierRule::kAscii},
};
// What an environment of any other name takes.
inline constexpr DialectEntry kUnknownDialect{u"", Dialect::kOther, u"", u"", IdentifierRule::kAny};

}  // namespace fewn::addin::accessCe
