// The host's object model, member by member, as the add-in reaches it.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/object_model.h"
#include "host/tests/test_model.h"
#include "platform/automation/error.h"
#include "platform/automation/main_thread.h"

namespace fewn::host {
namespace {

using automation::DispatchRef;
using automation::Error;
using automation::Variant;
using ::testing::HasSubstr;

// Goes through UTF-16 text to UTF-8, so that expectations can be written as plain string literals.
std::string T(const Variant& v) { return U16ToUtf8(v.ToText()); }
Variant W(const char* s) { return Variant(Utf8ToU16(s)); }

// Google Test builds a new fixture for every test, so each one works on its own freshly opened
// model and can change or delete elements without affecting the others.
class ObjectModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = hosttest::OpenShapes();
    app_ = host_->Application();
    model_ = app_->Get(209).ToDispatch();
    // Member numbers belong to the kind of object: 417 is the root category on the model, but the
    // operations on a class and the role lookup on an association. Check which object a number is
    // used on before copying it.
    root_ = model_->Get(417).ToDispatch();
  }

  // Looks the name up with 205, which gives a position counted from one or 0 when nothing matches,
  // then fetches that position with 203. EXPECT_GT does not stop the test, so a missing name
  // records a failure and returns null.
  DispatchRef Item(const DispatchRef& collection, const char* name) {
    int16_t at = collection->Call(205, {W(name)}).ToInt16();
    EXPECT_GT(at, 0) << "no item named " << name;
    return at > 0 ? collection->Call(203, {Variant(at)}).ToDispatch() : nullptr;
  }
  // Searches the classes of the whole model, whatever category they are in. A test that gives two
  // classes the same name has to reach them another way.
  DispatchRef Class(const char* name) { return Item(model_->Call(432).ToDispatch(), name); }
  DispatchRef Category(const char* name) { return Item(model_->Call(433).ToDispatch(), name); }
  // Returns the names in collection order, so comparing the result with a list checks order as
  // well as content.
  std::vector<std::string> Names(const DispatchRef& collection) {
    std::vector<std::string> out;
    int16_t count = collection->Get(202).ToInt16();
    for (int16_t i = 1; i <= count; ++i)
      out.push_back(T(collection->Call(203, {Variant(i)}).ToDispatch()->Get(100)));
    return out;
  }

  std::unique_ptr<Host> host_;
  DispatchRef app_, model_, root_;
};

TEST_F(ObjectModelTest, CollectionsCountFromOneAndFindByName) {
  struct Case {
    const char* what;
    // A function rather than a ready collection, so that the fetch runs inside the loop, under the
    // trace that names the case.
    std::function<DispatchRef()> collection;
    // The full content in order. The last name must not occur earlier in the list, because its
    // position is expected to equal the count.
    std::vector<std::string> names;
  };
  // The whole-model category list includes the root, "Logical View", while the root's own
  // sub-categories leave it out.
  const std::vector<Case> cases = {
      {"all categories",
       [&] { return model_->Call(433).ToDispatch(); },
       {"Logical View", "Shapes", "Support"}},
      {"all classes",
       [&] { return model_->Call(432).ToDispatch(); },
       {"Shape", "Circle", "Rectangle", "Drawing", "Point"}},
      {"sub-categories", [&] { return root_->Get(414).ToDispatch(); }, {"Shapes", "Support"}},
      {"class operations", [&] { return Class("Circle")->Get(417).ToDispatch(); }, {"area", "scaleBy:"}},
      {"class attributes",
       [&] { return Class("Rectangle")->Get(416).ToDispatch(); },
       {"width", "height", "count"}},
      {"parameters",
       [&] { return Item(Class("Circle")->Get(417).ToDispatch(), "scaleBy:")->Get(413).ToDispatch(); },
       {"factor"}},
      {"class diagrams", [&] { return root_->Get(416).ToDispatch(); }, {"Main"}},
      {"diagram classes",
       [&] { return Item(Category("Shapes")->Get(416).ToDispatch(), "Shapes")->Call(416).ToDispatch(); },
       {"Shape", "Circle", "Rectangle", "Drawing"}},
      {"diagram categories",
       [&] { return Item(root_->Get(416).ToDispatch(), "Main")->Call(417).ToDispatch(); },
       {"Shapes", "Support"}},
      {"selected classes", [&] { return model_->Call(428).ToDispatch(); }, {"Circle"}},
      {"selected categories", [&] { return model_->Call(429).ToDispatch(); }, {"Shapes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DispatchRef collection = c.collection();
    // Fatal, because the lines below dereference the collection.
    ASSERT_TRUE(collection);
    EXPECT_EQ(Names(collection), c.names);
    const int16_t count = static_cast<int16_t>(c.names.size());
    // Finding the last name must give the count: "Point" is the fifth of five classes, so 205
    // answers 5. A search that counted from zero would give 4.
    EXPECT_EQ(collection->Call(205, {W(c.names.back().c_str())}).ToInt16(), count);
    EXPECT_EQ(collection->Call(205, {W("no such name")}).ToInt16(), 0);
    // Both ends are tried just past the valid range. With the five classes, 1 to 5 are valid and
    // the indexes tried are 0, -1 and 6.
    for (int32_t outside : {0, -1, count + 1}) {
      try {
        collection->Call(203, {Variant(outside)});
        // Reached when the call returns normally; without it a missing error would pass unnoticed.
        ADD_FAILURE() << "index " << outside << " was accepted";
      } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("outside the collection"));
      }
    }
  }
}

