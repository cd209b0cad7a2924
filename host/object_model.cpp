/*
 * Gives automation clients an object tree over one ModelState, with members that are found by name
 * or number in static tables and run as lambdas. A client starts at the application object, goes
 * from there to the model, and on to elements, collections and rich-type values. ObjectFor turns a
 * node into its client object and hands out the same object for as long as one is in use. A call
 * first passes the thread check; an element then refuses if its node is deleted, and otherwise
 * uses the table for the node's kind. Objects hold the ModelState by shared_ptr, so a client that
 * keeps one keeps the model alive.
 */
#include "host/object_model.h"

#include <algorithm>
#include <array>

#include "host/host_common.h"
#include "host/views.h"
#include "platform/automation/main_thread.h"
#include "platform/base/text.h"

namespace fewn::host {
namespace {

using automation::Args;
using automation::DispatchImpl;
using automation::DispatchRef;
using automation::DispId;
using automation::InvokeKind;
using automation::MemberTable;
using automation::RequireArgCount;
using automation::Variant;

// Does not return, so the checks below can use it as a guard without an else branch or a dummy
// return value.
[[noreturn]] void Fail(const std::string& what) { automation::RaiseUtf8(automation::kErrFail, what); }

// "a class", "an operation".
std::string WithArticle(std::string_view words) {
  // The emptiness test comes first because words[0] needs a character. Only a lower-case first
  // letter counts as a vowel; empty words get "a ".
  const bool vowel = !words.empty() && std::string_view("aeiou").find(words[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(words);
}

// Node texts are UTF-8 and automation texts UTF-16; Txt converts on the way out and TextArg on the
// way in.
Variant Txt(const std::string& s) { return Variant(Utf8ToU16(s)); }
// The index is not checked here, so the handlers call RequireArgCount before they read an
// argument.
std::string TextArg(Args a, size_t i) { return U16ToUtf8(a[i].ToText()); }

// Counts and positions go out as 16-bit signed values. 32767 is the largest that fits; 32768 would
// turn into -32768, so it raises an overflow error instead.
Variant Count16(size_t n) {
  if (n > 32767)
    automation::RaiseUtf8(automation::kErrOverflow, "The collection holds more than 32767 items.");
  return Variant(static_cast<int16_t>(n));
}

// Keeps the order of the nodes that remain. Entries are dereferenced without a test, so the list
// must not hold null.
std::vector<NodeRef> Live(const std::vector<NodeRef>& nodes) {
  std::vector<NodeRef> out;
  for (const auto& n : nodes)
    if (!n->deleted) out.push_back(n);
  return out;
}

// Visits a node before its children, depth first, through the nine lists that own child nodes. The
// lists are iterated in place, so `fn` must not add or remove children. References such as
// `supplier`, `end_class` or a diagram's shown lists are not followed, which keeps the walk a
// tree.
void ForEachNode(const NodeRef& node, const std::function<void(const NodeRef&)>& fn) {
  fn(node);
  for (auto* list : {&node->classes, &node->categories, &node->diagrams, &node->attributes, &node->operations,
                     &node->has, &node->inheritance, &node->parameters, &node->roles})
    for (const auto& child : *list) ForEachNode(child, fn);
}

// Searches the model node, then the tree under the root category, then the associations, and
// returns null when no node has the identifier. The walk has no early exit: after a match, `check`
// ignores the remaining nodes, so the first match wins and the cost is that of a full walk.
NodeRef FindByUid(const ModelState& state, const std::string& uid) {
  NodeRef found;
  auto check = [&](const NodeRef& n) {
    if (!found && n->uid == uid) found = n;
  };
  check(state.model);
  ForEachNode(state.root, check);
  // Associations hang off the state and not off a category, so the walk from the root does not
  // reach them or their roles.
  for (const auto& assoc : state.associations) ForEachNode(assoc, check);
  return found;
}

// The model is not guarded: its objects are used on the host's main thread
// (calls from other threads are carried there by the automation layer). A
// call that arrives on another thread anyway is refused rather than let race.
void CheckThread() {
  // While no main thread is attached there is nothing to compare with, and calls from any thread
  // pass.
  if (automation::main_thread::IsAttached() && !automation::main_thread::IsCurrent())
    automation::RaiseUtf8(automation::kErrWrongThread,
                          "The host's model objects can only be used on the host's main thread.");
}

// Puts the thread check in front of the table lookup for classes that have one fixed member table.
// `Self` is the deriving class, which supplies that table through its static Members().
// ElementObject chooses its table per node and therefore makes the same check in its own Invoke.
template <class Self>
class HostDispatch : public DispatchImpl<Self> {
 public:
  Variant Invoke(DispId id, InvokeKind kind, Args args) override {
    CheckThread();
    return DispatchImpl<Self>::Invoke(id, kind, args);
  }
};

class ElementObject;

// A collection: a snapshot of items taken when it was asked for. Diagram and
// role collections also take new items (208), for callers that gather their
// own lists.
class CollectionObject : public HostDispatch<CollectionObject> {
 public:
  // `diagram`: the class diagram whose shown classes or categories these
  // are; a search by name among them tells the diagram what was looked for.
  CollectionObject(std::shared_ptr<ModelState> state, Kind kind, std::vector<NodeRef> items,
                   const NodeRef& diagram = nullptr)
      : state_(std::move(state)), kind_(kind), items_(Live(items)), diagram_(diagram) {}

  static const MemberTable<CollectionObject>& Members();

 private:
  // Positions count from 1: in a collection of 3 items, 1 to 3 are valid, and 0 and 4 raise a
  // subscript error. The test for less than 1 comes before the cast, since a negative index has no
  // meaning as a size_t.
  NodeRef ItemAt(int32_t index) const {
    if (index < 1 || static_cast<size_t>(index) > items_.size())
      automation::RaiseUtf8(automation::kErrSubscript,
                            "Item " + std::to_string(index) + " is outside the collection, which holds " +
                                std::to_string(items_.size()) + (items_.size() == 1 ? " item." : " items."));
    return items_[index - 1];
  }
  // 0 when no item has the name; positions are 16-bit like the count.
  int16_t PositionOf(const std::string& name) const {
    // Null for a collection that was not taken from a diagram, and also when the diagram node is
    // gone; the search itself works the same in both cases.
    const auto diagram = diagram_.lock();
    // Cleared before the search, so a name that is not found also removes the mark left by an
    // earlier search.
    if (diagram) diagram->looked_up.reset();
    // Names are compared exactly, including case, and the first of several equal names wins.
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i]->name == name) {
        if (diagram) diagram->looked_up = items_[i];
        // Count16 serves as the range check here: a match at index 32767 would be position 32768
        // and raises an overflow error instead of wrapping to a negative position.
        return Count16(i + 1).ToInt16();
      }
    return 0;
  }

  std::shared_ptr<ModelState> state_;
  Kind kind_;
  // Deleted nodes are dropped once, in the constructor. A node deleted later keeps its place, so
  // positions stay stable; the object handed out for it then refuses calls in
  // ElementObject::Invoke.
  std::vector<NodeRef> items_;
  // Weak, so that a collection a client holds on to does not keep the diagram's node alive.
  std::weak_ptr<Node> diagram_;
};

// A view of the path map held in the model state. It has no entries of its own, so several of
// these objects for one state see the same symbols.
class PathMapObject : public HostDispatch<PathMapObject> {
 public:
  explicit PathMapObject(std::shared_ptr<ModelState> state) : state_(std::move(state)) {}
  static const MemberTable<PathMapObject>& Members();

