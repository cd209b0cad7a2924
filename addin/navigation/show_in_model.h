// Show in model: the handlers of "SHOWPACKAGE", "SHOWCLASS" and "SHOWMETHOD".
//
// The command loop reads the command word and calls one of these; each reads
// its own argument entries from the integration server, in order:
//   ShowPackage: package name, tool
//   ShowClass:   class name, package name, tool
//   ShowMethod:  selector, side word, class name, package name, tool
// and opens the matching model element in the tool named: its specification
// ("SpecEditor") or a class diagram that shows it ("PackageDiagram",
// "ClassDiagram"). Every failure is one warning; nothing here changes the
// model's content.
//
// Thread-safety: the add-in's main thread only, inside a command run.
#pragma once

namespace fewn::addin::navigation {

void ShowPackage();
void ShowClass();
void ShowMethod();

}  // namespace fewn::addin::navigation