// Covers the two empty collections that the application hands out, 241 for diagrams and 242 for
// roles, then a collection read from the model, then two kinds that refuse additions.
TEST_F(ObjectModelTest, OnlyDiagramAndRoleCollectionsTakeNewItems) {
  DispatchRef diagram = Item(root_->Get(416).ToDispatch(), "Main");
  DispatchRef diagrams = app_->Call(241).ToDispatch();
  EXPECT_EQ(diagrams->Get(202).ToInt16(), 0);
  diagrams->Call(208, {Variant(diagram)});
  // The same diagram is added twice on purpose: duplicates are kept, so the count becomes 2.
  diagrams->Call(208, {Variant(diagram)});
  EXPECT_EQ(diagrams->Get(202).ToInt16(), 2);
  EXPECT_EQ(diagrams->Call(203, {Variant(int16_t{1})}).ToDispatch(), diagram);
  EXPECT_THROW(diagrams->Call(208, {Variant(Class("Circle"))}), Error);  // wrong kind

  DispatchRef assoc = Class("Drawing")->Call(425).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch();
  DispatchRef roles = app_->Call(242).ToDispatch();
  // The Variant returned by 414 is passed straight on as the argument, without first being turned
  // into an object reference.
  roles->Call(208, {assoc->Get(414)});
  EXPECT_EQ(T(roles->Call(203, {Variant(int16_t{1})}).ToDispatch()->Get(100)), "shapes");

  // The model's own category diagrams take additions too; the model is
  // unchanged by them (the collection is the caller's snapshot).
  DispatchRef own = root_->Get(416).ToDispatch();
  own->Call(208, {Variant(diagram)});
  EXPECT_EQ(own->Get(202).ToInt16(), 2);
  EXPECT_EQ(root_->Get(416).ToDispatch()->Get(202).ToInt16(), 1);

  // Circle is the right kind of item for the class collection, so that refusal comes from the
  // collection and not from the item. The operation collection must give the same message although
  // the kind is wrong too.
  for (auto refusing : {model_->Call(432).ToDispatch(), Class("Circle")->Get(417).ToDispatch()}) {
    try {
      refusing->Call(208, {Variant(Class("Circle"))});
      ADD_FAILURE() << "a class or operation collection took a new item";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("does not take new items"));
    }
  }
  EXPECT_FALSE(host_->IsDirty());
}

// Looks members up by name and checks the number found, then calls through the names. Lookup
// ignores case, as "name" and "getuniqueid" show.
TEST_F(ObjectModelTest, MembersAnswerByNameAsByNumber) {
  DispatchRef circle = Class("Circle");
  DispatchRef has = circle->Call(422).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch();
  DispatchRef rel = circle->Call(423).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch();
  struct Case {
    DispatchRef object;
    const char16_t* name;
    automation::DispId id;
  };
  // The same name can have different numbers on different objects: SupplierClass is 821 on the
  // relation taken from 422 but 501 on the one taken from 423. A number found on one kind must not
  // be reused on another.
  const std::vector<Case> cases = {
      {app_, u"GetMainWnd", 240},      {app_, u"CurrentModel", 209}, {app_, u"WriteErrorLog", 213},
      {app_, u"PathMap", 224},         {circle, u"Name", 100},       {circle, u"GetUniqueID", 102},
      {circle, u"Documentation", 203}, {has, u"SupplierClass", 821}, {has, u"ContextClass", 822},
      {rel, u"SupplierClass", 501},    {rel, u"name", 100},          {rel, u"getuniqueid", 102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U16ToUtf8(c.name));
    EXPECT_EQ(c.object->GetIdOfName(c.name), c.id);
  }
  EXPECT_EQ(T(rel->CallByName(u"SupplierClass").ToDispatch()->CallByName(u"Name")), "Shape");
  EXPECT_EQ(T(has->CallByName(u"SupplierClass").ToDispatch()->CallByName(u"GetUniqueID")), "5A1C00000061");
  EXPECT_EQ(has->CallByName(u"ContextClass").ToDispatch(), circle);
  EXPECT_EQ(app_->CallByName(u"GetMainWnd").type(), Variant::Type::Int32);
  // An unknown name and an unknown number both raise an error instead of giving an empty value.
  EXPECT_THROW(circle->GetIdOfName(u"NoSuchMember"), Error);
  EXPECT_THROW(circle->Call(9999), Error);
}