 private:
  // Makes "$LIB" and "LIB" the same symbol by dropping one leading "$". A second one stays:
  // "$$LIB" becomes "$LIB". The three members all go through this, so an entry is found in
  // whichever form it was added.
  static std::string Key(std::string symbol) {
    if (!symbol.empty() && symbol[0] == '$') symbol.erase(0, 1);
    return symbol;
  }
  std::shared_ptr<ModelState> state_;
};

// Export control or class kind of one element: 202 its value, 100 its name.
class RichTypeObject : public HostDispatch<RichTypeObject> {
 public:
  RichTypeObject(std::shared_ptr<ModelState> state, NodeRef node, bool class_kind)
      : state_(std::move(state)), node_(std::move(node)), class_kind_(class_kind) {}
  static const MemberTable<RichTypeObject>& Members();

  // Static, because the ExportControl and ClassKind setters of elements use it directly, without a
  // RichTypeObject. A value out of range raises an error and leaves the node as it was.
  static void Assign(ModelState& state, Node& node, bool class_kind, int value) {
    int max = class_kind ? kMaxClassKind : kImplementation;
    // This range is also what Word() relies on when it uses the stored value as an array index.
    if (value < 0 || value > max)
      Fail("The value " + std::to_string(value) + " is not a valid " +
           (class_kind ? "class kind (0 to 4)."
                       : "export control (0 public, 1 protected, 2 private, 3 implementation)."));
    int& field = class_kind ? node.class_kind : node.export_control;
    // Writing the value that is already there is not an edit, so it does not call Touch.
    if (field != value) {
      field = value;
      state.Touch();
    }
  }

 private:
  int Value() const { return class_kind_ ? node_->class_kind : node_->export_control; }
  std::string Word() const {
    // Indexed by the stored value, so the order must follow the numbers: 0 is "PublicAccess", 2 is
    // "PrivateAccess". A new export control needs a word here as well as a higher limit in Assign.
    static const char* const kExport[] = {"PublicAccess", "ProtectedAccess", "PrivateAccess",
                                          "ImplementationAccess"};
    // The same rule for class kinds: five words for the values 0 to 4.
    static const char* const kKinds[] = {"NormalClass", "ParameterizedClass", "InstantiatedClass",
                                         "ClassUtility", "MetaClass"};
    return class_kind_ ? kKinds[Value()] : kExport[Value()];
  }
  // A client can keep this object after the element is deleted, and calls on it do not pass
  // through ElementObject::Invoke, so it needs its own check. The node's memory is still valid
  // because node_ is a strong reference.
  void CheckAlive() const {
    if (node_->deleted)
      Fail("The " + std::string(KindWords(node_->kind)) + " \"" + node_->name +
           "\" has been deleted from the model.");
  }

  std::shared_ptr<ModelState> state_;
  NodeRef node_;
  // Chooses the field this object stands for: class_kind when true, export_control when false.
  bool class_kind_;
};

// One class serves all kinds of element; what a client sees differs only by the member table
// chosen from node_->kind. That is why it derives from Dispatch directly and not from
// HostDispatch, whose classes have a single table each.
class ElementObject : public automation::Dispatch {
 public:
  ElementObject(std::shared_ptr<ModelState> state, NodeRef node)
      : state_(std::move(state)), node_(std::move(node)) {}

  // Looking up a name neither checks the thread nor asks whether the node is deleted; a deleted
  // element still resolves names and refuses at Invoke.
  DispId GetIdOfName(std::u16string_view name) override { return Table(node_->kind).IdOfName(name); }
  Variant Invoke(DispId id, InvokeKind kind, Args args) override {
    // Comes before the first look at the node, because even reading `deleted` on another thread
    // would race with the main thread.
    CheckThread();
    // Checked once here for all members, so the handlers in the tables can take their own node to
    // be live. Arguments need a check of their own, which NodeArg makes.
    if (node_->deleted)
      Fail("The " + std::string(KindWords(node_->kind)) + " \"" + node_->name +
           "\" has been deleted from the model; it can no longer be used.");
    return Table(node_->kind).Invoke(*this, id, kind, args);
  }

  ModelState& state() { return *state_; }
  const std::shared_ptr<ModelState>& shared_state() { return state_; }
  Node& node() { return *node_; }
  const NodeRef& node_ref() { return node_; }

  // A null node becomes an empty Variant, which is how members report "no such element", for
  // example a missing role or an unresolved class.
  Variant Obj(const NodeRef& n) { return n ? Variant(ObjectFor(state_, n)) : Variant(); }
  Variant List(Kind kind, const std::vector<NodeRef>& items, const NodeRef& diagram = nullptr) {
    return Variant(DispatchRef(std::make_shared<CollectionObject>(state_, kind, items, diagram)));
  }
  // The object refers to the node and copies nothing, so its Value and Name follow later changes
  // to the element.
  Variant Rich(bool class_kind) {
    return Variant(DispatchRef(std::make_shared<RichTypeObject>(state_, node_, class_kind)));
  }
  // The model node an argument designates: an object of this model (or a
  // proxy of one, found by its unique identifier) of the wanted kind.
  NodeRef NodeArg(Args a, size_t i, Kind kind) {
    // Raises an error for each way an argument can be wrong: no object, an object of another
    // model, a deleted element, an unknown identifier or the wrong kind. A handler that gets a
    // node back can use it without testing for null.
    DispatchRef d = a[i].ToDispatch();
    std::string wanted(KindWords(kind));
    if (!d) Fail("Expected " + WithArticle(wanted) + ", but no object was given.");
    NodeRef n;
    // The cast succeeds for an object made in this process, and its node can be taken directly.
    // Other objects, such as proxies, give null and are identified by their unique identifier
    // below.
    if (auto* e = dynamic_cast<ElementObject*>(d.get())) {
      // Two objects belong to the same model when they share the same ModelState instance; the
      // content is not compared.
      if (e->state_ != state_) Fail("The " + wanted + " given belongs to another model.");
      n = e->node_;
      if (n->deleted) Fail("The " + wanted + " \"" + n->name + "\" has been deleted from the model.");
    } else {
      // 102 is GetUniqueID, which AddCommon registers for all kinds of element.
      n = FindByUid(*state_, U16ToUtf8(d->Call(102).ToText()));
      if (!n) Fail("The object given is not an element of this model.");
    }
    // Placed after both branches, so a node found by identifier is held to the same kind as one
    // taken from the object.
    if (n->kind != kind)
      Fail("Expected " + WithArticle(wanted) + ", but " + WithArticle(KindWords(n->kind)) + " was given.");
    return n;
  }

