// option_properties: the one table of the tool properties that the add-in
// reads, and the element kinds that carry each of them.
//
// Every option reader (fwOptions), the name rules (codemapping) and the
// property-set marker check spell a property only through this table: they
// ask for `PropertyName(OptionProperty::...)`. The shipped property set
// (examples/Tamsel_St.pty) must define each name for each kind listed here;
// the options test walks the table and checks exactly that, so a property
// added to the code without a default in the shipped set fails the build's
// tests rather than reading as empty text in a modeller's model.
//
// Names are the host-visible property names, used exactly as they stand
// (question marks, colons and all). The table is constant data; it is safe to
// read from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fewn::addin {

// The kinds of model element that carry tool properties of tool "Smalltalk".
enum class ElementKind : uint8_t {
  // An enumerator's value is its bit number in ElementKinds, from Model at bit 0 to Inheritance at
  // bit 8, so a new kind takes a bit of that mask.
  Model,
  Category,
  Class,
  Operation,
  Attribute,
  Role,
  Has,
  Association,
  Inheritance,
};
// This is one more than the value of the last kind (Inheritance is 8). It is written by hand, so
// it has to be raised together with the enum.
inline constexpr size_t kElementKindCount = 9;

// A set of element kinds, one bit per kind.
class ElementKinds {
 public:
  // The empty set: no bit is set, so Contains is false for each kind.
  constexpr ElementKinds() = default;
  // Not explicit, so a table row can name a single ElementKind where a set is expected.
  constexpr ElementKinds(ElementKind kind) : bits_(Bit(kind)) {}
  // The operands are promoted to int for the union and narrowed back to 16 bits by FromBits.
  // Nothing is lost, because the highest bit in use is bit 8.
  constexpr ElementKinds operator|(ElementKinds other) const { return FromBits(bits_ | other.bits_); }
  constexpr bool Contains(ElementKind kind) const { return (bits_ & Bit(kind)) != 0; }

 private:
  // Role has value 5, so its bit is 1 << 5 = 32. Inheritance has value 8 and gives 256, which no
  // longer fits 8 bits, hence the 16-bit mask. A seventeenth kind would need a wider type here and
  // in bits_.
  static constexpr uint16_t Bit(ElementKind kind) {
    return static_cast<uint16_t>(1u << static_cast<unsigned>(kind));
  }
  // Private, so code outside the class can build a set from kinds alone and not from a raw mask.
  static constexpr ElementKinds FromBits(uint16_t bits) {
    ElementKinds k;
    k.bits_ = bits;
    return k;
  }
  uint16_t bits_ = 0;
};
// A scoped enum has no built-in | operator, and the member operator needs an ElementKinds on its
// left. This overload turns the first kind into a set. In K::Attribute | K::Role | K::Has it
// handles the first |, and the member operator handles the second.
constexpr ElementKinds operator|(ElementKind a, ElementKind b) { return ElementKinds(a) | b; }

// How a property's text is interpreted by its reader; the property-set
// documentation and the shipped defaults follow it.
enum class ValueKind : uint8_t {
  Switch,       // on unless the text is exactly "No"
  ThreeValued,  // "No", "Documentation only", anything else yes
  Text,         // the text as stored
  AutoText,     // a text where "AUTO GENERATE" means "derive it"
  Marker,       // only whether the text is empty counts
};

