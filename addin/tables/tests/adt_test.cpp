/*
 * Exercises ItemTables, a set of six record tables for categories, classes, operations,
 * attributes, roles and has-relationships, whose records are addressed by 1-based int16_t indexes,
 * with 0 meaning "none". Records are appended under an owner, filled through setters and found
 * again by name or by the unique identifier of a host element. Fake host elements stand in for the
 * model and count how often their identifier is read, so tests can check the cost of look-ups as
 * well as their answers. Behaviour common to the six tables is tested by looping over one list of
 * cases, with a reset between cases where they share a table object.
 */
#include "addin/tables/adt.h"

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"
#include "platform/base/text.h"

namespace fewn::addin::adt {
namespace {

using automation::Args;
using automation::DispatchRef;
using automation::MemberTable;
using automation::Variant;

// A host model element: its name (100) and its unique identifier (102), with a
// count of identifier reads shared by every element of one test.
class FakeElement : public automation::DispatchImpl<FakeElement> {
 public:
  // Takes the strings by value and moves them in. The counter is a shared pointer, so each element
  // adds to the same total and keeps the counter alive for as long as it exists itself.
  FakeElement(std::u16string name, std::u16string id, std::shared_ptr<int> id_reads)
      : name_(std::move(name)), id_(std::move(id)), idReads_(std::move(id_reads)) {}

  static const MemberTable<FakeElement>& Members() {
    // The function-local static is built on the first call and then serves all instances. That
    // works because the handlers capture nothing and get the element they act on as a parameter.
    static const auto table =
        MemberTable<FakeElement>()
            .Property(100, u"Name", [](FakeElement& e, Args) { return Variant(e.name_); })
            .Property(102, u"GetUniqueID", [](FakeElement& e, Args) {
              // Counts before answering, so a test sees each read that reaches member 102, whether
              // it comes from ItemTables or from the test's own code.
              ++*e.idReads_;
              return Variant(e.id_);
            });
    return table;
  }

 private:
  std::u16string name_;
  std::u16string id_;
  std::shared_ptr<int> idReads_;
};

// Decimal digits of n as UTF-16, used to build numbered names and identifiers: Text(12) gives
// "12".
std::u16string Text(int n) { return Utf8ToU16(std::to_string(n)); }

// googletest constructs a new fixture for each TEST_F, so a test starts with its own tables and a
// read count of 0, whatever ran before it.
class ItemTablesTest : public ::testing::Test {
 protected:
  // Using id in both arguments works in either evaluation order: std::move is only a cast here,
  // and the string is emptied in the FakeElement constructor, after the concatenation has already
  // made its own copy.
  DispatchRef Element(std::u16string id) {
    return std::make_shared<FakeElement>(u"element " + id, std::move(id), idReads_);
  }
  // Creates a new host object on each call. Two calls with the same id therefore give different
  // references with equal identifiers, which is what the element look-up tests need in order to
  // tell matching by identifier from matching by pointer.
  HostClass Cls(std::u16string id) { return HostClass(Element(std::move(id))); }
  HostCategory Cat(std::u16string id) { return HostCategory(Element(std::move(id))); }
  int IdReads() const { return *idReads_; }

  // The answer of a plain ascending scan that reads every identifier.
  int16_t ScanClassesByElement(const HostClass& element) {
    // Reads the wanted identifier once, up front, then walks from index 1 and returns at the first
    // match, so the lowest index wins among duplicates. These reads go through the elements too
    // and raise the shared count, so this helper does not mix with a test that checks IdReads().
    const std::u16string wanted = element.GetUniqueID();
    for (int16_t i = 1; i <= tables_.CountClasses(); ++i) {
      const HostClass stored = tables_.GetClassElement(i);
      // The test of the reference comes first because a record may hold no element, and such a
      // record is to be skipped rather than asked for an identifier.
      if (stored && stored.GetUniqueID() == wanted) return i;
    }
    // 0 is never a record index, so it can stand for "not found", as it does in the Find methods
    // this scan is compared with.
    return 0;
  }