 private:
  static const MemberTable<ElementObject>& Table(Kind kind);

  std::shared_ptr<ModelState> state_;
  // A strong reference: after deletion the name and kind can still be read for the error message.
  NodeRef node_;
};

using E = ElementObject;
using Table = MemberTable<ElementObject>;

// Property helpers: a text, Boolean or export-control field of the node.
template <class Field>
void TextProperty(Table& t, DispId id, std::u16string name, Field field) {
  // std::move only selects the chaining form of Property. The member is added to `t` itself, which
  // the callers go on filling afterwards.
  std::move(t).Property(
      id, std::move(name), [field](E& e, Args) { return Txt(e.node().*field); },
      [field](E& e, Args, const Variant& v) {
        std::string text = U16ToUtf8(v.ToText());
        // Touch is called only for a real change, so assigning the present text leaves the model
        // untouched.
        if (e.node().*field != text) {
          e.node().*field = std::move(text);
          e.state().Touch();
        }
      });
}

// The same pattern as TextProperty for a Boolean member of Node. The pointer to member is captured
// by value, because the table outlives the call that builds it.
template <class Field>
void BoolProperty(Table& t, DispId id, std::u16string name, Field field) {
  std::move(t).Property(
      id, std::move(name), [field](E& e, Args) { return Variant(e.node().*field); },
      [field](E& e, Args, const Variant& v) {
        bool value = v.ToBool();
        if (e.node().*field != value) {
          e.node().*field = value;
          e.state().Touch();
        }
      });
}

// Lets a setter take either a plain number or a rich-type object, such as the ExportControl of
// another element. The object is asked for its Value (202) by number and not cast, so a proxy of
// one works too.
int RichValue(const Variant& v) {
  if (v.type() == Variant::Type::Dispatch) return v.ToDispatch()->Get(202).ToInt32();
  return v.ToInt32();
}

// Reading gives a RichTypeObject bound to the node; writing goes through RichTypeObject::Assign.
// Assigning 2 to ExportControl and assigning another element's private ExportControl therefore
// have the same effect and the same range check.
void RichProperty(Table& t, DispId id, std::u16string name, bool class_kind) {
  std::move(t).Property(
      id, std::move(name), [class_kind](E& e, Args) { return e.Rich(class_kind); },
      [class_kind](E& e, Args, const Variant& v) {
        RichTypeObject::Assign(e.state(), e.node(), class_kind, RichValue(v));
      });
}

void CheckPathName(Kind kind, const std::string& name);
// Declared ahead of its definition because the Name setter in AddCommon calls it.
void CheckRename(ElementObject& e, const std::string& name);

// Registers the members that elements of any kind have. Member numbers are otherwise local to a
// kind, so a number added here must not be one that a kind's own function uses.
void AddCommon(Table& t, Kind kind) {
  std::move(t)
      .Property(
          100, u"Name", [](E& e, Args) { return Txt(e.node().name); },
          [](E& e, Args, const Variant& v) {
            std::string name = U16ToUtf8(v.ToText());
            // Must come before CheckRename: the element is in its owner's list, so giving it the
            // name it already has would be refused as a duplicate of itself.
            if (name == e.node().name) return;
            // Raises an error before the name is changed, so a refused rename leaves the element
            // as it was.
            CheckRename(e, name);
            e.node().name = std::move(name);
            e.state().Touch();
          })
      .Method(102, u"GetUniqueID", [](E& e, Args) { return Txt(e.node().uid); })
      .Method(207, u"ElementView", [](E& e, Args) { return e.Obj(e.node_ref()); })
      .Method(216, u"OpenSpecification",
              [](E& e, Args) {
                std::string what = Describe(e.state(), e.node());
                // Whether a specification can open is decided by this flag of the state. When it
                // is off, the attempt is still recorded as an event and the client gets False.
                if (!e.state().specifications_open) {
                  e.state().Event("specification did not open: " + what);
                  return Variant(false);
                }
                e.state().Event("specification opened: " + what);
                e.state().Echo(SpecificationText(e.state(), e.node()));
                return Variant(true);
              })
      .Method(119, u"GetPropertyValue",
              [](E& e, Args a) {
                RequireArgCount(a, 2);
                return Txt(ReadToolProperty(e.state(), e.node(), TextArg(a, 0), TextArg(a, 1)));
              })
      .Method(110, u"OverrideProperty",
              [](E& e, Args a) {
                RequireArgCount(a, 3);
                std::string tool = TextArg(a, 0), name = TextArg(a, 1), value = TextArg(a, 2);
                if (tool.empty() || name.empty())
                  Fail("A tool property needs a tool name and a property name.");
                // Creates the group for the tool if there is none. That happens after the check
                // for empty names, and a new group receives a value just below, so no empty group
                // is left behind.
                auto& values = e.node().overrides[tool];
                auto it = values.find(name);
                // Setting an override to the value it already has returns True without calling
                // Touch.
                if (it == values.end() || it->second != value) {
                  values[name] = value;
                  e.state().Touch();
                }
                return Variant(true);
              })
      .Method(111, u"InheritProperty", [](E& e, Args a) {
        RequireArgCount(a, 2);
        auto tool = e.node().overrides.find(TextArg(a, 0));
        // False means there was no such override on this element; nothing has changed then, and
        // Touch is not called.
        if (tool == e.node().overrides.end() || tool->second.erase(TextArg(a, 1)) == 0) return Variant(false);
        // Drops a tool with its last override, so `overrides` holds no empty groups once an
        // override has been removed here.
        if (tool->second.empty()) e.node().overrides.erase(tool);
        e.state().Touch();
        return Variant(true);
      });
  // A diagram uses number 203 for Visible (see AddDiagram), so it gets no Documentation property.
  if (kind != Kind::Diagram) TextProperty(t, 203, u"Documentation", &Node::documentation);
}

void CheckNewName(const std::string& name, const char* what) {
  if (name.empty()) Fail(std::string("A new ") + what + " needs a name.");
}

// Class and category names are the steps of paths, which "::" separates.
void CheckPathName(Kind kind, const std::string& name) {
  // Only the pair is refused: "a:b" is accepted and "a::b" is not. Elements of other kinds can
  // have "::" in their names.
  if ((kind == Kind::Class || kind == Kind::Category) && name.find("::") != std::string::npos)
    Fail("The name \"" + name + "\" cannot be given to " + WithArticle(KindWords(kind)) +
         ": names of classes and categories cannot contain \"::\".");
}

// Compares exactly, so names that differ only in case count as different.
bool HasChildNamed(const std::vector<NodeRef>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const NodeRef& n) { return n->name == name; });
}

