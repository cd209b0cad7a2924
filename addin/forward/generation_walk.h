// The walk of phase 4 of forward engineering: the prepared and ordered item
// tables are walked from the root category and every piece of source is
// written to the code file (code_file.h), one line each, in this order:
// - a category's package piece before everything below it; the classes of
//   its sub-categories before its own classes;
// - a class after its superclass (or the class it extends) when that is
//   gathered, and after its category's package piece, even when those lie
//   elsewhere in the tables; a class reached twice is written once;
// - per class: its definition (new) or the updates the run settings ask for
//   (present), the interface start, its operations, attributes, roles and
//   has-relationships with their accessors and specs, the variables of a
//   link class, the interface end.
// Items with Status 1 or 7 are created, items with Status 10 only updated,
// any other Status writes nothing of its own. A new class that extends a
// class neither gathered nor in Smalltalk (Status 5) is not written at all:
// its methods and accessors would address a class Smalltalk does not have,
// and the file would not load.
//
// A member whose variable name its class has already (on the same side)
// gets Status 5 with the reason adt::kReasonRepeatedVariable in phase 2 and is
// not written at all: neither its variable nor its accessors, its spec or
// its line in the class comment. So is a member whose name Smalltalk cannot
// take as a variable (adt::kReasonUnusableName), and a class of such a name
// or of a name another class of the run has. A member of an extension whose
// variable the extended class does not have gets no accessors
// (adt::kReasonNoAccessors), a member whose getter would be a reserved word
// no getter (adt::kReasonReservedGetter).
//
// The walk counts what it writes, for the run's summary (a superclass set at
// the end of the file counts as a superclass changed).
//
// Thread-safety: the host's main thread only, inside a forward engineering
// run.
#pragma once

#include <cstdint>

#include "addin/core/run_state.h"

namespace fewn::addin::FEFramework {

// The reason beside Status 5 of a class Smalltalk holds in an application
// the model does not describe (ownership.h): nothing of it is written. (The
// table's own reasons are 13 to 16, addin/tables/adt.h.)
inline constexpr int16_t kReasonNotOwned = 17;

// What the walk of the current run wrote so far (WalkCounts, kept in the
// run's state, addin/core/run_state.h); reset by ResetWalkCounts.
const WalkCounts& Counts();
void ResetWalkCounts();

void GenerateCategory(int16_t index, bool recurse);
void GenerateClass(int16_t index);

// After the walk, at the end of the file: a new class whose superclass is
// new too was defined as a subclass of Object (its definition names only a
// class Smalltalk has before the file is loaded); here it is given that
// superclass, which exists by then, with the line a second run would write
// ("Rearrange inheritance on FE?" on, full forms only). One run thus gives
// the model's hierarchy.
void WriteNewSuperclasses();

}  // namespace fewn::addin::FEFramework