  // Members are destroyed in reverse order, so idReads_ goes before tables_. Elements still held
  // by the tables are not left with a dangling counter, since each has its own share of it.
  ItemTables tables_;
  std::shared_ptr<int> idReads_ = std::make_shared<int>(0);
};

// Runs the call and requires an automation::Error with the given number and a description that is
// not empty. The failures it records are non-fatal, so the calling test goes on. An exception of
// another type is not caught here and ends the test as a googletest failure.
void ExpectError(int32_t number, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no error raised";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), number) << e.what();
    EXPECT_FALSE(e.description().empty());
  }
}

// One table seen through its Add operation and a text field, for the cases
// that hold for all six tables alike.
struct TableCase {
  const char* name;
  Table table;
  // The capacity expected straight after a reset; it is also the number of records that must fit
  // before the table grows.
  int16_t initial_capacity;
  // Prepares the owners (root category, one class) and returns the owner index.
  std::function<int16_t(ItemTables&)> prepare;
  // Appends one record and returns its index. The owner is a category for classes and a class for
  // the four member tables; the category case ignores it.
  std::function<int16_t(ItemTables&, int16_t owner)> add;
  // Writes the text field that stands for the record in the shared tests: the selector for
  // operations, the name for the others.
  std::function<void(ItemTables&, int16_t, std::u16string_view)> set_text;
  std::function<std::u16string(ItemTables&, int16_t)> get_text;
  // The owner's list count, or -1 for AddCategory which links nothing.
  std::function<int16_t(ItemTables&, int16_t owner)> owner_count;
};

// The callables receive the table object as a parameter instead of capturing one, so the list can
// be built anywhere and applied to any ItemTables. After a reset, prepare leaves the table under
// test empty, so the first add of each case yields index 1.
std::vector<TableCase> AllTables() {
  const auto root = [](ItemTables& t) { return t.AddCategory(); };
  // The inner call runs first and its result is the owner of the class. On empty tables this gives
  // category 1 and class 1, and the class index is returned.
  const auto one_class = [](ItemTables& t) { return t.AddClass(t.AddCategory()); };
  return {
      {"categories", Table::Category, 10, [](ItemTables&) { return int16_t{0}; },
       [](ItemTables& t, int16_t) { return t.AddCategory(); },
       [](ItemTables& t, int16_t i, std::u16string_view v) { t.SetCategoryName(i, v); },
       [](ItemTables& t, int16_t i) { return t.GetCategoryName(i); },
       [](ItemTables&, int16_t) { return int16_t{-1}; }},
      {"classes", Table::Class, 20, root, [](ItemTables& t, int16_t o) { return t.AddClass(o); },
       [](ItemTables& t, int16_t i, std::u16string_view v) { t.SetClassName(i, v); },
       [](ItemTables& t, int16_t i) { return t.GetClassName(i); },
       [](ItemTables& t, int16_t o) { return t.GetCategoryClassCount(o); }},
      {"operations", Table::Operation, 40, one_class,
       [](ItemTables& t, int16_t o) { return t.AddOperation(o); },
       [](ItemTables& t, int16_t i, std::u16string_view v) { t.SetOperationSelector(i, v); },
       [](ItemTables& t, int16_t i) { return t.GetOperationSelector(i); },
       [](ItemTables& t, int16_t o) { return t.GetClassOperationCount(o); }},
      {"attributes", Table::Attribute, 20, one_class,
       [](ItemTables& t, int16_t o) { return t.AddAttribute(o); },
       [](ItemTables& t, int16_t i, std::u16string_view v) { t.SetAttributeName(i, v); },
       [](ItemTables& t, int16_t i) { return t.GetAttributeName(i); },
       [](ItemTables& t, int16_t o) { return t.GetClassAttributeCount(o); }},
      {"roles", Table::Role, 20, one_class, [](ItemTables& t, int16_t o) { return t.AddRole(o); },
       [](ItemTables& t, int16_t i, std::u16string_view v) { t.SetRoleName(i, v); },
       [](ItemTables& t, int16_t i) { return t.GetRoleName(i); },
       [](ItemTables& t, int16_t o) { return t.GetClassRoleCount(o); }},
      {"has-relationships", Table::Has, 20, one_class, [](ItemTables& t, int16_t o) { return t.AddHas(o); },
       [](ItemTables& t, int16_t i, std::u16string_view v) { t.SetHasName(i, v); },
       [](ItemTables& t, int16_t i) { return t.GetHasName(i); },
       [](ItemTables& t, int16_t o) { return t.GetClassHasCount(o); }},
  };
}

// A reset must undo three things: the record counts, any growth in capacity, and the references to
// host elements. The weak pointers make the last one visible.
TEST_F(ItemTablesTest, ResetEmptiesEveryTableAndReleasesHostReferences) {
  const int16_t root = tables_.AddCategory();
  const int16_t cls = tables_.AddClass(root);
  tables_.AddOperation(cls);
  tables_.AddAttribute(cls);
  tables_.AddRole(cls);
  tables_.AddHas(cls);
  // Not const, because these local references are moved into the tables below. If a copy stayed
  // behind here, the objects would outlive the reset and the expired() checks would fail.
  DispatchRef element = Element(u"c1");
  DispatchRef superclass = Element(u"s1");
  const std::weak_ptr<automation::Dispatch> watch_element = element, watch_superclass = superclass;
  tables_.SetClassElement(cls, HostClass(std::move(element)));
  tables_.SetClassSuperclass(cls, HostClass(std::move(superclass)));
  // Together with the first category this makes 26 records, past the initial capacity of 10.
  // Without the growth, the later check that the capacity is back at 10 would prove nothing.
  for (int16_t i = 0; i < 25; ++i) tables_.AddCategory();
  // Shows that the tables really do own the elements at this point, so that expiry after the reset
  // can be put down to the reset itself.
  EXPECT_FALSE(watch_element.expired());
  EXPECT_FALSE(watch_superclass.expired());

  tables_.ResetItemTables();

  EXPECT_TRUE(watch_element.expired());
  EXPECT_TRUE(watch_superclass.expired());
  for (const auto& c : AllTables()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tables_.CountOf(c.table), 0);
    EXPECT_EQ(tables_.CapacityOf(c.table), c.initial_capacity);
  }
  EXPECT_EQ(tables_.FindCategoryByName(u""), 0);  // no root category yet
  // The probe is a new element with the identifier that was stored before the reset, so an
  // identifier index that survived the reset would give itself away here.
  EXPECT_EQ(tables_.FindClassByElement(Cls(u"c1")), 0);
}

// Callers may rely on these defaults without setting a field first: no element, no link (0), false
// flags and the undecided status.
TEST_F(ItemTablesTest, NewRecordsAreBlank) {
  const int16_t root = tables_.AddCategory();
  const int16_t cls = tables_.AddClass(root);
  EXPECT_TRUE(tables_.GetCategoryElement(root).IsNothing());
  EXPECT_EQ(tables_.GetCategoryName(root), u"");
  EXPECT_EQ(tables_.GetCategoryParent(root), 0);
  EXPECT_FALSE(tables_.GetCategoryGenerated(root));
  EXPECT_TRUE(tables_.GetClassSuperclass(cls).IsNothing());
  EXPECT_EQ(tables_.GetClassSuperclassIndex(cls), 0);
  EXPECT_EQ(tables_.GetClassStatus(cls), kStatusUndecided);
  EXPECT_FALSE(tables_.GetClassIsExtension(cls));
  const int16_t attribute = tables_.AddAttribute(cls);
  EXPECT_EQ(tables_.GetAttributeMultiplicity(attribute), 0);
  EXPECT_EQ(tables_.GetAttributeDocumentation(attribute), u"");
  EXPECT_FALSE(tables_.GetAttributeDeclared(attribute));
}

