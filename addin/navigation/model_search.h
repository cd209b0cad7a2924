// Finding the model element that stands for a Smalltalk name.
//
// Smalltalk sends names as the environment spells them; a model element has
// the Smalltalk name that codemapping derives from it. The received name is
// passed through the same text rule as the element's name and the two
// results are compared exactly (case-sensitively): ApplicationNameRule for a
// package, ClassNameRule for a class (and the extension flag of fwOptions),
// SelectorRule for a selector (and the operation's side). Collections are
// walked from their first item and the first match wins.
//
// A received name that no Smalltalk environment can send matches nothing, so
// that the rules cannot turn it into the name of some other element: the
// empty name (the rules turn it into a default name such as "NameOfClass" or
// the default application's), a name holding "::" or an apostrophe (the
// rules drop those characters, so "Shapes::Circle" would find a class named
// ShapesCircle), and a name whose rule gives the empty text (with an unknown
// dialect every package maps to the empty text).
//
// Failures of host calls unwind as their automation errors; the Smalltalk
// side is asked for nothing here but the dialect (through codemapping).
//
// Thread-safety: the add-in's main thread only, like every host call.
#pragma once

#include <string_view>

#include "addin/core/host_model.h"

namespace fewn::addin::navigation {

// False for a name that no Smalltalk environment can send (see above).
bool IsReceivableName(std::u16string_view name);

// The first of the model's categories (all of them, the root included)
// whose Smalltalk name is `package`; Nothing when none is.
host_model::Category FindModelCategory(std::u16string_view package);
// The first class of `classes` whose Smalltalk name is `className` and whose
// extension flag is `extension`; Nothing when none is.
host_model::Class FindModelClass(const host_model::ClassCollection& classes, std::u16string_view class_name,
                                 bool extension);
// The first operation of `cls` with selector `selector` on the side given
// (instance side when `instanceSide`); Nothing when none is.
host_model::Operation FindModelOperation(const host_model::Class& cls, std::u16string_view selector,
                                         bool instance_side);

}  // namespace fewn::addin::navigation
