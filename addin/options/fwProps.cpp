/*
 * Reads and writes the host's tool properties as text and maps those texts to choice codes. Reads
 * and writes reach an item through its element view, which comes from the host each time or, while
 * an ElementViewScope lives, from the one-entry store in the run's state.
 */
#include "addin/options/fwProps.h"

#include <optional>

#include "addin/core/Global.h"

namespace fewn::addin::fwProps {
namespace {

// The item read last and its view, while an ElementViewScope is alive (in
// the run's state).
std::optional<RunState::KeptView>& Kept() { return Global::Run().kept_view; }

// Inside an ElementViewScope only. A failing host call leaves what was kept.
const host_model::ElementView& KeptViewOf(const host_model::Item& element) {
  RunState::KeptView& kept = *Kept();
  // Only the latest item is remembered, so alternating between two items fetches a view at every
  // switch.
  if (element.IsNothing() || !element.Is(kept.item)) {
    // The view is fetched before the item is recorded; in the other order a failing call would
    // leave the new item paired with the old view.
    kept.view = element.GetElementView();
    kept.item = element;
  }
  return kept.view;
}

}  // namespace

std::u16string GetPropertyValue(const host_model::Item& element, std::u16string_view name) {
  if (Kept()) return KeptViewOf(element).GetPropertyValue(kToolName, name);
  return element.GetElementView().GetPropertyValue(kToolName, name);
}

int16_t ToolChoiceOf(std::u16string_view text) { return text == kNoText ? ChoiceNo : ChoiceYes; }

int16_t ToolChoice3Of(std::u16string_view text) {
  if (text == kNoText) return ChoiceNo;
  if (text == kDocumentationOnlyText) return ChoiceDocumentationOnly;
  return ChoiceYes;
}

int16_t GetToolChoice(const host_model::Item& element, std::u16string_view name) {
  return ToolChoiceOf(GetPropertyValue(element, name));
}

int16_t GetToolChoice3(const host_model::Item& element, std::u16string_view name) {
  return ToolChoice3Of(GetPropertyValue(element, name));
}

bool IsToolOptionOn(const host_model::Item& element, std::u16string_view name) {
  return GetToolChoice(element, name) == ChoiceYes;
}

void SetToolProperty(const host_model::Item& element, std::u16string_view name, std::u16string_view value) {
  // One view serves both the comparison and the override.
  const host_model::ElementView view = Kept() ? KeptViewOf(element) : element.GetElementView();
  if (view.GetPropertyValue(kToolName, name) == value) return;
  view.OverrideProperty(kToolName, name, value);
}

void SetToolChoice(const host_model::Item& element, std::u16string_view name, int16_t choice) {
  SetToolProperty(element, name, choice == ChoiceNo ? kNoText : kYesText);
}

void CopyToolProperty(const host_model::Item& source, const host_model::Item& target,
                      std::u16string_view name) {
  // The source's text is a string of its own by the time the target's view replaces the source's
  // in the kept entry.
  SetToolProperty(target, name, GetPropertyValue(source, name));
}

bool IsPropertySetLoaded() {
  const host_model::Model model = Global::State().application.CurrentModel();
  return !GetPropertyValue(model, kPropertySetMarker).empty();
}

// The entry starts without a view; the first property access fills it.
ElementViewScope::ElementViewScope() { Kept().emplace(); }
ElementViewScope::~ElementViewScope() { Kept().reset(); }

}  // namespace fewn::addin::fwProps
