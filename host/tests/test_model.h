// Shared fixtures of the host tests: the Shapes example model with the small
// sample property set of host/tests/data in place of the full one.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>
#include <string>

#include "host/host.h"
#include "platform/base/text.h"

namespace fewn::host::hosttest {

inline std::filesystem::path SourceDir() { return FEWN_SOURCE_DIR; }
inline std::filesystem::path DataDir() { return SourceDir() / "host" / "tests" / "data"; }

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The Shapes example, referencing host/tests/data/sample.pty (or, with
// `with_set` false, carrying no property set at all).
inline std::string ShapesText(bool with_set = true) {
  auto doc = nlohmann::json::parse(ReadText(SourceDir() / "examples" / "shapes.model.json"));
  if (with_set)
    doc["propertySets"] = nlohmann::json::array({{{"file", "sample.pty"}}});
  else
    doc.erase("propertySets");
  return doc.dump(2);
}

inline std::unique_ptr<Host> OpenShapes(bool with_set = true) {
  return OpenModelText(ShapesText(with_set), DataDir() / "shapes.model.json");
}

// A scratch directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    auto base = std::filesystem::temp_directory_path();
    for (int i = 0;; ++i) {
      path_ = base / ("fewn-host-test-" + std::to_string(::getpid()) + "-" + std::to_string(i));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace fewn::host::hosttest
