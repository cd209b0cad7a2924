// What the host's layers share from the ground up: the error a model file
// raises and the names the add-in looks for in a model. host.h and
// everything below it (the model's files, the object model) take them from
// here, so that no include in host/ runs back up to host.h.
#pragma once

#include <stdexcept>
#include <string_view>

namespace fewn::host {

// A model or property-set file that cannot be read, parsed or saved. The
// message is complete and in plain words (it names the file and the place).
class ModelFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The tool whose properties the add-in uses.
inline constexpr std::string_view kSmalltalkTool = "Smalltalk";
// The path-map symbol the add-in writes its code file under.
inline constexpr std::string_view kFewnPathSymbol = "$FEWN_PATH";

}  // namespace fewn::host
