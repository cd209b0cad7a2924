// Item tables: the working store of forward and reverse engineering.
//
// Both directions work in two passes: they collect every item that takes part
// into six tables (categories, classes, operations, attributes, roles,
// has-relationships), decide per item what is to happen with it, and then walk
// the tables to emit source or to change the model. Each table is a growable
// array of fixed records addressed by a 16-bit index from 1; 0 means "none"
// everywhere. Records are never removed one by one: a run starts with
// ResetItemTables and the contents (host references included) stay until the
// next reset.
//
// The tables form a tree. A category heads two lists (sub-categories,
// classes); a class heads four (operations, attributes, roles,
// has-relationships). Lists are threaded through the records by index (Prev,
// Next) and anchored in the owner by a count, a First and a Last index. Walk a
// list from First along Next for Count steps; never stop on a 0 index.
//
// Sizes and errors. Counts and indexes are int16_t. Each table starts with a
// fixed capacity and grows by a fixed step (categories 10/10, classes 20/20,
// operations 40/40, attributes, roles and has-relationships 20/20), so every
// table holds at most 32,760 records: the 32,761st append raises the overflow
// error (6) and changes nothing, neither the table nor the owner's list. An
// index outside 1..count of its table (0 included) given to an accessor or an
// Add operation raises the subscript error (9) and changes nothing.
//
// Text fields. Getters return a reference into the table, valid until the
// next Add to that table, ResetItemTables or a Set of that field: take a copy
// to keep a text across them.
//
// Host references. Element and Superclass fields hold counted references to
// host model objects; setters store one and release the previous one. The
// getters of attribute and role elements return a new reference, the others
// a reference into the table, valid as a text field's is. The tables release
// every reference at the next ResetItemTables (or when they are destroyed).
//
// Identity of host elements. FindCategoryByElement and FindClassByElement
// match on the host element's unique identifier (GetUniqueID, 102), not on
// the reference: a host may hand out a fresh reference for the same element on
// every access, and identifiers are what stays the same. A record without an
// element never matches. So that a run which looks up each of n elements in
// turn makes O(n) host calls rather than O(n^2), the tables keep an index from
// identifier to record: each stored element's identifier is read once, lazily,
// at the first look-up after it was stored, and every look-up reads the given
// element's identifier once. The index answers exactly what an ascending scan
// would (the first matching record), provided that an element's identifier
// does not change while the tables hold it, which the host guarantees.
//
// Thread-safety: none. The tables belong to the add-in's main thread and are
// used by one engineering run at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "addin/core/host_model.h"

namespace fewn::addin::adt {

// Host model references stored in the records (empty wrapper = none).
using HostCategory = host_model::Category;
using HostClass = host_model::Class;
using HostOperation = host_model::Operation;
using HostAttribute = host_model::Attribute;
using HostRole = host_model::Role;
using HostHas = host_model::HasRelationship;

// The item state codes the engineering runs store in Status.
inline constexpr int16_t kStatusUndecided = 0;
inline constexpr int16_t kStatusCreate = 1;
inline constexpr int16_t kStatusRemoveFromModel = 3;
inline constexpr int16_t kStatusSkip = 5;
inline constexpr int16_t kStatusCreateMissingSuperclass = 7;
inline constexpr int16_t kStatusExists = 10;

// The reason beside kStatusSkip of a member whose variable name its class
// has already, on the same side: forward engineering writes nothing of it.
inline constexpr int16_t kReasonRepeatedVariable = 13;
// Reasons of forward engineering for what Smalltalk could not compile:
// beside kStatusSkip, a class or member whose name is reserved, cannot be
// read by the code environment, or (a class) is the name of another class of
// the run: nothing of it is written; beside kStatusSkip, a member of an
// extension whose variable the extended class does not have (or whose getter
// would be a reserved word): no accessors;
// beside any Status, a member whose getter would be a reserved word (a class
// variable Nil gives nil): no getter.
inline constexpr int16_t kReasonUnusableName = 14;
inline constexpr int16_t kReasonNoAccessors = 15;
inline constexpr int16_t kReasonReservedGetter = 16;

// The largest number of records any table holds.
inline constexpr int16_t kMaxRecords = 32760;

enum class Table { Category, Class, Operation, Attribute, Role, Has };
// The two tables of VariableRecords.
enum class VariableTable { Attribute, Role };

class ItemTables {
 public:
  ItemTables();
  ~ItemTables();
  ItemTables(const ItemTables&) = delete;
  ItemTables& operator=(const ItemTables&) = delete;

  // Empties every table (counts 0, initial capacities) and releases every
  // host reference.
  void ResetItemTables();

  int16_t CountCategories() const;
  int16_t CountClasses() const;
  int16_t CountOperations() const;
  int16_t CountAttributes() const;
  int16_t CountRoles() const;
  int16_t CountHas() const;
  int16_t CountOf(Table table) const;
  // The number of records the table has room for before it next grows.
  int16_t CapacityOf(Table table) const;

