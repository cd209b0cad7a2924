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

#include "host/host_common.h"
#include "host/model.h"
#include "platform/base/status.h"

namespace fewn::host {

// `path` is where the model lives: referenced property-set files are read
// relative to its directory.
std::shared_ptr<ModelState> ParseModel(std::string_view text, const std::filesystem::path& path);
std::string SerializeModel(const ModelState& state);

PropertySet ParsePropertySet(std::string_view text, std::string_view origin);

// Property-set files are small; a longer file is refused unread.
inline constexpr std::size_t kMaxPropertySetBytes = 4u << 20;
// Reads the text of the property-set file `file`: a regular file of at most
// kMaxPropertySetBytes that is a JSON object of the property-set format or
// a petal text.
// Anything else fails without quoting the file's content.
Status ReadPropertySetText(const std::filesystem::path& file, std::string& content);
std::string SerializePropertySet(const PropertySet& set);

}  // namespace fewn::host