// Classes and categories are found by their paths, so a class needs a name
// and no two classes (or sub-categories) of one category share one; the
// model file refuses both, and a rename must not make a model that cannot
// be opened again.
void CheckRename(ElementObject& e, const std::string& name) {
  const Kind kind = e.node().kind;
  CheckPathName(kind, name);
  // Elements of other kinds can share a name with a sibling, as operations that differ in their
  // parameters do, so nothing more is checked for them.
  if (kind != Kind::Class && kind != Kind::Category) return;
  if (kind == Kind::Class && name.empty()) Fail("A class needs a name.");
  const NodeRef owner = e.node().parent.lock();
  // A category whose parent is not a category, or that has none, has no siblings in a list that
  // could clash.
  if (!owner || owner->kind != Kind::Category) return;
  // The list contains the element itself, still under its old name. It cannot match, because the
  // Name setter has already returned when old and new name are equal.
  if (HasChildNamed(kind == Kind::Class ? owner->classes : owner->categories, name))
    Fail("The category \"" + owner->name + "\" already has " +
         (kind == Kind::Class ? "a class" : "a sub-category") + " named \"" + name + "\".");
}

// `list` must be one of the lists of e's own node, since the new node's parent is set to that
// node. The caller has checked the name by then and fills in further fields, such as a type, on
// the node returned.
NodeRef AddChild(E& e, std::vector<NodeRef>& list, Kind kind, std::string name) {
  auto node = e.state().NewNode(kind, std::move(name));
  node->parent = e.node_ref();
  list.push_back(node);
  e.state().Touch();
  return node;
}

// Deletes `target` when it is one of `list`; False when it is not.
bool DeleteFrom(E& e, const std::vector<NodeRef>& list, const NodeRef& target) {
  // Restricts a delete method to elements in the given list: passing a class of another category
  // to DeleteClass gives False and deletes nothing. The list is only searched, which is why a
  // temporary list will do as well.
  if (std::find(list.begin(), list.end(), target) == list.end()) return false;
  DeleteNode(e.state(), target);
  return true;
}

// Null when the element has no owner or the owner is gone; Obj then turns it into an empty
// Variant.
NodeRef OwnerOf(E& e) { return e.node().parent.lock(); }

// Member numbers are read against the table of the element's kind, so the same number can mean
// different things: 417 is RootCategory here and Operations on a class.
void AddModel(Table& t) {
  std::move(t)
      .Property(417, u"RootCategory", [](E& e, Args) { return e.Obj(e.state().root); })
      .Method(432, u"GetAllClasses", [](E& e, Args) { return e.List(Kind::Class, AllClasses(e.state())); })
      .Method(433, u"GetAllCategories",
              [](E& e, Args) { return e.List(Kind::Category, AllCategories(e.state())); })
      .Method(428, u"GetSelectedClasses",
              [](E& e, Args) { return e.List(Kind::Class, e.state().selected_classes); })
      .Method(429, u"GetSelectedCategories",
              [](E& e, Args) { return e.List(Kind::Category, e.state().selected_categories); });
}

void AddCategory(Table& t) {
  std::move(t)
      .Property(413, u"Classes", [](E& e, Args) { return e.List(Kind::Class, e.node().classes); })
      .Property(414, u"Categories", [](E& e, Args) { return e.List(Kind::Category, e.node().categories); })
      .Property(415, u"ParentCategory",
                [](E& e, Args) {
                  // An owner of any other kind is not handed out as a parent category; the client
                  // gets an empty value and knows it has reached the top.
                  auto up = OwnerOf(e);
                  return up && up->kind == Kind::Category ? e.Obj(up) : Variant();
                })
      .Property(416, u"ClassDiagrams", [](E& e, Args) { return e.List(Kind::Diagram, e.node().diagrams); })
      .Method(421, u"AddClass",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                std::string name = TextArg(a, 0);
                // The checks all come before AddChild, so a refused call adds nothing to the
                // category.
                CheckNewName(name, "class");
                CheckPathName(Kind::Class, name);
                if (HasChildNamed(e.node().classes, name))
                  Fail("The category \"" + e.node().name + "\" already has a class named \"" + name + "\".");
                return e.Obj(AddChild(e, e.node().classes, Kind::Class, name));
              })
      .Method(423, u"AddCategory",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                std::string name = TextArg(a, 0);
                CheckNewName(name, "category");
                CheckPathName(Kind::Category, name);
                if (HasChildNamed(e.node().categories, name))
                  Fail("The category \"" + e.node().name + "\" already has a sub-category named \"" + name +
                       "\".");
                // Counts the categories above this one: 0 for the root category, 1 for a category
                // directly in it. The loop ends at the first parent that is missing or not a
                // category. The new category would be one level deeper, so a category whose depth
                // has reached kMaxCategoryDepth takes no more sub-categories.
                int depth = 0;
                for (auto up = e.node().parent.lock(); up && up->kind == Kind::Category;
                     up = up->parent.lock())
                  ++depth;
                if (depth >= kMaxCategoryDepth)
                  Fail("Categories cannot be nested more than " + std::to_string(kMaxCategoryDepth) +
                       " levels deep.");
                return e.Obj(AddChild(e, e.node().categories, Kind::Category, name));
              })
      .Method(424, u"RelocateClass",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                NodeRef cls = e.NodeArg(a, 0, Kind::Class);
                NodeRef from = cls->parent.lock();
                // A class that is already here needs no move, and the model is not touched. This
                // must come before the name check, which would otherwise find the class itself and
                // refuse.
                if (from == e.node_ref()) return Variant(true);
                if (HasChildNamed(e.node().classes, cls->name))
                  Fail("The class \"" + cls->name + "\" cannot be moved: the category \"" + e.node().name +
                       "\" already has a class of that name.");
                // Takes the class out of its old list before it joins the new one, so it is never
                // owned by two categories. `cls` holds a strong reference, which keeps the node
                // alive in between.
                if (from) std::erase(from->classes, cls);
                cls->parent = e.node_ref();
                e.node().classes.push_back(cls);
                e.state().Touch();
                return Variant(true);
              })
      .Method(425, u"AddClassDiagram",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                std::string name = TextArg(a, 0);
                // A diagram needs a name, but unlike classes and sub-categories it may share it
                // with another diagram of the category.
                CheckNewName(name, "class diagram");
                return e.Obj(AddChild(e, e.node().diagrams, Kind::Diagram, name));
              })
      .Method(426, u"DeleteClass",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                // NodeArg raises an error for anything but a class of this model, while a class
                // from elsewhere in the model gives False.
                return Variant(DeleteFrom(e, e.node().classes, e.NodeArg(a, 0, Kind::Class)));
              })
      .Method(427, u"DeleteCategory",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                return Variant(DeleteFrom(e, e.node().categories, e.NodeArg(a, 0, Kind::Category)));
              })
      .Method(12438, u"IsModifiable", [](E& e, Args) { return Variant(!e.node().write_protected); });
}

