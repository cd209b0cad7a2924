#include "addin/forward/ownership.h"

#include <optional>
#include <set>

#include "addin/core/Global.h"
#include "addin/environment/accessCe.h"
#include "addin/naming/codemapping.h"
#include "addin/options/fwOptions.h"
#include "addin/tables/adt.h"

namespace fewn::addin::FEFramework {
namespace {

// The applications the model describes, collected once per run (in the
// run's state).
std::optional<std::set<std::u16string>>& Described() { return Global::Run().described_applications; }

const std::set<std::u16string>& DescribedApplications() {
  std::optional<std::set<std::u16string>>& described = Described();
  if (described) return *described;
  std::set<std::u16string> names;
  // A class without a usable category goes to the default application, so
  // the model owns what is there; the owner line names it unmapped.
  const std::u16string default_application = fwOptions::GetDefaultApplication();
  names.insert(default_application);
  names.insert(codemapping::ApplicationNameRule(default_application));
  const host_model::Model model = Global::HostApplication().CurrentModel();
  if (const host_model::Category root = model.RootCategory()) names.insert(codemapping::MapCategoryName(root));
  const host_model::CategoryCollection categories = model.GetAllCategories();
  for (int16_t i = 1, n = categories.Count(); i <= n; ++i)
    names.insert(codemapping::MapCategoryName(categories.GetAt(i)));
  names.erase(u"");
  described = std::move(names);
  return *described;
}

}  // namespace

void ResetOwnership() { Described().reset(); }

bool IsOwnedByModel(int16_t class_index, std::u16string& smalltalk_package) {
  if (fwOptions::ChangeClassesOfOtherApplicationsOnFE()) return true;
  smalltalk_package = accessCe::RequestClassPackage(adt::Tables().GetClassName(class_index));
  return !smalltalk_package.empty() && DescribedApplications().contains(smalltalk_package);
}

}  // namespace fewn::addin::FEFramework
