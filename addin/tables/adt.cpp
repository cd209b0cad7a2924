/*
 * Holds what one run collects (categories, classes, operations, attributes, roles and
 * has-relationships) in six growing tables whose records are addressed by 1-based 16-bit indexes,
 * with 0 meaning none. A top-level category stands alone; any other record is appended blank and
 * threaded onto its owner's doubly linked list, so the owner must be added first, and the setters
 * then fill the record in. Look-ups by name scan a table or walk a list, while look-ups by model
 * element use an identifier index that is brought up to date lazily. Records are never removed
 * singly: ResetItemTables empties everything at once and makes all earlier indexes meaningless.
 */
#include "addin/tables/adt.h"

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "addin/core/Global.h"
#include "addin/core/checked.h"
#include "platform/automation/error.h"
#include "platform/base/text.h"

namespace fewn::addin::adt {
namespace {

// Builds the numbers in the error texts below. The digits are plain ASCII, so the conversion from
// UTF-8 only widens them.
std::u16string Decimal(int32_t value) { return Utf8ToU16(std::to_string(value)); }

// The records, fields in the order the tables have always kept them.
struct CategoryRecord {
  // Neighbours among the sub-categories of the same parent. Top-level categories are not chained
  // to each other, so both stay 0 for them.
  int16_t prev = 0;
  int16_t next = 0;
  HostCategory element;
  std::u16string name;
  bool generated = false;
  int16_t status = 0;
  int16_t status_reason = 0;
  // Count, first and last index of the list of this category's classes. The indexes point into the
  // class table, and the chain itself runs through ClassRecord's prev and next.
  int16_t class_count = 0;
  int16_t first_class = 0;
  int16_t last_class = 0;
  // The same kind of list for sub-categories, but these indexes point back into the category table
  // itself.
  int16_t sub_category_count = 0;
  int16_t first_sub_category = 0;
  int16_t last_sub_category = 0;
  // Index of the enclosing category, written when the record is threaded onto its parent's list; 0
  // marks a top-level category.
  int16_t parent = 0;
};

// One class, or one extension of a class, as a member of exactly one category. It owns four
// separate lists, each threaded through a table of its own, so an operation index and an attribute
// index of the same value are unrelated.
struct ClassRecord {
  int16_t prev = 0;
  int16_t next = 0;
  HostClass element;
  // Part of the look-up key: a class and an extension of it may both be stored under one name, and
  // FindClassByName tells them apart by this flag.
  bool is_extension = false;
  std::u16string name;
  // The superclass is kept both as a record index and as a model element. The two are set
  // independently and nothing here keeps them in step; index 0 stands for no record.
  int16_t superclass_index = 0;
  HostClass superclass;
  int16_t status = 0;
  int16_t status_reason = 0;
  // A stored flag for categories and classes. For variables and has-relationships the same
  // question is answered from the status instead, see IsVariableGenerated and IsHasGenerated.
  bool generated = false;
  int16_t operation_count = 0;
  int16_t first_operation = 0;
  int16_t last_operation = 0;
  int16_t attribute_count = 0;
  int16_t first_attribute = 0;
  int16_t last_attribute = 0;
  int16_t role_count = 0;
  int16_t first_role = 0;
  int16_t last_role = 0;
  int16_t has_count = 0;
  int16_t first_has = 0;
  int16_t last_has = 0;
  // Owner index, written by AppendToList. It is at least 1 once AddClass has returned, because an
  // owner index of 0 is refused.
  int16_t category = 0;
};

// One method of a class. Selector and side together form the key that FindOperation looks for, so
// the same selector can be stored once for the instance side and once for the other side.
struct OperationRecord {
  int16_t prev = 0;
  int16_t next = 0;
  HostOperation element;
  std::u16string selector;
  std::u16string message_pattern;
  std::u16string protocol;
  // Starts as false, so a freshly added operation is not found as an instance-side one until this
  // has been set.
  bool is_instance_side = false;
  int16_t status = 0;
  int16_t status_reason = 0;
  int16_t owner = 0;  // Class
};

// One attribute or one association role.
struct VariableRecord {
  // Neighbours in the owning class's attribute list or role list, depending on which table holds
  // the record; the two tables share this type but never share a chain.
  int16_t prev = 0;
  int16_t next = 0;
  host_model::Item element;  // HostAttribute or HostRole
  std::u16string name;
  bool is_instance_side = false;
  // A derived variable keeps its record but is never reported as generated, whatever its status
  // says.
  bool is_derived = false;
  int16_t multiplicity = 0;
  std::u16string type_name;
  std::u16string documentation;
  int16_t status = 0;
  int16_t status_reason = 0;
  bool declared = false;
  int16_t owner = 0;  // Class
};

// One has-relationship of a class. Unlike a variable it has no derived flag, so its status alone
// decides whether it is generated.
struct HasRecord {
  int16_t prev = 0;
  int16_t next = 0;
  HostHas element;
  std::u16string name;
  bool is_instance_side = false;
  int16_t status = 0;
  int16_t status_reason = 0;
  bool declared = false;
  int16_t owner = 0;  // Class
};

// A growable array of records with 1-based indexes, a fixed initial capacity
// and growth step, and the 16-bit limits.
template <class Record>
class RecordTable {
 public:
  // `recordWord` names one record ("class"), `pluralWord` several.
  RecordTable(std::u16string_view record_word, std::u16string_view plural_word, int16_t step)
      : recordWord_(record_word), pluralWord_(plural_word), step_(step) {
    // Sets the starting capacity to one step, so the first growth happens only when record step +
    // 1 is added.
    Reset();
  }

