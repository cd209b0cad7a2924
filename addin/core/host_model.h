// The host's object model as the add-in uses it: thin typed wrappers over
// dispatch references, one method per member the add-in calls, each with the
// member's fixed dispatch ID (or, where the host is reached late-bound, its
// name). The add-in reaches the host only through these wrappers, whose
// names are the host's member names; where a member's name is also the name
// of the wrapper type it returns (ElementView, Association, Class,
// SupplierClass, PathMap), the wrapper's method carries a Get prefix.
//
// A wrapper is a value holding a counted reference; an empty wrapper stands
// for "Nothing" (test with IsNothing() or operator bool). A member called on
// an empty wrapper raises error 91; a failing host member raises its own
// automation error. Both unwind to the command dispatcher like every other
// error. Results that are objects come back as wrappers that may be empty
// (the host answered Nothing). Counts and positions are 16-bit and a host
// count beyond 32767 raises the overflow error 6.
//
// Items (categories, classes, operations...) carry their tool properties on
// their element view (ElementView, member 207 of every item), which
// addin/options/fwProps.h reads and writes.
//
// Thread-safety: like the host itself, these are used on the host's main
// thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/automation/dispatch.h"
#include "platform/automation/variant.h"

namespace fewn::addin::host_model {

using automation::DispatchRef;
using automation::DispId;
using automation::Variant;

// Common base: the reference and the checked calls.
class Object {
 public:
  Object() = default;
  explicit Object(DispatchRef ref) : ref_(std::move(ref)) {}

  const DispatchRef& ref() const { return ref_; }
  bool IsNothing() const { return ref_ == nullptr; }
  explicit operator bool() const { return ref_ != nullptr; }
  // The same host object (reference identity).
  bool Is(const Object& other) const { return ref_ == other.ref_; }
  // Passes this object as a dispatch argument (Nothing when empty).
  Variant AsArgument() const { return Variant(ref_); }

 protected:
  Variant Get(DispId id, std::initializer_list<Variant> args = {}) const;
  void Put(DispId id, Variant value) const;
  Variant Call(DispId id, std::initializer_list<Variant> args = {}) const;
  Variant CallByName(std::u16string_view name, std::initializer_list<Variant> args = {}) const;

  std::u16string GetText(DispId id) const { return Get(id).ToText(); }
  bool GetBool(DispId id) const { return Get(id).ToBool(); }
  int16_t GetInt16(DispId id) const { return Get(id).ToInt16(); }
  DispatchRef GetObject(DispId id) const { return Get(id).ToDispatch(); }