enum class OptionProperty : uint8_t {
  // Model-wide options.
  DefaultApplication,
  DefaultMethodComment,
  DefaultApplicationComment,
  DefaultClassComment,
  ReverseEngineerAccessors,
  UpdateApplicationCommentsOnFE,
  UpdateClassCommentsOnFE,
  UpdateMethodCommentsOnFE,
  UpdateApplicationCommentsOnRE,
  UpdateClassCommentsOnRE,
  UpdateMethodCommentsOnRE,
  RearrangeClassesOnFE,
  RearrangeInheritanceOnFE,
  RearrangeMethodsOnFE,
  ChangeClassesOfOtherApplicationsOnFE,
  RearrangeClassesOnRE,
  RearrangeInheritanceOnRE,
  RearrangeMethodsOnRE,
  PlaceForMethodComments,
  ConvertAttributesOnRE,
  // The four plural CategoryFor...Methods properties sit on the model and are the fallback for the
  // singular ones on members. The host names differ only in the final "s", so a mix-up still
  // compiles but reads from the wrong kind of element.
  CategoryForGetMethods,
  CategoryForSetMethods,
  CategoryForAddMethods,
  CategoryForRemoveMethods,
  // The host name of this row is the same text as fwProps::kPropertySetMarker. The two spellings
  // have to stay equal, since IsPropertySetLoaded decides by that property.
  PropertySetMarker,
  // Categories.
  GenerateThisPackage,
  ApplicationType,
  // Classes.
  GenerateThisClass,
  // The host name of this property ends in a colon ("Class type:"), unlike "Application type" and
  // "Method type". Lookups use the name exactly, so the colon must stay.
  ClassType,
  CopyrightNotice,
  // Operations.
  GenerateThisOperation,
  // Being a Switch, this is on when the text is empty. A property set that leaves it undefined
  // makes operations read as subclass responsibility.
  SubclassResponsibility,
  MethodType,
  MethodPurpose,
  // Members (attributes, roles, has-relationships).
  GenerateThisAttribute,
  GenerateThisRole,
  GenerateThisHas,
  GenerateGetMethod,
  GenerateSetMethod,
  GenerateAddMethod,
  GenerateRemoveMethod,
  NameOfGetMethod,
  NameOfSetMethod,
  NameOfAddMethod,
  NameOfRemoveMethod,
  // Read from the member itself. "AUTO GENERATE" here hands the choice over to the model-wide
  // CategoryForGetMethods, and any other text is used for this member alone.
  CategoryForGetMethod,
  CategoryForSetMethod,
  CategoryForAddMethod,
  CategoryForRemoveMethod,
  // Associations and inheritance relations.
  GenerateThisAssociation,
  GenerateThisInheritance,
  // A Switch although its host name carries no question mark. Empty text thus means the relation
  // is an extension, and only the exact text "No" makes it an ordinary superclass link.
  Extension,
  // Names (read by the name rules).
  CodeName,
  // Has to remain the last enumerator, because TableIsInEnumOrder derives the expected number of
  // rows from it. New properties go in before it.
  NameIfUnlabeled,
};

// An aggregate filled by position, so the order of the fields is part of how each table row is
// written.
struct OptionPropertyDefinition {
  // Repeats the row's own index. That redundancy is what lets the compiler detect a row that is
  // missing, doubled or out of place.
  OptionProperty id;
  // A view of a string literal in the table, so it remains valid for the whole run of the program
  // and can be passed on without copying.
  std::u16string_view name;
  ElementKinds kinds;
  // Describes how the text is to be read. No function in this header branches on it, so changing
  // it here does not by itself change what a reader does.
  ValueKind value;
};

namespace detail {
using K = ElementKind;
// Attribute, Role and Has are bits 4, 5 and 6, so the mask is 16 + 32 + 64 = 112.
inline constexpr ElementKinds kMembers = K::Attribute | K::Role | K::Has;
// Leaves out Model, Association and Inheritance: "Code name" is not defined for those kinds.
inline constexpr ElementKinds kNamedElements =
    K::Category | K::Class | K::Operation | K::Attribute | K::Role | K::Has;
}  // namespace detail

