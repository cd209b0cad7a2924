// Which classes a forward engineering run may change.
//
// A run changes only what the model owns. A class that Smalltalk already
// has belongs to the application (package, category) Smalltalk holds it in;
// the model owns it only when it describes that application: when one of
// its categories, under its Smalltalk name, or the default application is
// that application. Every other class (the image's system classes, another
// team's applications) is left alone even when the model has a class of the
// same name: it is not moved, re-parented or re-commented, and none of its
// model members becomes a variable or a method there. References to it stay:
// it can still be the superclass of a class the model owns. The model-wide
// option "Change classes of other applications on FE?" set to exactly "Yes"
// lifts the rule.
//
// A class the model extends (an extension relation) is not affected: an
// extension adds methods to the class inside the model's own application,
// which is what the modeller asked for.
//
// Thread-safety: the host's main thread only, inside a forward engineering
// run.
#pragma once

#include <cstdint>
#include <string>

namespace fewn::addin::FEFramework {

// Forgets the applications the last run found the model describing (the
// start of a run); they are collected again when first needed.
void ResetOwnership();

// For a class record that Smalltalk has (not an extension): whether the run
// may change it. When it may not, `smalltalk_package` is the application
// Smalltalk holds it in (empty when it is in none).
bool IsOwnedByModel(int16_t class_index, std::u16string& smalltalk_package);

}  // namespace fewn::addin::FEFramework