// Counts and positions are 16-bit: beyond 32767 they raise the overflow
// error rather than wrap round.
TEST(ObjectModelLimits, CountsAndPositionsBeyond32767AreAnOverflow) {
  auto host = NewModel("Big", "/models/big.model.json");
  DispatchRef model = host->Application()->Get(209).ToDispatch();
  DispatchRef root = model->Get(417).ToDispatch();
  // 128 categories of 257 classes make 32896 classes, 129 more than a signed 16-bit count can
  // hold.
  for (int c = 0; c < 128; ++c) {
    DispatchRef category = root->Call(423, {W(("K" + std::to_string(c)).c_str())}).ToDispatch();
    for (int k = 0; k < 257; ++k)
      category->Call(421, {W(("C" + std::to_string(c) + "_" + std::to_string(k)).c_str())});
  }
  DispatchRef all = model->Call(432).ToDispatch();  // 32896 classes
  // Gives the number of the error raised, or 0 when the call succeeds, so an expected overflow
  // that does not happen shows up as a mismatch.
  auto error_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const Error& e) {
      return e.number();
    }
    return 0;
  };
  EXPECT_EQ(error_of([&] { all->Get(202); }), automation::kErrOverflow);
  // This class is the last, at position 127 * 257 + 257 = 32896, which does not fit in 16 bits.
  EXPECT_EQ(error_of([&] { all->Call(205, {W("C127_256")}); }), automation::kErrOverflow);
  // What counts is the answer, not the size of the collection: the position here is 127 * 257 +
  // 101 = 32740, which fits, so the search succeeds in the same oversized collection.
  EXPECT_EQ(all->Call(205, {W("C127_100")}).ToInt16(), 32740);
  EXPECT_EQ(all->Call(205, {W("C0_0")}).ToInt16(), 1);
}

// Comparing two references tests identity, so callers can use equality to tell whether two routes
// through the model led to the same element.
TEST_F(ObjectModelTest, TheSameElementIsTheSameObject) {
  DispatchRef first = Class("Circle");
  // Reaches Circle through its category's own class list, a different route from the whole-model
  // list that Class uses.
  DispatchRef second = Item(Category("Shapes")->Get(413).ToDispatch(), "Circle");
  EXPECT_EQ(first, second);
  EXPECT_EQ(T(first->Call(102)), "5A1C00000020");
  EXPECT_EQ(first->Call(207).ToDispatch(), first);  // the element view is the element
  EXPECT_EQ(app_->Get(209).ToDispatch(), model_);
  EXPECT_EQ(host_->Application(), app_);
}

// Objects are cached weakly by node: one that is held stays the object of
// its node, and the entries of released ones are swept, however many there
// were (the cache holds at most about twice the live objects).
TEST(ObjectModelCache, HeldObjectsStayTheSameAndReleasedOnesDoNotPileUp) {
  auto state = std::make_shared<ModelState>();
  // Keeps every node alive for the whole test, so cache entries can be swept only because their
  // objects were released, not because the nodes went away.
  std::vector<NodeRef> nodes;
  std::vector<DispatchRef> held;
  for (int i = 0; i < 40000; ++i) {
    nodes.push_back(std::make_shared<Node>(Kind::Class));
    DispatchRef object = ObjectFor(state, nodes.back());
    // One object in four is kept, 10000 in total; the others are released at the end of their loop
    // pass.
    if (i % 4 == 0) held.push_back(object);
  }
  // The bound is 2 * 10000 + 4096 = 24096 entries, well below the 40000 created, so a cache that
  // never swept would fail.
  EXPECT_LE(state->objects.size(), 2 * held.size() + 4096);
  // Object i was kept on loop pass 4 * i, so held[2] belongs to nodes[8]. The assertion is fatal
  // to stop at the first mismatch instead of reporting thousands.
  for (size_t i = 0; i < held.size(); ++i) ASSERT_EQ(ObjectFor(state, nodes[4 * i]), held[i]) << i;
}

TEST_F(ObjectModelTest, ElementDetailsReadAsTheFileGivesThem) {
  DispatchRef circle = Class("Circle");
  EXPECT_EQ(T(circle->Get(203)), "A round shape given by its centre and radius.");
  EXPECT_EQ(circle->Get(415).ToDispatch(), Category("Shapes"));
  EXPECT_EQ(circle->Get(418).ToDispatch()->Get(202).ToInt16(), 0);
  EXPECT_EQ(circle->Get(419).ToDispatch()->Get(202).ToInt16(), 0);

  DispatchRef scale = Item(circle->Get(417).ToDispatch(), "scaleBy:");
  // 414 gives an object here, and the value itself is its member 202. On an attribute 414 is a
  // plain yes or no, and the object of this form is at 415.
  EXPECT_EQ(scale->Get(414).ToDispatch()->Get(202).ToInt16(), 2);  // private
  EXPECT_EQ(T(scale->Get(422)), "transforming");
  // An operation leads back to the class that owns it, as the very same object.
  EXPECT_EQ(scale->Get(444).ToDispatch(), circle);
  DispatchRef factor = scale->Get(413).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch();
  EXPECT_EQ(T(factor->Get(413)), "Float");

  DispatchRef count = Item(Class("Rectangle")->Get(416).ToDispatch(), "count");
  EXPECT_TRUE(count->Get(414).ToBool());
  EXPECT_FALSE(count->Get(417).ToBool());
  EXPECT_EQ(T(count->Get(413)), "Integer");

  DispatchRef has = circle->Call(422).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch();
  EXPECT_EQ(T(has->Get(818)), "1");
  EXPECT_FALSE(has->Get(819).ToBool());
  EXPECT_EQ(has->Get(820).ToDispatch()->Get(202).ToInt16(), 0);

  DispatchRef main = Item(root_->Get(416).ToDispatch(), "Main");
  EXPECT_EQ(main->Get(411).ToDispatch(), root_);
  EXPECT_TRUE(root_->Get(415).IsEmpty());  // the root has no parent
  EXPECT_TRUE(Category("Shapes")->Get(12438).ToBool());
  EXPECT_FALSE(Category("Support")->Get(12438).ToBool());  // write-protected
}

