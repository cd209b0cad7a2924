// Models, controlled units and property sets in the modelling tool's own
// text format (host/petal_tree.h), mapped onto the host's model.
//
// Reading keeps the whole tree of every file. The host's model carries what
// the object model offers (categories, classes and their members,
// associations, diagrams and what they show, documentation, identifiers,
// tool properties and the property sets); every other field stays in the
// tree where it was. Writing applies the model's state to the tree: fields
// that did not change are not touched, new elements get new objects with
// fresh identifiers in the format's form, removed ones lose theirs, and
// references by qualified name follow renames and moves. A model saved
// without a change is written back byte for byte, units included.
//
// Controlled units: a category kept in its own file (is_unit, file_name) is
// read from that file and written back to it; a unit file that is
// write-protected on disk reads as a category that may not be modified.
// docs/petal-format.md describes what is read, what is kept and the errors.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_common.h"
#include "host/model.h"

namespace fewn::host {

// Whether `text` is in the tool's format (its first form starts with "(")
// rather than JSON.
bool LooksLikePetal(std::string_view text);

// Reads a model file and the units it references. Unit file names start
// with a path-map symbol ("$CURDIR\\units\\a.cat"): `path_map` gives the
// symbol's directory (without its "$"); a symbol it does not name stands for
// the model file's directory. Raises ModelFileError naming the file, line
// and column of the fault.
std::shared_ptr<ModelState> ParsePetalModel(std::string_view text, const std::filesystem::path& path,
                                            const std::map<std::string, std::string>& path_map);
// The same for a text the model may keep as it is (the file as read): the
// model's tree points into it, and no copy of it is made.
std::shared_ptr<ModelState> ParsePetalModel(std::string&& text, const std::filesystem::path& path,
                                            const std::map<std::string, std::string>& path_map);

// One file of a model as it is to be saved.
struct PetalOutput {
  std::filesystem::path path;
  std::string text;
  bool unchanged = false;  // the same text as read from (or last saved to) `path`
  bool as_kept = false;    // the text the model holds for the file (as read, or last saved)
};

// The files of `state` in the tool's format for a model saved at
// `model_path`: the model file first, then its units. Applies the model's
// changes to the kept tree (made from scratch for a model read from JSON).
// Raises ModelFileError when a write-protected unit was changed.
std::vector<PetalOutput> SerializePetalModel(const ModelState& state,
                                             const std::filesystem::path& model_path);
// Records that `files` were written, so that the next save compares with them.
void MarkPetalSaved(const ModelState& state, const std::vector<PetalOutput>& files);

// The property sets of a property-set file in the tool's format (one set
// per tool it names). Raises ModelFileError.
std::vector<PropertySet> ParsePetalPropertySets(std::string_view text, std::string_view origin);

}  // namespace fewn::host