  void Reset() {
    // Swapping with an empty vector releases the memory as well; clear() would keep the storage of
    // a large run allocated.
    std::vector<Record>().swap(records_);
    capacity_ = step_;
  }

  // The cast loses nothing, because Append never lets the table grow past INT16_MAX records.
  int16_t Count() const { return static_cast<int16_t>(records_.size()); }
  int16_t Capacity() const { return capacity_; }

  // The reference points into the vector and is invalid after the next Append or Reset of this
  // table. Take it again after adding a record.
  Record& At(int16_t index) {
    Check(index);
    return records_[static_cast<size_t>(index - 1)];
  }
  const Record& At(int16_t index) const {
    Check(index);
    return records_[static_cast<size_t>(index - 1)];
  }

  // Appends a blank record and returns its index; on the overflow error the
  // table is unchanged.
  int16_t Append() {
    // The limit moves in whole steps: with step 10 the 11th record raises the capacity from 10 to
    // 20. A further step that would exceed 32767 is refused, so tables with steps of 10, 20 or 40
    // all end at 32760 records. The sum is taken in 32 bits so that the test itself cannot
    // overflow.
    if (Count() == capacity_) {
      if (int32_t{capacity_} + step_ > INT16_MAX)
        automation::Raise(automation::kErrOverflow, u"Overflow: the " + recordWord_ +
                                                        u" table is full; one run can collect at most " +
                                                        Decimal(kMaxRecords) + u" " + pluralWord_ + u".");
      // The capacity is the table's logical size limit; the vector itself
      // grows geometrically, so filling a table stays linear.
      capacity_ = checked::Add(capacity_, step_);
    }
    records_.emplace_back();
    // The count after appending is also the 1-based index of the new record.
    return Count();
  }

 private:
  // Index 0 fails here too. Following an empty link therefore ends in an error that names the
  // table, not in a read before the start of the vector.
  void Check(int16_t index) const {
    if (index < 1 || index > Count())
      automation::Raise(automation::kErrSubscript, u"Subscript out of range: there is no " + recordWord_ +
                                                       u" record " + Decimal(index) + u" (the table holds " +
                                                       Decimal(Count()) + u").");
  }

  // The two words and the step are fixed at construction and survive Reset; the words serve the
  // error texts only.
  std::u16string recordWord_;
  std::u16string pluralWord_;
  int16_t step_;
  int16_t capacity_ = 0;
  std::vector<Record> records_;
};

// Identifier-to-record index of one table's Element fields. Identifiers of
// newly stored elements are read at the next look-up, once each.
class ElementIndex {
 public:
  // Must go together with a reset of the table it describes. Entries left in pending_ would make
  // the next Find ask for records that no longer exist.
  void Reset() {
    known_.clear();
    pending_.clear();
    isPending_.clear();
    byId_.clear();
  }

  // The element of record `index` was replaced.
  void Stored(int16_t index, bool has_element) {
    // The index must already have been checked against the table: 0 would wrap around to a huge
    // slot. The setters do this by calling At first.
    const auto slot = static_cast<size_t>(index - 1);
    if (known_.size() <= slot) {
      known_.resize(slot + 1);
      isPending_.resize(slot + 1, false);
    }
    // The old identifier is dropped at once, so a look-up cannot return this record for an element
    // it no longer holds. known_ and byId_ are filled together in Find, which is why the entry is
    // certain to exist and is not tested.
    if (known_[slot]) {
      const auto entry = byId_.find(*known_[slot]);
      entry->second.erase(index);
      // Empty sets must not stay behind, because Find takes the first member of any entry it
      // meets.
      if (entry->second.empty()) byId_.erase(entry);
      known_[slot].reset();
    }
    // Only the index is queued, not the element. A record stored twice before a look-up is queued
    // once, and its identifier is read from whichever element it holds by then.
    if (has_element && !isPending_[slot]) {
      isPending_[slot] = true;
      pending_.push_back(index);
    }
  }

