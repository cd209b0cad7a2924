// Model files and property-set files (JSON; docs/model-format.md and
// docs/property-set-format.md describe them).
//
// Parsing builds a complete new ModelState or PropertySet, or raises
// ModelFileError with the origin and the place (line and column for a JSON
// syntax error, the element path for anything else); nothing is ever half
// loaded. Serialising writes every field that differs from its default, in a
// fixed key order, so that load → save → load → save gives the same text.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/model.h"

namespace fewn::host {

// `path` is where the model lives: referenced property-set files are read
// relative to its directory.
std::shared_ptr<ModelState> ParseModel(std::string_view text, const std::filesystem::path& path);
std::string SerializeModel(const ModelState& state);

PropertySet ParsePropertySet(std::string_view text, std::string_view origin);
std::string SerializePropertySet(const PropertySet& set);

}  // namespace fewn::host