// Every setter writes its own field of its own record: distinct values in
// every settable field of record 2 of each table read back through their
// getters, while record 1 stays blank and the list fields stay as appended.
TEST_F(ItemTablesTest, EverySetterLandsInItsOwnFieldAndRecord) {
  // With the root at index 1 and the category at index 2, record 1 of the category table is the
  // one that has to stay blank.
  const int16_t root = tables_.AddCategory();
  const int16_t category = tables_.AddSubCategory(root);
  const int16_t first_class = tables_.AddClass(category);
  const int16_t cls = tables_.AddClass(category);
  // An assertion rather than an expectation, because the rest of the test uses 1 for the untouched
  // record and 2 for the written one.
  ASSERT_EQ(cls, 2);
  // Both members of each kind go to the same class, so indexes 1 and 2 are also the first and last
  // entries of its lists, and the Prev link of record 2 must be 1.
  for (int k = 0; k < 2; ++k) {
    tables_.AddOperation(cls);
    tables_.AddAttribute(cls);
    tables_.AddRole(cls);
    tables_.AddHas(cls);
  }
  // One element for each reference field that is set. A setter that stored into a neighbouring
  // field or table would then return a reference that compares unequal.
  const DispatchRef e1 = Element(u"e1"), e2 = Element(u"e2"), e3 = Element(u"e3"), e4 = Element(u"e4"),
                    e5 = Element(u"e5"), e6 = Element(u"e6"), e7 = Element(u"e7");

  tables_.SetCategoryElement(category, HostCategory(e1));
  tables_.SetCategoryName(category, u"App");
  tables_.SetCategoryGenerated(category, true);
  tables_.SetCategoryStatus(category, 10);
  tables_.SetCategoryStatusReason(category, 4);
  // ref() gives the held reference, so the comparison is one of object identity; no identifier is
  // read.
  EXPECT_EQ(tables_.GetCategoryElement(category).ref(), e1);
  EXPECT_EQ(tables_.GetCategoryName(category), u"App");
  EXPECT_TRUE(tables_.GetCategoryGenerated(category));
  EXPECT_EQ(tables_.GetCategoryStatus(category), 10);
  EXPECT_EQ(tables_.GetCategoryStatusReason(category), 4);
  // The parent and the class list were set by the Add calls. Reading them after the setters shows
  // that no setter overwrote a link.
  EXPECT_EQ(tables_.GetCategoryParent(category), root);
  EXPECT_EQ(tables_.GetCategoryClassCount(category), 2);
  EXPECT_EQ(tables_.GetCategoryFirstClass(category), first_class);
  EXPECT_EQ(tables_.GetCategoryLastClass(category), cls);
  EXPECT_EQ(tables_.GetCategoryName(root), u"");
  EXPECT_EQ(tables_.GetCategoryStatus(root), 0);
  EXPECT_EQ(tables_.GetCategoryStatusReason(root), 0);
  EXPECT_FALSE(tables_.GetCategoryGenerated(root));

  tables_.SetClassElement(cls, HostClass(e2));
  tables_.SetClassName(cls, u"Order");
  tables_.SetClassIsExtension(cls, true);
  tables_.SetClassGenerated(cls, true);
  tables_.SetClassSuperclassIndex(cls, first_class);
  tables_.SetClassSuperclass(cls, HostClass(e3));
  tables_.SetClassStatus(cls, 7);
  tables_.SetClassStatusReason(cls, 2);
  EXPECT_EQ(tables_.GetClassElement(cls).ref(), e2);
  EXPECT_EQ(tables_.GetClassName(cls), u"Order");
  EXPECT_TRUE(tables_.GetClassIsExtension(cls));
  EXPECT_TRUE(tables_.GetClassGenerated(cls));
  EXPECT_EQ(tables_.GetClassSuperclassIndex(cls), first_class);
  EXPECT_EQ(tables_.GetClassSuperclass(cls).ref(), e3);
  EXPECT_EQ(tables_.GetClassStatus(cls), 7);
  EXPECT_EQ(tables_.GetClassStatusReason(cls), 2);
  EXPECT_EQ(tables_.GetClassCategory(cls), category);
  EXPECT_EQ(tables_.GetClassPrev(cls), first_class);
  EXPECT_EQ(tables_.GetClassNext(cls), 0);
  // The three getters of each list are taken as member pointers so one body checks all four lists.
  // The tuples must have one common type for the braced list to be deduced, which holds because
  // these getters share a signature.
  for (auto [count, first, last] :
       {std::tuple{&ItemTables::GetClassOperationCount, &ItemTables::GetClassFirstOperation,
                   &ItemTables::GetClassLastOperation},
        std::tuple{&ItemTables::GetClassAttributeCount, &ItemTables::GetClassFirstAttribute,
                   &ItemTables::GetClassLastAttribute},
        std::tuple{&ItemTables::GetClassRoleCount, &ItemTables::GetClassFirstRole,
                   &ItemTables::GetClassLastRole},
        std::tuple{&ItemTables::GetClassHasCount, &ItemTables::GetClassFirstHas,
                   &ItemTables::GetClassLastHas}}) {
    EXPECT_EQ((tables_.*count)(cls), 2);
    EXPECT_EQ((tables_.*first)(cls), 1);
    EXPECT_EQ((tables_.*last)(cls), 2);
  }
  // Record 1 is checked after record 2 was written, to catch a setter that ignores its index or is
  // off by one.
  EXPECT_TRUE(tables_.GetClassElement(first_class).IsNothing());
  EXPECT_TRUE(tables_.GetClassSuperclass(first_class).IsNothing());
  EXPECT_EQ(tables_.GetClassName(first_class), u"");
  EXPECT_EQ(tables_.GetClassStatusReason(first_class), 0);
  EXPECT_EQ(tables_.GetClassSuperclassIndex(first_class), 0);
  EXPECT_FALSE(tables_.GetClassGenerated(first_class));

  tables_.SetOperationElement(2, HostOperation(e4));
  tables_.SetOperationSelector(2, u"at:put:");
  tables_.SetOperationMessagePattern(2, u"at: key put: value");
  tables_.SetOperationProtocol(2, u"accessing");
  tables_.SetOperationIsInstanceSide(2, true);
  tables_.SetOperationStatus(2, 1);
  tables_.SetOperationStatusReason(2, 10);
  EXPECT_EQ(tables_.GetOperationElement(2).ref(), e4);
  EXPECT_EQ(tables_.GetOperationSelector(2), u"at:put:");
  EXPECT_EQ(tables_.GetOperationMessagePattern(2), u"at: key put: value");
  EXPECT_EQ(tables_.GetOperationProtocol(2), u"accessing");
  EXPECT_TRUE(tables_.GetOperationIsInstanceSide(2));
  EXPECT_EQ(tables_.GetOperationStatus(2), 1);
  EXPECT_EQ(tables_.GetOperationStatusReason(2), 10);
  EXPECT_EQ(tables_.GetOperationClass(2), cls);
  EXPECT_EQ(tables_.GetOperationPrev(2), 1);
  EXPECT_EQ(tables_.GetOperationSelector(1), u"");
  EXPECT_EQ(tables_.GetOperationMessagePattern(1), u"");
  EXPECT_EQ(tables_.GetOperationProtocol(1), u"");
  EXPECT_FALSE(tables_.GetOperationIsInstanceSide(1));
  EXPECT_EQ(tables_.GetOperationStatusReason(1), 0);

  // Attributes and roles have the same set of fields, so both are written before either is read. A
  // role setter that wrote into the attribute table would overwrite a value there: multiplicity is
  // 2 against 1, status 3 against 1, reason 5 against 6.
  tables_.SetAttributeElement(2, HostAttribute(e5));
  tables_.SetAttributeName(2, u"total");
  tables_.SetAttributeIsInstanceSide(2, true);
  tables_.SetAttributeIsDerived(2, true);
  tables_.SetAttributeMultiplicity(2, 2);
  tables_.SetAttributeTypeName(2, u"Integer");
  tables_.SetAttributeDocumentation(2, u"the sum");
  tables_.SetAttributeStatus(2, 3);
  tables_.SetAttributeStatusReason(2, 5);
  tables_.SetAttributeDeclared(2, true);
  tables_.SetRoleElement(2, HostRole(e6));
  tables_.SetRoleName(2, u"lines");
  tables_.SetRoleIsInstanceSide(2, true);
  tables_.SetRoleIsDerived(2, true);
  tables_.SetRoleMultiplicity(2, 1);
  tables_.SetRoleTypeName(2, u"Line");
  tables_.SetRoleDocumentation(2, u"the lines");
  tables_.SetRoleStatus(2, 1);
  tables_.SetRoleStatusReason(2, 6);
  tables_.SetRoleDeclared(2, true);
  EXPECT_EQ(tables_.GetAttributeElement(2).ref(), e5);
  EXPECT_EQ(tables_.GetAttributeName(2), u"total");
  EXPECT_TRUE(tables_.GetAttributeIsInstanceSide(2));
  EXPECT_TRUE(tables_.GetAttributeIsDerived(2));
  EXPECT_EQ(tables_.GetAttributeMultiplicity(2), 2);
  EXPECT_EQ(tables_.GetAttributeTypeName(2), u"Integer");
  EXPECT_EQ(tables_.GetAttributeDocumentation(2), u"the sum");
  EXPECT_EQ(tables_.GetAttributeStatus(2), 3);
  EXPECT_EQ(tables_.GetAttributeStatusReason(2), 5);
  EXPECT_TRUE(tables_.GetAttributeDeclared(2));
  EXPECT_EQ(tables_.GetAttributeClass(2), cls);
  EXPECT_EQ(tables_.GetAttributePrev(2), 1);
  EXPECT_EQ(tables_.GetRoleElement(2).ref(), e6);
  EXPECT_EQ(tables_.GetRoleName(2), u"lines");
  EXPECT_TRUE(tables_.GetRoleIsInstanceSide(2));
  EXPECT_TRUE(tables_.GetRoleIsDerived(2));
  EXPECT_EQ(tables_.GetRoleMultiplicity(2), 1);
  EXPECT_EQ(tables_.GetRoleTypeName(2), u"Line");
  EXPECT_EQ(tables_.GetRoleDocumentation(2), u"the lines");
  EXPECT_EQ(tables_.GetRoleStatus(2), 1);
  EXPECT_EQ(tables_.GetRoleStatusReason(2), 6);
  EXPECT_TRUE(tables_.GetRoleDeclared(2));
  EXPECT_EQ(tables_.GetRoleClass(2), cls);
  EXPECT_EQ(tables_.GetRolePrev(2), 1);
  // The flags are true in both tables for record 2 and so cannot reveal a mix-up of records by
  // themselves; the false values expected in record 1 do that.
  EXPECT_TRUE(tables_.GetAttributeElement(1).IsNothing());
  EXPECT_EQ(tables_.GetAttributeName(1), u"");
  EXPECT_FALSE(tables_.GetAttributeIsInstanceSide(1));
  EXPECT_FALSE(tables_.GetAttributeIsDerived(1));
  EXPECT_EQ(tables_.GetAttributeTypeName(1), u"");
  EXPECT_EQ(tables_.GetAttributeStatus(1), 0);
  EXPECT_TRUE(tables_.GetRoleElement(1).IsNothing());
  EXPECT_EQ(tables_.GetRoleName(1), u"");
  EXPECT_FALSE(tables_.GetRoleIsDerived(1));
  EXPECT_EQ(tables_.GetRoleMultiplicity(1), 0);
  EXPECT_EQ(tables_.GetRoleTypeName(1), u"");
  EXPECT_EQ(tables_.GetRoleDocumentation(1), u"");
  EXPECT_EQ(tables_.GetRoleStatusReason(1), 0);
  EXPECT_FALSE(tables_.GetRoleDeclared(1));

  tables_.SetHasElement(2, HostHas(e7));
  tables_.SetHasName(2, u"origin");
  tables_.SetHasIsInstanceSide(2, true);
  tables_.SetHasStatus(2, 5);
  tables_.SetHasStatusReason(2, 11);
  tables_.SetHasDeclared(2, true);
  EXPECT_EQ(tables_.GetHasElement(2).ref(), e7);
  EXPECT_EQ(tables_.GetHasName(2), u"origin");
  EXPECT_TRUE(tables_.GetHasIsInstanceSide(2));
  EXPECT_EQ(tables_.GetHasStatus(2), 5);
  EXPECT_EQ(tables_.GetHasStatusReason(2), 11);
  EXPECT_TRUE(tables_.GetHasDeclared(2));
  EXPECT_EQ(tables_.GetHasClass(2), cls);
  EXPECT_EQ(tables_.GetHasPrev(2), 1);
  EXPECT_TRUE(tables_.GetHasElement(1).IsNothing());
  EXPECT_EQ(tables_.GetHasName(1), u"");
  EXPECT_FALSE(tables_.GetHasIsInstanceSide(1));
  EXPECT_EQ(tables_.GetHasStatus(1), 0);
  EXPECT_FALSE(tables_.GetHasDeclared(1));
}