  // The first record whose element has the identifier of `element`, reading
  // the identifiers still pending first. `elementAt` gives a record's element.
  template <class ElementAt>
  int16_t Find(const host_model::Item& element, ElementAt element_at) {
    // Returns before the queue is worked off, so asking for nothing reads no identifiers.
    if (element.IsNothing()) return 0;
    // Works from the back of the queue. The order does not affect the result, since the indexes
    // end up in sorted sets.
    while (!pending_.empty()) {
      const int16_t index = pending_.back();
      const auto slot = static_cast<size_t>(index - 1);
      // The element may have been replaced by nothing after it was queued; the record then just
      // leaves the queue without an identifier.
      if (const host_model::Item& stored = element_at(index)) {
        std::u16string id = stored.GetUniqueID();  // a host failure leaves the record pending
        // Several records may hold the same element, so an identifier maps to a set of indexes.
        byId_[id].insert(index);
        known_[slot] = std::move(id);
      }
      // The record leaves the queue only after its identifier has been filed. If reading it fails,
      // the flag and the queue entry are both still there and the next Find tries again.
      isPending_[slot] = false;
      pending_.pop_back();
    }
    const auto entry = byId_.find(element.GetUniqueID());
    // The set is ordered, so the lowest index wins: with the same element in records 3 and 7 the
    // answer is 3, and 7 once record 3 holds something else.
    return entry == byId_.end() ? 0 : *entry->second.begin();
  }

 private:
  std::vector<std::optional<std::u16string>> known_;  // by index - 1
  std::vector<int16_t> pending_;
  std::vector<bool> isPending_;  // by index - 1
  std::unordered_map<std::u16string, std::set<int16_t>> byId_;
};

// The owner fields of one kind of list.
template <class Owner>
struct ListAnchor {
  // Pointers to the owner's three members, which let one AppendToList serve every kind of list.
  // All three have the same type, so the compiler does not notice if they are given in the wrong
  // order.
  int16_t Owner::*count;
  int16_t Owner::*first;
  int16_t Owner::*last;
};

// Appends a record to `children` and threads it onto the owner's list. The
// owner index and the owner's count are checked before anything changes, so
// a failure leaves owner and table as they were.
template <class Owner, class Child>
int16_t AppendToList(RecordTable<Owner>& owners, int16_t owner_index, ListAnchor<Owner> anchor,
                     RecordTable<Child>& children, int16_t Child::*owner_field) {
  // Looking up the owner also rejects a bad owner index before a child is appended.
  const int16_t new_count = checked::Add(owners.At(owner_index).*anchor.count, 1);
  const int16_t child = children.Append();
  // Appending may have moved the owner's table (sub-categories live in the
  // table of their parent), so the owner is looked up again.
  Owner& owner = owners.At(owner_index);
  // Both references are taken after the append and nothing is appended while they are in use. For
  // sub-categories they refer to two different records of one vector.
  Child& record = children.At(child);
  record.*owner_field = owner_index;
  owner.*anchor.count = new_count;
  // The first child becomes both ends of the list. A later one is linked behind the old last: with
  // first 2 and last 2, new child 5 gets prev 2, record 2 gets next 5, and last becomes 5. The
  // indexes in a list need not be consecutive, as the table is shared by all owners.
  if (owner.*anchor.first == 0) {
    owner.*anchor.first = child;
  } else {
    record.prev = owner.*anchor.last;
    children.At(owner.*anchor.last).next = child;
  }
  owner.*anchor.last = child;
  return child;
}

// Walks a class's list in list order for the first record with `name` on the
// given side.
template <class Child>
int16_t FindInList(const RecordTable<ClassRecord>& classes, int16_t class_index,
                   ListAnchor<ClassRecord> anchor, const RecordTable<Child>& children,
                   std::u16string Child::*name_field, std::u16string_view name, bool is_instance_side) {
  // The count bounds the walk, not the 0 at the end of the chain. An empty list never looks at
  // first, and the 0 read from the last record is never passed to At. Names are compared exactly,
  // case included.
  const ClassRecord& owner = classes.At(class_index);
  int16_t index = owner.*anchor.first;
  for (int16_t step = 0; step < owner.*anchor.count; ++step) {
    const Child& record = children.At(index);
    if (record.*name_field == name && record.is_instance_side == is_instance_side) return index;
    index = record.next;
  }
  return 0;
}

// Creation with a missing superclass still counts as creation; any other status means the item is
// not to be generated.
bool IsToBeCreated(int16_t status) {
  return status == kStatusCreate || status == kStatusCreateMissingSuperclass;
}

// Each anchor below must list its members as count, first, last, in the order of ListAnchor.
constexpr ListAnchor<CategoryRecord> kSubCategories{&CategoryRecord::sub_category_count,
                                                    &CategoryRecord::first_sub_category,
                                                    &CategoryRecord::last_sub_category};
constexpr ListAnchor<CategoryRecord> kClasses{&CategoryRecord::class_count, &CategoryRecord::first_class,
                                              &CategoryRecord::last_class};
constexpr ListAnchor<ClassRecord> kOperations{&ClassRecord::operation_count, &ClassRecord::first_operation,
                                              &ClassRecord::last_operation};
constexpr ListAnchor<ClassRecord> kAttributes{&ClassRecord::attribute_count, &ClassRecord::first_attribute,
                                              &ClassRecord::last_attribute};
constexpr ListAnchor<ClassRecord> kRoles{&ClassRecord::role_count, &ClassRecord::first_role,
                                         &ClassRecord::last_role};
constexpr ListAnchor<ClassRecord> kHas{&ClassRecord::has_count, &ClassRecord::first_has,
                                       &ClassRecord::last_has};

}  // namespace

// The tables and the two identifier indexes live and are reset together. The number given to each
// table is both its starting capacity and its growth step. Only categories and classes have an
// identifier index, so only their element setters must report a change.
struct ItemTables::State {
  RecordTable<CategoryRecord> categories{u"category", u"categories", 10};
  RecordTable<ClassRecord> classes{u"class", u"classes", 20};
  RecordTable<OperationRecord> operations{u"operation", u"operations", 40};
  RecordTable<VariableRecord> attributes{u"attribute", u"attributes", 20};
  RecordTable<VariableRecord> roles{u"role", u"roles", 20};
  RecordTable<HasRecord> has{u"has-relationship", u"has-relationships", 20};
  ElementIndex category_elements;
  ElementIndex class_elements;

