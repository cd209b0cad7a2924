/*
 * Opens the Smalltalk browser on the class or category selected in the model. The selection is
 * narrowed to one element, its Smalltalk name is derived through codemapping, and accessCe is
 * asked first whether that name exists and then to browse it. A negative answer at either step
 * ends in one warning.
 */
#include "addin/navigation/BrowseImplementation.h"

#include <string>

#include "addin/core/Global.h"
#include "addin/core/exceptions.h"
#include "addin/core/host_model.h"
#include "addin/environment/accessCe.h"
#include "addin/naming/codemapping.h"
#include "addin/options/fwOptions.h"

namespace fewn::addin::BrowseImplementation {
namespace {

constexpr std::u16string_view kNotExecuted = u"Could execute command";

void Warn(const std::u16string& message) { exceptions::ShowWarning(message); }

// Each browse ends in the browser opening or in one warning.
void Browsed(bool accepted) {
  if (!accepted) Warn(std::u16string(kNotExecuted));
}

// An extension carries the name of the class it extends, so the name alone would lead to the
// extended class. The package of its category is therefore part of both the query and the browse
// request.
void BrowseOneClass(const host_model::Class& cls) {
  const std::u16string name = codemapping::MapClassName(cls);
  if (fwOptions::IsExtensionClass(cls)) {
    const std::u16string package = codemapping::MapCategoryName(cls.ParentCategory());
    if (!accessCe::QueryExistenceClassInPackage(name, package)) {
      Warn(u"Could not find any class named: " + name + u" in package " + package + u" in " +
           accessCe::GetDialectName());
      return;
    }
    Browsed(accessCe::BrowseClassInPackage(name, package));
    return;
  }
  if (!accessCe::QueryExistenceClass(name)) {
    Warn(u"Could not find any class named: " + name + u" in " + accessCe::GetDialectName());
    return;
  }
  Browsed(accessCe::BrowseClass(name));
}

void BrowseOneCategory(const host_model::Category& category) {
  const std::u16string name = codemapping::MapCategoryName(category);
  if (!accessCe::QueryExistencePackage(name)) {
    Warn(u"Could not find any " + accessCe::GetPackageWord() + u" named: " + name + u" in " +
         accessCe::GetDialectName());
    return;
  }
  Browsed(accessCe::BrowseCategory(name));
}

}  // namespace

// A single class wins over any selected categories. Two classes and one category still browse the
// category, because only a class count of exactly 1 ends the search early.
void BrowseSelection() {
  const host_model::Model model = Global::HostApplication().CurrentModel();
  const host_model::ClassCollection classes = model.GetSelectedClasses();
  if (classes.Count() == 1) {
    BrowseOneClass(classes.GetAt(1));
    return;
  }
  const host_model::CategoryCollection categories = model.GetSelectedCategories();
  // Covers no category as well as several.
  if (categories.Count() != 1) {
    Warn(u"Only classes and " + accessCe::GetPackageWord() + u"s" + u" can be browsed");
    return;
  }
  BrowseOneCategory(categories.GetAt(1));
}

}  // namespace fewn::addin::BrowseImplementation
