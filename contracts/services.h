// The DDE names both sides of the integration meet by: the service the
// modelling tool's side serves (answers and command lists arrive there) and
// the service and topic of the Smalltalk side (requests go there).
//
// Thread-safety: constants only.
#pragma once

#include <string_view>

namespace fewn::contracts::services {

inline constexpr std::string_view kModellingToolService = "FEWN_Rose";
inline constexpr std::string_view kSmalltalkService = "FEWN_Smalltalk";
inline constexpr std::string_view kSmalltalkTopic = "tamsel";

}  // namespace fewn::contracts::services