  // Any value other than Attribute selects the roles.
  const RecordTable<VariableRecord>& Variables(VariableTable table) const {
    return table == VariableTable::Attribute ? attributes : roles;
  }
};

ItemTables::ItemTables() : state_(std::make_unique<State>()) {}
// Defined here and not in the class, because the unique_ptr can destroy State only where its
// definition is complete.
ItemTables::~ItemTables() = default;

// Each table goes back to one step of capacity, and the identifier indexes are emptied with the
// tables they refer to. Indexes and references handed out earlier must not be used afterwards: an
// old index may soon name a different record.
void ItemTables::ResetItemTables() {
  State& s = *state_;
  s.categories.Reset();
  s.classes.Reset();
  s.operations.Reset();
  s.attributes.Reset();
  s.roles.Reset();
  s.has.Reset();
  s.category_elements.Reset();
  s.class_elements.Reset();
}

int16_t ItemTables::CountCategories() const { return state_->categories.Count(); }
int16_t ItemTables::CountClasses() const { return state_->classes.Count(); }
int16_t ItemTables::CountOperations() const { return state_->operations.Count(); }
int16_t ItemTables::CountAttributes() const { return state_->attributes.Count(); }
int16_t ItemTables::CountRoles() const { return state_->roles.Count(); }
int16_t ItemTables::CountHas() const { return state_->has.Count(); }

int16_t ItemTables::CountOf(Table table) const {
  switch (table) {
    case Table::Category:
      return CountCategories();
    case Table::Class:
      return CountClasses();
    case Table::Operation:
      return CountOperations();
    case Table::Attribute:
      return CountAttributes();
    case Table::Role:
      return CountRoles();
    case Table::Has:
      return CountHas();
  }
  // Reached only for a value outside the enumeration; the switch covers each named table.
  return 0;
}

// Gives the current limit, not the number of records: an empty class table reports 20, and 40
// after the 21st class.
int16_t ItemTables::CapacityOf(Table table) const {
  const State& s = *state_;
  switch (table) {
    case Table::Category:
      return s.categories.Capacity();
    case Table::Class:
      return s.classes.Capacity();
    case Table::Operation:
      return s.operations.Capacity();
    case Table::Attribute:
      return s.attributes.Capacity();
    case Table::Role:
      return s.roles.Capacity();
    case Table::Has:
      return s.has.Capacity();
  }
  return 0;
}

// The new category has no parent and joins no list, so it can be reached only by its index, a
// look-up or a scan of the table.
int16_t ItemTables::AddCategory() { return state_->categories.Append(); }

// Owner and child share one table here, the case for which AppendToList looks the owner up again
// after appending.
int16_t ItemTables::AddSubCategory(int16_t parent_category) {
  return AppendToList(state_->categories, parent_category, kSubCategories, state_->categories,
                      &CategoryRecord::parent);
}

// Fails without adding anything if the category does not exist, as do the four methods below for a
// missing class.
int16_t ItemTables::AddClass(int16_t category) {
  return AppendToList(state_->categories, category, kClasses, state_->classes, &ClassRecord::category);
}

int16_t ItemTables::AddOperation(int16_t class_index) {
  return AppendToList(state_->classes, class_index, kOperations, state_->operations, &OperationRecord::owner);
}

int16_t ItemTables::AddAttribute(int16_t class_index) {
  return AppendToList(state_->classes, class_index, kAttributes, state_->attributes, &VariableRecord::owner);
}

int16_t ItemTables::AddRole(int16_t class_index) {
  return AppendToList(state_->classes, class_index, kRoles, state_->roles, &VariableRecord::owner);
}

int16_t ItemTables::AddHas(int16_t class_index) {
  return AppendToList(state_->classes, class_index, kHas, state_->has, &HasRecord::owner);
}

int16_t ItemTables::FindCategoryByName(std::u16string_view name) const {
  const auto& table = state_->categories;
  // Scans all categories, nested ones included, in the order they were added, so the first of
  // several equal names wins. The table ends well below 32767, so the 16-bit counter can step past
  // the last record without overflowing.
  for (int16_t i = 1; i <= table.Count(); ++i)
    if (table.At(i).name == name) return i;
  return 0;
}

// Not const, since the look-up may first have to read and file identifiers. The lambda names its
// return type as a reference so that the stored element is handed over without a copy.
int16_t ItemTables::FindCategoryByElement(const HostCategory& element) {
  return state_->category_elements.Find(
      element, [this](int16_t i) -> const host_model::Item& { return state_->categories.At(i).element; });
}

// The flag must match as well: looking for a class does not return an extension of the same name,
// nor the other way round.
int16_t ItemTables::FindClassByName(std::u16string_view name, bool is_extension) const {
  const auto& table = state_->classes;
  for (int16_t i = 1; i <= table.Count(); ++i)
    if (table.At(i).name == name && table.At(i).is_extension == is_extension) return i;
  return 0;
}

// Goes by the identifier of the element and ignores is_extension. If a class and its extension
// hold the same element, the record added first is returned.
int16_t ItemTables::FindClassByElement(const HostClass& element) {
  return state_->class_elements.Find(
      element, [this](int16_t i) -> const host_model::Item& { return state_->classes.At(i).element; });
}

// Searches only the given class's own operations, not those of its superclass. A class index that
// names no record raises the subscript error, while an unknown selector gives 0.
int16_t ItemTables::FindOperation(int16_t class_index, std::u16string_view selector,
                                  bool is_instance_side) const {
  return FindInList(state_->classes, class_index, kOperations, state_->operations, &OperationRecord::selector,
                    selector, is_instance_side);
}

int16_t ItemTables::FindAttribute(int16_t class_index, std::u16string_view name,
                                  bool is_instance_side) const {
  return FindInList(state_->classes, class_index, kAttributes, state_->attributes, &VariableRecord::name,
                    name, is_instance_side);
}

// Roles and attributes are searched apart, so a role is not found through FindAttribute even if
// the names are equal.
int16_t ItemTables::FindRole(int16_t class_index, std::u16string_view name, bool is_instance_side) const {
  return FindInList(state_->classes, class_index, kRoles, state_->roles, &VariableRecord::name, name,
                    is_instance_side);
}

int16_t ItemTables::FindHas(int16_t class_index, std::u16string_view name, bool is_instance_side) const {
  return FindInList(state_->classes, class_index, kHas, state_->has, &HasRecord::name, name,
                    is_instance_side);
}

// Computed from the record at each call, so a later change of status or of the derived flag takes
// effect at once.
bool ItemTables::IsVariableGenerated(VariableTable table, int16_t index) const {
  const VariableRecord& record = state_->Variables(table).At(index);
  return IsToBeCreated(record.status) && !record.is_derived;
}

bool ItemTables::IsHasGenerated(int16_t index) const { return IsToBeCreated(state_->has.At(index).status); }

// --- CategoryRecord

int16_t ItemTables::GetCategoryPrev(int16_t i) const { return state_->categories.At(i).prev; }
// Like the other getters and setters, this goes through At and raises the subscript error for an
// index that names no record. A caller following next must stop at 0.
int16_t ItemTables::GetCategoryNext(int16_t i) const { return state_->categories.At(i).next; }
// The reference stays valid only until a category is added or the tables are reset. The same holds
// for the other getters that return a reference, each with regard to its own table.
const HostCategory& ItemTables::GetCategoryElement(int16_t i) const {
  return state_->categories.At(i).element;
}
const std::u16string& ItemTables::GetCategoryName(int16_t i) const { return state_->categories.At(i).name; }
bool ItemTables::GetCategoryGenerated(int16_t i) const { return state_->categories.At(i).generated; }
int16_t ItemTables::GetCategoryStatus(int16_t i) const { return state_->categories.At(i).status; }
int16_t ItemTables::GetCategoryStatusReason(int16_t i) const {
  return state_->categories.At(i).status_reason;
}
int16_t ItemTables::GetCategoryClassCount(int16_t i) const { return state_->categories.At(i).class_count; }
int16_t ItemTables::GetCategoryFirstClass(int16_t i) const { return state_->categories.At(i).first_class; }
int16_t ItemTables::GetCategoryLastClass(int16_t i) const { return state_->categories.At(i).last_class; }
int16_t ItemTables::GetCategorySubCategoryCount(int16_t i) const {
  return state_->categories.At(i).sub_category_count;
}
int16_t ItemTables::GetCategoryFirstSubCategory(int16_t i) const {
  return state_->categories.At(i).first_sub_category;
}
int16_t ItemTables::GetCategoryLastSubCategory(int16_t i) const {
  return state_->categories.At(i).last_sub_category;
}
// The links, counts and owner fields have getters but no setters: AppendToList alone writes them,
// which keeps both directions of a list and its count in agreement.
int16_t ItemTables::GetCategoryParent(int16_t i) const { return state_->categories.At(i).parent; }

// The order matters. At checks the index before the identifier index uses it, and the element is
// tested for nothing before it is moved away.
void ItemTables::SetCategoryElement(int16_t i, HostCategory element) {
  auto& record = state_->categories.At(i);
  state_->category_elements.Stored(i, !element.IsNothing());
  record.element = std::move(element);
}
void ItemTables::SetCategoryName(int16_t i, std::u16string_view v) { state_->categories.At(i).name = v; }
void ItemTables::SetCategoryGenerated(int16_t i, bool v) { state_->categories.At(i).generated = v; }
void ItemTables::SetCategoryStatus(int16_t i, int16_t v) { state_->categories.At(i).status = v; }
void ItemTables::SetCategoryStatusReason(int16_t i, int16_t v) { state_->categories.At(i).status_reason = v; }

// --- ClassRecord

int16_t ItemTables::GetClassPrev(int16_t i) const { return state_->classes.At(i).prev; }
int16_t ItemTables::GetClassNext(int16_t i) const { return state_->classes.At(i).next; }
const HostClass& ItemTables::GetClassElement(int16_t i) const { return state_->classes.At(i).element; }
bool ItemTables::GetClassIsExtension(int16_t i) const { return state_->classes.At(i).is_extension; }
const std::u16string& ItemTables::GetClassName(int16_t i) const { return state_->classes.At(i).name; }
int16_t ItemTables::GetClassSuperclassIndex(int16_t i) const {
  return state_->classes.At(i).superclass_index;
}
const HostClass& ItemTables::GetClassSuperclass(int16_t i) const { return state_->classes.At(i).superclass; }
int16_t ItemTables::GetClassStatus(int16_t i) const { return state_->classes.At(i).status; }
int16_t ItemTables::GetClassStatusReason(int16_t i) const { return state_->classes.At(i).status_reason; }
bool ItemTables::GetClassGenerated(int16_t i) const { return state_->classes.At(i).generated; }
int16_t ItemTables::GetClassOperationCount(int16_t i) const { return state_->classes.At(i).operation_count; }
int16_t ItemTables::GetClassFirstOperation(int16_t i) const { return state_->classes.At(i).first_operation; }
int16_t ItemTables::GetClassLastOperation(int16_t i) const { return state_->classes.At(i).last_operation; }
int16_t ItemTables::GetClassAttributeCount(int16_t i) const { return state_->classes.At(i).attribute_count; }
int16_t ItemTables::GetClassFirstAttribute(int16_t i) const { return state_->classes.At(i).first_attribute; }
int16_t ItemTables::GetClassLastAttribute(int16_t i) const { return state_->classes.At(i).last_attribute; }
int16_t ItemTables::GetClassRoleCount(int16_t i) const { return state_->classes.At(i).role_count; }
int16_t ItemTables::GetClassFirstRole(int16_t i) const { return state_->classes.At(i).first_role; }
int16_t ItemTables::GetClassLastRole(int16_t i) const { return state_->classes.At(i).last_role; }
int16_t ItemTables::GetClassHasCount(int16_t i) const { return state_->classes.At(i).has_count; }
int16_t ItemTables::GetClassFirstHas(int16_t i) const { return state_->classes.At(i).first_has; }
int16_t ItemTables::GetClassLastHas(int16_t i) const { return state_->classes.At(i).last_has; }
int16_t ItemTables::GetClassCategory(int16_t i) const { return state_->classes.At(i).category; }

// Has to tell the identifier index about the change, as for categories; writing the element
// directly would let FindClassByElement answer from the old one.
void ItemTables::SetClassElement(int16_t i, HostClass element) {
  auto& record = state_->classes.At(i);
  state_->class_elements.Stored(i, !element.IsNothing());
  record.element = std::move(element);
}
void ItemTables::SetClassIsExtension(int16_t i, bool v) { state_->classes.At(i).is_extension = v; }
void ItemTables::SetClassName(int16_t i, std::u16string_view v) { state_->classes.At(i).name = v; }
// The number is stored unchecked. A wrong index shows only when it is later used to fetch a
// record.
void ItemTables::SetClassSuperclassIndex(int16_t i, int16_t v) { state_->classes.At(i).superclass_index = v; }
void ItemTables::SetClassSuperclass(int16_t i, HostClass v) {
  state_->classes.At(i).superclass = std::move(v);
}
void ItemTables::SetClassStatus(int16_t i, int16_t v) { state_->classes.At(i).status = v; }
void ItemTables::SetClassStatusReason(int16_t i, int16_t v) { state_->classes.At(i).status_reason = v; }
void ItemTables::SetClassGenerated(int16_t i, bool v) { state_->classes.At(i).generated = v; }

// --- OperationRecord

int16_t ItemTables::GetOperationPrev(int16_t i) const { return state_->operations.At(i).prev; }
int16_t ItemTables::GetOperationNext(int16_t i) const { return state_->operations.At(i).next; }
const HostOperation& ItemTables::GetOperationElement(int16_t i) const {
  return state_->operations.At(i).element;
}
const std::u16string& ItemTables::GetOperationSelector(int16_t i) const {
  return state_->operations.At(i).selector;
}
const std::u16string& ItemTables::GetOperationMessagePattern(int16_t i) const {
  return state_->operations.At(i).message_pattern;
}
const std::u16string& ItemTables::GetOperationProtocol(int16_t i) const {
  return state_->operations.At(i).protocol;
}
bool ItemTables::GetOperationIsInstanceSide(int16_t i) const {
  return state_->operations.At(i).is_instance_side;
}
int16_t ItemTables::GetOperationStatus(int16_t i) const { return state_->operations.At(i).status; }
int16_t ItemTables::GetOperationStatusReason(int16_t i) const {
  return state_->operations.At(i).status_reason;
}
int16_t ItemTables::GetOperationClass(int16_t i) const { return state_->operations.At(i).owner; }

// Operations have no identifier index, so replacing the element needs no further bookkeeping. The
// same is true of attributes, roles and has-relationships.
void ItemTables::SetOperationElement(int16_t i, HostOperation v) {
  state_->operations.At(i).element = std::move(v);
}
void ItemTables::SetOperationSelector(int16_t i, std::u16string_view v) {
  state_->operations.At(i).selector = v;
}
void ItemTables::SetOperationMessagePattern(int16_t i, std::u16string_view v) {
  state_->operations.At(i).message_pattern = v;
}
void ItemTables::SetOperationProtocol(int16_t i, std::u16string_view v) {
  state_->operations.At(i).protocol = v;
}
void ItemTables::SetOperationIsInstanceSide(int16_t i, bool v) {
  state_->operations.At(i).is_instance_side = v;
}
void ItemTables::SetOperationStatus(int16_t i, int16_t v) { state_->operations.At(i).status = v; }
void ItemTables::SetOperationStatusReason(int16_t i, int16_t v) {
  state_->operations.At(i).status_reason = v;
}

// --- VariableRecord in AttributeTable

int16_t ItemTables::GetAttributePrev(int16_t i) const { return state_->attributes.At(i).prev; }
int16_t ItemTables::GetAttributeNext(int16_t i) const { return state_->attributes.At(i).next; }
// Returned by value, unlike category and class elements: the shared record type keeps a plain
// Item, and the typed wrapper is built anew from its reference on each call.
HostAttribute ItemTables::GetAttributeElement(int16_t i) const {
  return HostAttribute(state_->attributes.At(i).element.ref());
}
const std::u16string& ItemTables::GetAttributeName(int16_t i) const { return state_->attributes.At(i).name; }
bool ItemTables::GetAttributeIsInstanceSide(int16_t i) const {
  return state_->attributes.At(i).is_instance_side;
}
bool ItemTables::GetAttributeIsDerived(int16_t i) const { return state_->attributes.At(i).is_derived; }
int16_t ItemTables::GetAttributeMultiplicity(int16_t i) const {
  return state_->attributes.At(i).multiplicity;
}
const std::u16string& ItemTables::GetAttributeTypeName(int16_t i) const {
  return state_->attributes.At(i).type_name;
}
const std::u16string& ItemTables::GetAttributeDocumentation(int16_t i) const {
  return state_->attributes.At(i).documentation;
}
int16_t ItemTables::GetAttributeStatus(int16_t i) const { return state_->attributes.At(i).status; }
int16_t ItemTables::GetAttributeStatusReason(int16_t i) const {
  return state_->attributes.At(i).status_reason;
}
bool ItemTables::GetAttributeDeclared(int16_t i) const { return state_->attributes.At(i).declared; }
int16_t ItemTables::GetAttributeClass(int16_t i) const { return state_->attributes.At(i).owner; }

// Only the Item part is kept. That the element is an attribute follows from the table it is in,
// and GetAttributeElement relies on this.
void ItemTables::SetAttributeElement(int16_t i, HostAttribute v) {
  state_->attributes.At(i).element = std::move(v);
}
void ItemTables::SetAttributeName(int16_t i, std::u16string_view v) { state_->attributes.At(i).name = v; }
void ItemTables::SetAttributeIsInstanceSide(int16_t i, bool v) {
  state_->attributes.At(i).is_instance_side = v;
}
void ItemTables::SetAttributeIsDerived(int16_t i, bool v) { state_->attributes.At(i).is_derived = v; }
void ItemTables::SetAttributeMultiplicity(int16_t i, int16_t v) { state_->attributes.At(i).multiplicity = v; }
void ItemTables::SetAttributeTypeName(int16_t i, std::u16string_view v) {
  state_->attributes.At(i).type_name = v;
}
void ItemTables::SetAttributeDocumentation(int16_t i, std::u16string_view v) {
  state_->attributes.At(i).documentation = v;
}
void ItemTables::SetAttributeStatus(int16_t i, int16_t v) { state_->attributes.At(i).status = v; }
void ItemTables::SetAttributeStatusReason(int16_t i, int16_t v) {
  state_->attributes.At(i).status_reason = v;
}
// Just recorded: neither the look-ups nor IsVariableGenerated take this flag into account.
void ItemTables::SetAttributeDeclared(int16_t i, bool v) { state_->attributes.At(i).declared = v; }

// --- VariableRecord in RoleTable

int16_t ItemTables::GetRolePrev(int16_t i) const { return state_->roles.At(i).prev; }
int16_t ItemTables::GetRoleNext(int16_t i) const { return state_->roles.At(i).next; }
// Wraps the stored Item as a role, which is right because only SetRoleElement writes elements into
// this table.
HostRole ItemTables::GetRoleElement(int16_t i) const { return HostRole(state_->roles.At(i).element.ref()); }
const std::u16string& ItemTables::GetRoleName(int16_t i) const { return state_->roles.At(i).name; }
bool ItemTables::GetRoleIsInstanceSide(int16_t i) const { return state_->roles.At(i).is_instance_side; }
bool ItemTables::GetRoleIsDerived(int16_t i) const { return state_->roles.At(i).is_derived; }
int16_t ItemTables::GetRoleMultiplicity(int16_t i) const { return state_->roles.At(i).multiplicity; }
const std::u16string& ItemTables::GetRoleTypeName(int16_t i) const { return state_->roles.At(i).type_name; }
const std::u16string& ItemTables::GetRoleDocumentation(int16_t i) const {
  return state_->roles.At(i).documentation;
}
int16_t ItemTables::GetRoleStatus(int16_t i) const { return state_->roles.At(i).status; }
int16_t ItemTables::GetRoleStatusReason(int16_t i) const { return state_->roles.At(i).status_reason; }
bool ItemTables::GetRoleDeclared(int16_t i) const { return state_->roles.At(i).declared; }
int16_t ItemTables::GetRoleClass(int16_t i) const { return state_->roles.At(i).owner; }

void ItemTables::SetRoleElement(int16_t i, HostRole v) { state_->roles.At(i).element = std::move(v); }
void ItemTables::SetRoleName(int16_t i, std::u16string_view v) { state_->roles.At(i).name = v; }
void ItemTables::SetRoleIsInstanceSide(int16_t i, bool v) { state_->roles.At(i).is_instance_side = v; }
void ItemTables::SetRoleIsDerived(int16_t i, bool v) { state_->roles.At(i).is_derived = v; }
void ItemTables::SetRoleMultiplicity(int16_t i, int16_t v) { state_->roles.At(i).multiplicity = v; }
void ItemTables::SetRoleTypeName(int16_t i, std::u16string_view v) { state_->roles.At(i).type_name = v; }
void ItemTables::SetRoleDocumentation(int16_t i, std::u16string_view v) {
  state_->roles.At(i).documentation = v;
}
// Setting kStatusCreate or kStatusCreateMissingSuperclass is what makes IsVariableGenerated true
// for a role that is not derived; the reason is stored apart and has no influence.
void ItemTables::SetRoleStatus(int16_t i, int16_t v) { state_->roles.At(i).status = v; }
void ItemTables::SetRoleStatusReason(int16_t i, int16_t v) { state_->roles.At(i).status_reason = v; }
void ItemTables::SetRoleDeclared(int16_t i, bool v) { state_->roles.At(i).declared = v; }

// --- HasRecord

int16_t ItemTables::GetHasPrev(int16_t i) const { return state_->has.At(i).prev; }
int16_t ItemTables::GetHasNext(int16_t i) const { return state_->has.At(i).next; }
// Can be a reference, since HasRecord stores the element in its own type and needs no wrapper
// built on the way out.
const HostHas& ItemTables::GetHasElement(int16_t i) const { return state_->has.At(i).element; }
const std::u16string& ItemTables::GetHasName(int16_t i) const { return state_->has.At(i).name; }
bool ItemTables::GetHasIsInstanceSide(int16_t i) const { return state_->has.At(i).is_instance_side; }
int16_t ItemTables::GetHasStatus(int16_t i) const { return state_->has.At(i).status; }
int16_t ItemTables::GetHasStatusReason(int16_t i) const { return state_->has.At(i).status_reason; }
bool ItemTables::GetHasDeclared(int16_t i) const { return state_->has.At(i).declared; }
int16_t ItemTables::GetHasClass(int16_t i) const { return state_->has.At(i).owner; }

void ItemTables::SetHasElement(int16_t i, HostHas v) { state_->has.At(i).element = std::move(v); }
// Changes the key that FindHas compares. The list is walked afresh at each look-up, so a new name
// is found immediately and there is no index to update.
void ItemTables::SetHasName(int16_t i, std::u16string_view v) { state_->has.At(i).name = v; }
void ItemTables::SetHasIsInstanceSide(int16_t i, bool v) { state_->has.At(i).is_instance_side = v; }
void ItemTables::SetHasStatus(int16_t i, int16_t v) { state_->has.At(i).status = v; }
void ItemTables::SetHasStatusReason(int16_t i, int16_t v) { state_->has.At(i).status_reason = v; }
void ItemTables::SetHasDeclared(int16_t i, bool v) { state_->has.At(i).declared = v; }

// Global supplies the instance; nothing in this namespace's code creates one itself.
ItemTables& Tables() { return Global::Part<ItemTables>(); }

}  // namespace fewn::addin::adt