// Follows one association, between Drawing and Shape, from both of its ends, then gives it a link
// class.
TEST_F(ObjectModelTest, AssociationsRolesAndLinkClasses) {
  DispatchRef drawing = Class("Drawing"), shape = Class("Shape"), circle = Class("Circle");
  DispatchRef assoc = drawing->Call(425).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch();
  EXPECT_EQ(shape->Call(425).ToDispatch()->Get(202).ToInt16(), 1);
  // Circle inherits from Shape but does not list Shape's association: 425 covers the associations
  // that end at the class itself.
  EXPECT_EQ(circle->Call(425).ToDispatch()->Get(202).ToInt16(), 0);
  // The client role is the end at Drawing and the supplier role the end at Shape, which 621
  // confirms below.
  DispatchRef client = assoc->Get(413).ToDispatch(), supplier = assoc->Get(414).ToDispatch();
  EXPECT_FALSE(client->Get(616).ToBool());
  EXPECT_TRUE(supplier->Get(616).ToBool());
  EXPECT_EQ(T(supplier->Get(617)), "0..n");
  EXPECT_EQ(supplier->Get(620).ToDispatch(), assoc);
  EXPECT_EQ(supplier->Get(621).ToDispatch(), shape);
  EXPECT_EQ(T(supplier->Get(625)), "Shape");
  // The role a class holds is the one at the far end from it.
  EXPECT_EQ(assoc->Call(417, {Variant(drawing)}).ToDispatch(), supplier);
  EXPECT_EQ(assoc->Call(417, {Variant(shape)}).ToDispatch(), client);
  // A class at neither end gets an empty value, not an error, so callers must test for empty
  // before converting to an object.
  EXPECT_TRUE(assoc->Call(417, {Variant(circle)}).IsEmpty());

  EXPECT_FALSE(circle->Call(439).ToBool());
  EXPECT_TRUE(assoc->Get(415).IsEmpty());
  // Setting the link class is visible from both sides: 439 on the class turns true, and 440 leads
  // from the class back to the association.
  assoc->Put(415, Variant(circle));
  EXPECT_TRUE(circle->Call(439).ToBool());
  EXPECT_EQ(circle->Call(440).ToDispatch(), assoc);
  EXPECT_EQ(assoc->Get(415).ToDispatch(), circle);
}

