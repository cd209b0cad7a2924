// The settings a benchmark that runs the products as processes gives them:
// the rendezvous, buffer and settings directories private to the run (made
// owner-only, as the products require), the build tree's class registry,
// and a progress box without a display. Nothing of the user's is touched.
#pragma once

#include <stdlib.h>

#include <filesystem>

namespace fewn::bench {

inline void UsePrivateEnvironment(const std::filesystem::path& dir, const std::filesystem::path& class_registry) {
  namespace fs = std::filesystem;
  for (const char* sub : {"dde", "buffer", "settings"}) {
    fs::create_directories(dir / sub);
    fs::permissions(dir / sub, fs::perms::owner_all);
  }
  ::setenv("FEWN_DDE_DIR", (dir / "dde").c_str(), 1);
  ::setenv("FEWN_BUFFER_DIR", (dir / "buffer").c_str(), 1);
  ::setenv("FEWN_REGISTRY_ROOT", (dir / "settings").c_str(), 1);
  ::setenv("FEWN_CLASS_REGISTRY", class_registry.c_str(), 1);
  ::setenv("FEWN_PROGRESSBOX_DISPLAY", "none", 1);
}

}  // namespace fewn::bench