  // A category linked into no list (the root category of a run).
  int16_t AddCategory();
  // New records appended to their owner's list, with the owner field set.
  int16_t AddSubCategory(int16_t parent_category);
  int16_t AddClass(int16_t category);
  int16_t AddOperation(int16_t class_index);
  int16_t AddAttribute(int16_t class_index);
  int16_t AddRole(int16_t class_index);
  int16_t AddHas(int16_t class_index);

  // Look-ups: the index of the first match in ascending order, 0 for none.
  // Text comparisons are exact and case-sensitive.
  int16_t FindCategoryByName(std::u16string_view name) const;
  // By host unique identifier (see the header comment); an empty wrapper
  // finds nothing. Reads the identifiers of elements stored since the last look-up.
  int16_t FindCategoryByElement(const HostCategory& element);
  int16_t FindClassByName(std::u16string_view name, bool is_extension) const;
  int16_t FindClassByElement(const HostClass& element);
  // Within one class's list, in list order.
  int16_t FindOperation(int16_t class_index, std::u16string_view selector, bool is_instance_side) const;
  int16_t FindAttribute(int16_t class_index, std::u16string_view name, bool is_instance_side) const;
  int16_t FindRole(int16_t class_index, std::u16string_view name, bool is_instance_side) const;
  int16_t FindHas(int16_t class_index, std::u16string_view name, bool is_instance_side) const;

  // True when Status is 1 or 7 and IsDerived is False.
  bool IsVariableGenerated(VariableTable table, int16_t index) const;
  // True when Status is 1 or 7.
  bool IsHasGenerated(int16_t index) const;

  // --- CategoryRecord
  int16_t GetCategoryPrev(int16_t index) const;
  int16_t GetCategoryNext(int16_t index) const;
  const HostCategory& GetCategoryElement(int16_t index) const;
  const std::u16string& GetCategoryName(int16_t index) const;
  bool GetCategoryGenerated(int16_t index) const;
  int16_t GetCategoryStatus(int16_t index) const;
  int16_t GetCategoryStatusReason(int16_t index) const;
  int16_t GetCategoryClassCount(int16_t index) const;
  int16_t GetCategoryFirstClass(int16_t index) const;
  int16_t GetCategoryLastClass(int16_t index) const;
  int16_t GetCategorySubCategoryCount(int16_t index) const;
  int16_t GetCategoryFirstSubCategory(int16_t index) const;
  int16_t GetCategoryLastSubCategory(int16_t index) const;
  int16_t GetCategoryParent(int16_t index) const;

  void SetCategoryElement(int16_t index, HostCategory element);
  void SetCategoryName(int16_t index, std::u16string_view name);
  void SetCategoryGenerated(int16_t index, bool generated);
  void SetCategoryStatus(int16_t index, int16_t status);
  void SetCategoryStatusReason(int16_t index, int16_t reason);

  // --- ClassRecord
  int16_t GetClassPrev(int16_t index) const;
  int16_t GetClassNext(int16_t index) const;
  const HostClass& GetClassElement(int16_t index) const;
  bool GetClassIsExtension(int16_t index) const;
  const std::u16string& GetClassName(int16_t index) const;
  int16_t GetClassSuperclassIndex(int16_t index) const;
  const HostClass& GetClassSuperclass(int16_t index) const;
  int16_t GetClassStatus(int16_t index) const;
  int16_t GetClassStatusReason(int16_t index) const;
  bool GetClassGenerated(int16_t index) const;
  int16_t GetClassOperationCount(int16_t index) const;
  int16_t GetClassFirstOperation(int16_t index) const;
  int16_t GetClassLastOperation(int16_t index) const;
  int16_t GetClassAttributeCount(int16_t index) const;
  int16_t GetClassFirstAttribute(int16_t index) const;
  int16_t GetClassLastAttribute(int16_t index) const;
  int16_t GetClassRoleCount(int16_t index) const;
  int16_t GetClassFirstRole(int16_t index) const;
  int16_t GetClassLastRole(int16_t index) const;
  int16_t GetClassHasCount(int16_t index) const;
  int16_t GetClassFirstHas(int16_t index) const;
  int16_t GetClassLastHas(int16_t index) const;
  int16_t GetClassCategory(int16_t index) const;

  void SetClassElement(int16_t index, HostClass element);
  void SetClassIsExtension(int16_t index, bool is_extension);
  void SetClassName(int16_t index, std::u16string_view name);
  void SetClassSuperclassIndex(int16_t index, int16_t superclass_index);
  void SetClassSuperclass(int16_t index, HostClass superclass);
  void SetClassStatus(int16_t index, int16_t status);
  void SetClassStatusReason(int16_t index, int16_t reason);
  void SetClassGenerated(int16_t index, bool generated);

