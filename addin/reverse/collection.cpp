/*
 * Turns one export command and Smalltalk's answers about packages, classes, variables and methods
 * into records of the item tables, each marked as to be created, existing, to be removed or
 * skipped. CollectExportItems starts the descent from package to class to member, and the
 * collectors match each name against the model as they go. IncludeExtendedClasses has to follow,
 * because it adds records for extensions that lack a defining class, and OrderClasses comes last,
 * because it links classes by looking them up among the finished records. The collectors share the
 * item tables and IndexState, whose record numbers hold only for the current tables, so both are
 * reset together before a command.
 */
#include "addin/reverse/collection.h"

#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "addin/core/Global.h"
#include "addin/core/checked.h"
#include "addin/core/errors.h"
#include "addin/core/exceptions.h"
#include "addin/core/utilities.h"
#include "addin/environment/accessCe.h"
#include "addin/naming/codemapping.h"
#include "addin/options/fwOptions.h"
#include "addin/tables/adt.h"
#include "addin/text/text_rules.h"

namespace fewn::addin::reverse {
namespace {

using host_model::Attribute;
using host_model::Category;
using host_model::Class;
using host_model::HasRelationship;
using host_model::Operation;
using host_model::Role;

adt::ItemTables& Records() { return adt::Tables(); }

// A list answer read whole before any entry is used, so that the requests
// made while handling one entry do not disturb the list.
std::vector<std::u16string> ReadList(int16_t count) {
  // A count of zero or less gives an empty list without requesting an entry. The guard in reserve
  // keeps a negative count from becoming a huge size_t.
  std::vector<std::u16string> entries;
  entries.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int16_t i = 1; i <= count; ++i) entries.push_back(accessCe::RequestNextEntry());
  return entries;
}

// A list of names Smalltalk answered, without the ones no model element can
// carry: each of those is left out with a logged warning that names it and
// says where it came from, and the export goes on with the others.
std::vector<std::u16string> ReadNames(int16_t count, std::u16string_view what, std::u16string_view owner) {
  std::vector<std::u16string> names = ReadList(count);
  // Empty names need their own test because CheckSmalltalkName accepts them: they hold neither
  // "::" nor an apostrophe. The names that stay keep the order in which Smalltalk sent them.
  std::erase_if(names, [&](const std::u16string& name) {
    if (name.empty()) {
      exceptions::LogWarning(u"Smalltalk answered an empty name among the " + std::u16string(what) + u" of " +
                             std::u16string(owner) + u"; it is left out of reverse engineering.");
      return true;
    }
    return !CheckSmalltalkName(name);
  });
  return names;
}

// ---- ModelIndex state ----

struct ClassKey {
  // For a class of the model this is the name the naming rules make; for a record it is the name
  // exactly as Smalltalk sent it. The two maps keyed by ClassKey must therefore be searched with
  // different strings.
  std::u16string name;
  // A class and its extension in another package share one name, so {Foo, false} and {Foo, true}
  // have to be separate keys.
  bool extension;
  bool operator==(const ClassKey&) const = default;
};
// Doubling the name's hash leaves the lowest bit for the flag, so a class and its extension get an
// even and an odd hash and do not collide on the full value.
struct ClassKeyHash {
  size_t operator()(const ClassKey& k) const { return std::hash<std::u16string>()(k.name) * 2 + k.extension; }
};

// Holds three things with one lifetime: the model's categories and classes by mapped name, read
// when first needed; the record numbers by Smalltalk name; and the model members already matched,
// per class record.
struct IndexState {
  // While this is false the categories map is empty because it was not read, not because the model
  // has no categories. A lookup has to go through ReadCategories first.
  bool categories_read = false;
  bool classes_read = false;
  std::unordered_map<std::u16string, Category> categories;
  std::unordered_map<ClassKey, Class, ClassKeyHash> classes;
  // Records: the first record of each name (and extension flag).
  std::unordered_map<std::u16string, int16_t> category_records;
  std::unordered_map<ClassKey, int16_t, ClassKeyHash> class_records;
  // Per class record, the unique identifiers of the model operations and
  // attributes that a Smalltalk method or variable has matched: each is
  // matched once, and none of them is marked for removal (G1, G2).
  std::unordered_map<int16_t, std::unordered_set<std::u16string>> matched_operations;
  std::unordered_map<int16_t, std::unordered_set<std::u16string>> matched_attributes;
};

IndexState& Index() { return Global::Part<IndexState>(); }

// Walks the host's 1-based collection once and keeps the result until Reset. When two categories
// map to the same name, try_emplace keeps the first in model order and drops the later one.
void ReadCategories() {
  IndexState& s = Index();
  if (s.categories_read) return;
  s.categories_read = true;
  const host_model::CategoryCollection all = Global::HostApplication().CurrentModel().GetAllCategories();
  const int16_t count = all.Count();
  for (int16_t i = 1; i <= count; ++i) {
    Category category = all.GetAt(i);
    s.categories.try_emplace(codemapping::MapCategoryName(category), category);
  }
}

// Works like ReadCategories, but the key also takes the extension flag that the options give for
// the model class, so a defining class and an extension of the same mapped name both stay
// findable.
void ReadClasses() {
  IndexState& s = Index();
  if (s.classes_read) return;
  s.classes_read = true;
  const host_model::ClassCollection all = Global::HostApplication().CurrentModel().GetAllClasses();
  const int16_t count = all.Count();
  for (int16_t i = 1; i <= count; ++i) {
    Class cls = all.GetAt(i);
    s.classes.try_emplace(ClassKey{codemapping::MapClassName(cls), fwOptions::IsExtensionClass(cls)}, cls);
  }
}

// Record additions that keep the name index of the tables right.
int16_t AddCategoryRecord(int16_t parent, const std::u16string& name) {
  const int16_t t = Records().AddSubCategory(parent);
  Records().SetCategoryName(t, name);
  // The key is the Smalltalk name untouched by the naming rules, because FindCategoryRecord
  // compares names as they were sent.
  Index().category_records.try_emplace(name, t);
  return t;
}

// Callers look for an existing record first; this method adds one without asking. Should a key
// occur twice, the index goes on pointing at the first record.
int16_t AddClassRecord(int16_t category, const std::u16string& name, bool extension) {
  const int16_t k = Records().AddClass(category);
  Records().SetClassName(k, name);
  Records().SetClassIsExtension(k, extension);
  Index().class_records.try_emplace(ClassKey{name, extension}, k);
  return k;
}

// ---- Variables ----

enum class VariableKind { kFree, kAttribute };

// The defaults matter: without structure no request is made, and multiplicity 0 with an empty type
// and documentation is what goes into the record.
struct VariableFacts {
  int16_t multiplicity = 0;
  std::u16string type_name;
  std::u16string documentation;
};

// A multiplicity entry is a decimal integer, blanks around it allowed;
// anything else is a type mismatch.
int16_t ParseMultiplicity(const std::u16string& text) {
  // For example, " -12 " is trimmed to "-12", the sign is noted, the digits build 1 and then 12,
  // and the result is -12.
  const std::u16string trimmed = text_rules::TrimBlanks(text);
  size_t i = 0;
  bool negative = false;
  if (i < trimmed.size() && (trimmed[i] == u'-' || trimmed[i] == u'+')) negative = trimmed[i++] == u'-';
  // Catches an empty or blank entry as well as a sign with no digits after it, which would
  // otherwise pass as 0.
  if (i == trimmed.size()) automation::Raise(kErrTypeMismatch, u"Type mismatch");
  int64_t value = 0;
  for (; i < trimmed.size(); ++i) {
    if (trimmed[i] < u'0' || trimmed[i] > u'9') automation::Raise(kErrTypeMismatch, u"Type mismatch");
    value = value * 10 + (trimmed[i] - u'0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is. The
    // bound is 32768, one above INT16_MAX, to let -32768 through; a positive 32768 also passes
    // here and is left to Narrow once the sign is applied.
    if (value > INT16_MAX + 1) checked::RaiseOverflow();
  }
  return checked::Narrow(negative ? -value : value);
}

// The answer is a sequence of entries that has to be read in this order and to its end:
// multiplicity, type name, a class name in one case, documentation. An entry left unread would be
// taken for the start of the next answer.
VariableFacts RequestFacts(int16_t class_index, const std::u16string& variable, bool instance_side) {
  accessCe::RequestVariableType(Records().GetClassName(class_index), instance_side, variable);
  VariableFacts facts;
  facts.multiplicity = ParseMultiplicity(accessCe::RequestNextEntry());
  facts.type_name = accessCe::RequestNextEntry();
  // An answer with this type carries one entry more than the others. It has to be consumed here,
  // or the class name would end up as the documentation.
  if (facts.type_name == u"class") {
    accessCe::RequestNextEntry();  // the class's name, not used
    facts.type_name = u"Behavior";
  }
  facts.documentation = accessCe::RequestNextEntry();
  return facts;
}

// The index counts in the role table when is_role is set and in the attribute table otherwise.
// Callers that pass VariableKind::kAttribute may use it as an attribute index without testing the
// flag, since that kind does not produce a role.
struct NewVariable {
  int16_t table_index;
  bool is_role;
};

// Chooses the table for a variable. With structure, a kFree variable of multiplicity 2 becomes a
// role, and one of multiplicity 0 an attribute; a kAttribute variable of multiplicity 2 stays an
// attribute and stores the 2. Without structure the multiplicity is unknown, so the result is an
// attribute whatever the kind.
NewVariable AddVariableRecord(int16_t k, const std::u16string& name, bool side, int16_t status,
                              int16_t reason, VariableKind kind, bool with_structure) {
  adt::ItemTables& t = Records();
  VariableFacts facts;
  // The facts are fetched before a record is added, both because the multiplicity decides the
  // table and so that a failing request leaves no half-filled record behind.
  if (with_structure) facts = RequestFacts(k, name, side);
  if (with_structure && kind == VariableKind::kFree && facts.multiplicity != 0) {
    const int16_t r = t.AddRole(k);
    t.SetRoleName(r, name);
    t.SetRoleIsInstanceSide(r, side);
    t.SetRoleStatus(r, status);
    t.SetRoleStatusReason(r, reason);
    t.SetRoleMultiplicity(r, facts.multiplicity);
    t.SetRoleTypeName(r, facts.type_name);
    t.SetRoleDocumentation(r, facts.documentation);
    return {r, true};
  }
  const int16_t a = t.AddAttribute(k);
  t.SetAttributeName(a, name);
  t.SetAttributeIsInstanceSide(a, side);
  t.SetAttributeStatus(a, status);
  t.SetAttributeStatusReason(a, reason);
  t.SetAttributeMultiplicity(a, facts.multiplicity);
  t.SetAttributeTypeName(a, facts.type_name);
  t.SetAttributeDocumentation(a, facts.documentation);
  return {a, false};
}

// The roles at the far end of each of the class's associations, in the
// order of the associations.
std::vector<Role> FarRoles(const Class& cls) {
  std::vector<Role> roles;
  const host_model::AssociationCollection associations = cls.GetAssociations();
  const int16_t count = associations.Count();
  for (int16_t i = 1; i <= count; ++i) {
    Role role = utilities::GetRoleForClass(associations.GetAt(i), cls);
    // An association without a far role for this class is passed over, so positions in the result
    // need not agree with positions in the association collection.
    if (role) roles.push_back(role);
  }
  return roles;
}

// Members are told apart by unique identifier, since several can map to the same name. Using find
// rather than operator[] keeps a mere question from adding an empty set for a class that has no
// matches.
bool IsMatched(const std::unordered_map<int16_t, std::unordered_set<std::u16string>>& matched, int16_t k,
               const host_model::Item& member) {
  const auto found = matched.find(k);
  return found != matched.end() && found->second.contains(member.GetUniqueID());
}

// G1: model attributes that Smalltalk no longer has: those that no variable
// of the class matched. The matching compares what the name rules make of
// both names, so comparing the model name with the Smalltalk name here would
// remove members just matched (an attribute "Count" that the class variable
// "count" matched). Their type is not asked for, even with structure:
// Smalltalk has no such variable and would answer the request with a
// failure, and a record to be removed needs no type.
void MarkVanishedAttributes(int16_t k, const Class& cls) {
  adt::ItemTables& t = Records();
  const host_model::AttributeCollection attributes = cls.Attributes();
  const int16_t count = attributes.Count();
  for (int16_t i = 1; i <= count; ++i) {
    const Attribute attribute = attributes.GetAt(i);
    if (IsMatched(Index().matched_attributes, k, attribute)) continue;
    // The record gets the model's own name, not a name made by the naming rules; the element set
    // below is what identifies the attribute.
    const std::u16string name = attribute.Name();
    const bool side = fwOptions::IsInstanceAttribute(cls, attribute);
    const NewVariable added = AddVariableRecord(k, name, side, adt::kStatusRemoveFromModel, kReasonInPlace,
                                                VariableKind::kAttribute, false);
    t.SetAttributeElement(added.table_index, attribute);
  }
}

// G2: model operations that Smalltalk no longer has: those that no method
// of the class matched.
void MarkVanishedOperations(int16_t k, const Class& cls) {
  adt::ItemTables& t = Records();
  const host_model::OperationCollection operations = cls.Operations();
  const int16_t count = operations.Count();
  for (int16_t i = 1; i <= count; ++i) {
    const Operation operation = operations.GetAt(i);
    if (IsMatched(Index().matched_operations, k, operation)) continue;
    const std::u16string name = operation.Name();
    const bool side = fwOptions::IsInstanceMethod(cls, operation);
    // The operation is written to the tables directly, without asking for a protocol:
    // CollectMethod would request one for a method that Smalltalk did not list.
    const int16_t o = t.AddOperation(k);
    t.SetOperationSelector(o, name);
    t.SetOperationIsInstanceSide(o, side);
    t.SetOperationElement(o, operation);
    t.SetOperationStatus(o, adt::kStatusRemoveFromModel);
    t.SetOperationStatusReason(o, kReasonInPlace);
  }
}

// ---- IsGeneratedSelector ----

constexpr std::u16string_view kBuilderSelectors[] = {u"abtUntranslatedConstants",
                                                     u"abtPrimFlushInterfaceSpecCache", u"_PRAGMA_IS_",
                                                     u"abtBuildInternals", u"IS_instanceInterfaceSpec"};

// The option value used for a variable that has no model element to read accessor settings from;
// the selector rules then work from the variable's name and this setting.
std::u16string Auto() { return std::u16string(fwOptions::kAutoGenerate); }

bool IsAttributeAccessor(std::u16string_view m, std::u16string_view variable, std::u16string_view get,
                         std::u16string_view set) {
  return m == codemapping::GetSelectorRule(variable, get) || m == codemapping::SetSelectorRule(variable, set);
}

// Remove, get, set and add selectors, in that order.
bool IsRelationAccessor(std::u16string_view m, std::u16string_view variable,
                        const host_model::Item& element) {
  // A relation has four accessors where an attribute has two. Their settings come from the model
  // element if there is one and from Auto() otherwise, so the same test serves records that are
  // new and records that are matched.
  const bool has = !element.IsNothing();
  const std::u16string remove = has ? fwOptions::GetRemoveMethodName(element) : Auto();
  const std::u16string get = has ? fwOptions::GetGetMethodName(element) : Auto();
  const std::u16string set = has ? fwOptions::GetSetMethodName(element) : Auto();
  const std::u16string add = has ? fwOptions::GetAddMethodName(element) : Auto();
  return m == codemapping::RemoveSelectorRule(variable, remove) ||
         m == codemapping::GetSelectorRule(variable, get) ||
         m == codemapping::SetSelectorRule(variable, set) || m == codemapping::AddSelectorRule(variable, add);
}

// Checks against the members of the model class itself, under their mapped names. This covers
// members that have no variable record, as with an extension class, for which CollectClass
// requests no variables.
bool IsModelClassAccessor(std::u16string_view m, const Class& cls) {
  const host_model::AttributeCollection attributes = cls.Attributes();
  const int16_t attribute_count = attributes.Count();
  for (int16_t i = 1; i <= attribute_count; ++i) {
    const Attribute attribute = attributes.GetAt(i);
    const std::u16string name =
        codemapping::MapAttributeName(attribute, fwOptions::IsInstanceAttribute(cls, attribute));
    if (IsAttributeAccessor(m, name, fwOptions::GetGetMethodName(attribute),
                            fwOptions::GetSetMethodName(attribute)))
      return true;
  }
  for (const Role& role : FarRoles(cls))
    if (IsRelationAccessor(m, codemapping::MapRoleName(role, fwOptions::IsInstanceRole(cls, role)), role))
      return true;
  const host_model::HasRelationshipCollection has = cls.GetHasRelations();
  const int16_t has_count = has.Count();
  for (int16_t i = 1; i <= has_count; ++i) {
    const HasRelationship relation = has.GetAt(i);
    if (IsRelationAccessor(m, codemapping::MapHasName(relation, fwOptions::IsInstanceHas(cls, relation)),
                           relation))
      return true;
  }
  return false;
}

}  // namespace

// ---- ModelIndex ----

namespace ModelIndex {

// Drops the cached model names, the record numbers and the matches in one step. It has to
// accompany a reset of the item tables, or old numbers would point at unrelated new records.
void Reset() { Index() = IndexState(); }

host_model::Category FindCategory(std::u16string_view smalltalk_name) {
  // An empty name stands for the root record and must not be matched with a category of the model.
  if (smalltalk_name.empty()) return {};
  ReadCategories();
  const auto& map = Index().categories;
  // The map's keys are already mapped names, so the Smalltalk name has to pass through the
  // application name rule before the two can be compared.
  const auto found = map.find(codemapping::ApplicationNameRule(smalltalk_name));
  return found == map.end() ? Category() : found->second;
}

// Compares under the class name rule, so the model's spelling may differ from Smalltalk's. The
// result is a Nothing class when no class has both the name and the extension flag; callers test
// it with IsNothing.
host_model::Class FindClass(std::u16string_view smalltalk_name, bool is_extension) {
  if (smalltalk_name.empty()) return {};
  ReadClasses();
  const auto& map = Index().classes;
  const auto found = map.find(ClassKey{text_rules::ClassNameRule(smalltalk_name), is_extension});
  return found == map.end() ? Class() : found->second;
}

// Needed for a category put into the model after the map was filled: FindCategory does not read
// the model a second time and would go on answering Nothing for it.
void AddedCategory(const host_model::Category& category) {
  if (!Index().categories_read) return;  // read with the rest when first needed
  Index().categories.try_emplace(codemapping::MapCategoryName(category), category);
}

void AddedClass(const host_model::Class& cls) {
  // As for categories: if the classes have not been read yet, the later reading picks this one up
  // from the model.
  if (!Index().classes_read) return;
  Index().classes.try_emplace(ClassKey{codemapping::MapClassName(cls), fwOptions::IsExtensionClass(cls)},
                              cls);
}

// Gives 0 when no record has the name, which is free for that use because record numbers start at
// 1.
int16_t FindCategoryRecord(std::u16string_view name) {
  const auto& map = Index().category_records;
  const auto found = map.find(std::u16string(name));
  if (found != map.end()) return found->second;
  // The root category (entry 1, no name) is added by the command handler,
  // not through AddCategoryRecord; no other record can come before it.
  adt::ItemTables& t = Records();
  // An empty package name therefore resolves to record 1, and a class sent without a package is
  // collected directly under the root category.
  return t.CountCategories() >= 1 && t.GetCategoryName(1) == name ? 1 : 0;
}

// Takes the name exactly as Smalltalk sent it, unlike FindClass, and gives 0 when there is no such
// record.
int16_t FindClassRecord(std::u16string_view name, bool is_extension) {
  const auto& map = Index().class_records;
  const auto found = map.find(ClassKey{std::u16string(name), is_extension});
  return found == map.end() ? 0 : found->second;
}

}  // namespace ModelIndex

// Single colons are allowed, as keyword selectors need them: "at:put:" passes, while "a::b" and
// "it's" do not. An empty name passes too, so callers that cannot use one must test for it
// themselves.
bool IsPossibleSmalltalkName(std::u16string_view name) {
  return name.find(u"::") == std::u16string_view::npos && name.find(u'\'') == std::u16string_view::npos;
}

bool CheckSmalltalkName(std::u16string_view name) {
  if (IsPossibleSmalltalkName(name)) return true;
  exceptions::LogWarning(
      u"the name " + std::u16string(name) +
      u" from Smalltalk contains \"::\" or an apostrophe; it is left out of reverse engineering.");
  return false;
}

// ---- A: the command's arguments ----

std::u16string CollectExportItems(const Command& command, int16_t root_category) {
  // The result is the first unacceptable name, or empty on success. The two cannot be confused,
  // because a refused name holds at least a "::" or an apostrophe.
  const bool methods = command.with_methods;
  const bool structure = command.with_structure;
  const CommandKind kind = command.kind;
  // Every argument is read before anything is collected, so that a command
  // naming something that cannot be a Smalltalk name is refused whole.
  std::vector<std::u16string> names;
  std::vector<std::pair<std::u16string, std::u16string>> classes;  // class, package
  bool instance = false;
  std::u16string class_name, package;
  if (kind == CommandKind::kExportClasses) {
    for (;;) {
      // Entries come in pairs, and the closing pair has an empty class name. Both halves are read
      // before the test, or the second half of the closing pair would stay behind and be read as
      // the next command word.
      std::u16string x = accessCe::RequestNextCommandEntry();
      std::u16string p = accessCe::RequestNextCommandEntry();
      if (x.empty()) break;
      classes.emplace_back(std::move(x), std::move(p));
    }
  } else if (kind == CommandKind::kExportMethods) {
    // Any word other than "instance" selects the class side.
    instance = accessCe::RequestNextCommandEntry() == u"instance";
    class_name = accessCe::RequestNextCommandEntry();
    package = accessCe::RequestNextCommandEntry();
    for (std::u16string m = accessCe::RequestNextCommandEntry(); !m.empty();
         m = accessCe::RequestNextCommandEntry())
      names.push_back(std::move(m));
  } else if (kind == CommandKind::kExportPackages) {
    for (std::u16string p = accessCe::RequestNextCommandEntry(); !p.empty();
         p = accessCe::RequestNextCommandEntry())
      names.push_back(std::move(p));
  }

  // These are views into the strings above, which must stay unmoved until the check is done. For a
  // method export the selectors come first, so a bad selector is reported before a bad class or
  // package name.
  std::vector<std::u16string_view> all(names.begin(), names.end());
  for (const auto& [x, p] : classes) all.insert(all.end(), {x, p});
  if (kind == CommandKind::kExportMethods) all.insert(all.end(), {class_name, package});
  for (const std::u16string_view name : all)
    if (!IsPossibleSmalltalkName(name)) return std::u16string(name);

  if (kind == CommandKind::kExportClasses) {
    for (const auto& [x, p] : classes) {
      // With with_classes false this only finds or adds the package's record, so the other classes
      // of the package stay out of the export. If the package is left out, t is 0 and CollectClass
      // returns at once.
      const int16_t t = CollectPackage(p, root_category, false, methods, false, structure);
      CollectClass(x, t, methods, structure);
    }
  } else if (kind == CommandKind::kExportMethods) {
    const int16_t t = CollectPackage(package, root_category, false, false, false, false);
    // The class is collected without methods, so MarkVanishedOperations does not run. Otherwise
    // every model operation outside the chosen selectors would be marked for removal.
    const int16_t k = CollectClass(class_name, t, false, false);
    for (const auto& selector : names) CollectMethod(selector, instance, k);
  } else if (kind == CommandKind::kExportPackages) {
    for (const auto& p : names) CollectPackage(p, root_category, true, methods, true, structure);
  }
  return {};
}

// ---- B ----

int16_t CollectPackage(const std::u16string& package, int16_t parent_category, bool with_classes,
                       bool with_methods, bool recursive, bool with_structure) {
  // A result of 0 means the package was left out, and its sub-packages and classes are then not
  // requested either.
  if (!CheckSmalltalkName(package)) return 0;
  const int16_t t = FindOrAddPackage(package, parent_category);
  if (t == 0) return 0;
  const std::u16string owner = u"package " + package;
  // Sub-packages are handled before the package's own classes, each under the record t that was
  // just found or added, so a parent's record is in place before those of its children.
  if (recursive)
    for (const auto& sub : ReadNames(accessCe::RequestPackages(package), u"sub-packages", owner))
      CollectPackage(sub, t, with_classes, with_methods, recursive, with_structure);
  if (!with_classes) return t;
  for (const auto& name : ReadNames(accessCe::RequestClasses(package), u"classes", owner))
    CollectClass(name, t, with_methods, with_structure);
  // Extended classes take the same path as defined ones, since CollectClass asks for itself
  // whether the class is an extension in this package.
  for (const auto& name : ReadNames(accessCe::RequestExtendedClasses(package), u"extended classes", owner))
    CollectClass(name, t, with_methods, with_structure);
  return t;
}

// ---- C ----

int16_t FindOrAddPackage(const std::u16string& package, int16_t parent_category) {
  adt::ItemTables& t = Records();
  const Category model_category = ModelIndex::FindCategory(package);
  // A package met again keeps its first record together with that record's parent and status; the
  // parent passed this time is ignored.
  if (const int16_t existing = ModelIndex::FindCategoryRecord(package); existing != 0) return existing;
  if (model_category.IsNothing()) {
    // The category to be made needs a name; the application name rule gives
    // none for a dialect it does not know.
    if (codemapping::ApplicationNameRule(package).empty()) {
      exceptions::LogWarning(u"the package " + package +
                             u" from Smalltalk gives no category name in this code environment's dialect; it "
                             u"is left out of reverse engineering.");
      return 0;
    }
    // This record gets no model element. CollectClass relies on that to tell that an existing
    // class has to move into a package that is still to be made.
    const int16_t added = AddCategoryRecord(parent_category, package);
    t.SetCategoryStatus(added, adt::kStatusCreate);
    t.SetCategoryStatusReason(added, kReasonNew);
    return added;
  }
  // Returning 0 keeps everything below a write-protected category out of the tables, so no change
  // is planned inside it.
  if (!model_category.IsModifiable()) {
    exceptions::ShowWarning(u"Category " + model_category.Name() + u" is write-protected.");
    return 0;
  }
  const int16_t added = AddCategoryRecord(parent_category, package);
  t.SetCategoryStatus(added, adt::kStatusExists);
  t.SetCategoryStatusReason(added, kReasonInPlace);
  t.SetCategoryElement(added, model_category);
  return added;
}

// ---- D ----

int16_t CollectClass(const std::u16string& class_name, int16_t category, bool with_methods,
                     bool with_structure) {
  if (category == 0) return 0;
  if (!CheckSmalltalkName(class_name)) return 0;
  adt::ItemTables& t = Records();
  const std::u16string p = t.GetCategoryName(category);
  // The question concerns the class in this one package: a class defined in package A and extended
  // in package B is no extension for A but is one for B, and so gets two records.
  const bool extension = accessCe::QueryIsClassExtended(class_name, p);
  int16_t k = ModelIndex::FindClassRecord(class_name, extension);
  // Set only when this call adds the record, the model has the class and the package has a model
  // category. It controls the marking of vanished members, so a later visit to the same class can
  // add members but marks none for removal.
  Class remembered;
  if (k == 0) {
    utilities::ShowProgressStatus(u"Class: " + class_name);
    k = AddClassRecord(FindOrAddPackage(p, category), class_name, extension);
    const Class model_class = ModelIndex::FindClass(class_name, extension);
    const Category package_element = t.GetCategoryElement(category);
    if (!model_class.IsNothing()) {
      t.SetClassElement(k, model_class);
      t.SetClassStatus(k, adt::kStatusExists);
      if (!package_element.IsNothing()) {
        const Category holder = model_class.ParentCategory();
        // The class is in place only if its model category is the very element of the package's
        // record. The comparison goes by unique identifier, as the two objects were obtained
        // separately.
        const bool in_place = !holder.IsNothing() && holder.GetUniqueID() == package_element.GetUniqueID();
        t.SetClassStatusReason(k, in_place ? kReasonInPlace : kReasonMoved);
        remembered = model_class;
      } else {
        // The class exists but its package is not in the model yet, so it counts as moved. Because
        // remembered stays empty, its attributes and operations are not checked for removal.
        t.SetClassStatusReason(k, kReasonMoved);
      }
    } else {
      t.SetClassStatus(k, adt::kStatusCreate);
      t.SetClassStatusReason(k, kReasonNew);
    }
  }
  const std::u16string owner = u"class " + class_name;
  // Variables have to come before methods, because CollectMethod recognises accessors with the
  // help of the class's variable records. An extension adds only methods here, so its variables
  // are not requested.
  if (!extension) {
    for (const auto& name : ReadNames(accessCe::RequestClassVariables(class_name), u"class variables", owner))
      CollectVariable(name, false, k, with_structure);
    for (const auto& name :
         ReadNames(accessCe::RequestInstanceVariables(class_name), u"instance variables", owner))
      CollectVariable(name, true, k, with_structure);
    // Must wait until both class and instance variables are matched. Run in between, it would mark
    // the attributes of the side not yet handled.
    if (!remembered.IsNothing()) MarkVanishedAttributes(k, remembered);
  }
  if (with_methods) {
    for (const auto& selector :
         ReadNames(accessCe::RequestInstanceMethodSelsInApp(class_name, p), u"instance methods", owner))
      CollectMethod(selector, true, k);
    for (const auto& selector :
         ReadNames(accessCe::RequestClassMethodSelsInApp(class_name, p), u"class methods", owner))
      CollectMethod(selector, false, k);
    // Likewise placed after both method lists, since matches on either side protect an operation
    // from being marked.
    if (!remembered.IsNothing()) MarkVanishedOperations(k, remembered);
  }
  return k;
}

// ---- E ----

void CollectVariable(const std::u16string& variable, bool instance_side, int16_t class_index,
                     bool with_structure) {
  adt::ItemTables& t = Records();
  const int16_t k = class_index;
  if (k == 0 || !CheckSmalltalkName(variable)) return;
  // A name already recorded on the same side in one of the three tables is not requested or
  // matched again. The same name on the other side is a different variable.
  if (t.FindAttribute(k, variable, instance_side) != 0 || t.FindRole(k, variable, instance_side) != 0 ||
      t.FindHas(k, variable, instance_side) != 0)
    return;
  const Class cls = t.GetClassElement(k);
  if (cls.IsNothing()) {
    AddVariableRecord(k, variable, instance_side, adt::kStatusCreate, kReasonNew, VariableKind::kFree,
                      with_structure);
    return;
  }
  const std::u16string wanted = text_rules::VariableNameRule(variable, instance_side);

  // The attribute whose code name is the variable's own wins over the
  // first one the name rule maps to it; one matched already is not taken
  // again.
  const host_model::AttributeCollection attributes = cls.Attributes();
  const int16_t attribute_count = attributes.Count();
  Attribute match;
  for (int16_t i = 1; i <= attribute_count; ++i) {
    const Attribute attribute = attributes.GetAt(i);
    const bool side = fwOptions::IsInstanceAttribute(cls, attribute);
    if (side != instance_side) continue;
    const std::u16string code = codemapping::GetCodeName(attribute);
    const bool exact = code == variable;
    // Suppose the class variable is "count" and the model holds "Count" and then "count". "Count"
    // fits by rule and is held provisionally; from then on only an exact name can replace it, so
    // "count" takes its place and ends the loop.
    if (!exact && (!match.IsNothing() || text_rules::VariableNameRule(code, side) != wanted)) continue;
    if (IsMatched(Index().matched_attributes, k, attribute)) continue;
    match = attribute;
    if (exact) break;
  }
  if (!match.IsNothing()) {
    // Passing kAttribute keeps a matched model attribute an attribute even if Smalltalk reports a
    // multiplicity that would turn a new variable into a role.
    const NewVariable added = AddVariableRecord(k, variable, instance_side, adt::kStatusExists,
                                                kReasonInPlace, VariableKind::kAttribute, with_structure);
    t.SetAttributeElement(added.table_index, match);
    // This entry is what keeps MarkVanishedAttributes from marking the attribute, and a second
    // variable of the same mapped name from taking it.
    Index().matched_attributes[k].insert(match.GetUniqueID());
    return;
  }
  // Relations are tried only after attributes, and the first role that fits on the right side is
  // taken. Its record gets no type or multiplicity, since none is requested. No match is
  // remembered either, as roles and has relations are not marked as vanished here.
  for (const Role& role : FarRoles(cls)) {
    const bool side = fwOptions::IsInstanceRole(cls, role);
    if (side != instance_side || codemapping::MapRoleName(role, side) != wanted) continue;
    const int16_t r = t.AddRole(k);
    t.SetRoleName(r, variable);
    t.SetRoleIsInstanceSide(r, instance_side);
    t.SetRoleElement(r, role);
    t.SetRoleStatus(r, adt::kStatusExists);
    t.SetRoleStatusReason(r, kReasonInPlace);
    return;
  }
  const host_model::HasRelationshipCollection has = cls.GetHasRelations();
  const int16_t has_count = has.Count();
  for (int16_t i = 1; i <= has_count; ++i) {
    const HasRelationship relation = has.GetAt(i);
    const bool side = fwOptions::IsInstanceHas(cls, relation);
    if (side != instance_side || codemapping::MapHasName(relation, side) != wanted) continue;
    const int16_t h = t.AddHas(k);
    t.SetHasName(h, variable);
    t.SetHasIsInstanceSide(h, instance_side);
    t.SetHasElement(h, relation);
    t.SetHasStatus(h, adt::kStatusExists);
    t.SetHasStatusReason(h, kReasonInPlace);
    return;
  }
  // In a link class a variable may stand for one of the two ends of its association. The model
  // expresses such a variable through the association already, so it gets no record and is not
  // created as a new attribute.
  if (cls.IsALinkClass()) {
    const host_model::Association association = cls.GetAssociation();
    for (const Role& role : {association.Role1(), association.Role2()}) {
      if (role.IsNothing()) continue;
      const Class end = role.GetClass();
      if (end.IsNothing()) continue;
      // The side is judged with the class at that end of the association, not with the link class
      // being collected.
      const bool side = fwOptions::IsInstanceRole(end, role);
      if (side == instance_side && codemapping::MapRoleName(role, side) == wanted) return;
    }
  }
  AddVariableRecord(k, variable, instance_side, adt::kStatusCreate, kReasonNew, VariableKind::kFree,
                    with_structure);
}

// ---- F ----

int16_t CollectMethod(const std::u16string& selector, bool instance_side, int16_t class_index) {
  if (class_index == 0) return 0;
  if (!CheckSmalltalkName(selector)) return 0;
  adt::ItemTables& t = Records();
  const int16_t k = class_index;
  // A selector met again on the same side gives back its earlier record, so its status is decided
  // once and its protocol is requested once.
  if (const int16_t existing = t.FindOperation(k, selector, instance_side); existing != 0) return existing;
  const int16_t o = t.AddOperation(k);
  t.SetOperationSelector(o, selector);
  t.SetOperationIsInstanceSide(o, instance_side);
  const std::u16string class_name = t.GetClassName(k);
  t.SetOperationProtocol(o, instance_side ? accessCe::RequestInstanceMethodProtocol(class_name, selector)
                                          : accessCe::RequestClassMethodProtocol(class_name, selector));
  const Class cls = t.GetClassElement(k);
  if (!cls.IsNothing()) {
    // A selector from Smalltalk may hold characters the name rules do not
    // know ("->", ","); it then stands for itself (SelectorForMatching).
    // As for attributes: the operation whose code name is the selector
    // itself wins, and one matched already is not taken again, so that
    // "DoIt" and "doIt" each keep their own operation.
    const std::u16string wanted = text_rules::SelectorForMatching(selector);
    const host_model::OperationCollection operations = cls.Operations();
    const int16_t count = operations.Count();
    Operation match;
    for (int16_t i = 1; i <= count; ++i) {
      const Operation operation = operations.GetAt(i);
      if (fwOptions::IsInstanceMethod(cls, operation) != instance_side) continue;
      const std::u16string code = codemapping::GetCodeName(operation);
      const bool exact = code == selector;
      // The first operation that fits by rule is held provisionally; after that only one whose
      // code name equals the selector can replace it, and that one ends the search.
      if (!exact && (!match.IsNothing() || text_rules::SelectorForMatching(code) != wanted)) continue;
      if (IsMatched(Index().matched_operations, k, operation)) continue;
      match = operation;
      if (exact) break;
    }
    if (!match.IsNothing()) {
      t.SetOperationElement(o, match);
      t.SetOperationStatus(o, adt::kStatusExists);
      t.SetOperationStatusReason(o, kReasonInPlace);
      Index().matched_operations[k].insert(match.GetUniqueID());
      return o;
    }
  }
  // Reached only without a match, so an accessor that the model holds as an operation counts as
  // existing and is not judged here. The selector must already be in the record, because the test
  // reads it from there.
  if (IsGeneratedSelector(o, k)) {
    // The option decides between creating and skipping; the reason stays "generated" in both
    // cases, so a skipped accessor can be told from other skipped methods.
    t.SetOperationStatus(o, fwOptions::ReverseEngineerAccessors() ? adt::kStatusCreate : adt::kStatusSkip);
    t.SetOperationStatusReason(o, kReasonGenerated);
  } else {
    t.SetOperationStatus(o, adt::kStatusCreate);
    t.SetOperationStatusReason(o, kReasonNew);
  }
  return o;
}

// ---- H ----

bool IsGeneratedSelector(int16_t operation_index, int16_t class_index) {
  // The tests go from fixed names through the collected variables to the model class, and the
  // first hit decides. The answer depends on which variables have records by now, hence the order
  // in CollectClass.
  adt::ItemTables& t = Records();
  const std::u16string m = t.GetOperationSelector(operation_index);
  const int16_t k = class_index;
  for (const auto builder : kBuilderSelectors)
    if (m == builder) return true;

  int16_t a = t.GetClassFirstAttribute(k);
  // The attributes form a chain through the table. The count ends the walk, so for a class without
  // attributes the first index is not used at all.
  for (int16_t i = t.GetClassAttributeCount(k); i > 0; --i, a = t.GetAttributeNext(a)) {
    const Attribute element = t.GetAttributeElement(a);
    const bool has = !element.IsNothing();
    if (IsAttributeAccessor(m, t.GetAttributeName(a), has ? fwOptions::GetGetMethodName(element) : Auto(),
                            has ? fwOptions::GetSetMethodName(element) : Auto()))
      return true;
  }
  // Any selector with this beginning counts as generated, whatever variables the class has.
  if (m.starts_with(u"IS_")) return true;
  int16_t r = t.GetClassFirstRole(k);
  for (int16_t i = t.GetClassRoleCount(k); i > 0; --i, r = t.GetRoleNext(r))
    if (IsRelationAccessor(m, t.GetRoleName(r), t.GetRoleElement(r))) return true;
  int16_t h = t.GetClassFirstHas(k);
  for (int16_t i = t.GetClassHasCount(k); i > 0; --i, h = t.GetHasNext(h))
    if (IsRelationAccessor(m, t.GetHasName(h), t.GetHasElement(h))) return true;
  // Without a model class only the records can speak for an accessor, and they have been checked
  // by now.
  const Class cls = t.GetClassElement(k);
  return !cls.IsNothing() && IsModelClassAccessor(m, cls);
}

// ---- I ----

void IncludeExtendedClasses(int16_t root_category) {
  adt::ItemTables& t = Records();
  // The count is fixed before the loop, since CollectClass appends records. The classes added here
  // are not themselves visited.
  const int16_t count = t.CountClasses();
  for (int16_t k = 1; k <= count; ++k) {
    if (!t.GetClassIsExtension(k)) continue;
    const std::u16string n = t.GetClassName(k);
    // The defining class is needed only if neither a record nor the model supplies it, because
    // OrderClasses can link an extension to either.
    if (ModelIndex::FindClassRecord(n, false) != 0 || !ModelIndex::FindClass(n, false).IsNothing()) continue;
    const std::u16string p = accessCe::RequestClassPackage(n);
    const int16_t category = CollectPackage(p, root_category, false, false, false, false);
    // Only the class itself is brought in: no methods, and its variables without types. If the
    // package was left out, category is 0, nothing is added, and OrderClasses later skips the
    // extension.
    CollectClass(n, category, false, false);
  }
}

// ---- J ----

void OrderClasses() {
  // No record changes its place: the order is expressed by links, each from a class to the record
  // or the model class it depends on.
  adt::ItemTables& t = Records();
  const int16_t count = t.CountClasses();
  for (int16_t k = 1; k <= count; ++k) {
    const std::u16string n = t.GetClassName(k);
    // The root class has no superclass to ask for, so it is left without a link.
    if (n == utilities::RootClassName()) continue;
    utilities::ShowProgressStep(u"Class: " + n);
    const bool extension = t.GetClassIsExtension(k);
    // An extension is linked to the class it extends instead of to a superclass: the record {Foo,
    // true} looks for {Foo, false}.
    const std::u16string s = extension ? n : accessCe::RequestSuperClass(n);
    // A record wins over a model class of the same name, since a superclass collected in this
    // export may itself still have to be created or moved.
    if (const int16_t record = ModelIndex::FindClassRecord(s, false); record != 0) {
      t.SetClassSuperclassIndex(k, record);
      continue;
    }
    if (const Class model_class = ModelIndex::FindClass(s, false); !model_class.IsNothing()) {
      t.SetClassSuperclass(k, model_class);
      continue;
    }
    // An ordinary class whose superclass is found in neither place keeps its status and has no
    // link; only an extension is useless without its defining class.
    if (!extension) continue;
    t.SetClassStatus(k, adt::kStatusSkip);
    t.SetClassStatusReason(k, kReasonNoDefiningClass);
    int16_t o = t.GetClassFirstOperation(k);
    // Operations carry a status of their own, so skipping the class record alone would leave them
    // marked for creation or as existing.
    for (int16_t i = t.GetClassOperationCount(k); i > 0; --i, o = t.GetOperationNext(o)) {
      t.SetOperationStatus(o, adt::kStatusSkip);
      t.SetOperationStatusReason(o, kReasonNoDefiningClass);
    }
  }
}

}  // namespace fewn::addin::reverse
