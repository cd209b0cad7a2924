/*
 * Resolves a received Smalltalk name to a model element by mapping both sides to the same spelling
 * and comparing. The three finders each refuse unusable names before reading a collection, then
 * walk it by 1-based position and return at the first match. A default-constructed handle is the
 * result for no match, so callers must test it before use. No state is kept between calls.
 */
#include "addin/navigation/model_search.h"

#include <string>

#include "addin/core/Global.h"
#include "addin/naming/codemapping.h"
#include "addin/options/fwOptions.h"
#include "addin/text/text_rules.h"

namespace fewn::addin::navigation {

bool IsReceivableName(std::u16string_view name) {
  return !name.empty() && name.find(u"::") == std::u16string_view::npos &&
         name.find(u'\'') == std::u16string_view::npos;
}

host_model::Category FindModelCategory(std::u16string_view package) {
  if (!IsReceivableName(package)) return {};
  const std::u16string wanted = codemapping::ApplicationNameRule(package);
  if (wanted.empty()) return {};
  const host_model::CategoryCollection categories =
      Global::HostApplication().CurrentModel().GetAllCategories();
  const int16_t count = categories.Count();
  for (int16_t i = 1; i <= count; ++i) {
    host_model::Category category = categories.GetAt(i);
    if (codemapping::MapCategoryName(category) == wanted) return category;
  }
  return {};
}

host_model::Class FindModelClass(const host_model::ClassCollection& classes, std::u16string_view class_name,
                                 bool extension) {
  if (!IsReceivableName(class_name)) return {};
  const std::u16string wanted = text_rules::ClassNameRule(class_name);
  if (wanted.empty()) return {};
  const int16_t count = classes.Count();
  for (int16_t i = 1; i <= count; ++i) {
    host_model::Class cls = classes.GetAt(i);
    // A class and its extension can share one Smalltalk name, as Circle and "(Circle)" both answer
    // to Circle, so the flag must agree too.
    if (codemapping::MapClassName(cls) == wanted && fwOptions::IsExtensionClass(cls) == extension) return cls;
  }
  return {};
}

host_model::Operation FindModelOperation(const host_model::Class& cls, std::u16string_view selector,
                                         bool instance_side) {
  if (!IsReceivableName(selector)) return {};
  const std::u16string wanted = text_rules::SelectorRule(selector);
  const host_model::OperationCollection operations = cls.Operations();
  const int16_t count = operations.Count();
  // An empty rule result skips this pass instead of returning, because the raw comparison below
  // may still match; without the size test, operations mapped to empty text would match.
  for (int16_t i = 1; wanted.size() && i <= count; ++i) {
    host_model::Operation operation = operations.GetAt(i);
    if (codemapping::MapOperationSelector(operation) == wanted &&
        fwOptions::IsInstanceMethod(cls, operation) == instance_side)
      return operation;
  }
  // A selector the name rules do not take (",", "->", "\\\\" in Smalltalk), as reverse
  // engineering carries it into the model: the operation whose code name is
  // the selector itself.
  for (int16_t i = 1; i <= count; ++i) {
    // Also reached when a non-empty rule result matched nothing, so a mapped match takes
    // precedence over a raw one.
    host_model::Operation operation = operations.GetAt(i);
    if (codemapping::GetCodeName(operation) == selector &&
        fwOptions::IsInstanceMethod(cls, operation) == instance_side)
      return operation;
  }
  return {};
}

}  // namespace fewn::addin::navigation