// Growth may move the records, but an index handed out earlier must keep naming the same record
// with the same contents.
TEST_F(ItemTablesTest, GrowthKeepsRecordsAndIndexes) {
  for (const auto& c : AllTables()) {
    SCOPED_TRACE(c.name);
    // The cases share one table object. Without the reset, records left by an earlier case would
    // shift the indexes and counts expected below.
    tables_.ResetItemTables();
    const int16_t owner = c.prepare(tables_);
    std::vector<int16_t> indexes;
    for (int i = 0; i < c.initial_capacity; ++i) {
      indexes.push_back(c.add(tables_, owner));
      // The text is numbered from 0 and the index from 1, so record 1 holds "item 0". The pairing
      // is checked again after the growth.
      c.set_text(tables_, indexes.back(), u"item " + Text(i));
    }
    // A table that is exactly full has not grown yet; it is the next append that makes it grow.
    EXPECT_EQ(tables_.CapacityOf(c.table), c.initial_capacity);

    // One record too many for the initial capacity. For categories this is the 11th, which takes
    // the capacity from 10 to 20.
    const int16_t grown = c.add(tables_, owner);

    EXPECT_EQ(grown, c.initial_capacity + 1);
    EXPECT_EQ(tables_.CapacityOf(c.table), 2 * c.initial_capacity);
    for (int i = 0; i < c.initial_capacity; ++i) {
      EXPECT_EQ(indexes[static_cast<size_t>(i)], i + 1);
      EXPECT_EQ(c.get_text(tables_, indexes[static_cast<size_t>(i)]), u"item " + Text(i));
    }
    // The record placed in the newly gained space must be as blank as any other new record, with
    // no text carried over from the old ones.
    EXPECT_EQ(c.get_text(tables_, grown), u"");
  }
}