// Associations are not stored with their classes, so this goes through all of them and resolves
// the class at each role. The cost grows with the number of associations in the model, not with
// those of the class.
std::vector<NodeRef> AssociationsOf(ModelState& state, const NodeRef& cls) {
  std::vector<NodeRef> out;
  for (const auto& assoc : state.associations)
    for (const auto& role : assoc->roles)
      if (Resolve(state, role->end_class) == cls) {
        out.push_back(assoc);
        // Stops at the first role that matches, so an association of a class with itself is listed
        // once.
        break;
      }
  return out;
}

// Returns the first association that names the class as its link class, or null. IsALinkClass
// tests the result and GetAssociation hands it out.
NodeRef LinkedAssociation(ModelState& state, const NodeRef& cls) {
  for (const auto& assoc : state.associations)
    if (Resolve(state, assoc->link_class) == cls) return assoc;
  return nullptr;
}

// Registers the members of a class. The relations it offers come from two places: has and
// inheritance relations are children of the class node, while associations are gathered from the
// model state.
void AddClass(Table& t) {
  std::move(t)
      .Property(415, u"ParentCategory", [](E& e, Args) { return e.Obj(OwnerOf(e)); })
      .Property(416, u"Attributes", [](E& e, Args) { return e.List(Kind::Attribute, e.node().attributes); })
      .Property(417, u"Operations", [](E& e, Args) { return e.List(Kind::Operation, e.node().operations); });
  // The last argument chooses the field: false for the export control, true for the class kind on
  // the next line.
  RichProperty(t, 418, u"ExportControl", false);
  RichProperty(t, 419, u"ClassKind", true);
  std::move(t)
      .Method(422, u"GetHasRelations", [](E& e, Args) { return e.List(Kind::Has, e.node().has); })
      .Method(423, u"GetInheritRelations",
              [](E& e, Args) { return e.List(Kind::Inheritance, e.node().inheritance); })
      .Method(425, u"GetAssociations",
              [](E& e, Args) { return e.List(Kind::Association, AssociationsOf(e.state(), e.node_ref())); })
      .Method(427, u"AddOperation",
              [](E& e, Args a) {
                RequireArgCount(a, 2);
                std::string name = TextArg(a, 0);
                CheckNewName(name, "operation");
                auto op = AddChild(e, e.node().operations, Kind::Operation, name);
                op->return_type = TextArg(a, 1);
                return e.Obj(op);
              })
      .Method(428, u"AddAttribute",
              [](E& e, Args a) {
                RequireArgCount(a, 3);
                std::string name = TextArg(a, 0);
                CheckNewName(name, "attribute");
                auto attr = AddChild(e, e.node().attributes, Kind::Attribute, name);
                attr->type = TextArg(a, 1);
                attr->initial_value = TextArg(a, 2);
                return e.Obj(attr);
              })
      .Method(429, u"AddAssociation",
              [](E& e, Args a) {
                RequireArgCount(a, 2);
                // AddChild does not fit here: an association belongs to the model node and is kept
                // in the state's own list, so that both classes can find it.
                ModelState& s = e.state();
                auto assoc = s.NewNode(Kind::Association, "");
                assoc->parent = s.model;
                auto client = s.NewNode(Kind::Role, "");
                client->parent = assoc;
                // The client role has no name and stands for the class the method was called on.
                // The supplier role takes its name from the first argument and its class, given by
                // name, from the second.
                client->end_class = RefTo(s, e.node_ref());
                auto supplier = s.NewNode(Kind::Role, TextArg(a, 0));
                supplier->parent = assoc;
                supplier->end_class = RefToNamed(s, TextArg(a, 1));
                // The order is part of the interface: Role1 is the client and Role2 the supplier.
                assoc->roles = {client, supplier};
                // Added only when both roles are in place, so the list does not hold an
                // association that is half built.
                s.associations.push_back(assoc);
                s.Touch();
                return e.Obj(assoc);
              })
      .Method(430, u"AddHas",
              [](E& e, Args a) {
                RequireArgCount(a, 2);
                auto has = AddChild(e, e.node().has, Kind::Has, TextArg(a, 0));
                // The supplier is given by name, not as an object. SupplierClass resolves the
                // reference when asked, and SupplierName falls back on the stored name when it
                // does not resolve.
                has->supplier = RefToNamed(e.state(), TextArg(a, 1));
                return e.Obj(has);
              })
      .Method(431, u"DeleteHas",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                return Variant(DeleteFrom(e, e.node().has, e.NodeArg(a, 0, Kind::Has)));
              })
      .Method(434, u"DeleteOperation",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                return Variant(DeleteFrom(e, e.node().operations, e.NodeArg(a, 0, Kind::Operation)));
              })
      .Method(435, u"DeleteAttribute",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                return Variant(DeleteFrom(e, e.node().attributes, e.NodeArg(a, 0, Kind::Attribute)));
              })
      .Method(436, u"DeleteAssociation",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                // The list to search is made for this call from the associations that have this
                // class at either end, so the association can be deleted from both of its classes.
                return Variant(DeleteFrom(e, AssociationsOf(e.state(), e.node_ref()),
                                          e.NodeArg(a, 0, Kind::Association)));
              })
      .Method(437, u"AddInheritRel",
              [](E& e, Args a) {
                RequireArgCount(a, 2);
                auto rel = AddChild(e, e.node().inheritance, Kind::Inheritance, TextArg(a, 0));
                rel->supplier = RefToNamed(e.state(), TextArg(a, 1));
                return e.Obj(rel);
              })
      .Method(438, u"DeleteInheritRel",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                return Variant(DeleteFrom(e, e.node().inheritance, e.NodeArg(a, 0, Kind::Inheritance)));
              })
      .Method(439, u"IsALinkClass",
              [](E& e, Args) { return Variant(LinkedAssociation(e.state(), e.node_ref()) != nullptr); })
      .Method(440, u"GetAssociation",
              [](E& e, Args) { return e.Obj(LinkedAssociation(e.state(), e.node_ref())); });
}

