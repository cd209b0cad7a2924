// Show in model: the handlers of "SHOWPACKAGE", "SHOWCLASS" and "SHOWMETHOD".
//
// The command loop reads the command word and calls one of these; each reads
// its own argument entries from the integration server, in order:
//   ShowPackage: package name, tool
//   ShowClass:   class name, package name, tool
//   ShowMethod:  selector, side word ("instance", else the class side),
//                class name, package name, tool
// and opens the matching model element (model_search.h) in the tool named:
// its specification ("SpecEditor", after which the element is handed to the
// host's shown-element member) or a class diagram that shows it
// ("PackageDiagram", "ClassDiagram"). Every failure is one warning; nothing
// here changes the model's content.
//
// The diagram search looks for the received name unchanged among the model
// names of what each class diagram shows, category by category, diagram by
// diagram. One diagram found is opened; among several the user picks one in
// the list selection dialog, and choosing none opens none. A host call that
// fails during the search is skipped and the search goes on.
//
// Thread-safety: the add-in's main thread only, inside a command run.
#pragma once

#include <string_view>

namespace fewn::addin::navigation {

void ShowPackage();
void ShowClass();
void ShowMethod();

// The diagram search and choice for a package or a class received under
// `name`.
void ShowPackageInDiagram(std::u16string_view name);
void ShowClassInDiagram(std::u16string_view name);

}  // namespace fewn::addin::navigation