 private:
  const DispatchRef& Checked() const;
  DispatchRef ref_;
};

// Every host collection: 1-based, 16-bit.
template <class T>
class Collection : public Object {
 public:
  using Object::Object;
  int16_t Count() const { return GetInt16(202); }
  // The item at 1-based `index`; the host raises for an index out of range.
  T GetAt(int16_t index) const { return T(Call(203, {Variant(index)}).ToDispatch()); }
  // The 1-based position of the first item named `name`, below 1 for none.
  int16_t FindFirst(std::u16string_view name) const {
    return Call(205, {Variant(std::u16string(name))}).ToInt16();
  }
  void Add(const T& item) const { Call(208, {item.AsArgument()}); }
};

// The view of an item that holds its tool properties.
class ElementView : public Object {
 public:
  using Object::Object;
  // The property's text; empty when the property is not defined.
  std::u16string GetPropertyValue(std::u16string_view tool, std::u16string_view name) const {
    return Call(119, {Variant(std::u16string(tool)), Variant(std::u16string(name))}).ToText();
  }
  // Overrides the property on this element; the host's answer (True when it
  // took the value).
  bool OverrideProperty(std::u16string_view tool, std::u16string_view name, std::u16string_view value) const {
    return Call(110, {Variant(std::u16string(tool)), Variant(std::u16string(name)),
                      Variant(std::u16string(value))})
        .ToBool();
  }
};

// Members shared by every model item.
class Item : public Object {
 public:
  using Object::Object;
  std::u16string Name() const { return GetText(100); }
  void SetName(std::u16string_view name) const { Put(100, Variant(std::u16string(name))); }
  std::u16string GetUniqueID() const { return GetText(102); }
  std::u16string Documentation() const { return GetText(203); }
  void SetDocumentation(std::u16string_view text) const { Put(203, Variant(std::u16string(text))); }
  ElementView GetElementView() const { return ElementView(GetObject(207)); }
  // Opens the item's specification dialog; True when it opened.
  bool OpenSpecification() const { return Call(216).ToBool(); }
};

// A rich-type property (export control, class kind): a numeric value.
class RichType : public Object {
 public:
  using Object::Object;
  int16_t Value() const { return GetInt16(202); }
  void SetValue(int16_t value) const { Put(202, Variant(value)); }
};

// Export-control values.
inline constexpr int16_t kExportPublic = 0;
inline constexpr int16_t kExportProtected = 1;
inline constexpr int16_t kExportPrivate = 2;
inline constexpr int16_t kExportImplementation = 3;
// The class kind whose members all live on the class side.
inline constexpr int16_t kClassKindAllClassSide = 3;

class Category;
class Class;
class Operation;
class Parameter;
class Attribute;
class Association;
class Role;
class HasRelationship;
class InheritRelation;
class ClassDiagram;

using CategoryCollection = Collection<Category>;
using ClassCollection = Collection<Class>;
using OperationCollection = Collection<Operation>;
using ParameterCollection = Collection<Parameter>;
using AttributeCollection = Collection<Attribute>;
using AssociationCollection = Collection<Association>;
using RoleCollection = Collection<Role>;
using HasRelationshipCollection = Collection<HasRelationship>;
using InheritRelationCollection = Collection<InheritRelation>;
using ClassDiagramCollection = Collection<ClassDiagram>;

class Category : public Item {
 public:
  using Item::Item;
  ClassCollection Classes() const;                       // 413
  CategoryCollection Categories() const;                 // 414, the sub-categories
  Category ParentCategory() const;                       // 415
  ClassDiagramCollection ClassDiagrams() const;          // 416
  Class AddClass(std::u16string_view name) const;        // 421
  Category AddCategory(std::u16string_view name) const;  // 423
  // Moves `cls` into this category.
  void RelocateClass(const Class& cls) const;  // 424
  bool IsModifiable() const { return Call(12438).ToBool(); }
};

class Class : public Item {
 public:
  using Item::Item;
  Category ParentCategory() const;         // 415
  AttributeCollection Attributes() const;  // 416
  OperationCollection Operations() const;  // 417
  RichType ExportControl() const { return RichType(GetObject(418)); }
  RichType ClassKind() const { return RichType(GetObject(419)); }
  HasRelationshipCollection GetHasRelations() const;                                 // 422
  InheritRelationCollection GetInheritRelations() const;                             // 423
  AssociationCollection GetAssociations() const;                                     // 425
  Operation AddOperation(std::u16string_view name, std::u16string_view type) const;  // 427
  Attribute AddAttribute(std::u16string_view name, std::u16string_view type,
                         std::u16string_view initial_value) const;                                 // 428
  Association AddAssociation(std::u16string_view role_name, std::u16string_view role_type) const;  // 429
  bool DeleteOperation(const Operation& operation) const;                                          // 434
  bool DeleteAttribute(const Attribute& attribute) const;                                          // 435
  InheritRelation AddInheritRel(std::u16string_view name, std::u16string_view parent_name) const;  // 437
  bool DeleteInheritRel(const InheritRelation& relation) const;                                    // 438
  bool IsALinkClass() const { return Call(439).ToBool(); }
  Association GetAssociation() const;  // 440, of a link class
};

class Operation : public Item {
 public:
  using Item::Item;
  std::u16string ReturnType() const { return GetText(412); }
  void SetReturnType(std::u16string_view type) const { Put(412, Variant(std::u16string(type))); }
  ParameterCollection Parameters() const;  // 413
  RichType ExportControl() const { return RichType(GetObject(414)); }
  // Adds a parameter at the 0-based `position`.
  Parameter AddParameter(std::u16string_view name, std::u16string_view type,
                         std::u16string_view default_value,
                         int16_t position) const;  // 416
  std::u16string Protocol() const { return GetText(422); }
  void SetProtocol(std::u16string_view text) const { Put(422, Variant(std::u16string(text))); }
  Class ParentClass() const;  // 444
};

class Parameter : public Item {
 public:
  using Item::Item;
  std::u16string Type() const { return GetText(413); }
  void SetType(std::u16string_view type) const { Put(413, Variant(std::u16string(type))); }
};

class Attribute : public Item {
 public:
  using Item::Item;
  std::u16string Type() const { return GetText(413); }
  void SetType(std::u16string_view type) const { Put(413, Variant(std::u16string(type))); }
  bool Static() const { return GetBool(414); }
  void SetStatic(bool value) const { Put(414, Variant(value)); }
  RichType ExportControl() const { return RichType(GetObject(415)); }
  bool Derived() const { return GetBool(417); }
  void SetDerived(bool value) const { Put(417, Variant(value)); }
};

class Association : public Item {
 public:
  using Item::Item;
  Role Role1() const;       // 413
  Role Role2() const;       // 414
  Class LinkClass() const;  // 415
  // The role of this association that belongs to `cls`.
  Role GetCorrespondingRole(const Class& cls) const;  // 417
  bool Derived() const { return GetBool(419); }
  void SetDerived(bool value) const { Put(419, Variant(value)); }
};

class Role : public Item {
 public:
  using Item::Item;
  bool Static() const { return GetBool(615); }
  void SetStatic(bool value) const { Put(615, Variant(value)); }
  // Generation needs it True; set False on the first role of each
  // association that reverse engineering creates.
  bool Navigable() const { return GetBool(616); }
  void SetNavigable(bool value) const { Put(616, Variant(value)); }
  std::u16string Cardinality() const { return GetText(617); }
  void SetCardinality(std::u16string_view text) const { Put(617, Variant(std::u16string(text))); }
  RichType ExportControl() const { return RichType(GetObject(618)); }
  Association GetAssociation() const;                           // 620
  Class GetClass() const;                                       // 621, the class at this end
  std::u16string SupplierName() const { return GetText(625); }  // that class's name
};

// A class reached late-bound (the supplier or context of a relation): only
// Name and GetUniqueID, both by name. AsClass() views it as a model class.
class SupplierClass : public Object {
 public:
  using Object::Object;
  std::u16string Name() const { return CallByName(u"Name").ToText(); }
  std::u16string GetUniqueID() const { return CallByName(u"GetUniqueID").ToText(); }
  Class AsClass() const;
};

class HasRelationship : public Item {
 public:
  using Item::Item;
  std::u16string Cardinality() const { return GetText(818); }
  void SetCardinality(std::u16string_view text) const { Put(818, Variant(std::u16string(text))); }
  bool Static() const { return GetBool(819); }
  void SetStatic(bool value) const { Put(819, Variant(value)); }
  RichType ExportControl() const { return RichType(GetObject(820)); }
  SupplierClass GetSupplierClass() const { return SupplierClass(CallByName(u"SupplierClass").ToDispatch()); }
  SupplierClass GetContextClass() const { return SupplierClass(CallByName(u"ContextClass").ToDispatch()); }
};

class InheritRelation : public Item {
 public:
  using Item::Item;
  SupplierClass GetSupplierClass() const { return SupplierClass(CallByName(u"SupplierClass").ToDispatch()); }
};

// A class diagram. Its member 203 opens it (an item's 203 is its
// documentation), so it is not an Item here.
class ClassDiagram : public Object {
 public:
  using Object::Object;
  std::u16string Name() const { return GetText(100); }
  Category ParentCategory() const;           // 411
  ClassCollection GetClasses() const;        // 416, the classes shown
  CategoryCollection GetCategories() const;  // 417, the categories shown
  // True opens the diagram.
  void SetVisible(bool value) const { Put(203, Variant(value)); }
};

class Model : public Item {
 public:
  using Item::Item;
  Category RootCategory() const;                     // 417
  ClassCollection GetAllClasses() const;             // 432
  CategoryCollection GetAllCategories() const;       // 433
  ClassCollection GetSelectedClasses() const;        // 428
  CategoryCollection GetSelectedCategories() const;  // 429
};

class PathMap : public Object {
 public:
  using Object::Object;
  bool HasEntry(std::u16string_view symbol) const {
    return Call(53, {Variant(std::u16string(symbol))}).ToBool();
  }
  // The directory the symbol stands for.
  std::u16string GetActualPath(std::u16string_view symbol) const {
    return Call(51, {Variant(std::u16string(symbol))}).ToText();
  }
};

class Application : public Object {
 public:
  using Object::Object;
  Model CurrentModel() const { return Model(GetObject(209)); }
  // Writes one line to the host's log window.
  void WriteErrorLog(std::u16string_view line) const { Call(213, {Variant(std::u16string(line))}); }
  PathMap GetPathMap() const { return PathMap(GetObject(224)); }
  // Hands the host an element that has just been shown.
  void ShowElement(const Item& item) const { Call(221, {item.AsArgument()}); }
  // Set True before showing diagrams.
  void SetVisible(bool value) const { Put(202, Variant(value)); }
  // The main window's handle, reached late-bound by name.
  int32_t GetMainWnd() const { return CallByName(u"GetMainWnd").ToInt32(); }
  // Empty collections of the add-in's own, to gather diagrams or roles into
  // (then filled with Add). Reached by name: the host's object model has no
  // fixed number for them.
  ClassDiagramCollection NewClassDiagramCollection() const;
  RoleCollection NewRoleCollection() const;
};

// ---- members whose result type is declared above ----

inline ClassCollection Category::Classes() const { return ClassCollection(GetObject(413)); }
inline CategoryCollection Category::Categories() const { return CategoryCollection(GetObject(414)); }
inline Category Category::ParentCategory() const { return Category(GetObject(415)); }
inline ClassDiagramCollection Category::ClassDiagrams() const {
  return ClassDiagramCollection(GetObject(416));
}
inline Class Category::AddClass(std::u16string_view name) const {
  return Class(Call(421, {Variant(std::u16string(name))}).ToDispatch());
}
inline Category Category::AddCategory(std::u16string_view name) const {
  return Category(Call(423, {Variant(std::u16string(name))}).ToDispatch());
}
inline void Category::RelocateClass(const Class& cls) const { Call(424, {cls.AsArgument()}); }

inline Category Class::ParentCategory() const { return Category(GetObject(415)); }
inline AttributeCollection Class::Attributes() const { return AttributeCollection(GetObject(416)); }
inline OperationCollection Class::Operations() const { return OperationCollection(GetObject(417)); }
inline HasRelationshipCollection Class::GetHasRelations() const {
  return HasRelationshipCollection(GetObject(422));
}
inline InheritRelationCollection Class::GetInheritRelations() const {
  return InheritRelationCollection(GetObject(423));
}
inline AssociationCollection Class::GetAssociations() const { return AssociationCollection(GetObject(425)); }
inline Operation Class::AddOperation(std::u16string_view name, std::u16string_view type) const {
  return Operation(Call(427, {Variant(std::u16string(name)), Variant(std::u16string(type))}).ToDispatch());
}
inline Attribute Class::AddAttribute(std::u16string_view name, std::u16string_view type,
                                     std::u16string_view initial_value) const {
  return Attribute(Call(428, {Variant(std::u16string(name)), Variant(std::u16string(type)),
                              Variant(std::u16string(initial_value))})
                       .ToDispatch());
}
inline Association Class::AddAssociation(std::u16string_view role_name, std::u16string_view role_type) const {
  return Association(
      Call(429, {Variant(std::u16string(role_name)), Variant(std::u16string(role_type))}).ToDispatch());
}
inline bool Class::DeleteOperation(const Operation& operation) const {
  return Call(434, {operation.AsArgument()}).ToBool();
}
inline bool Class::DeleteAttribute(const Attribute& attribute) const {
  return Call(435, {attribute.AsArgument()}).ToBool();
}
inline InheritRelation Class::AddInheritRel(std::u16string_view name, std::u16string_view parent_name) const {
  return InheritRelation(
      Call(437, {Variant(std::u16string(name)), Variant(std::u16string(parent_name))}).ToDispatch());
}
inline bool Class::DeleteInheritRel(const InheritRelation& relation) const {
  return Call(438, {relation.AsArgument()}).ToBool();
}
inline Association Class::GetAssociation() const { return Association(GetObject(440)); }

inline ParameterCollection Operation::Parameters() const { return ParameterCollection(GetObject(413)); }
inline Parameter Operation::AddParameter(std::u16string_view name, std::u16string_view type,
                                         std::u16string_view default_value, int16_t position) const {
  return Parameter(Call(416, {Variant(std::u16string(name)), Variant(std::u16string(type)),
                              Variant(std::u16string(default_value)), Variant(position)})
                       .ToDispatch());
}
inline Class Operation::ParentClass() const { return Class(GetObject(444)); }

inline Role Association::Role1() const { return Role(GetObject(413)); }
inline Role Association::Role2() const { return Role(GetObject(414)); }
inline Class Association::LinkClass() const { return Class(GetObject(415)); }
inline Role Association::GetCorrespondingRole(const Class& cls) const {
  return Role(Call(417, {cls.AsArgument()}).ToDispatch());
}

inline Association Role::GetAssociation() const { return Association(GetObject(620)); }
inline Class Role::GetClass() const { return Class(GetObject(621)); }

inline Class SupplierClass::AsClass() const { return Class(ref()); }

inline Category ClassDiagram::ParentCategory() const { return Category(GetObject(411)); }
inline ClassCollection ClassDiagram::GetClasses() const { return ClassCollection(GetObject(416)); }
inline CategoryCollection ClassDiagram::GetCategories() const { return CategoryCollection(GetObject(417)); }

inline Category Model::RootCategory() const { return Category(GetObject(417)); }
inline ClassCollection Model::GetAllClasses() const { return ClassCollection(GetObject(432)); }
inline CategoryCollection Model::GetAllCategories() const { return CategoryCollection(GetObject(433)); }
inline ClassCollection Model::GetSelectedClasses() const { return ClassCollection(GetObject(428)); }
inline CategoryCollection Model::GetSelectedCategories() const { return CategoryCollection(GetObject(429)); }

inline ClassDiagramCollection Application::NewClassDiagramCollection() const {
  return ClassDiagramCollection(CallByName(u"NewClassDiagramCollection").ToDispatch());
}
inline RoleCollection Application::NewRoleCollection() const {
  return RoleCollection(CallByName(u"NewRoleCollection").ToDispatch());
}

}  // namespace fewn::addin::host_model