void AddOperation(Table& t) {
  TextProperty(t, 412, u"ReturnType", &Node::return_type);
  std::move(t).Property(413, u"Parameters",
                        [](E& e, Args) { return e.List(Kind::Parameter, e.node().parameters); });
  RichProperty(t, 414, u"ExportControl", false);
  std::move(t)
      .Method(416, u"AddParameter",
              [](E& e, Args a) {
                RequireArgCount(a, 4);
                int32_t position = a[3].ToInt32();
                // Refused before the cast to size_t below, which would turn -1 into a huge number
                // and so append the parameter without a word.
                if (position < 0)
                  Fail("A parameter position counts from 0; " + std::to_string(position) + " is not one.");
                auto& params = e.node().parameters;
                auto param = e.state().NewNode(Kind::Parameter, TextArg(a, 0));
                param->parent = e.node_ref();
                param->type = TextArg(a, 1);
                param->initial_value = TextArg(a, 2);
                // A position past the end means the end. With two parameters, 0 puts the new one
                // first, 1 between them, and 2 or 10 after them.
                size_t at = std::min<size_t>(static_cast<size_t>(position), params.size());
                // Inserted by hand because AddChild only appends, and the order of parameters
                // matters.
                params.insert(params.begin() + static_cast<std::ptrdiff_t>(at), param);
                e.state().Touch();
                return e.Obj(param);
              })
      .Method(417, u"DeleteParameter",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                return Variant(DeleteFrom(e, e.node().parameters, e.NodeArg(a, 0, Kind::Parameter)));
              })
      .Method(444, u"ParentClass", [](E& e, Args) { return e.Obj(OwnerOf(e)); });
  TextProperty(t, 422, u"Protocol", &Node::protocol);
}

void AddParameter(Table& t) {
  TextProperty(t, 413, u"Type", &Node::type);
  TextProperty(t, 414, u"InitValue", &Node::initial_value);
}

void AddAttribute(Table& t) {
  TextProperty(t, 413, u"Type", &Node::type);
  BoolProperty(t, 414, u"Static", &Node::is_static);
  RichProperty(t, 415, u"ExportControl", false);
  TextProperty(t, 416, u"InitValue", &Node::initial_value);
  BoolProperty(t, 417, u"Derived", &Node::derived);
  std::move(t).Method(444, u"ParentClass", [](E& e, Args) { return e.Obj(OwnerOf(e)); });
}

// Counts from 0, so Role1 is index 0. An association with fewer roles gives null, which reaches
// the client as an empty value.
NodeRef RoleAt(E& e, size_t i) { return e.node().roles.size() > i ? e.node().roles[i] : nullptr; }

void AddAssociation(Table& t) {
  std::move(t)
      .Property(413, u"Role1", [](E& e, Args) { return e.Obj(RoleAt(e, 0)); })
      .Property(414, u"Role2", [](E& e, Args) { return e.Obj(RoleAt(e, 1)); })
      .Property(
          415, u"LinkClass", [](E& e, Args) { return e.Obj(Resolve(e.state(), e.node().link_class)); },
          [](E& e, Args, const Variant& v) {
            // Args needs a Variant it can point to without const, hence the copy of the value.
            Variant arg = v;
            // An empty value or a null object clears the link. Anything else must be a live class
            // of this model, as NodeArg demands for ordinary arguments.
            NodeRef cls = v.IsEmpty() || !v.ToDispatch() ? nullptr : e.NodeArg(Args(&arg, 1), 0, Kind::Class);
            e.node().link_class = RefTo(e.state(), cls);
            e.state().Touch();
          })
      .Property(416, u"Roles", [](E& e, Args) { return e.List(Kind::Role, e.node().roles); })
      // The role that the given class holds: the role at the other end
      // from the class (for an association of a class with itself, the
      // second role).
      .Method(417, u"GetCorrespondingRole", [](E& e, Args a) {
        RequireArgCount(a, 1);
        NodeRef cls = e.NodeArg(a, 0, Kind::Class);
        NodeRef first = RoleAt(e, 0), second = RoleAt(e, 1);
        // For an association that class A added with class B as supplier, A gives Role2 and B
        // gives Role1. Testing the first role first is what gives the second role when both ends
        // are the same class.
        if (first && Resolve(e.state(), first->end_class) == cls) return e.Obj(second);
        if (second && Resolve(e.state(), second->end_class) == cls) return e.Obj(first);
        // The class is at neither end, so there is no role to return.
        return Variant();
      });
  BoolProperty(t, 419, u"Derived", &Node::derived);
}

void AddRole(Table& t) {
  BoolProperty(t, 615, u"Static", &Node::is_static);
  BoolProperty(t, 616, u"Navigable", &Node::navigable);
  TextProperty(t, 617, u"Cardinality", &Node::cardinality);
  RichProperty(t, 618, u"ExportControl", false);
  std::move(t)
      .Property(620, u"Association", [](E& e, Args) { return e.Obj(OwnerOf(e)); })
      .Property(621, u"Class", [](E& e, Args) { return e.Obj(Resolve(e.state(), e.node().end_class)); })
      .Property(625, u"SupplierName", [](E& e, Args) {
        // A resolved class gives its present name, so a rename shows up here; otherwise the name
        // stored in the reference is returned.
        NodeRef cls = Resolve(e.state(), e.node().end_class);
        return Txt(cls ? cls->name : e.node().end_class.name);
      });
}

// Has and inheritance relations offer the same three members under different numbers, so the
// numbers are passed in. SupplierClass can be empty while SupplierName still gives a text, namely
// when the reference does not resolve to a class of the model.
void AddSupplierMembers(Table& t, DispId supplier, DispId context, DispId name) {
  std::move(t)
      .Method(supplier, u"SupplierClass",
              [](E& e, Args) { return e.Obj(Resolve(e.state(), e.node().supplier)); })
      .Method(context, u"ContextClass", [](E& e, Args) { return e.Obj(OwnerOf(e)); })
      .Property(name, u"SupplierName", [](E& e, Args) {
        NodeRef cls = Resolve(e.state(), e.node().supplier);
        return Txt(cls ? cls->name : e.node().supplier.name);
      });
}

void AddHas(Table& t) {
  TextProperty(t, 818, u"Cardinality", &Node::cardinality);
  BoolProperty(t, 819, u"Static", &Node::is_static);
  RichProperty(t, 820, u"ExportControl", false);
  AddSupplierMembers(t, 821, 822, 823);
}

