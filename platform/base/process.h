// Facts about the running process that the layers above need.
#pragma once

#include <filesystem>

namespace fewn {

// The directory of the running program's executable; empty when the system
// cannot tell.
std::filesystem::path ExecutableDirectory();

}  // namespace fewn
