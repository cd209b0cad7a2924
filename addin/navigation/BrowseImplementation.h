// Module `BrowseImplementation`: the browse command, from the model to
// Smalltalk.
//
// BrowseSelection takes the model's selection: one selected class is browsed
// (an extension in the package of its model category); otherwise exactly one
// selected category is browsed as a package. It first asks the code
// environment whether the class or package exists there, then asks it to
// open its browser. Everything the user sees is the Smalltalk browser or one
// warning, which names the dialect and its word for a package where it needs
// them (both empty for an environment name that is no known dialect). The
// model is never changed.
//
// A failed exchange shows the Retry/Cancel box of accessCe; Cancel and host
// failures unwind to the dispatcher.
//
// Thread-safety: the add-in's main thread only.
#pragma once

namespace fewn::addin::BrowseImplementation {

void BrowseSelection();

}  // namespace fewn::addin::BrowseImplementation