// Adds `node` to a diagram's shown list; False when it is shown already.
bool Show(std::vector<std::weak_ptr<Node>>& shown, const NodeRef& node) {
  // Entries whose node is gone or deleted are dropped first. This happens even when the result is
  // False, and it keeps the list from growing with dead entries.
  std::erase_if(shown, [](const std::weak_ptr<Node>& n) {
    auto live = n.lock();
    return !live || live->deleted;
  });
  // Compares nodes, not names: two classes of the same name from different categories can both be
  // shown.
  for (const auto& n : shown)
    if (n.lock() == node) return false;
  shown.push_back(node);
  return true;
}

// Registers the members of a diagram. GetClasses and GetCategories pass the diagram on to the
// collection, so that a search by name there leaves its result in looked_up for Visible to use.
void AddDiagram(Table& t) {
  std::move(t)
      .Property(411, u"ParentCategory", [](E& e, Args) { return e.Obj(OwnerOf(e)); })
      .Method(416, u"GetClasses",
              [](E& e, Args) { return e.List(Kind::Class, LiveNodes(e.node().shown_classes), e.node_ref()); })
      .Method(417, u"GetCategories",
              [](E& e, Args) {
                return e.List(Kind::Category, LiveNodes(e.node().shown_categories), e.node_ref());
              })
      .Property(
          203, u"Visible", [](E& e, Args) { return Variant(e.node().open); },
          [](E& e, Args, const Variant& v) {
            bool open = v.ToBool();
            e.node().open = open;
            // Closing only clears the flag: no event is raised, and a class that was looked up
            // stays marked for the next opening.
            if (!open) return;
            e.state().Event("diagram opened: " + Describe(e.state(), e.node()));
            // Locked before the mark is cleared, and held until the end of the handler, because
            // ShowDiagram receives only a raw pointer.
            const NodeRef marked = e.node().looked_up.lock();
            // A mark serves one opening. After GetClasses, FindFirst with a name and Visible =
            // True, the class found is passed on to ShowDiagram; setting Visible again without a
            // new search passes none.
            e.node().looked_up.reset();
            ShowDiagram(e.state(), e.node(), marked && !marked->deleted ? marked.get() : nullptr);
          })
      .Method(420, u"AddClass",
              [](E& e, Args a) {
                RequireArgCount(a, 1);
                NodeRef cls = e.NodeArg(a, 0, Kind::Class);
                // Already shown: the client gets False and Touch is not called.
                if (!Show(e.node().shown_classes, cls)) return Variant(false);
                e.state().Touch();
                return Variant(true);
              })
      .Method(421, u"AddCategory", [](E& e, Args a) {
        RequireArgCount(a, 1);
        NodeRef cat = e.NodeArg(a, 0, Kind::Category);
        if (!Show(e.node().shown_categories, cat)) return Variant(false);
        e.state().Touch();
        return Variant(true);
      });
}

// Builds the complete table for one kind: the common members, then those of the kind. A new kind
// needs a case here and an entry in the array in ElementObject::Table.
Table BuildTable(Kind kind) {
  Table t;
  AddCommon(t, kind);
  switch (kind) {
    case Kind::Model:
      AddModel(t);
      break;
    case Kind::Category:
      AddCategory(t);
      break;
    case Kind::Class:
      AddClass(t);
      break;
    case Kind::Operation:
      AddOperation(t);
      break;
    case Kind::Parameter:
      AddParameter(t);
      break;
    case Kind::Attribute:
      AddAttribute(t);
      break;
    case Kind::Association:
      AddAssociation(t);
      break;
    case Kind::Role:
      AddRole(t);
      break;
    case Kind::Has:
      AddHas(t);
      break;
    case Kind::Inheritance:
      // These three shared members are all that an inheritance relation has beyond the common
      // ones.
      AddSupplierMembers(t, 501, 502, 503);
      break;
    case Kind::Diagram:
      AddDiagram(t);
      break;
  }
  return t;
}

const MemberTable<ElementObject>& ElementObject::Table(Kind kind) {
  // Built once, on the first call, and then shared by all elements. The entries must stand in the
  // order of the values of Kind, because the kind is used as the index: Class is the third entry,
  // so its value must be 2.
  static const std::array<MemberTable<ElementObject>, 11> tables = {
      BuildTable(Kind::Model),       BuildTable(Kind::Category),  BuildTable(Kind::Class),
      BuildTable(Kind::Operation),   BuildTable(Kind::Parameter), BuildTable(Kind::Attribute),
      BuildTable(Kind::Association), BuildTable(Kind::Role),      BuildTable(Kind::Has),
      BuildTable(Kind::Inheritance), BuildTable(Kind::Diagram)};
  return tables[static_cast<size_t>(kind)];
}

const MemberTable<CollectionObject>& CollectionObject::Members() {
  using C = CollectionObject;
  static const auto table =
      MemberTable<C>()
          .Property(202, u"Count", [](C& c, Args) { return Count16(c.items_.size()); })
          .Method(203, u"GetAt",
                  [](C& c, Args a) {
                    RequireArgCount(a, 1);
                    return Variant(ObjectFor(c.state_, c.ItemAt(a[0].ToInt32())));
                  })
          .Method(204, u"GetFirst",
                  [](C& c, Args a) {
                    RequireArgCount(a, 1);
                    // PositionOf counts from 1 and the vector from 0, so position 3 is items_[2];
                    // position 0 means not found and gives an empty value. On a diagram's
                    // collection this search also sets the mark that PositionOf keeps.
                    int16_t at = c.PositionOf(TextArg(a, 0));
                    return at ? Variant(ObjectFor(c.state_, c.items_[at - 1])) : Variant();
                  })
          .Method(205, u"FindFirst",
                  [](C& c, Args a) {
                    RequireArgCount(a, 1);
                    return Variant(c.PositionOf(TextArg(a, 0)));
                  })
          .Method(208, u"Add", [](C& c, Args a) {
            RequireArgCount(a, 1);
            // Collections of other kinds are results of queries and stay as they were taken.
            if (c.kind_ != Kind::Diagram && c.kind_ != Kind::Role)
              Fail("A collection of " + std::string(KindWords(c.kind_)) + " items does not take new items.");
            DispatchRef d = a[0].ToDispatch();
            auto* e = dynamic_cast<ElementObject*>(d.get());
            NodeRef n;
            if (e) {
              // An element of another model leaves `n` null, so it ends in the same error below as
              // an object that is not an element.
              if (e->shared_state() == c.state_) n = e->node_ref();
            } else if (d) {
              n = FindByUid(*c.state_, U16ToUtf8(d->Call(102).ToText()));
            }
            if (!n || n->deleted || n->kind != c.kind_)
              Fail("Only " + WithArticle(KindWords(c.kind_)) +
                   " of this model can be added to this collection.");
            // Keeps the size within what Count can report, so adding items cannot make Count fail
            // later.
            if (c.items_.size() >= 32767)
              automation::RaiseUtf8(automation::kErrOverflow,
                                    "The collection cannot hold more than 32767 items.");
            // Changes this collection only; the model is not edited, so there is no Touch. An
            // element added twice is held twice.
            c.items_.push_back(n);
            return Variant();
          });
  return table;
}