// A value is looked for on the element first, then among the defaults declared for its kind of
// element, and is otherwise empty text. An undeclared property is therefore not an error.
TEST_F(ObjectModelTest, ToolPropertiesReadOverrideThenDefaultThenEmpty) {
  DispatchRef point = Class("Point"), circle = Class("Circle");
  const char16_t* tool = u"Smalltalk";
  struct Case {
    const char* what;
    DispatchRef element;
    const char* name;
    const char* expected;
  };
  // Point carries an override of "No" while Circle falls back to the default "Yes". "Code name"
  // has a default for classes, but the operation "area" reads it as empty, since defaults do not
  // cross kinds.
  const std::vector<Case> cases = {
      {"override", point, "Generate this class?", "No"},
      {"class default", circle, "Generate this class?", "Yes"},
      {"per-kind default", circle, "Code name", "AUTO GENERATE"},
      {"same name, other kind", Item(circle->Get(417).ToDispatch(), "area"), "Code name", ""},
      {"model default", model_, "Tamsel", "sample set"},
      {"model override", model_, "Default application", "ShapesApp"},
      {"undeclared", circle, "No such property", ""},
      {"property of another kind", circle, "Method type", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(T(c.element->Call(119, {Variant(tool), W(c.name)})), c.expected);
  }
  EXPECT_EQ(T(circle->Call(119, {W("Other tool"), W("Generate this class?")})), "");

  // All the reads above, including those of undeclared properties, leave the model unmodified.
  EXPECT_FALSE(host_->IsDirty());
  // 110 stores an override on the element, which is also written to the model text. 111 removes it
  // again, and the default "Yes" shows through once more.
  EXPECT_TRUE(circle->Call(110, {Variant(tool), W("Generate this class?"), W("No")}).ToBool());
  EXPECT_EQ(T(circle->Call(119, {Variant(tool), W("Generate this class?")})), "No");
  EXPECT_TRUE(host_->IsDirty());
  EXPECT_THAT(host_->ModelText(), HasSubstr("\"Generate this class?\": \"No\""));
  EXPECT_TRUE(circle->Call(111, {Variant(tool), W("Generate this class?")}).ToBool());
  EXPECT_EQ(T(circle->Call(119, {Variant(tool), W("Generate this class?")})), "Yes");
  EXPECT_THROW(circle->Call(119, {Variant(tool)}), Error);  // argument count
}

// Overrides are stored in the model and read back without a property set; defaults need the set
// that declares them.
TEST(ObjectModelWithoutSet, EveryPropertyReadsEmptyExceptOverrides) {
  auto host = hosttest::OpenShapes(/*with_set=*/false);
  DispatchRef model = host->Application()->Get(209).ToDispatch();
  EXPECT_EQ(T(model->Call(119, {W("Smalltalk"), W("Tamsel")})), "");
  EXPECT_EQ(T(model->Call(119, {W("Smalltalk"), W("Default application")})), "ShapesApp");
  // Adding a set takes effect on a model object that is already held, and it counts as a change to
  // the model.
  host->AddPropertySet(hosttest::DataDir() / "sample.pty");
  EXPECT_EQ(T(model->Call(119, {W("Smalltalk"), W("Tamsel")})), "sample set");
  EXPECT_TRUE(host->IsDirty());
}

// Builds up a class with one member of each sort, reading back through the object model after each
// step, and ends with a save and reload. The steps depend on each other, so their order matters.
TEST_F(ObjectModelTest, MutatingMembersChangeTheModel) {
  DispatchRef shapes = Category("Shapes"), circle = Class("Circle");
  DispatchRef oval = shapes->Call(421, {W("Oval")}).ToDispatch();
  EXPECT_EQ(T(oval->Get(100)), "Oval");
  // Checks the length of the new identifier and not its value; twelve characters is also the
  // length of those in the sample file.
  EXPECT_EQ(T(oval->Call(102)).size(), 12u);
  EXPECT_THROW(shapes->Call(421, {W("Oval")}), Error);     // same name twice in one category
  EXPECT_THROW(oval->Put(100, W("Curved::Oval")), Error);  // "::" separates path steps
  DispatchRef sub = shapes->Call(423, {W("Curved")}).ToDispatch();
  EXPECT_EQ(sub->Get(415).ToDispatch(), shapes);
  // Moves the class instead of copying it: its parent is now the sub-category, and its path
  // becomes Shapes::Curved::Oval.
  sub->Call(424, {Variant(oval)});
  EXPECT_EQ(Names(sub->Get(413).ToDispatch()), std::vector<std::string>{"Oval"});
  EXPECT_EQ(oval->Get(415).ToDispatch(), sub);

  DispatchRef op = oval->Call(427, {W("perimeter"), W("Float")}).ToDispatch();
  EXPECT_EQ(T(op->Get(412)), "Float");
  // The last argument is the position to insert at, with 0 meaning the front. "b" goes in first,
  // "a" then goes in front of it, and "c" at 7 lands at the end, giving a, b, c.
  op->Call(416, {W("b"), W("Integer"), W(""), Variant(int16_t{0})});
  op->Call(416, {W("a"), W("Integer"), W("0"), Variant(int16_t{0})});
  op->Call(416, {W("c"), W(""), W(""), Variant(int16_t{7})});  // beyond the end: appended
  EXPECT_EQ(Names(op->Get(413).ToDispatch()), (std::vector<std::string>{"a", "b", "c"}));
  op->Put(422, W("accessing"));
  op->Get(414).ToDispatch()->Put(202, Variant(int16_t{3}));
  // Read through a newly fetched object, which shows that the write reached the operation and not
  // just the temporary object it was made on.
  EXPECT_EQ(op->Get(414).ToDispatch()->Get(202).ToInt16(), 3);
  // 3 was accepted just above, and 4 is out of range and raises an error.
  EXPECT_THROW(op->Get(414).ToDispatch()->Put(202, Variant(int16_t{4})), Error);

  DispatchRef attr = oval->Call(428, {W("axis"), W("Integer"), W("2")}).ToDispatch();
  attr->Put(414, Variant(true));
  EXPECT_TRUE(attr->Get(414).ToBool());
  EXPECT_EQ(T(attr->Get(416)), "2");
  attr->Get(415).ToDispatch()->Put(202, Variant(int16_t{1}));
  attr->Put(417, Variant(true));
  EXPECT_EQ(attr->Get(415).ToDispatch()->Get(202).ToInt16(), 1);
  EXPECT_TRUE(attr->Get(417).ToBool());
  DispatchRef spare = oval->Call(428, {W("spare"), W(""), W("")}).ToDispatch();
  // Removing something that belongs to another class answers false and leaves it in place; it does
  // not raise an error.
  EXPECT_FALSE(circle->Call(435, {Variant(spare)}).ToBool());  // not Circle's attribute
  EXPECT_TRUE(oval->Call(435, {Variant(spare)}).ToBool());
  EXPECT_EQ(Names(oval->Get(416).ToDispatch()), std::vector<std::string>{"axis"});
  // A parameter's type and name are both written.
  DispatchRef param = op->Get(413).ToDispatch()->Call(203, {Variant(int16_t{3})}).ToDispatch();
  // This is the third parameter, "c". Renaming it keeps its position, so the list becomes a, b,
  // count.
  param->Put(100, W("count"));
  param->Put(413, W("SmallInteger"));
  EXPECT_EQ(Names(op->Get(413).ToDispatch()), (std::vector<std::string>{"a", "b", "count"}));

  DispatchRef rel = oval->Call(437, {W(""), W("Circle")}).ToDispatch();
  EXPECT_EQ(rel->CallByName(u"SupplierClass").ToDispatch(), circle);
  // No class called Ellipse exists yet. The relation is accepted all the same, keeps the name as
  // text in 503, and gives an empty supplier class.
  DispatchRef dangling = oval->Call(437, {W(""), W("Ellipse")}).ToDispatch();
  EXPECT_TRUE(dangling->CallByName(u"SupplierClass").IsEmpty());
  EXPECT_EQ(T(dangling->Get(503)), "Ellipse");
  DispatchRef ellipse = sub->Call(421, {W("Ellipse")}).ToDispatch();
  EXPECT_EQ(dangling->CallByName(u"SupplierClass").ToDispatch(), ellipse);  // found once it exists
  EXPECT_TRUE(oval->Call(438, {Variant(dangling)}).ToBool());
  EXPECT_FALSE(circle->Call(438, {Variant(rel)}).ToBool());  // not Circle's relation

  // The other class may be given by its path. The new name goes to the second role, while the
  // first role is the end at Oval.
  DispatchRef assoc = oval->Call(429, {W("focus"), W("Support::Point")}).ToDispatch();
  DispatchRef first = assoc->Get(413).ToDispatch(), second = assoc->Get(414).ToDispatch();
  EXPECT_EQ(first->Get(621).ToDispatch(), oval);
  EXPECT_EQ(T(second->Get(100)), "focus");
  EXPECT_EQ(T(second->Get(625)), "Point");
  first->Put(616, Variant(false));
  second->Put(617, W("0..n"));
  second->Put(615, Variant(true));
  second->Get(618).ToDispatch()->Put(202, Variant(int16_t{2}));
  assoc->Put(419, Variant(true));
  EXPECT_FALSE(first->Get(616).ToBool());
  EXPECT_TRUE(second->Get(615).ToBool());
  EXPECT_EQ(second->Get(618).ToDispatch()->Get(202).ToInt16(), 2);
  EXPECT_TRUE(assoc->Get(419).ToBool());
  EXPECT_EQ(oval->Call(425).ToDispatch()->Get(202).ToInt16(), 1);

  DispatchRef diagram = sub->Call(425, {W("Curves")}).ToDispatch();
  EXPECT_TRUE(diagram->Call(420, {Variant(oval)}).ToBool());
  EXPECT_FALSE(diagram->Call(420, {Variant(oval)}).ToBool());  // already shown
  EXPECT_TRUE(diagram->Call(421, {Variant(shapes)}).ToBool());

  oval->Put(203, W("An ellipse-like shape."));
  oval->Get(418).ToDispatch()->Put(202, Variant(int16_t{3}));
  oval->Get(419).ToDispatch()->Put(202, Variant(int16_t{3}));

  // Everything survives a save and a reload.
  auto reloaded = OpenModelText(host_->ModelText(), hosttest::DataDir() / "shapes.model.json");
  // Saving the reloaded model must give identical text, so nothing is lost, reordered or
  // renumbered on the way through a file.
  EXPECT_EQ(reloaded->ModelText(), host_->ModelText());
  const std::string text = reloaded->ModelText();
  // These come from the edits above. Settings written as numbers are stored as words, such as
  // "utility" and "protected", and a class is referred to by its full path.
  for (const char* expected : {"\"Oval\"", "\"Curved\"", "\"perimeter\"", "\"axis\"", "\"focus\"",
                               "\"Curves\"", "\"Shapes::Curved::Oval\"", "\"classKind\": \"utility\"",
                               "\"exportControl\": \"implementation\"", "\"An ellipse-like shape.\"",
                               "\"SmallInteger\"", "\"derived\": true", "\"exportControl\": \"protected\""})
    EXPECT_THAT(text, HasSubstr(expected));
  // Producing the model text does not clear the changed state.
  EXPECT_TRUE(host_->IsDirty());
}

// A rename that would give a file the host refuses to open is refused, so
// that every model the host saves can be opened again.
TEST_F(ObjectModelTest, RenamesKeepTheModelLoadable) {
  DispatchRef circle = Class("Circle"), shapes = Category("Shapes");
  struct Case {
    const char* what;
    DispatchRef element;
    const char* name;
    const char* message;
  };
  // Each refusal is recognised by its message, so a rename turned down for some other reason does
  // not pass.
  const Case refused[] = {
      {"class named like a sibling", circle, "Rectangle", "already has a class named \"Rectangle\""},
      {"category named like a sibling", shapes, "Support", "already has a sub-category named \"Support\""},
      {"class without a name", circle, "", "needs a name"},
      {"path separator", shapes, "A::B", "cannot contain \"::\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    try {
      c.element->Put(100, W(c.name));
      ADD_FAILURE() << "renamed";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  // A refused rename must leave no trace, not even the mark that the model has changed.
  EXPECT_FALSE(host_->IsDirty());
  circle->Put(100, W("Circle"));  // its own name again: nothing changes
  EXPECT_FALSE(host_->IsDirty());
  circle->Put(100, W("Ellipse"));
  shapes->Put(100, W("Figures"));
  // Operations of one class may share a name; that rename is taken.
  Item(circle->Get(417).ToDispatch(), "area")->Put(100, W("scaleBy:"));
  EXPECT_EQ(T(circle->Get(100)), "Ellipse");
  auto reloaded = OpenModelText(host_->ModelText(), hosttest::DataDir() / "shapes.model.json");
  EXPECT_EQ(reloaded->ModelText(), host_->ModelText());
  // Paths in the saved text are made from the current names, so after both renames Shapes::Circle
  // appears as Figures::Ellipse.
  EXPECT_THAT(host_->ModelText(), HasSubstr("\"Figures::Ellipse\""));
}

// Callers may hold objects for elements that are later deleted. Using one must raise an error, and
// the rest of the model must stay consistent and loadable.
TEST_F(ObjectModelTest, DeletedElementsRefuseEveryMemberWithoutCrashing) {
  DispatchRef circle = Class("Circle");
  DispatchRef ops = circle->Get(417).ToDispatch();
  DispatchRef area = Item(ops, "area");
  EXPECT_TRUE(circle->Call(434, {Variant(area)}).ToBool());
  EXPECT_EQ(circle->Get(417).ToDispatch()->Get(202).ToInt16(), 1);
  EXPECT_EQ(ops->Get(202).ToInt16(), 2);  // a collection taken before stays as it was
  try {
    area->Get(100);
    ADD_FAILURE() << "a deleted operation answered";
  } catch (const Error& e) {
    // The object still knows its kind and name after deletion, so the error can say which element
    // is meant.
    EXPECT_THAT(e.what(), HasSubstr("operation \"area\" has been deleted"));
  }
  // The older collection still counts the deleted operation at position 1, but reading a member of
  // it raises an error.
  EXPECT_THROW(ops->Call(203, {Variant(int16_t{1})}).ToDispatch()->Get(412), Error);
  // A deleted argument raises an error, unlike a live element of another owner, for which such a
  // removal answers false.
  EXPECT_THROW(circle->Call(434, {Variant(area)}), Error);  // deleted argument
  // An element of another model, even one opened from the same file, is refused.
  auto other = hosttest::OpenShapes();
  // Position 3 in the class list is Rectangle. The same file gives equal content, but the element
  // belongs to a different model.
  DispatchRef other_rect = other->Application()
                               ->Get(209)
                               .ToDispatch()
                               ->Call(432)
                               .ToDispatch()
                               ->Call(203, {Variant(int16_t{3})})
                               .ToDispatch();
  EXPECT_THROW(Category("Support")->Call(424, {Variant(other_rect)}), Error);

  // Deleting a class deletes what it owns and the associations at it.
  DispatchRef shape = Class("Shape");
  DispatchRef assoc = shape->Call(425).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch();
  DispatchRef shapes = Category("Shapes");
  EXPECT_TRUE(shapes->Call(426, {Variant(shape)}).ToBool());
  EXPECT_THROW(assoc->Get(413), Error);
  EXPECT_THROW(shape->Call(119, {W("Smalltalk"), W("Code name")}), Error);
  // The association is gone from the class at its other end too, so Drawing does not keep a
  // reference to a deleted element.
  EXPECT_EQ(Class("Drawing")->Call(425).ToDispatch()->Get(202).ToInt16(), 0);
  // Circle's inheritance relation now names a class that is gone.
  DispatchRef rel = circle->Call(423).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch();
  EXPECT_TRUE(rel->CallByName(u"SupplierClass").IsEmpty());
  // Deleting a category takes its classes out of the selection.
  EXPECT_TRUE(root_->Call(427, {Variant(shapes)}).ToBool());
  // The sample opens with the class Circle and the category Shapes selected; deleting Shapes
  // removes both, so both selections end up empty.
  EXPECT_EQ(model_->Call(428).ToDispatch()->Get(202).ToInt16(), 0);
  EXPECT_EQ(model_->Call(429).ToDispatch()->Get(202).ToInt16(), 0);
  EXPECT_THROW(circle->Get(100), Error);
  EXPECT_NO_THROW(OpenModelText(host_->ModelText(), hosttest::DataDir() / "x.model.json"));
}

// An object must not rely on the host still existing: the element, the application and the model
// all keep answering after the host is destroyed.
TEST_F(ObjectModelTest, ObjectsOutliveTheHost) {
  DispatchRef circle = Class("Circle");
  host_.reset();
  EXPECT_EQ(T(circle->Get(100)), "Circle");
  EXPECT_EQ(T(app_->Get(209).ToDispatch()->Get(100)), "Shapes");
}

TEST_F(ObjectModelTest, ApplicationLogPathMapAndWhatTheUserSees) {
  app_->Call(213, {W("Warning, something")});
  app_->Call(213, {W("second line")});
  EXPECT_EQ(host_->LogLines(), (std::vector<std::string>{"Warning, something", "second line"}));

  DispatchRef paths = app_->Get(224).ToDispatch();
  // 53 tells whether a symbol is defined and 51 gives its value. An undefined symbol reads as
  // empty text, so 53 is what tells it from one defined as empty.
  EXPECT_TRUE(paths->Call(53, {W("$FEWN_PATH")}).ToBool());
  EXPECT_EQ(T(paths->Call(51, {W("$FEWN_PATH")})), hosttest::DataDir().string());
  EXPECT_FALSE(paths->Call(53, {W("$OTHER")}).ToBool());
  EXPECT_EQ(T(paths->Call(51, {W("$OTHER")})), "");
  host_->SetPathMapEntry("$FEWN_PATH", "/tmp/elsewhere");
  // The path map object fetched earlier sees the new entry; unlike an element collection, it is
  // not a snapshot.
  EXPECT_EQ(T(paths->Call(51, {W("$FEWN_PATH")})), "/tmp/elsewhere");

  DispatchRef circle = Class("Circle");
  EXPECT_TRUE(circle->Call(216).ToBool());
  app_->Call(221, {Variant(circle)});
  app_->Put(202, Variant(true));
  Item(root_->Get(416).ToDispatch(), "Main")->Put(203, Variant(true));
  // From here on 216 answers false, and the event log records that the specification did not open.
  host_->SetSpecificationsOpen(false);
  EXPECT_FALSE(circle->Call(216).ToBool());
  // Events are listed in the order of the calls above, so moving one of those calls means moving
  // its line here.
  EXPECT_EQ(host_->EventLines(),
            (std::vector<std::string>{"specification opened: class Shapes::Circle",
                                      "element shown: class Shapes::Circle", "host window brought to front",
                                      "diagram opened: class diagram Logical View / Main",
                                      "specification did not open: class Shapes::Circle"}));
  EXPECT_FALSE(host_->IsDirty());  // none of this changes the model
}

TEST_F(ObjectModelTest, CallsFromAnotherThreadThanTheMainThreadAreRefused) {
  // Makes the current thread the main thread. Detach must wait until the other thread has been
  // joined, or the refusal might no longer be in force when the call is made.
  automation::main_thread::Attach();
  DispatchRef circle = Class("Circle");
  std::string error;
  std::thread([&] {
    // The error has to be caught inside the thread, since an exception that leaves a thread
    // function ends the program. Its text is read after the join, so the two threads never touch
    // the string at once.
    try {
      circle->Get(100);
    } catch (const Error& e) {
      error = e.what();
    }
  }).join();
  automation::main_thread::Detach();
  EXPECT_THAT(error, HasSubstr("main thread"));
  EXPECT_EQ(T(circle->Get(100)), "Circle");
}

// The path is made absolute against the current directory, the "." step is dropped and the file
// name is removed, leaving relative/dir below the current directory.
TEST(ObjectModelPaths, FewnPathIsTheModelsAbsoluteDirectory) {
  auto host = NewModel("M", "relative/dir/./m.model.json");
  DispatchRef paths = host->Application()->Get(224).ToDispatch();
  EXPECT_EQ(T(paths->Call(51, {W("$FEWN_PATH")})),
            (std::filesystem::current_path() / "relative" / "dir").string());
}

TEST_F(ObjectModelTest, SelectionByPathOrUniqueName) {
  // One list may mix classes and categories, given by plain name or by path. They are sorted into
  // the two selections, and the earlier selection is replaced.
  host_->Select({"Rectangle", "Support", "Shapes::Shape"});
  EXPECT_EQ(Names(model_->Call(428).ToDispatch()), (std::vector<std::string>{"Rectangle", "Shape"}));
  EXPECT_EQ(Names(model_->Call(429).ToDispatch()), std::vector<std::string>{"Support"});
  try {
    // Circle exists and Triangle does not. The whole request is refused, so Circle must not be
    // selected either.
    host_->Select({"Circle", "Triangle"});
    ADD_FAILURE() << "an unknown name was selected";
  } catch (const ModelFileError& e) {
    EXPECT_THAT(e.what(), HasSubstr("\"Triangle\""));
  }
  EXPECT_EQ(Names(model_->Call(428).ToDispatch()), (std::vector<std::string>{"Rectangle", "Shape"}));  // kept
  // A second Circle in another category makes the plain name ambiguous. The path still picks one,
  // and its parent category shows which.
  Category("Support")->Call(421, {W("Circle")});
  EXPECT_THROW(host_->Select({"Circle"}), ModelFileError);  // now ambiguous
  host_->Select({"Support::Circle"});
  EXPECT_EQ(
      model_->Call(428).ToDispatch()->Call(203, {Variant(int16_t{1})}).ToDispatch()->Get(415).ToDispatch(),
      Category("Support"));
}

}  // namespace
}  // namespace fewn::host
