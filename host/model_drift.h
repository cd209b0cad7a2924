// What changed in a model between two moments, item by item: the host's
// drift check. A snapshot records every category, class, operation,
// attribute, has-relationship and association by its unique identifier;
// comparing two snapshots names each item that was created, updated,
// moved, re-parented, re-commented, re-categorised or removed.
//
// - moved: a class or category now in another category;
// - re-parented: a class whose superclasses changed (its inheritance
//   relations are part of the class, not items of their own);
// - re-commented: the documentation changed;
// - re-categorised: an operation's protocol changed;
// - updated: anything else about the item changed (types, export control,
//   parameters, cardinalities, tool properties, ...).
// One item may have several kinds of change; each is listed.
//
// Thread-safety: none; snapshots are taken on the host's main thread and
// are plain values afterwards.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/model.h"

namespace fewn::host {

enum class DriftKind { Created, Updated, Moved, Reparented, Recommented, Recategorised, Removed };

struct DriftItem {
  DriftKind kind;
  std::string item;    // "class Shapes::Circle"
  std::string detail;  // what changed, for the kinds that say it ("" otherwise)
};

struct ItemState {
  std::string uid;
  std::string description;  // "class Shapes::Circle"
  std::string container;    // uid of the category that holds a class or category
  std::string container_description;
  std::string documentation;
  std::string superclasses;  // a class's, by name, ", " between them
  std::string inheritance_properties;  // the tool properties of a class's inheritance relations
  std::string protocol;      // an operation's
  // Every other field that a run may change, by name ("type", "export
  // control", "parameters", "property Smalltalk/Code name", ...).
  std::vector<std::pair<std::string, std::string>> fields;
};

struct ModelSnapshot {
  std::vector<ItemState> items;  // in walk order
  std::unordered_map<std::string, size_t> by_uid;
};

ModelSnapshot TakeSnapshot(const ModelState& state);

// The changes from `before` to `after`, grouped by kind in the order of
// DriftKind, each group in walk order.
std::vector<DriftItem> CompareSnapshots(const ModelSnapshot& before, const ModelSnapshot& after);

// One line for the log: "Would create class Shapes::Circle", "Would move
// class Shapes::Round::Circle from category Shapes to category
// Shapes::Round", "Would re-categorise operation Shapes::Circle.area
// (protocol "accessing" instead of "geometry")".
std::string DriftLine(const DriftItem& item);

}  // namespace fewn::host