inline constexpr std::array kOptionProperties = {
    // clang-format off
    OptionPropertyDefinition{OptionProperty::DefaultApplication,            u"Default application",                 ElementKind::Model, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::DefaultMethodComment,          u"Default method comment",              ElementKind::Model, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::DefaultApplicationComment,     u"Default application comment",         ElementKind::Model, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::DefaultClassComment,           u"Default class comment",               ElementKind::Model, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::ReverseEngineerAccessors,      u"Rev. eng. get/set?",                  ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::UpdateApplicationCommentsOnFE, u"Update application comments on FE?",  ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::UpdateClassCommentsOnFE,       u"Update class comments on FE?",        ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::UpdateMethodCommentsOnFE,      u"Update method comments on FE?",       ElementKind::Model, ValueKind::ThreeValued},
    OptionPropertyDefinition{OptionProperty::UpdateApplicationCommentsOnRE, u"Update application comments on RE?",  ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::UpdateClassCommentsOnRE,       u"Update class comments on RE?",        ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::UpdateMethodCommentsOnRE,      u"Update method comments on RE?",       ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::RearrangeClassesOnFE,          u"Rearrange classes on FE?",            ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::RearrangeInheritanceOnFE,      u"Rearrange inheritance on FE?",        ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::RearrangeMethodsOnFE,          u"Rearrange methods on FE?",            ElementKind::Model, ValueKind::Switch},
    // On only when exactly "Yes": a model without the property keeps its hands off.
    OptionPropertyDefinition{OptionProperty::ChangeClassesOfOtherApplicationsOnFE, u"Change classes of other applications on FE?", ElementKind::Model, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::RearrangeClassesOnRE,          u"Rearrange classes on RE?",            ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::RearrangeInheritanceOnRE,      u"Rearrange inheritance on RE?",        ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::RearrangeMethodsOnRE,          u"Rearrange methods on RE?",            ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::PlaceForMethodComments,        u"Place for method comments",           ElementKind::Model, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::ConvertAttributesOnRE,         u"Convert attributes on rev. eng.?",    ElementKind::Model, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::CategoryForGetMethods,         u"Category for get methods",            ElementKind::Model, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::CategoryForSetMethods,         u"Category for set methods",            ElementKind::Model, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::CategoryForAddMethods,         u"Category for add methods",            ElementKind::Model, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::CategoryForRemoveMethods,      u"Category for remove methods",         ElementKind::Model, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::PropertySetMarker,             u"Tamsel",                              ElementKind::Model, ValueKind::Marker},
    OptionPropertyDefinition{OptionProperty::GenerateThisPackage,           u"Generate this package?",              ElementKind::Category, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::ApplicationType,               u"Application type",                    ElementKind::Category, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::GenerateThisClass,             u"Generate this class?",                ElementKind::Class, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::ClassType,                     u"Class type:",                         ElementKind::Class, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::CopyrightNotice,               u"Copyright notice",                    ElementKind::Class, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::GenerateThisOperation,         u"Generate this operation?",            ElementKind::Operation, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::SubclassResponsibility,        u"Subclass responsibility?",            ElementKind::Operation, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::MethodType,                    u"Method type",                         ElementKind::Operation, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::MethodPurpose,                 u"Method purpose",                      ElementKind::Operation, ValueKind::Text},
    OptionPropertyDefinition{OptionProperty::GenerateThisAttribute,         u"Generate this attribute?",            ElementKind::Attribute, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::GenerateThisRole,              u"Generate this role?",                 ElementKind::Role, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::GenerateThisHas,               u"Generate this has?",                  ElementKind::Has, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::GenerateGetMethod,             u"Generate get method?",                detail::kMembers, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::GenerateSetMethod,             u"Generate set method?",                detail::kMembers, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::GenerateAddMethod,             u"Generate add method?",                detail::kMembers, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::GenerateRemoveMethod,          u"Generate remove method?",             detail::kMembers, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::NameOfGetMethod,               u"Name of get method",                  detail::kMembers, ValueKind::AutoText},
    OptionPropertyDefinition{OptionProperty::NameOfSetMethod,               u"Name of set method",                  detail::kMembers, ValueKind::AutoText},
    OptionPropertyDefinition{OptionProperty::NameOfAddMethod,               u"Name of add method",                  detail::kMembers, ValueKind::AutoText},
    OptionPropertyDefinition{OptionProperty::NameOfRemoveMethod,            u"Name of remove method",               detail::kMembers, ValueKind::AutoText},
    OptionPropertyDefinition{OptionProperty::CategoryForGetMethod,          u"Category for get method",             detail::kMembers, ValueKind::AutoText},
    OptionPropertyDefinition{OptionProperty::CategoryForSetMethod,          u"Category for set method",             detail::kMembers, ValueKind::AutoText},
    OptionPropertyDefinition{OptionProperty::CategoryForAddMethod,          u"Category for add method",             detail::kMembers, ValueKind::AutoText},
    OptionPropertyDefinition{OptionProperty::CategoryForRemoveMethod,       u"Category for remove method",          detail::kMembers, ValueKind::AutoText},
    OptionPropertyDefinition{OptionProperty::GenerateThisAssociation,       u"Generate this association?",          ElementKind::Association, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::GenerateThisInheritance,       u"Generate this inheritance?",          ElementKind::Inheritance, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::Extension,                     u"Extension",                           ElementKind::Inheritance, ValueKind::Switch},
    OptionPropertyDefinition{OptionProperty::CodeName,                      u"Code name",                           detail::kNamedElements, ValueKind::AutoText},
    OptionPropertyDefinition{OptionProperty::NameIfUnlabeled,               u"Name if unlabeled",                   ElementKind::Role | ElementKind::Has, ValueKind::Text},
    // clang-format on
};

namespace detail {
// Two checks are needed. The loop finds a row that is out of order, doubled or left out in the
// middle, since each later id then differs from its index. It cannot notice rows missing at the
// end, because those present still match.
constexpr bool TableIsInEnumOrder() {
  for (size_t i = 0; i < kOptionProperties.size(); ++i)
    if (static_cast<size_t>(kOptionProperties[i].id) != i) return false;
  // Catches rows missing at the end: NameIfUnlabeled has value 52, so the table must hold 53 rows.
  return static_cast<size_t>(OptionProperty::NameIfUnlabeled) + 1 == kOptionProperties.size();
}
// Evaluated while compiling, so a table that does not match the enum never reaches a running
// program.
static_assert(TableIsInEnumOrder(), "kOptionProperties must list every OptionProperty once, in enum order");
}  // namespace detail

// Takes constant time and does no range check. The argument must be one of the enumerators; a
// number cast to OptionProperty from outside the range would index past the table. The reference
// points into constant data and does not expire.
constexpr const OptionPropertyDefinition& DefinitionOf(OptionProperty p) {
  return kOptionProperties[static_cast<size_t>(p)];
}
// For example, Extension has value 50, so row 50 is read and gives u"Extension".
constexpr std::u16string_view PropertyName(OptionProperty p) { return DefinitionOf(p).name; }

}  // namespace fewn::addin