  // --- OperationRecord
  int16_t GetOperationPrev(int16_t index) const;
  int16_t GetOperationNext(int16_t index) const;
  const HostOperation& GetOperationElement(int16_t index) const;
  const std::u16string& GetOperationSelector(int16_t index) const;
  const std::u16string& GetOperationMessagePattern(int16_t index) const;
  const std::u16string& GetOperationProtocol(int16_t index) const;
  bool GetOperationIsInstanceSide(int16_t index) const;
  int16_t GetOperationStatus(int16_t index) const;
  int16_t GetOperationStatusReason(int16_t index) const;
  int16_t GetOperationClass(int16_t index) const;

  void SetOperationElement(int16_t index, HostOperation element);
  void SetOperationSelector(int16_t index, std::u16string_view selector);
  void SetOperationMessagePattern(int16_t index, std::u16string_view pattern);
  void SetOperationProtocol(int16_t index, std::u16string_view protocol);
  void SetOperationIsInstanceSide(int16_t index, bool is_instance_side);
  void SetOperationStatus(int16_t index, int16_t status);
  void SetOperationStatusReason(int16_t index, int16_t reason);

  // --- VariableRecord in AttributeTable
  int16_t GetAttributePrev(int16_t index) const;
  int16_t GetAttributeNext(int16_t index) const;
  HostAttribute GetAttributeElement(int16_t index) const;
  const std::u16string& GetAttributeName(int16_t index) const;
  bool GetAttributeIsInstanceSide(int16_t index) const;
  bool GetAttributeIsDerived(int16_t index) const;
  int16_t GetAttributeMultiplicity(int16_t index) const;
  const std::u16string& GetAttributeTypeName(int16_t index) const;
  const std::u16string& GetAttributeDocumentation(int16_t index) const;
  int16_t GetAttributeStatus(int16_t index) const;
  int16_t GetAttributeStatusReason(int16_t index) const;
  bool GetAttributeDeclared(int16_t index) const;
  int16_t GetAttributeClass(int16_t index) const;

  void SetAttributeElement(int16_t index, HostAttribute element);
  void SetAttributeName(int16_t index, std::u16string_view name);
  void SetAttributeIsInstanceSide(int16_t index, bool is_instance_side);
  void SetAttributeIsDerived(int16_t index, bool is_derived);
  void SetAttributeMultiplicity(int16_t index, int16_t multiplicity);
  void SetAttributeTypeName(int16_t index, std::u16string_view type_name);
  void SetAttributeDocumentation(int16_t index, std::u16string_view documentation);
  void SetAttributeStatus(int16_t index, int16_t status);
  void SetAttributeStatusReason(int16_t index, int16_t reason);
  void SetAttributeDeclared(int16_t index, bool declared);

  // --- VariableRecord in RoleTable
  int16_t GetRolePrev(int16_t index) const;
  int16_t GetRoleNext(int16_t index) const;
  HostRole GetRoleElement(int16_t index) const;
  const std::u16string& GetRoleName(int16_t index) const;
  bool GetRoleIsInstanceSide(int16_t index) const;
  bool GetRoleIsDerived(int16_t index) const;
  int16_t GetRoleMultiplicity(int16_t index) const;
  const std::u16string& GetRoleTypeName(int16_t index) const;
  const std::u16string& GetRoleDocumentation(int16_t index) const;
  int16_t GetRoleStatus(int16_t index) const;
  int16_t GetRoleStatusReason(int16_t index) const;
  bool GetRoleDeclared(int16_t index) const;
  int16_t GetRoleClass(int16_t index) const;

  void SetRoleElement(int16_t index, HostRole element);
  void SetRoleName(int16_t index, std::u16string_view name);
  void SetRoleIsInstanceSide(int16_t index, bool is_instance_side);
  void SetRoleIsDerived(int16_t index, bool is_derived);
  void SetRoleMultiplicity(int16_t index, int16_t multiplicity);
  void SetRoleTypeName(int16_t index, std::u16string_view type_name);
  void SetRoleDocumentation(int16_t index, std::u16string_view documentation);
  void SetRoleStatus(int16_t index, int16_t status);
  void SetRoleStatusReason(int16_t index, int16_t reason);
  void SetRoleDeclared(int16_t index, bool declared);

  // --- HasRecord
  int16_t GetHasPrev(int16_t index) const;
  int16_t GetHasNext(int16_t index) const;
  const HostHas& GetHasElement(int16_t index) const;
  const std::u16string& GetHasName(int16_t index) const;
  bool GetHasIsInstanceSide(int16_t index) const;
  int16_t GetHasStatus(int16_t index) const;
  int16_t GetHasStatusReason(int16_t index) const;
  bool GetHasDeclared(int16_t index) const;
  int16_t GetHasClass(int16_t index) const;

  void SetHasElement(int16_t index, HostHas element);
  void SetHasName(int16_t index, std::u16string_view name);
  void SetHasIsInstanceSide(int16_t index, bool is_instance_side);
  void SetHasStatus(int16_t index, int16_t status);
  void SetHasStatusReason(int16_t index, int16_t reason);
  void SetHasDeclared(int16_t index, bool declared);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The add-in's one set of item tables (main thread only).
ItemTables& Tables();

}  // namespace fewn::addin::adt
