/*
 * Carries out a show command by reading its argument entries, finding the named element and
 * opening one window on it. The tool word decides between the element's specification and a search
 * through the class diagrams. That search walks the model's categories, collects the distinct
 * diagrams that list the name, and opens the single match or the one the user picks. A lookup that
 * finds nothing ends the command with a warning, while a host call that fails inside the diagram
 * search is swallowed.
 */
#include "addin/navigation/show_in_model.h"

#include <string>
#include <vector>

#include "addin/core/Global.h"
#include "addin/core/exceptions.h"
#include "addin/core/host_model.h"
#include "addin/environment/accessCe.h"
#include "addin/navigation/list_selection.h"
#include "addin/navigation/model_search.h"
#include "platform/automation/error.h"

namespace fewn::addin::navigation {
namespace {

constexpr std::u16string_view kSpecEditor = u"SpecEditor";
constexpr std::u16string_view kPackageDiagram = u"PackageDiagram";
constexpr std::u16string_view kClassDiagram = u"ClassDiagram";
constexpr std::u16string_view kUsageList = u"dependentObjectList";
constexpr std::u16string_view kInstanceSide = u"instance";

// Takes one entry off the command per call, so callers store the results in separate statements,
// in the order the entries are sent. Calls placed side by side as function arguments could run in
// a different order.
std::u16string Next() { return accessCe::RequestNextCommandEntry(); }

host_model::Model TheModel() { return Global::HostApplication().CurrentModel(); }

void Warn(std::u16string message) { exceptions::ShowWarning(message); }

// Opens the element's specification; on success the host is handed the
// element, on failure the user is told.
void OpenSpecification(const host_model::Item& item, std::u16string_view what, std::u16string_view name) {
  if (!item.OpenSpecification()) {
    Warn(u"Could not open specification for " + std::u16string(what) + u" " + std::u16string(name) + u".");
    return;
  }
  Global::HostApplication().ShowElement(item);
}

// The class received as `className` in `package`: first among the classes of
// the package's category, then among all classes of the model. Warns and
// answers Nothing when neither has it.
host_model::Class FindReceivedClass(std::u16string_view class_name, std::u16string_view package,
                                    bool extension) {
  host_model::Class cls;
  // The package decides between classes of the same name: Shape with package Other gives
  // Other::Shape, not Shapes::Shape. An unknown package is no error here, since cls stays empty
  // and the whole model is tried next.
  if (host_model::Category category = FindModelCategory(package))
    cls = FindModelClass(category.Classes(), class_name, extension);
  if (!cls) cls = FindModelClass(TheModel().GetAllClasses(), class_name, extension);
  if (!cls) Warn(u"Could not find class " + std::u16string(class_name) + u" in current model.");
  return cls;
}

// Runs `step`; a host call failing inside it is passed over, as the diagram
// search asks. Anything that is not a failed automation call still unwinds.
template <class Step>
void Ignoring(Step&& step) {
  try {
    step();
  } catch (const automation::Error&) {
  }
}

// What a diagram search looks for: the diagrams' classes or their
// categories, and the words of its texts.
struct DiagramSearch {
  bool packages;
  std::u16string_view noun;     // "class", "package"
  std::u16string_view capital;  // "Class", "Package"
};

// The nested Ignoring calls limit what a failure costs. A failing diagram loses that diagram, a
// failing diagram list loses that category, and failing to read the categories leaves nothing
// found, which ends in the warning below.
void ShowInDiagram(const DiagramSearch& search, std::u16string_view name) {
  const std::u16string wanted(name);
  std::vector<host_model::ClassDiagram> found;
  Ignoring([&] {
    const host_model::CategoryCollection categories = TheModel().GetAllCategories();
    const int16_t category_count = categories.Count();
    // Host collections count from 1 to Count inclusive, so an empty one skips the loop.
    for (int16_t c = 1; c <= category_count; ++c) {
      Ignoring([&] {
        const host_model::ClassDiagramCollection diagrams = categories.GetAt(c).ClassDiagrams();
        const int16_t diagram_count = diagrams.Count();
        for (int16_t d = 1; d <= diagram_count; ++d) {
          Ignoring([&] {
            host_model::ClassDiagram diagram = diagrams.GetAt(d);
            const int16_t at = search.packages ? diagram.GetCategories().FindFirst(wanted)
                                               : diagram.GetClasses().FindFirst(wanted);
            // FindFirst gives a position from 1, so anything lower means the name is not listed.
            // The return leaves just this lambda, and the walk goes on with the next diagram.
            if (at < 1) return;
            // Compares by host identity, so a diagram reached twice is neither listed twice nor
            // the cause of a needless dialog.
            for (const auto& listed : found)
              if (listed.Is(diagram)) return;
            found.push_back(std::move(diagram));
          });
        }
      });
    }
  });

  // Runs before the result is checked, so the host comes to the front even when a warning follows.
  Ignoring([] { Global::HostApplication().SetVisible(true); });

  if (found.empty()) {
    Warn(std::u16string(search.capital) + u" " + wanted + u" was not found in any diagram.");
    return;
  }

  // "<owning category> / <diagram>" and ten spaces.
  std::vector<std::u16string> entries;
  entries.reserve(found.size());
  for (const auto& diagram : found) {
    // The two names are read under separate guards, so a failed read blanks one part and keeps the
    // entry: without its owner, Main is listed as " / Main". Entries and found therefore keep
    // matching positions.
    std::u16string owner, title;
    Ignoring([&] { owner = diagram.ParentCategory().Name(); });
    Ignoring([&] { title = diagram.Name(); });
    entries.push_back(owner + u" / " + title + std::u16string(10, u' '));
  }

  // Position 0 opens a single match without a dialog.
  int16_t chosen = 0;
  if (found.size() > 1)
    chosen =
        FindSelection(u"Select a diagram",
                      u"Diagrams containing " + std::u16string(search.noun) + u" " + wanted + u":", entries);
  // The negative test must come first, because -1, the answer for no choice, would turn into a
  // huge index in the cast.
  if (chosen < 0 || static_cast<size_t>(chosen) >= found.size()) return;
  Ignoring([&] { found[static_cast<size_t>(chosen)].SetVisible(true); });
}

}  // namespace

// The package is looked up before the tool is examined, so a missing package is reported even when
// the tool is unknown too.
void ShowPackage() {
  const std::u16string package = Next();
  const std::u16string tool = Next();
  const host_model::Category category = FindModelCategory(package);
  if (!category) {
    Warn(u"Could not find package " + package + u" in current model.");
    return;
  }
  if (tool == kSpecEditor)
    OpenSpecification(category, u"package", package);
  else if (tool == kPackageDiagram)
    ShowPackageInDiagram(package);
  else
    Warn(u"Unsupported tool: " + tool + u".");
}

// The server says whether the class is an extension in that package, and the flag steers both
// lookups. The diagram search gets the received name rather than the found class's model name, so
// Canvas, the code name of Drawing, opens a specification but matches no diagram.
void ShowClass() {
  const std::u16string class_name = Next();
  const std::u16string package = Next();
  const std::u16string tool = Next();
  const bool extension = accessCe::QueryIsClassExtended(class_name, package);
  const host_model::Class cls = FindReceivedClass(class_name, package, extension);
  if (!cls) return;
  if (tool == kSpecEditor)
    OpenSpecification(cls, u"class", class_name);
  else if (tool == kClassDiagram)
    ShowClassInDiagram(class_name);
  else
    Warn(u"Unsupported tool: " + tool + u".");
}

// Unlike the other two handlers, this one settles the tool before looking for the class, so an
// unsupported tool is reported even when the class is missing too.
void ShowMethod() {
  const std::u16string selector = Next();
  const std::u16string side = Next();
  const std::u16string class_name = Next();
  const std::u16string package = Next();
  const std::u16string tool = Next();
  const bool extension = accessCe::QueryIsClassExtended(class_name, package);
  if (tool == kUsageList) {
    Warn(u"Show usage from Smalltalk not supported");
    return;
  }
  if (tool != kSpecEditor) {
    // No blank after the colon here, unlike the message of the two others.
    Warn(u"Unsupported tool:" + tool + u".");
    return;
  }
  const host_model::Class cls = FindReceivedClass(class_name, package, extension);
  if (!cls) return;
  const host_model::Operation operation = FindModelOperation(cls, selector, side == kInstanceSide);
  if (!operation) {
    Warn(u"Could not find operation " + selector + u"  in class " + class_name + u" in the current model.");
    return;
  }
  OpenSpecification(operation, u"operation", selector);
}

void ShowPackageInDiagram(std::u16string_view name) { ShowInDiagram({true, u"package", u"Package"}, name); }

void ShowClassInDiagram(std::u16string_view name) { ShowInDiagram({false, u"class", u"Class"}, name); }

}  // namespace fewn::addin::navigation
