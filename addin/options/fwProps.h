// Module `fwProps`: the add-in's only access to the host's property store.
//
// Every setting lives in the model as a tool property of tool "Smalltalk" on
// a model element (the model itself for model-wide options). A property the
// element's property set does not define reads as the empty text. This
// module reads a property as text, reads and writes the two- and
// three-valued choices, writes a property only when its value changes (the
// host records an override only for a real change), copies a property from
// one element to another, and tells whether the add-in's property set is
// loaded in the current model.
//
// Elements are any model item (host_model.h); their properties are reached
// through their element view. Property names are passed exactly as the
// options list them (question marks and colons included). Comparisons are
// exact and case-sensitive: "no" reads as ChoiceYes.
//
// Failures: none of its own; a failing host read or write unwinds as the
// host's error to the command dispatcher.
//
// Thread-safety: the host's main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/core/host_model.h"

namespace fewn::addin::fwProps {

// The tool every read and write names.
inline constexpr std::u16string_view kToolName = u"Smalltalk";
// The model-level property whose non-empty value marks the property set.
inline constexpr std::u16string_view kPropertySetMarker = u"Tamsel";

// Choice codes.
inline constexpr int16_t ChoiceYes = 1001;
inline constexpr int16_t ChoiceNo = 1002;
inline constexpr int16_t ChoiceDocumentationOnly = 1003;

// The texts the choices are read from and written as.
inline constexpr std::u16string_view kYesText = u"Yes";
inline constexpr std::u16string_view kNoText = u"No";
inline constexpr std::u16string_view kDocumentationOnlyText = u"Documentation only";

std::u16string GetPropertyValue(const host_model::Item& element, std::u16string_view name);
// ChoiceNo for exactly "No", else ChoiceYes (also for an empty property).
int16_t GetToolChoice(const host_model::Item& element, std::u16string_view name);
// ChoiceNo for "No", ChoiceDocumentationOnly for "Documentation only", else
// ChoiceYes.
int16_t GetToolChoice3(const host_model::Item& element, std::u16string_view name);
// True exactly when GetToolChoice gives ChoiceYes.
bool IsToolOptionOn(const host_model::Item& element, std::u16string_view name);
// The same readings of a property's text already read.
int16_t ToolChoiceOf(std::u16string_view text);
int16_t ToolChoice3Of(std::u16string_view text);

// Overrides the property with `value` unless it already reads exactly so
// (then the host is not written to). The host's answer is ignored.
void SetToolProperty(const host_model::Item& element, std::u16string_view name, std::u16string_view value);
// "No" for ChoiceNo, "Yes" for any other code.
void SetToolChoice(const host_model::Item& element, std::u16string_view name, int16_t choice);
// The source's text written to the target through SetToolProperty.
void CopyToolProperty(const host_model::Item& source, const host_model::Item& target,
                      std::u16string_view name);

// Whether the current model's "Tamsel" property is not empty.
bool IsPropertySetLoaded();

// While a scope is alive, the element view of the item whose property was
// read or written last is kept: consecutive reads of one item's properties
// (a run reads several of each item in a row) ask the host for its view once
// instead of once per read. The scope holds a reference to that item, so an
// item is told apart from the others by its reference, and releases the item
// and its view when it ends. Scopes do not nest.
class ElementViewScope {
 public:
  ElementViewScope();
  ~ElementViewScope();
  ElementViewScope(const ElementViewScope&) = delete;
  ElementViewScope& operator=(const ElementViewScope&) = delete;
};

}  // namespace fewn::addin::fwProps
