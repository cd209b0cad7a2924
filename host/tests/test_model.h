// Shared fixtures of the host tests: the Shapes example model with the small
// sample property set of host/tests/data in place of the full one.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/host.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/variant.h"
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

// The lines that differ between two texts, as "-old" and "+new" with their
// indentation trimmed, from a longest-common-subsequence line diff.
inline std::vector<std::string> ChangedLines(const std::string& before, const std::string& after) {
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    lines.push_back(text.substr(start));
    return lines;
  };
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
    size_t first = s.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first);
  };
  const auto a = split(before), b = split(after);
  // Common beginning and end first, so that the table stays small.
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      lcs[i][j] = a[head + i] == b[head + j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::vector<std::string> out;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[head + i] == b[head + j]) {
      ++i, ++j;
    } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
      out.push_back("-" + trim(a[head + i++]));
    } else {
      out.push_back("+" + trim(b[head + j++]));
    }
  }
  return out;
}

// A sample model opened from a scratch copy in dir_ (the test copies the
// files there first), its elements reached through the object model, and
// what a save changed.
class ScratchSample {
 public:
  void OpenCopy(const std::string& file) {
    path_ = dir_ / file;
    original_ = ReadText(path_);
    host_ = OpenModelFile(path_);
    model_ = host_->Application()->Get(209).ToDispatch();
  }
  automation::DispatchRef Item(const automation::DispatchRef& collection, const std::string& name) {
    int16_t at = collection->Call(205, {automation::Variant(Utf8ToU16(name))}).ToInt16();
    EXPECT_GT(at, 0) << "no item named " << name;
    return at > 0 ? collection->Call(203, {automation::Variant(at)}).ToDispatch() : nullptr;
  }
  automation::DispatchRef Class(const std::string& name) { return Item(model_->Call(432).ToDispatch(), name); }
  automation::DispatchRef Category(const std::string& name) { return Item(model_->Call(433).ToDispatch(), name); }
  // Saves the model; the lines of its file that changed.
  std::vector<std::string> Saved() {
    host_->Save();
    return ChangedLines(original_, ReadText(path_));
  }

  TempDir dir_;
  std::filesystem::path path_;
  std::string original_;
  std::unique_ptr<Host> host_;
  automation::DispatchRef model_;
};

}  // namespace fewn::host::hosttest