// Siblings form a doubly linked list inside the shared table, with the owner holding count, first
// and last. The indexes here are root 1, a 2, b 3, a_child 4 and c 5, so neighbours in a list need
// not be neighbours in the table.
TEST_F(ItemTablesTest, SubCategoriesAndClassesAreThreadedInAppendOrder) {
  const int16_t root = tables_.AddCategory();
  const int16_t a = tables_.AddSubCategory(root);
  const int16_t b = tables_.AddSubCategory(root);
  const int16_t a_child = tables_.AddSubCategory(a);
  const int16_t c = tables_.AddSubCategory(root);

  // Only direct children count: a, b and c, but not a_child, which belongs to a.
  EXPECT_EQ(tables_.GetCategorySubCategoryCount(root), 3);
  EXPECT_EQ(tables_.GetCategoryFirstSubCategory(root), a);
  EXPECT_EQ(tables_.GetCategoryLastSubCategory(root), c);
  EXPECT_EQ(tables_.GetCategoryPrev(a), 0);
  EXPECT_EQ(tables_.GetCategoryNext(a), b);
  EXPECT_EQ(tables_.GetCategoryPrev(b), a);
  EXPECT_EQ(tables_.GetCategoryNext(b), c);  // a's own child does not interrupt the list
  EXPECT_EQ(tables_.GetCategoryPrev(c), b);
  EXPECT_EQ(tables_.GetCategoryNext(c), 0);
  EXPECT_EQ(tables_.GetCategoryParent(a), root);
  EXPECT_EQ(tables_.GetCategoryParent(a_child), a);
  EXPECT_EQ(tables_.GetCategorySubCategoryCount(a), 1);
  EXPECT_EQ(tables_.GetCategoryFirstSubCategory(a), a_child);
  EXPECT_EQ(tables_.GetCategoryLastSubCategory(a), a_child);
  // An only child has no neighbour on either side, even though records with adjacent indexes exist
  // under another parent.
  EXPECT_EQ(tables_.GetCategoryPrev(a_child), 0);
  EXPECT_EQ(tables_.GetCategoryNext(a_child), 0);
  EXPECT_EQ(tables_.GetCategorySubCategoryCount(c), 0);
  EXPECT_EQ(tables_.GetCategoryFirstSubCategory(c), 0);

  // The first append to an empty list has to set both first and last, and leave both links of the
  // record at 0.
  const int16_t first = tables_.AddClass(a);
  EXPECT_EQ(tables_.GetCategoryFirstClass(a), first);
  EXPECT_EQ(tables_.GetCategoryLastClass(a), first);
  EXPECT_EQ(tables_.GetClassPrev(first), 0);
  EXPECT_EQ(tables_.GetClassNext(first), 0);
  // Placed between the two classes of a on purpose. It takes index 2, so first (1) must link to
  // second (3) and not simply to the next index.
  const int16_t other = tables_.AddClass(b);
  const int16_t second = tables_.AddClass(a);
  EXPECT_EQ(tables_.GetCategoryClassCount(a), 2);
  EXPECT_EQ(tables_.GetCategoryFirstClass(a), first);
  EXPECT_EQ(tables_.GetCategoryLastClass(a), second);
  EXPECT_EQ(tables_.GetClassNext(first), second);
  EXPECT_EQ(tables_.GetClassPrev(second), first);
  EXPECT_EQ(tables_.GetClassNext(second), 0);
  EXPECT_EQ(tables_.GetClassCategory(second), a);
  EXPECT_EQ(tables_.GetClassCategory(other), b);
  EXPECT_EQ(tables_.GetClassPrev(other), 0);
  EXPECT_EQ(tables_.GetClassNext(other), 0);
}

