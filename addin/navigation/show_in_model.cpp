#include "addin/navigation/show_in_model.h"

namespace fewn::addin::navigation {

void ShowPackage() {}
void ShowClass() {}
void ShowMethod() {}

}  // namespace fewn::addin::navigation
