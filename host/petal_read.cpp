// Reading a model's files in the tool's format into the host's model: every
// element is made from its object and bound to it, so that a save can apply
// the model's changes to the same tree (petal_write.cpp).
#include "host/petal_model.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "host/host_common.h"
#include "host/petal_binding.h"
#include "host/petal_tree.h"
#include "platform/base/atomic_file.h"

namespace fewn::host {

using petal::Field;
using petal::Item;
using petal::TextOf;
using petal::Value;
using petal::ValueKind;
using petal::ValuePtr;
using namespace petal_io;

namespace {

// The number after the kUnnamed prefix, or -1 for a name that lacks the prefix or has anything but
// digits behind it. The prefix alone gives 0; the prefix followed by 12 gives 1 and then 1 * 10 +
// 2 = 12.
int UnnamedNumber(std::string_view name) {
  if (!name.starts_with(kUnnamed)) return -1;
  int n = 0;
  for (char c : name.substr(kUnnamed.size())) {
    // The limit is tested before the digit is added: the largest n let through, 100000000, becomes
    // at most 1000000009, which still fits an int of 32 bits. A longer number counts as no number.
    if (c < '0' || c > '9' || n > 100000000) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Reads a model's files into a ModelState and binds each element to its
// object.
class Reader {
 public:
  // Both are held by reference and must outlive the Reader. One Reader serves one model, as the
  // references and diagrams it gathers are not cleared afterwards.
  Reader(ModelState& state, PetalBinding& binding) : state_(state), b_(binding) {}

  // Works in two passes. The first walks the tree and makes the nodes, noting identifiers,
  // references and diagrams on the way. The second, TakeIdentifiers and then Resolve, runs when
  // all nodes are there, since a reference may name a class that is read later or from another
  // unit.
  void ReadModel(PetalFile& file) {
    met_.reserve(file.doc.objects);  // most objects are elements; units add theirs
    Value* design = nullptr;
    // There is no break, so of several Design objects the last one counts.
    for (auto& item : file.doc.top)
      if (item.value->IsObject("Design")) design = item.value.get();
    if (!design)
      FailAt(file, file.doc.top.empty() ? nullptr : file.doc.top.front().value.get(),
             "this is not a model: it has no (object Design ...) form");
    // The model's node does not go through Common, so its identifier is not in met_;
    // ParsePetalModel settles it after the elements have theirs.
    state_.model = std::make_shared<Node>(Kind::Model);
    state_.model->name = file.path.stem().string();
    if (const Value* q = design->FieldValue("quid")) state_.model->uid = TextOf(*q);
    if (const Value* d = design->FieldValue("documentation")) state_.model->documentation = TextOf(*d);
    Bind(state_.model, design, 0);
    Field* root = design->Find("root_category");
    if (!root || !root->value->IsObject("Class_Category"))
      FailAt(file, design, "the model has no root category (root_category (object Class_Category ...))");
    // The root hangs under the model's node at depth 0; the other categories, the classes and the
    // associations are reached from it.
    state_.root = ReadCategory(file, *root->value, LevelOf(root->space), state_.model, 0);
    if (Value* props = design->FieldValue("properties"); props && props->IsObject("Properties")) {
      Value* list = props->FieldValue("attributes");
      state_.property_sets = SetsOf(list);
      const Enums none;
      // Names with kDefaultPrefix are no overrides and are passed over, as are entries without a
      // tool or a name. emplace keeps the first of two entries with the same tool and name.
      for (const auto& e : Entries(list))
        if (!e.name.starts_with(kDefaultPrefix) && !e.tool.empty() && !e.name.empty())
          state_.model->overrides[e.tool].emplace(e.name, PropertyText(e.value, none, nullptr));
    }
    // Must run before Resolve, which looks elements up by uid: by then no two of them share one,
    // so a duplicate cannot draw a reference away from the first holder.
    TakeIdentifiers();
    Resolve();
  }

 private:
  // The identifiers of the elements met, into the model's set: the first
  // element to hold one keeps it; one that holds none, or one held before,
  // gets a new one in memory. They go in all at once in the order of the
  // set's buckets, so that the set is filled from one end to the other
  // rather than at random places (element by element, filling it was a
  // quarter of the time spent reading a large model).
  void TakeIdentifiers() {
    // Room is made first because the order below is worked out from the bucket count, and a rehash
    // during the inserts would make that order useless. Only speed rests on this: equal
    // identifiers have equal hashes and so meet in one bucket in any case.
    state_.uids.reserve(state_.uids.size() + met_.size());
    const size_t buckets = state_.uids.bucket_count();
    // The places met, by bucket (a counting sort; in the order met within
    // a bucket, so that the first holder of an identifier keeps it).
    std::vector<uint32_t> start(buckets + 1, 0);
    // Counts go one place to the right, so that the running sum leaves in start[b] the first slot
    // of bucket b. With 3 buckets and identifiers in buckets 2, 0, 2, the counts 0, 1, 0, 2 become
    // 0, 1, 1, 3, and order comes out as 1, 0, 2.
    for (const Met& m : met_)
      if (!m.uid.empty()) ++start[m.hash % buckets + 1];
    for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<uint32_t> order(start[buckets]);
    std::vector<size_t> unheld;
    // Placing an element moves its bucket's start on by one, so the next element of that bucket
    // lands behind it.
    for (size_t i = 0; i < met_.size(); ++i)
      if (met_[i].uid.empty())
        unheld.push_back(i);
      else
        order[start[met_[i].hash % buckets]++] = static_cast<uint32_t>(i);
    // The copy in Met is moved away while the node keeps its own uid. A refused insert means that
    // the identifier is held already.
    for (uint32_t i : order)
      if (!state_.uids.insert(std::move(met_[i].uid)).second) unheld.push_back(i);
    // Elements without an identifier and refused ones stand in separate runs, the second in bucket
    // order. Sorting restores the order met, so that the order in which new identifiers are given
    // out does not depend on the bucket count.
    std::sort(unheld.begin(), unheld.end());
    for (size_t i : unheld) {
      met_[i].node->uid = state_.NewUid();
      // Noted because the object in the tree does not hold the new identifier: it has none, or
      // still the one that another element keeps.
      b_.unwritten_uids.insert(met_[i].node);
    }
    met_.clear();
  }

  // `obj` is not owned: it points into the tree, whose values live in the binding's store. `level`
  // is worked out from the space in front of the object and is 0 for one at the top of a file.
  void Bind(const NodeRef& node, Value* obj, int level) { b_.bound.Set(node, {obj, level, {}}); }

  // Takes the first quoted string of the object's header. A missing name is an error only if
  // `required` is set and otherwise reads as empty; a name that is there but empty passes in both
  // cases.
  std::string Name(const PetalFile& file, const Value& obj, const char* what, bool required) {
    std::optional<std::string> name = obj.FirstHeaderString();
    if (!name) {
      if (required) FailAt(file, &obj, std::string("the ") + what + " has no name");
      return {};
    }
    // Keeps the highest number among the names read so far, in whatever file: 7 followed by 3
    // leaves it at 7.
    if (int n = UnnamedNumber(*name); n > b_.unnamed) b_.unnamed = n;
    return std::move(*name);
  }

  // A class needs a name that is not empty (as in JSON).
  std::string NonEmptyName(const PetalFile& file, const Value& obj, const char* what) {
    // Name refuses only a missing name, so an empty one has to be caught here.
    std::string name = Name(file, obj, what, true);
    if (name.empty()) FailAt(file, &obj, std::string("the ") + what + " has no name");
    return name;
  }

  // Reads what the elements have in common. Call it once for a node: a second call would list the
  // identifier again, and TakeIdentifiers would take the node for a second holder and replace its
  // uid.
  void Common(Node& node, Value& obj) {
    if (const Value* q = obj.FieldValue("quid")) node.uid = TextOf(*q);
    // Its identifier is taken in by TakeIdentifiers, from a copy at hand.
    met_.push_back({&node, hash_(node.uid), node.uid});
    if (const Value* d = obj.FieldValue("documentation")) node.documentation = TextOf(*d);
    const Enums none;
    for (const auto& e : Entries(obj.FieldValue("attributes")))
      if (!e.tool.empty() && !e.name.empty())
        node.overrides[e.tool].emplace(e.name, PropertyText(e.value, none, nullptr));
  }

  // An absent field reads as kPublic. The index of the matching word is the result, so
  // kExportWords must stand in the order of the constants up to kImplementation. The comparison is
  // exact, including case.
  int ExportOf(const PetalFile& file, const Value& obj, std::string_view key) {
    const Value* v = obj.FieldValue(key);
    if (!v) return kPublic;
    const std::string word = TextOf(*v);
    for (int i = 0; i <= kImplementation; ++i)
      if (word == kExportWords[i]) return i;
    FailAt(file, v, "unknown export control \"" + word + "\" (Public, Protected, Private or Implementation)");
  }

  // The node is bound before its fields are read, so later steps can get from the node to its
  // object, as Resolve does for diagrams. Adding it to the parent's list is left to the caller.
  NodeRef NewNode(Kind kind, const NodeRef& parent, Value& obj, int level) {
    auto node = std::make_shared<Node>(kind);
    node->parent = parent;
    Bind(node, &obj, level);
    return node;
  }

  // The unit file that `reference` names, or null when it cannot be read
  // (`why` then says why): the category is then not loaded. A unit the model
  // has already, or a file not in the format, is refused.
  PetalFile* LoadUnit(PetalFile& parent, Value& reference, const std::string& name, std::string& why) {
    // Not null: ReadCategory comes here only for a reference that has a file_name.
    const Value* file_name = reference.FieldValue("file_name");
    auto file = std::make_unique<PetalFile>();
    file->file_name = TextOf(*file_name);
    file->parent = &parent;
    // The first entry of files is the model's own file, put there by ParsePetalModel before
    // reading starts. The referring file's directory goes along because it can differ for units
    // inside units.
    file->path = UnitFile(file->file_name, ModelDirectory(b_.files.front()->path),
                          ModelDirectory(parent.path), b_.path_map);
    const std::string unit = "the unit " + file->path.string() + " of the category \"" + name + "\"";
    // The name as written is tested, not the path made from it, since a path symbol may well lead
    // to an absolute path. The model is not refused for this; the category is merely left
    // unloaded.
    if (IsAbsoluteName(file->file_name)) {
      why = "its file name " + file->file_name +
            " is an absolute path; a unit is found through a path symbol ($SYMBOL\\...) or relative to the "
            "file that refers to it";
      return nullptr;
    }
    // Two spellings of one file are caught by `equivalent`, which with an error code gives false
    // for a missing file instead of throwing; the read below then reports it. As a unit is entered
    // in files before its content is read, one that refers to itself or to a unit above it ends
    // here instead of recursing.
    for (const auto& f : b_.files) {
      std::error_code ec;
      if (f->path == file->path || std::filesystem::equivalent(f->path, file->path, ec))
        FailAt(parent, file_name, unit + " is already part of the model (units may not include themselves)");
    }
    std::string content;
    if (const Status read = ReadWholeFile(file->path, content); !read.ok()) {
      why = read.message();
      return nullptr;
    }
    // The values of the parsed tree are views into this text, so it goes into the store, which
    // lives as long as the binding, before it is parsed.
    file->original = b_.store.Keep(std::move(content));
    // Until the file shows itself in the format, nothing of it is quoted:
    // the name may lead to any file.
    if (!LooksLikePetal(file->original))
      FailAt(parent, file_name,
             unit + " is not a file in the modelling tool's format (it does not start with \"(\")");
    std::error_code ec;
    // Protected means that nobody has a write bit: mode 0444 is protected, 0464 is not. If the
    // status cannot be read, the file counts as writable.
    const auto perms = std::filesystem::status(file->path, ec).permissions();
    using std::filesystem::perms;
    file->write_protected =
        !ec && (perms & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none;
    // A fault in the text leaves here as a SyntaxError, before the file is entered in files;
    // ReadCategory turns it into a ModelFileError.
    file->doc = petal::ParseKept(file->original, file->path.string(), b_.store);
    file->reference = &reference;
    // The entries are held by pointer, so the address returned stays good when more units are
    // added.
    b_.files.push_back(std::move(file));
    return b_.files.back().get();
  }

  // A unit's file name that names a place of its own: "/dir/x.cat",
  // "\\dir\\x.cat", "C:\\dir\\x.cat".
  static bool IsAbsoluteName(const std::string& name) {
    // Judged by the characters and not by std::filesystem, whose answer depends on the platform: a
    // name with a drive letter is absolute here on every system. Letter and colon are enough, so
    // C:x.cat counts too.
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  }

  // Sorts out where a category's content stands. It is read from another file only if the
  // reference is a unit, is not marked as loaded and has a file_name; otherwise the reference is
  // itself the category.
  NodeRef ReadCategory(PetalFile& file, Value& ref, int level, const NodeRef& parent, int depth) {
    // The depth is carried on across unit files, so the limit bounds the recursion for the model
    // as a whole and not file by file.
    if (depth > kMaxCategoryDepth)
      FailAt(file, &ref,
             "categories are nested more than " + std::to_string(kMaxCategoryDepth) + " levels deep");
    // For a unit too the name comes from the reference; the name inside the unit's own file is not
    // looked at.
    const std::string name = Name(file, ref, "category", true);
    if (name.find("::") != std::string::npos)
      FailAt(file, &ref, "the category name \"" + name + "\" must not contain \"::\"");
    const Value* file_name = ref.FieldValue("file_name");
    if (!IsTrue(ref.FieldValue("is_unit")) || IsTrue(ref.FieldValue("is_loaded")) || !file_name)
      return ReadCategoryIn(file, ref, ref, level, parent, depth, name);
    // A fault in the unit names the line that refers to it, then the
    // unit's own place.
    const std::string referred = file.path.string() + ":" + std::to_string(file_name->line) + ":" +
                                 std::to_string(file_name->column) + ": in the unit of the category \"" +
                                 name + "\": ";
    try {
      std::string why;
      PetalFile* in = LoadUnit(file, ref, name, why);
      if (!in) return Unloaded(file, ref, level, parent, name, why);
      Value* obj = nullptr;
      for (auto& item : in->doc.top)
        if (item.value->IsObject("Class_Category")) obj = item.value.get();
      if (!obj) FailAt(*in, nullptr, "this unit holds no category (object Class_Category ...)");
      // The unit's category stands at the top of its file, hence level 0, while the depth is that
      // of the reference.
      return ReadCategoryIn(*in, ref, *obj, 0, parent, depth, name);
    } catch (const petal::SyntaxError& e) {
      // With units inside units, each step outwards puts its own reference in front, so the
      // message leads from the model's file to the place of the fault.
      throw ModelFileError(referred + e.what());
    } catch (const ModelFileError& e) {
      // A message that already starts with this file's path gives the place of the reference; the
      // prefix would give it twice.
      if (std::string_view(e.what()).starts_with(file.path.string() + ":")) throw;  // at the reference
      throw ModelFileError(referred + e.what());
    }
  }

  // A unit that cannot be read: its category is there, empty and not to be
  // modified, bound to the reference, which is written back as it was.
  NodeRef Unloaded(PetalFile& file, Value& ref, int level, const NodeRef& parent, const std::string& name,
                   const std::string& why) {
    // There is no object of the unit to bind to, so identifier and documentation come from the
    // reference as well.
    auto node = NewNode(Kind::Category, parent, ref, level);
    node->name = name;
    node->write_protected = true;
    node->unloaded_unit = TextOf(*ref.FieldValue("file_name"));
    Common(*node, ref);
    std::string text;
    // Taken while the tree is still as read, so the text is exactly what the file holds for this
    // reference.
    petal::WriteValue(ref, text);
    b_.unloaded.push_back({node, &ref, std::move(text)});
    state_.Log("The unit " + node->unloaded_unit + " of the category \"" + name + "\" (" +
               file.path.string() + ":" + std::to_string(ref.FieldValue("file_name")->line) +
               ") is not loaded: " + why + ". The category is shown empty and may not be modified.");
    return node;
  }

  // The category whose object is `obj` (the unit's, for a unit), referred to
  // by `ref`, with its content, read from `in`.
  NodeRef ReadCategoryIn(PetalFile& in_file, Value& ref, Value& obj_ref, int level, const NodeRef& parent,
                         int depth, const std::string& name) {
    PetalFile* in = &in_file;
    Value* obj = &obj_ref;
    auto node = NewNode(Kind::Category, parent, *obj, level);
    node->name = name;
    // A unit has two objects: the reference in the outer file and the category in its own. The
    // node is bound to the second, and Tie links the first to it as well.
    if (obj != &ref) {
      b_.bound.Tie(&ref, node);
      in->category = node;
      node->write_protected = in->write_protected;
    }
    Common(*node, *obj);
    if (Value* list = obj->FieldValue("logical_models"); list && list->kind == ValueKind::List) {
      // The level for items whose own space gives 0, one more than that of the field: with the
      // field at 2, such an item gets 3.
      const int item_level = LevelOf(obj->Find("logical_models")->space) + 1;
      for (auto& item : list->items()) {
        Value& v = *item.value;
        const int at = LevelOf(item.space) ? LevelOf(item.space) : item_level;
        // What is not recognised here gets no node but stays in the tree, so it is still there
        // when the tree is written.
        if (v.kind != ValueKind::Object) continue;
        if (ClassKindOf(v.text) >= 0) {
          auto cls = ReadClass(*in, v, at, node);
          // Tested before the class joins the list, or it would clash with itself.
          Unique(*in, v, node->classes, cls->name, "class");
          node->classes.push_back(cls);
        } else if (v.text == "Class_Category") {
          auto sub = ReadCategory(*in, v, at, node, depth + 1);
          Unique(*in, v, node->categories, sub->name, "sub-category");
          node->categories.push_back(sub);
        } else if (v.text == "Association") {
          // Associations go into one list for the whole model, not into the category they stand
          // in.
          state_.associations.push_back(ReadAssociation(*in, v, at));
        }
      }
    }
    if (Value* list = obj->FieldValue("logical_presentations"); list && list->kind == ValueKind::List)
      for (auto& item : list->items())
        if (item.value->IsObject("ClassDiagram")) {
          auto diagram = NewNode(Kind::Diagram, node, *item.value, LevelOf(item.space));
          diagram->name = Name(*in, *item.value, "class diagram", false);
          Common(*diagram, *item.value);
          node->diagrams.push_back(diagram);
          // What the diagram shows is looked up in Resolve, as its views may name classes that are
          // not read yet.
          diagrams_.push_back(diagram);
        }
    return node;
  }

  // Classes and sub-categories are tested against separate lists, so a class may have the same
  // name as a sub-category beside it.
  void Unique(const PetalFile& file, const Value& at, const std::vector<NodeRef>& siblings,
              const std::string& name, const char* what) {
    for (const auto& s : siblings)
      if (s->name == name)
        FailAt(file, &at, std::string("a second ") + what + " named \"" + name + "\" in the same category");
  }

  // Calls `each` with object and level for the items of the given type, in file order. Other items
  // are passed over, and a missing field or one that is not a list counts as empty.
  template <class Fn>
  void Members(Value& obj, std::string_view key, std::string_view type, Fn&& each) {
    Value* list = obj.FieldValue(key);
    if (!list || list->kind != ValueKind::List) return;
    for (auto& item : list->items())
      if (item.value->IsObject(type)) each(*item.value, LevelOf(item.space));
  }

  // The target is left for Resolve. Until then pending_refs_ holds the address of `ref`, so
  // whatever contains it must neither move nor go away.
  void Supplier(ClassRef& ref, const Value& obj, std::string_view key) {
    if (const Value* s = obj.FieldValue(key)) ref.name = TextOf(*s);
    if (const Value* q = obj.FieldValue("quidu"))
      pending_refs_.push_back({&ref, TextOf(*q)});
    else
      pending_refs_.push_back({&ref, {}});
  }

  std::string Cardinality(const Value& obj, std::string_view key) {
    const Value* v = obj.FieldValue(key);
    return v ? TextOf(*v) : std::string();
  }

  // Reads a class with all its parts. These are nodes with the class as parent, or the operation
  // in the case of parameters. Dependencies are the exception: they are plain entries of the
  // class, without binding or identifier.
  NodeRef ReadClass(PetalFile& file, Value& obj, int level, const NodeRef& category) {
    auto cls = NewNode(Kind::Class, category, obj, level);
    cls->name = NonEmptyName(file, obj, "class");
    if (cls->name.find("::") != std::string::npos)
      FailAt(file, &obj, "the class name \"" + cls->name + "\" must not contain \"::\"");
    cls->class_kind = ClassKindOf(obj.text);
    Common(*cls, obj);
    cls->export_control = ExportOf(file, obj, "exportControl");
    // Operation names are not compared with each other, so overloads of one name are all kept.
    Members(obj, "operations", "Operation", [&](Value& v, int at) {
      auto op = NewNode(Kind::Operation, cls, v, at);
      op->name = Name(file, v, "operation", true);
      Common(*op, v);
      if (const Value* r = v.FieldValue("result")) op->return_type = TextOf(*r);
      if (const Value* p = v.FieldValue("protocol")) op->protocol = TextOf(*p);
      // Operations have a field name of their own for this, where the other elements use
      // exportControl.
      op->export_control = ExportOf(file, v, "opExportControl");
      Members(v, "parameters", "Parameter", [&](Value& pv, int pat) {
        auto param = NewNode(Kind::Parameter, op, pv, pat);
        param->name = Name(file, pv, "parameter", true);
        Common(*param, pv);
        if (const Value* t = pv.FieldValue("type")) param->type = TextOf(*t);
        if (const Value* i = pv.FieldValue("initv")) param->initial_value = TextOf(*i);
        op->parameters.push_back(param);
      });
      cls->operations.push_back(op);
    });
    Members(obj, "class_attributes", "ClassAttribute", [&](Value& v, int at) {
      auto attr = NewNode(Kind::Attribute, cls, v, at);
      attr->name = Name(file, v, "attribute", true);
      Common(*attr, v);
      if (const Value* t = v.FieldValue("type")) attr->type = TextOf(*t);
      if (const Value* i = v.FieldValue("initv")) attr->initial_value = TextOf(*i);
      attr->export_control = ExportOf(file, v, "exportControl");
      attr->is_static = IsTrue(v.FieldValue("static"));
      attr->derived = IsTrue(v.FieldValue("derived"));
      cls->attributes.push_back(attr);
    });
    Members(obj, "superclasses", "Inheritance_Relationship", [&](Value& v, int at) {
      auto rel = NewNode(Kind::Inheritance, cls, v, at);
      rel->name = DisplayName(Name(file, v, "inheritance relation", false));
      Common(*rel, v);
      // The supplier sits inside a node on the heap, so its address holds while the list of
      // relations grows.
      Supplier(rel->supplier, v, "supplier");
      cls->inheritance.push_back(rel);
    });
    Members(obj, kHasKey, "Has_Relationship", [&](Value& v, int at) {
      auto has = NewNode(Kind::Has, cls, v, at);
      has->name = DisplayName(Name(file, v, "has-relationship", false));
      Common(*has, v);
      Supplier(has->supplier, v, "supplier");
      has->cardinality = Cardinality(v, "supplier_cardinality");
      has->is_static = IsTrue(v.FieldValue("static"));
      has->export_control = ExportOf(file, v, "exportControl");
      cls->has.push_back(has);
    });
    if (const Value* s = obj.FieldValue("stereotype")) cls->stereotype = TextOf(*s);
    // Suppliers are resolved through pointers into the list, so it is filled
    // first and not grown after.
    std::vector<const Value*> dependencies;
    auto dependency = [&](Dependency::Kind kind) {
      // `kind` is captured by value because it is a parameter of the outer lambda, which has
      // returned by the time Members calls this one.
      return [&, kind](Value& v, int) {
        Dependency d;
        d.kind = kind;
        // The name shown is the header's, else a one-line label.
        auto names = v.HeaderStrings();
        d.name = names.empty() ? std::string() : DisplayName(names[0]);
        if (const Value* label = v.FieldValue("label");
            d.name.empty() && label && label->kind == ValueKind::String)
          d.name = TextOf(*label);
        if (const Value* st = v.FieldValue("stereotype")) d.stereotype = TextOf(*st);
        cls->dependencies.push_back(std::move(d));
        // Stands at the same index as the entry just added to cls->dependencies; the loop below
        // pairs the two lists by it.
        dependencies.push_back(&v);
      };
    };
    Members(obj, "used_nodes", "Uses_Relationship", dependency(Dependency::Kind::Uses));
    Members(obj, "realized_interfaces", "Realize_Relationship", dependency(Dependency::Kind::Realize));
    for (size_t i = 0; i < dependencies.size(); ++i)
      Supplier(cls->dependencies[i].supplier, *dependencies[i], "supplier");
    return cls;
  }

  // The parent is the model, whichever category's list holds the association. The roles are nodes
  // too, with the association as parent.
  NodeRef ReadAssociation(PetalFile& file, Value& obj, int level) {
    auto assoc = NewNode(Kind::Association, state_.model, obj, level);
    assoc->name = DisplayName(Name(file, obj, "association", false));
    Common(*assoc, obj);
    assoc->derived = IsTrue(obj.FieldValue("derived"));
    if (obj.FieldValue("AssociationClass")) {
      assoc->link_class.name = TextOf(*obj.FieldValue("AssociationClass"));
      // No identifier is read for the link class, so it is found by name only.
      pending_refs_.push_back({&assoc->link_class, {}});
    }
    Members(obj, "roles", "Role", [&](Value& v, int at) {
      auto role = NewNode(Kind::Role, assoc, v, at);
      role->name = DisplayName(Name(file, v, "role", false));
      Common(*role, v);
      Supplier(role->end_class, v, "supplier");
      role->cardinality = Cardinality(v, "client_cardinality");
      role->export_control = ExportOf(file, v, "exportControl");
      role->is_static = IsTrue(v.FieldValue("static"));
      role->navigable = IsTrue(v.FieldValue("is_navigable"));
      assoc->roles.push_back(role);
    });
    if (assoc->roles.size() != 2)
      FailAt(file, &obj,
             "an association needs two roles; this one has " + std::to_string(assoc->roles.size()));
    return assoc;
  }

  // References: by identifier (quidu) first, else by qualified name.
  void Resolve() {
    // The keys are neither empty nor shared, since TakeIdentifiers has run.
    std::unordered_map<std::string, NodeRef> classes, categories;
    for (const auto& c : AllClasses(state_)) classes.emplace(c->uid, c);
    for (const auto& c : AllCategories(state_)) categories.emplace(c->uid, c);
    for (const auto& [ref, quidu] : pending_refs_) {
      // An identifier that fits no class is no error: the name is tried next. If that fails too,
      // the target stays unset and ref->name still holds the text read.
      if (auto it = classes.find(quidu); !quidu.empty() && it != classes.end())
        ref->target = it->second;
      else if (auto cls = FindClass(state_, ref->name))
        ref->target = cls;
    }
    for (const auto& diagram : diagrams_) {
      // Views are not nodes, so they are read from the tree through the object bound to the
      // diagram.
      Value* items = b_.bound.at(diagram.get()).object->FieldValue("items");
      if (!items || items->kind != ValueKind::List) continue;
      for (const auto& item : items->items()) {
        const Value& view = *item.value;
        const bool is_class = view.IsObject("ClassView"), is_category = view.IsObject("CategoryView");
        if (!is_class && !is_category) continue;
        const Value* q = view.FieldValue("quidu");
        auto& by_uid = is_class ? classes : categories;
        NodeRef shown;
        // A view without a quidu gives end(), just like one whose quidu is unknown, and both go on
        // to the lookup by name.
        if (auto it = q ? by_uid.find(TextOf(*q)) : by_uid.end(); it != by_uid.end()) shown = it->second;
        if (!shown) {
          auto names = view.HeaderStrings();
          if (!names.empty())
            shown = is_class ? FindClass(state_, names.back()) : FindCategory(state_, names.back());
        }
        if (!shown) continue;
        auto& list = is_class ? diagram->shown_classes : diagram->shown_categories;
        // An element may have several views in one diagram but is listed once.
        if (std::none_of(list.begin(), list.end(),
                         [&](const std::weak_ptr<Node>& n) { return n.lock() == shown; }))
          list.push_back(shown);
      }
    }
  }

  ModelState& state_;
  PetalBinding& b_;
  std::vector<std::pair<ClassRef*, std::string>> pending_refs_;
  std::vector<NodeRef> diagrams_;
  // Every element read, in the order met, with its identifier as read.
  struct Met {
    Node* node;
    // Kept so that counting and placing in TakeIdentifiers need not hash the text again.
    size_t hash;
    std::string uid;
  };
  std::vector<Met> met_;
  std::hash<std::string> hash_;
};

}  // namespace

// Looks at the first character that is not blank and does not promise that the text parses. Empty
// or blank text gives false, as does one that starts with a byte order mark.
bool LooksLikePetal(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '(';
}

std::shared_ptr<ModelState> ParsePetalModel(std::string_view text, const std::filesystem::path& path,
                                            const std::map<std::string, std::string>& path_map) {
  // The caller keeps its text, so the store gets a copy; passing a temporary string selects the
  // overload below.
  return ParsePetalModel(std::string(text), path, path_map);
}

// Takes the text over. Syntax errors become ModelFileError on the way out, so a caller has one
// type to catch for a bad file.
std::shared_ptr<ModelState> ParsePetalModel(std::string&& owned_text, const std::filesystem::path& path,
                                            const std::map<std::string, std::string>& path_map) {
  auto state = std::make_shared<ModelState>();
  state->path = path;
  state->format = ModelFormat::Petal;
  auto binding = std::make_shared<PetalBinding>();
  binding->path_map = path_map;
  auto file = std::make_unique<PetalFile>();
  file->path = path;
  // Kept for the model's life: without the room a reader grows its text
  // with (up to twice its size).
  owned_text.shrink_to_fit();
  file->original = binding->store.Keep(std::move(owned_text));
  try {
    file->doc = petal::ParseKept(file->original, path.string(), binding->store);
  } catch (const petal::SyntaxError& e) {
    throw ModelFileError(e.what());
  }
  // Must come before the Reader runs: LoadUnit takes the model's directory from the first entry
  // and tests new units against the list.
  binding->files.push_back(std::move(file));
  try {
    Reader(*state, *binding).ReadModel(*binding->files.front());
  } catch (const petal::SyntaxError& e) {
    throw ModelFileError(e.what());
  }
  // The elements' identifiers are in the set by now. If one of them equals the model's, the
  // element keeps it and the model gets a new one.
  if (state->model->uid.empty() || !state->uids.insert(state->model->uid).second)
    state->model->uid = state->NewUid();
  // Done after reading, when the names and parents of all nodes are set.
  binding->bound.ForEach([&](const Node& node, Bound& bound) {
    if (node.kind == Kind::Class || node.kind == Kind::Category)
      bound.read_name = FileName(*state, node);
    else if (node.kind == Kind::Operation)
      bound.read_name = node.name;
  });
  binding->in_sync = true;
  binding->as_kept = true;
  // The state now shares ownership of the binding, and with it of the text and tree that the bound
  // objects point into.
  state->petal = binding;
  state->path_map["FEWN_PATH"] = ModelDirectory(path).string();
  // The given symbols come second, so one named FEWN_PATH replaces the directory set above.
  for (const auto& [symbol, dir] : path_map) state->path_map[symbol] = dir;
  return state;
}

std::vector<PropertySet> ParsePetalPropertySets(std::string_view text, std::string_view origin) {
  // Lives for this call only, so nothing that points into the text or the tree may leave with the
  // result.
  petal::TextStore store;
  petal::Document doc;
  try {
    doc = petal::Parse(text, origin, store);
  } catch (const petal::SyntaxError& e) {
    throw ModelFileError(e.what());
  }
  Value* list = nullptr;
  // Of several such lists the last one counts.
  for (auto& item : doc.top)
    if (item.value->kind == ValueKind::List && item.value->text == "Attribute_Set") list = item.value.get();
  if (!list)
    throw ModelFileError(std::string(origin) +
                         ": this is not a property set: it has no (list Attribute_Set ...)");
  std::vector<PropertySet> out;
  for (auto& [tool, set] : SetsOf(list)) out.push_back(std::move(set));
  // An empty result is refused, so a caller that gets a list finds at least one set in it.
  if (out.empty())
    throw ModelFileError(
        std::string(origin) +
        ": the property set declares no defaults (no default__KIND entries of a known kind)");
  return out;
}

}  // namespace fewn::host