// Each class has its own list of each member kind although all classes share the tables. Appending
// to two classes in turn shows that links follow the owner and not the index order.
TEST_F(ItemTablesTest, MemberListsOfInterleavedClassesStaySeparate) {
  struct ListCase {
    const char* name;
    std::function<int16_t(ItemTables&, int16_t)> add;
    // The getters are kept as plain member pointers, which fits because they all take one index
    // and return an int16_t.
    int16_t (ItemTables::*count)(int16_t) const;
    int16_t (ItemTables::*first)(int16_t) const;
    int16_t (ItemTables::*last)(int16_t) const;
    int16_t (ItemTables::*prev)(int16_t) const;
    int16_t (ItemTables::*next)(int16_t) const;
    int16_t (ItemTables::*owner)(int16_t) const;
  };
  const std::vector<ListCase> cases = {
      {"operations", [](ItemTables& t, int16_t o) { return t.AddOperation(o); },
       &ItemTables::GetClassOperationCount, &ItemTables::GetClassFirstOperation,
       &ItemTables::GetClassLastOperation, &ItemTables::GetOperationPrev, &ItemTables::GetOperationNext,
       &ItemTables::GetOperationClass},
      {"attributes", [](ItemTables& t, int16_t o) { return t.AddAttribute(o); },
       &ItemTables::GetClassAttributeCount, &ItemTables::GetClassFirstAttribute,
       &ItemTables::GetClassLastAttribute, &ItemTables::GetAttributePrev, &ItemTables::GetAttributeNext,
       &ItemTables::GetAttributeClass},
      {"roles", [](ItemTables& t, int16_t o) { return t.AddRole(o); }, &ItemTables::GetClassRoleCount,
       &ItemTables::GetClassFirstRole, &ItemTables::GetClassLastRole, &ItemTables::GetRolePrev,
       &ItemTables::GetRoleNext, &ItemTables::GetRoleClass},
      {"has-relationships", [](ItemTables& t, int16_t o) { return t.AddHas(o); },
       &ItemTables::GetClassHasCount, &ItemTables::GetClassFirstHas, &ItemTables::GetClassLastHas,
       &ItemTables::GetHasPrev, &ItemTables::GetHasNext, &ItemTables::GetHasClass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the indexes at 1, which the expected lists for x and y are based on.
    tables_.ResetItemTables();
    const int16_t root = tables_.AddCategory();
    const int16_t x = tables_.AddClass(root);
    const int16_t y = tables_.AddClass(root);
    // A class without members reports 0 as its first entry, so a walk along the list ends before
    // it starts.
    EXPECT_EQ((tables_.*c.first)(x), 0);
    // x gets 1, 3, 5; y gets 2, 4.
    std::vector<int16_t> of_x, of_y;
    // Even steps append to x and odd ones to y. The parenthesised conditional picks the vector
    // that records the returned index, using the same test as the owner argument, so the two stay
    // in step.
    for (int i = 0; i < 5; ++i) (i % 2 == 0 ? of_x : of_y).push_back(c.add(tables_, i % 2 == 0 ? x : y));

    for (const auto& [owner, members] : {std::pair{x, of_x}, std::pair{y, of_y}}) {
      EXPECT_EQ((tables_.*c.count)(owner), static_cast<int16_t>(members.size()));
      EXPECT_EQ((tables_.*c.first)(owner), members.front());
      EXPECT_EQ((tables_.*c.last)(owner), members.back());
      for (size_t k = 0; k < members.size(); ++k) {
        // The ends of a list are marked by 0. For x with members 1, 3 and 5, the middle record 3
        // must have 1 before it and 5 after it.
        EXPECT_EQ((tables_.*c.prev)(members[k]), k == 0 ? 0 : members[k - 1]);
        EXPECT_EQ((tables_.*c.next)(members[k]), k + 1 == members.size() ? 0 : members[k + 1]);
        EXPECT_EQ((tables_.*c.owner)(members[k]), owner);
      }
    }
  }
}

// Names need not be unique, so the rule for duplicates matters: the lowest index wins. Comparison
// is by exact text, with no folding of case and no trimming.
TEST_F(ItemTablesTest, NameLookupsAreExactAndFindTheFirstMatch) {
  const int16_t root = tables_.AddCategory();
  const int16_t app = tables_.AddSubCategory(root);
  const int16_t app_again = tables_.AddSubCategory(root);
  tables_.SetCategoryName(app, u"OrderApp");
  tables_.SetCategoryName(app_again, u"OrderApp");
  EXPECT_EQ(tables_.FindCategoryByName(u"OrderApp"), app);
  EXPECT_EQ(tables_.FindCategoryByName(u"orderapp"), 0);
  EXPECT_EQ(tables_.FindCategoryByName(u""), root);

  const int16_t extension = tables_.AddClass(app);
  const int16_t plain = tables_.AddClass(app_again);
  // Index 3, but in the category that comes first. Searching category by category would find it
  // before plain (2), so the expectation on plain fixes the search to table order.
  const int16_t plain_again = tables_.AddClass(app);
  for (int16_t i : {extension, plain, plain_again}) tables_.SetClassName(i, u"Order");
  tables_.SetClassIsExtension(extension, true);
  // The extension flag is part of the key. Class 1 has the same name but is passed over here
  // because it is an extension, and the next look-up finds it by asking for one.
  EXPECT_EQ(tables_.FindClassByName(u"Order", false), plain);
  EXPECT_EQ(tables_.FindClassByName(u"Order", true), extension);
  EXPECT_EQ(tables_.FindClassByName(u"order", false), 0);
  EXPECT_EQ(tables_.FindClassByName(u"Order ", false), 0);
}

// A member is identified by class, name and side together. The same name is used throughout, so
// only the class and the side can separate the records.
TEST_F(ItemTablesTest, MemberLookupsSearchOnlyTheirClassAndSide) {
  const int16_t root = tables_.AddCategory();
  const int16_t x = tables_.AddClass(root);
  const int16_t y = tables_.AddClass(root);
  // Belongs to the other class and gets the lowest index, 1. A search that ignored the class would
  // return it first.
  const int16_t y_operation = tables_.AddOperation(y);
  // Its side is never set, so it depends on the default of false, the class side.
  const int16_t class_side = tables_.AddOperation(x);
  const int16_t instance_side = tables_.AddOperation(x);
  const int16_t instance_again = tables_.AddOperation(x);
  for (int16_t i : {y_operation, class_side, instance_side, instance_again})
    tables_.SetOperationSelector(i, u"at:put:");
  tables_.SetOperationIsInstanceSide(y_operation, true);
  tables_.SetOperationIsInstanceSide(instance_side, true);
  tables_.SetOperationIsInstanceSide(instance_again, true);
  // Record 1 is in class y and record 2 is on the class side, so 3 is the first match; 4 would
  // match as well but comes later.
  EXPECT_EQ(tables_.FindOperation(x, u"at:put:", true), instance_side);
  EXPECT_EQ(tables_.FindOperation(x, u"at:put:", false), class_side);
  // y does have an operation with this selector, but only on the instance side, so the answer is 0
  // rather than a near match.
  EXPECT_EQ(tables_.FindOperation(y, u"at:put:", false), 0);
  EXPECT_EQ(tables_.FindOperation(x, u"At:put:", true), 0);

  struct VariableCase {
    const char* name;
    std::function<int16_t(int16_t)> add;
    std::function<void(int16_t, bool)> set_side;
    std::function<void(int16_t, std::u16string_view)> set_name;
    std::function<int16_t(int16_t, std::u16string_view, bool)> find;
  };
  // A short name for the lambdas below, which capture by reference and are used only within this
  // test.
  ItemTables& t = tables_;
  const std::vector<VariableCase> cases = {
      {"attribute", [&](int16_t o) { return t.AddAttribute(o); },
       [&](int16_t i, bool v) { t.SetAttributeIsInstanceSide(i, v); },
       [&](int16_t i, std::u16string_view v) { t.SetAttributeName(i, v); },
       [&](int16_t o, std::u16string_view n, bool s) { return t.FindAttribute(o, n, s); }},
      {"role", [&](int16_t o) { return t.AddRole(o); },
       [&](int16_t i, bool v) { t.SetRoleIsInstanceSide(i, v); },
       [&](int16_t i, std::u16string_view v) { t.SetRoleName(i, v); },
       [&](int16_t o, std::u16string_view n, bool s) { return t.FindRole(o, n, s); }},
      {"has", [&](int16_t o) { return t.AddHas(o); },
       [&](int16_t i, bool v) { t.SetHasIsInstanceSide(i, v); },
       [&](int16_t i, std::u16string_view v) { t.SetHasName(i, v); },
       [&](int16_t o, std::u16string_view n, bool s) { return t.FindHas(o, n, s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No reset is needed between cases, since each uses its own member table and only the classes
    // x and y are shared. The three records get indexes 1, 2 and 3 each time.
    const int16_t of_y = c.add(y);
    const int16_t class_variable = c.add(x);
    const int16_t instance_variable = c.add(x);
    for (int16_t i : {of_y, class_variable, instance_variable}) c.set_name(i, u"items");
    c.set_side(of_y, true);
    c.set_side(instance_variable, true);
    EXPECT_EQ(c.find(x, u"items", true), instance_variable);
    EXPECT_EQ(c.find(x, u"items", false), class_variable);
    EXPECT_EQ(c.find(y, u"items", false), 0);
    EXPECT_EQ(c.find(x, u"Items", true), 0);
  }
}

TEST_F(ItemTablesTest, ElementLookupsMatchByUniqueIdentifier) {
  const int16_t root = tables_.AddCategory();
  const int16_t app = tables_.AddSubCategory(root);
  const int16_t no_element = tables_.AddClass(app);
  const int16_t order = tables_.AddClass(app);
  const int16_t order_again = tables_.AddClass(app);
  const int16_t line = tables_.AddClass(app);
  tables_.SetCategoryElement(app, Cat(u"cat-1"));
  tables_.SetClassElement(order, Cls(u"id-order"));
  tables_.SetClassElement(order_again, Cls(u"id-order"));
  tables_.SetClassElement(line, Cls(u"id-line"));

  // A fresh reference to the same host element is found; the first match wins.
  EXPECT_EQ(tables_.FindClassByElement(Cls(u"id-order")), order);
  EXPECT_EQ(tables_.FindClassByElement(Cls(u"id-line")), line);
  EXPECT_EQ(tables_.FindClassByElement(Cls(u"id-other")), 0);
  // An argument that refers to nothing is answered with 0 instead of an error, even though record
  // 1 has no element either.
  EXPECT_EQ(tables_.FindClassByElement(HostClass()), 0);
  EXPECT_EQ(tables_.FindCategoryByElement(Cat(u"cat-1")), app);
  EXPECT_EQ(tables_.FindCategoryByElement(Cat(u"id-order")), 0);  // tables do not mix

  // Records without an element never match, not even an element whose
  // identifier is empty.
  EXPECT_EQ(tables_.FindClassByElement(Cls(u"")), 0);
  EXPECT_EQ(tables_.FindCategoryByElement(Cat(u"")), 0);
  (void)no_element;

  // Replacing or clearing an element moves the answer on.
  tables_.SetClassElement(order, Cls(u"id-renamed"));
  // Record 2 has given up this identifier, so the duplicate in record 3 has to take its place. An
  // index that remembered only the first owner of an identifier, and simply dropped it, would
  // answer 0 here.
  EXPECT_EQ(tables_.FindClassByElement(Cls(u"id-order")), order_again);
  EXPECT_EQ(tables_.FindClassByElement(Cls(u"id-renamed")), order);
  // Clearing the last holder leaves the identifier with no record, so the next look-up must return
  // 0 although earlier ones succeeded.
  tables_.SetClassElement(order_again, HostClass());
  EXPECT_EQ(tables_.FindClassByElement(Cls(u"id-order")), 0);
  // Record 1 gets its element after line (4) has already been found under the same identifier. The
  // lower index must now win, so an earlier answer may not be kept without regard to later
  // setters.
  tables_.SetClassElement(no_element, Cls(u"id-line"));
  EXPECT_EQ(tables_.FindClassByElement(Cls(u"id-line")), no_element);
}

// Reading an identifier is a call to the host, so the tables have to remember what they read. The
// counter checks the number of these calls, not only the answers.
TEST_F(ItemTablesTest, ElementLookupsReadEachStoredIdentifierOnce) {
  const int16_t root = tables_.AddCategory();
  // Keeps a reference to each stored element so that the look-ups can pass the very same objects;
  // reads of stored elements and of arguments all land in one counter.
  std::vector<HostClass> elements;
  for (int i = 0; i < 200; ++i) {
    elements.push_back(Cls(u"id-" + Text(i)));
    tables_.SetClassElement(tables_.AddClass(root), elements.back());
  }
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(tables_.FindClassByElement(elements[static_cast<size_t>(i)]), i + 1);
  // 200 stored identifiers read once, plus one read of the argument per look-up.
  EXPECT_EQ(IdReads(), 400);
}

// Compares the look-up with ScanClassesByElement, which uses only the count, the getter and the
// identifiers and so does not depend on how the look-up is done.
TEST_F(ItemTablesTest, ElementIndexGivesTheAnswersOfAnAscendingScan) {
  // A gathering run: look-ups interleaved with appends, shared identifiers,
  // records without elements, elements replaced and cleared.
  const int16_t root = tables_.AddCategory();
  // Only 37 different identifiers for 600 steps, so most are shared by many records and the rule
  // that the lowest index wins is tested over and over.
  const auto id_of = [](int n) { return u"id-" + Text(n % 37); };
  for (int step = 0; step < 600; ++step) {
    const int16_t cls = tables_.AddClass(root);
    // On empty tables cls is step + 1. Steps 3, 8, 13 and so on leave their record without an
    // element.
    if (step % 5 != 3) tables_.SetClassElement(cls, Cls(id_of(step)));
    // Gives an older record a new element. At step 11 the class is 12, so record 9 gets "id-3" (77
    // modulo 37). The bound on cls keeps the target index at 1 or above: at step 0 the class is 1
    // and nothing is replaced.
    if (step % 11 == 0 && cls > 3)
      tables_.SetClassElement(static_cast<int16_t>(cls - 3), Cls(id_of(step * 7)));
    // Clears an older record in the same way. At step 13 the class is 14, so record 9 loses the
    // element it was given at step 11.
    if (step % 13 == 0 && cls > 5) tables_.SetClassElement(static_cast<int16_t>(cls - 5), HostClass());
    // Looking up only at each third step lets several appends and changes build up in between, so
    // the look-up has to catch up with more than one at a time.
    if (step % 3 == 0) {
      const HostClass probe = Cls(id_of(step * 3 + 1));
      // Stops at the first difference, since later steps would only repeat it; the step number is
      // enough to reproduce it because the sequence is fixed.
      ASSERT_EQ(tables_.FindClassByElement(probe), ScanClassesByElement(probe)) << "step " << step;
    }
  }
  // Runs past the identifiers in use: stored ones end at "id-36", so 37, 38 and 39 also check the
  // answer for an identifier that no record has.
  for (int n = 0; n < 40; ++n) {
    const HostClass probe = Cls(u"id-" + Text(n));
    EXPECT_EQ(tables_.FindClassByElement(probe), ScanClassesByElement(probe)) << "id " << n;
  }
}

// An error from the host in the middle of a look-up must reach the caller and must not leave the
// tables believing that a record has been dealt with.
TEST_F(ItemTablesTest, HostFailureDuringLookupLosesNothing) {
  class Failing : public automation::DispatchImpl<Failing> {
   public:
    static const MemberTable<Failing>& Members() {
      // Answers only the identifier member, and does so by raising. The handler spells out its
      // Variant return type because it has no return statement to deduce it from.
      static const auto table = MemberTable<Failing>().Property(
          102, u"GetUniqueID",
          [](Failing&, Args) -> Variant { automation::Raise(automation::kErrFail, u"gone"); });
      return table;
    }
  };
  const int16_t root = tables_.AddCategory();
  // Index 1, below the record that holds the wanted identifier. The look-up cannot settle on
  // record 2 without knowing whether record 1 matches, so it has to run into the failure.
  const int16_t broken = tables_.AddClass(root);
  const int16_t fine = tables_.AddClass(root);
  tables_.SetClassElement(fine, Cls(u"id-fine"));
  // Storing the element must not raise, which means that the setter may not read the identifier;
  // the read is left to the look-up.
  tables_.SetClassElement(broken, HostClass(std::make_shared<Failing>()));
  ExpectError(automation::kErrFail, [&] { tables_.FindClassByElement(Cls(u"id-fine")); });
  tables_.SetClassElement(broken, Cls(u"id-fine"));
  // Both records now share the identifier, so the answer must be 1. If the failed look-up had
  // marked record 1 as done, or kept a partial result, record 2 would be returned instead.
  EXPECT_EQ(tables_.FindClassByElement(Cls(u"id-fine")), broken);
}

// Tracks one host object by weak pointer while two records and a local wrapper hold it, and checks
// that it lives exactly until the last of the three lets go.
TEST_F(ItemTablesTest, ReferenceSettersReleaseThePreviousReference) {
  const int16_t root = tables_.AddCategory();
  const int16_t cls = tables_.AddClass(root);
  const int16_t operation = tables_.AddOperation(cls);
  const int16_t attribute = tables_.AddAttribute(cls);
  DispatchRef first = Element(u"a");
  const std::weak_ptr<automation::Dispatch> watch = first;
  tables_.SetOperationElement(operation, HostOperation(first));
  // Moves the local reference away, so from here on only the tables keep the object alive.
  tables_.SetAttributeElement(attribute, HostAttribute(std::move(first)));
  // The getter's result is a reference in its own right, independent of the record; it keeps the
  // object alive after the record has been changed.
  HostOperation got = tables_.GetOperationElement(operation);
  EXPECT_EQ(got.ref(), watch.lock());
  EXPECT_EQ(tables_.GetAttributeElement(attribute).ref(), watch.lock());
  EXPECT_TRUE(tables_.GetRoleElement(tables_.AddRole(cls)).IsNothing());

  // The two ways to let go of a reference: here a different element replaces it, and in the next
  // statement an empty wrapper clears it.
  tables_.SetOperationElement(operation, HostOperation(Element(u"b")));
  tables_.SetAttributeElement(attribute, HostAttribute());
  EXPECT_FALSE(watch.expired());  // `got` still holds its own reference
  got = HostOperation();
  EXPECT_TRUE(watch.expired());
}

// Whether a member counts as generated is worked out from its status, and for attributes and roles
// from the derived flag as well.
TEST_F(ItemTablesTest, GeneratedTestsFollowStatusAndDerivedFlag) {
  const int16_t cls = tables_.AddClass(tables_.AddCategory());
  struct Case {
    int16_t status;
    bool derived;
    bool variable_generated;
    bool has_generated;
  };
  // Only the two create statuses give true. The third row separates the flag from the status: a
  // derived attribute or role is not generated even with kStatusCreate, while the
  // has-relationship, for which no derived flag is set, still is.
  const std::vector<Case> cases = {
      {kStatusCreate, false, true, true},
      {kStatusCreateMissingSuperclass, false, true, true},
      {kStatusCreate, true, false, true},
      {kStatusExists, false, false, false},
      {kStatusUndecided, false, false, false},
      {kStatusSkip, false, false, false},
      {kStatusRemoveFromModel, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "status " << c.status << " derived " << c.derived);
    // New records for each case, so neither status nor flag carries over from the row before.
    const int16_t attribute = tables_.AddAttribute(cls);
    const int16_t role = tables_.AddRole(cls);
    const int16_t has = tables_.AddHas(cls);
    tables_.SetAttributeStatus(attribute, c.status);
    tables_.SetAttributeIsDerived(attribute, c.derived);
    tables_.SetRoleStatus(role, c.status);
    tables_.SetRoleIsDerived(role, c.derived);
    tables_.SetHasStatus(has, c.status);
    EXPECT_EQ(tables_.IsVariableGenerated(VariableTable::Attribute, attribute), c.variable_generated);
    EXPECT_EQ(tables_.IsVariableGenerated(VariableTable::Role, role), c.variable_generated);
    EXPECT_EQ(tables_.IsHasGenerated(has), c.has_generated);
  }
}

// Fills each table to kMaxRecords through the normal Add call, then checks that one more is
// refused with an overflow error and that nothing changes, neither in the table nor in its owner.
TEST_F(ItemTablesTest, EveryTableHoldsAtMost32760Records) {
  for (const auto& c : AllTables()) {
    SCOPED_TRACE(c.name);
    tables_.ResetItemTables();
    const int16_t owner = c.prepare(tables_);
    int16_t last = 0;
    while (tables_.CountOf(c.table) < kMaxRecords) last = c.add(tables_, owner);
    ASSERT_EQ(tables_.CountOf(c.table), kMaxRecords);
    EXPECT_EQ(last, kMaxRecords);
    // Marks the last record, to show that the highest index can be written and that the refused
    // append does not overwrite it.
    c.set_text(tables_, kMaxRecords, u"last");
    // Taken before the failing call. An Add that updated the owner's list before checking for room
    // would show up as a higher count afterwards.
    const int16_t owner_count = c.owner_count(tables_, owner);

    ExpectError(automation::kErrOverflow, [&] { c.add(tables_, owner); });

    EXPECT_EQ(tables_.CountOf(c.table), kMaxRecords);
    EXPECT_EQ(c.get_text(tables_, kMaxRecords), u"last");
    EXPECT_EQ(c.owner_count(tables_, owner), owner_count);  // the owner's list is unchanged too
  }
}

// Here the owner and the new record are in the same table, a case the shared list does not cover
// because its category entry appends without a parent.
TEST_F(ItemTablesTest, FullCategoryTableRefusesSubCategoriesWithoutTouchingTheParent) {
  const int16_t root = tables_.AddCategory();
  // Starts at 1 because the root already takes one record, so the loop ends with the table exactly
  // full.
  for (int i = 1; i < kMaxRecords; ++i) tables_.AddSubCategory(root);
  ASSERT_EQ(tables_.GetCategorySubCategoryCount(root), kMaxRecords - 1);
  ExpectError(automation::kErrOverflow, [&] { tables_.AddSubCategory(root); });
  EXPECT_EQ(tables_.GetCategorySubCategoryCount(root), kMaxRecords - 1);
  // The last child has index kMaxRecords, and its Next link must stay 0: the refused record may
  // not have been linked in halfway.
  EXPECT_EQ(tables_.GetCategoryLastSubCategory(root), kMaxRecords);
  EXPECT_EQ(tables_.GetCategoryNext(kMaxRecords), 0);
}

// Getters, setters, Add calls with a bad owner and searches in a bad class must all report the
// same subscript error.
TEST_F(ItemTablesTest, IndexesOutsideTheTableRaiseTheSubscriptError) {
  const int16_t root = tables_.AddCategory();
  const int16_t cls = tables_.AddClass(root);
  tables_.AddOperation(cls);
  // One value below the range, one negative, one just past the end and the largest int16_t. The
  // three filled tables hold one record each, so 2 is beyond the count but still within the
  // allocated capacity, which shows that the check goes by the count.
  for (int16_t bad : {int16_t{0}, int16_t{-1}, int16_t{2}, int16_t{INT16_MAX}}) {
    SCOPED_TRACE(bad);
    // Built anew for each value, since the lambdas capture bad by reference. The attribute, role
    // and has tables are empty at this point, so there no index at all would be valid.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"GetCategoryName", [&] { tables_.GetCategoryName(bad); }},
        {"SetClassStatus", [&] { tables_.SetClassStatus(bad, 1); }},
        {"GetOperationSelector", [&] { tables_.GetOperationSelector(bad); }},
        {"SetAttributeName", [&] { tables_.SetAttributeName(bad, u"x"); }},
        {"GetRoleElement", [&] { tables_.GetRoleElement(bad); }},
        {"IsHasGenerated", [&] { tables_.IsHasGenerated(bad); }},
        {"AddSubCategory", [&] { tables_.AddSubCategory(bad); }},
        {"AddClass", [&] { tables_.AddClass(bad); }},
        {"AddOperation", [&] { tables_.AddOperation(bad); }},
        {"AddAttribute", [&] { tables_.AddAttribute(bad); }},
        {"AddRole", [&] { tables_.AddRole(bad); }},
        {"AddHas", [&] { tables_.AddHas(bad); }},
        {"FindOperation", [&] { tables_.FindOperation(bad, u"x", true); }},
        {"FindHas", [&] { tables_.FindHas(bad, u"x", true); }},
    };
    for (const auto& [name, call] : calls) {
      // Adds the method name to the outer trace of the index, so a failure message tells which
      // call went wrong and with which value.
      SCOPED_TRACE(name);
      ExpectError(automation::kErrSubscript, call);
    }
  }
  // A failed Add appends nothing.
  EXPECT_EQ(tables_.CountCategories(), 1);
  EXPECT_EQ(tables_.CountClasses(), 1);
  EXPECT_EQ(tables_.CountOperations(), 1);
  EXPECT_EQ(tables_.CountAttributes(), 0);
  EXPECT_EQ(tables_.CountRoles(), 0);
  EXPECT_EQ(tables_.CountHas(), 0);
}

}  // namespace
}  // namespace fewn::addin::adt