const MemberTable<PathMapObject>& PathMapObject::Members() {
  using P = PathMapObject;
  static const auto table =
      MemberTable<P>()
          .Method(50, u"AddEntry",
                  [](P& p, Args a) {
                    RequireArgCount(a, 2);
                    std::string key = Key(TextArg(a, 0));
                    // Tested after the "$" is removed, so a symbol of just "$" is refused like an
                    // empty one.
                    if (key.empty()) Fail("A path-map symbol needs a name.");
                    // A symbol that exists already gets the new path.
                    p.state_->path_map[key] = TextArg(a, 1);
                    return Variant(true);
                  })
          .Method(51, u"GetActualPath",
                  [](P& p, Args a) {
                    RequireArgCount(a, 1);
                    auto it = p.state_->path_map.find(Key(TextArg(a, 0)));
                    // An unknown symbol gives an empty text, the same as an entry whose path is
                    // empty; HasEntry tells the two apart.
                    return Txt(it == p.state_->path_map.end() ? std::string() : it->second);
                  })
          .Method(53, u"HasEntry", [](P& p, Args a) {
            RequireArgCount(a, 1);
            return Variant(p.state_->path_map.count(Key(TextArg(a, 0))) > 0);
          });
  return table;
}

const MemberTable<RichTypeObject>& RichTypeObject::Members() {
  using R = RichTypeObject;
  static const auto table = MemberTable<R>()
                                .Property(
                                    202, u"Value",
                                    [](R& r, Args) {
                                      r.CheckAlive();
                                      return Variant(static_cast<int16_t>(r.Value()));
                                    },
                                    [](R& r, Args, const Variant& v) {
                                      r.CheckAlive();
                                      // Takes a number only, whereas assigning to the element's
                                      // own property also accepts a rich-type object.
                                      Assign(*r.state_, *r.node_, r.class_kind_, v.ToInt32());
                                    })
                                .Property(100, u"Name", [](R& r, Args) {
                                  r.CheckAlive();
                                  return Txt(r.Word());
                                });
  return table;
}

// The object a client starts from. It hands out the model and the path map, makes empty
// collections for clients to fill, and passes log lines and window events to the state.
class ApplicationObject : public HostDispatch<ApplicationObject> {
 public:
  explicit ApplicationObject(std::shared_ptr<ModelState> state) : state_(std::move(state)) {}

  static const MemberTable<ApplicationObject>& Members() {
    using A = ApplicationObject;
    static const auto table =
        MemberTable<A>()
            .Property(100, u"Name", [](A&, Args) { return Variant(u"fewn-host"); })
            .Property(209, u"CurrentModel",
                      [](A& app, Args) { return Variant(ObjectFor(app.state_, app.state_->model)); })
            .Method(213, u"WriteErrorLog",
                    [](A& app, Args a) {
                      RequireArgCount(a, 1);
                      app.state_->Log(TextArg(a, 0));
                      return Variant();
                    })
            .Property(224, u"PathMap",
                      [](A& app, Args) {
                        return Variant(DispatchRef(std::make_shared<PathMapObject>(app.state_)));
                      })
            .Method(221, u"ShowElement",
                    [](A& app, Args a) {
                      RequireArgCount(a, 1);
                      DispatchRef d = a[0].ToDispatch();
                      auto* e = dynamic_cast<ElementObject*>(d.get());
                      // An element of this process is described in full. Any other object is asked
                      // for its Name (100), and a call without an object is recorded as "nothing".
                      std::string what = e ? Describe(*app.state_, e->node())
                                           : (d ? U16ToUtf8(d->Get(100).ToText()) : std::string("nothing"));
                      app.state_->Event("element shown: " + what);
                      return Variant();
                    })
            .Property(
                202, u"Visible", [](A& app, Args) { return Variant(app.state_->diagrams_in_front); },
                [](A& app, Args, const Variant& v) {
                  bool front = v.ToBool();
                  // Only bringing the window to the front is an event; setting Visible to False
                  // just stores the flag.
                  if (front) app.state_->Event("host window brought to front");
                  app.state_->diagrams_in_front = front;
                })
            // The stand-in runs in a terminal and has one window, always
            // handle 1 (never 0, which would mean no window).
            .Method(240, u"GetMainWnd", [](A&, Args) { return Variant(int32_t{1}); })
            .Method(241, u"NewClassDiagramCollection",
                    [](A& app, Args) {
                      // Each call gives a new, empty collection. The kind is stated because there
                      // are no items to tell it from, and Add checks new items against it.
                      return Variant(DispatchRef(std::make_shared<CollectionObject>(app.state_, Kind::Diagram,
                                                                                    std::vector<NodeRef>{})));
                    })
            .Method(242, u"NewRoleCollection", [](A& app, Args) {
              return Variant(DispatchRef(
                  std::make_shared<CollectionObject>(app.state_, Kind::Role, std::vector<NodeRef>{})));
            });
    return table;
  }

 private:
  std::shared_ptr<ModelState> state_;
};

}  // namespace

DispatchRef MakeApplication(std::shared_ptr<ModelState> state) {
  return std::make_shared<ApplicationObject>(std::move(state));
}

// Hands out one object per node while a client still holds it, so asking twice for the same
// element gives the same object. A null node gives a null reference.
DispatchRef ObjectFor(const std::shared_ptr<ModelState>& state, const NodeRef& node) {
  if (!node) return nullptr;
  // Creates an empty slot for a node seen for the first time. The raw pointer is good as a key: a
  // live object holds its node, so the address cannot be reused, and an expired slot is simply
  // filled again.
  auto& slot = state->objects[node.get()];
  if (auto existing = slot.lock()) return existing;
  auto object = std::make_shared<ElementObject>(state, node);
  // Stored as a weak reference. The object holds the state by shared_ptr, so a strong one here
  // would make a cycle and keep both alive for good.
  slot = object;
  // A sweep every so many new objects would cost O(live objects) each time
  // while most of them stay alive (an add-in that holds every element of a
  // large run): quadratic over the run.
  if (state->objects.size() > std::max<size_t>(4096, 2 * state->objects_after_sweep)) {
    // Slots of released objects stay until this sweep. With 5000 entries left after the last one,
    // the next comes when the map passes 10000; up to 4096 entries there is none. The new object's
    // slot survives because `object` still holds it.
    std::erase_if(state->objects, [](const auto& entry) { return entry.second.expired(); });
    state->objects_after_sweep = state->objects.size();
  }
  return object;
}

}  // namespace fewn::host
