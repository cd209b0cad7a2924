#include "addin/options/fwProps.h"

#include "addin/core/Global.h"

namespace fewn::addin::fwProps {

std::u16string GetPropertyValue(const host_model::Item& element, std::u16string_view name) {
  return element.GetElementView().GetPropertyValue(kToolName, name);
}

int16_t GetToolChoice(const host_model::Item& element, std::u16string_view name) {
  return GetPropertyValue(element, name) == kNoText ? ChoiceNo : ChoiceYes;
}

int16_t GetToolChoice3(const host_model::Item& element, std::u16string_view name) {
  const std::u16string text = GetPropertyValue(element, name);
  if (text == kNoText) return ChoiceNo;
  if (text == kDocumentationOnlyText) return ChoiceDocumentationOnly;
  return ChoiceYes;
}

bool IsToolOptionOn(const host_model::Item& element, std::u16string_view name) {
  return GetToolChoice(element, name) == ChoiceYes;
}

void SetToolProperty(const host_model::Item& element, std::u16string_view name, std::u16string_view value) {
  const host_model::ElementView view = element.GetElementView();
  if (view.GetPropertyValue(kToolName, name) == value) return;
  view.OverrideProperty(kToolName, name, value);
}

void SetToolChoice(const host_model::Item& element, std::u16string_view name, int16_t choice) {
  SetToolProperty(element, name, choice == ChoiceNo ? kNoText : kYesText);
}

void CopyToolProperty(const host_model::Item& source, const host_model::Item& target,
                      std::u16string_view name) {
  SetToolProperty(target, name, GetPropertyValue(source, name));
}

bool IsPropertySetLoaded() {
  const host_model::Model model = Global::State().application.CurrentModel();
  return !GetPropertyValue(model, kPropertySetMarker).empty();
}

}  // namespace fewn::addin::fwProps
