/*
 * Turns a model text or file into a live host and writes it back to disk. The open functions
 * detect the format from the content, parse into a ModelState and only then wrap it in a HostImpl,
 * so a parse that throws yields no host. The host and its application object share that one state,
 * which holds the path, format, dirty flag, selection, path map and logs. A save goes the other
 * way: serialize, where needed parse the result again as a check, write the files through a
 * journal, and update the state last. An interrupted save must be settled from that same journal
 * before the model file is read.
 */
#include "host/host.h"

#include <functional>
#include <sstream>

#include "host/model_file.h"
#include "host/object_model.h"
#include "host/petal_model.h"
#include "host/views.h"
#include "host/xmi_model.h"
#include "platform/base/atomic_file.h"
#include "platform/base/file_set.h"

namespace fewn::host {
namespace {

// Indexed directly by an operation's export_control when the summary is written, so the order is
// fixed by that field's numbers: 0 prints "public" and 3 prints "implementation".
const char* const kExportNames[] = {"public", "protected", "private", "implementation"};

class HostImpl : public Host {
 public:
  // The parameter has been moved from by the time the application object is made, so
  // MakeApplication is given the member state_, which is initialized first because it is declared
  // first.
  explicit HostImpl(std::shared_ptr<ModelState> state)
      : state_(std::move(state)), application_(MakeApplication(state_)) {}

  automation::DispatchRef Application() override { return application_; }
  const std::filesystem::path& ModelPath() const override { return state_->path; }

  // SaveAs receives a reference to the state's own path here, so its "elsewhere" test is false and
  // a missing model directory is not created.
  void Save() override { SaveAs(state_->path); }

  // Path, format and dirty flag change only after the write has returned. Any exception before
  // that leaves them as they were, so the model still counts as unsaved and still belongs to its
  // former file.
  void SaveAs(const std::filesystem::path& path) override {
    const ModelFormat format = FormatFor(path, state_->format);
    // Saving elsewhere (convert) makes the directories its files need; the
    // model's own directory is not made again when it has gone.
    const bool elsewhere = path != state_->path;
    // XMI allows what the other formats do not (two classes of one name in
    // a package, a class without a name): a model read from XMI is written
    // in another format only when what is written opens again.
    const bool from_xmi = state_->format == ModelFormat::Xmi && format != ModelFormat::Xmi;
    // Runs a parse only to see whether it throws; the parsed state is dropped. A ModelFileError is
    // raised again with the target path and the parser's reason, while other exceptions pass
    // through unchanged. It has to run before Write, since its message promises that nothing was
    // written.
    auto reads_back = [&](const std::function<void()>& parse) {
      try {
        parse();
      } catch (const ModelFileError& e) {
        throw ModelFileError("The model cannot be written to " + path.string() +
                             ": that format does not allow what it holds (" + e.what() +
                             "); nothing was written.");
      }
    };
    if (format == ModelFormat::Petal) {
      // The model file and every unit that changed, as one: a failure or a
      // kill at any moment leaves all of them old or, once committed, new.
      auto files = SerializePetalModel(*state_, path);
      // The check reads files[0].text, the model file itself, so it must come before the loop
      // below moves that text away.
      if (from_xmi && files.size() == 1)
        reads_back([&] { ParsePetalModel(files[0].text, path, state_->path_map); });
      // The texts go to the writer and come back, rather than being copied.
      std::vector<FileChange> changes;
      // Maps a position in changes back to its index in files, because skipped units make the two
      // lists differ. With four files of which index 2 is unchanged, written is {0, 1, 3} and
      // changes[2] belongs to files[3].
      std::vector<size_t> written;
      for (size_t i = 0; i < files.size(); ++i) {
        // The model file at index 0 is written even when it is marked unchanged; only units can be
        // skipped.
        if (i > 0 && files[i].unchanged) continue;
        written.push_back(i);
        changes.push_back(
            {files[i].path, std::move(files[i].text), 0644, /*make_directory=*/i > 0 || elsewhere});
      }
      Write(path, changes);
      // Write takes the changes by const reference, so the texts are still there to be moved back.
      // MarkPetalSaved then sees complete entries for skipped and written files alike, and is not
      // reached when the write failed.
      for (size_t j = 0; j < changes.size(); ++j) files[written[j]].text = std::move(changes[j].content);
      MarkPetalSaved(*state_, files);
    } else if (format == ModelFormat::Xmi) {
      Write(path, {{path, SerializeXmiModel(*state_, path), 0644, elsewhere}});
    } else {
      // Kept in a variable so that the text that was checked is exactly the text that is written.
      const std::string text = SerializeModel(*state_);
      if (from_xmi) reads_back([&] { ParseModel(text, path); });
      Write(path, {{path, text, 0644, elsewhere}});
    }
    // From here on the host belongs to the new file: a later Save goes there, and in the format
    // just used. These assignments must follow Write, which compares its path with the old
    // state_->path to word its error.
    state_->path = path;
    state_->format = format;
    state_->dirty = false;
  }

  std::string ModelText() const override {
    // SerializePetalModel puts the model file first, so front() is its text; the texts of the
    // units are not part of the result.
    if (state_->format == ModelFormat::Petal) return SerializePetalModel(*state_, state_->path).front().text;
    if (state_->format == ModelFormat::Xmi) return SerializeXmiModel(*state_, state_->path);
    return SerializeModel(*state_);
  }
  // For a Petal model this serializes everything just to learn the paths. Unlike SaveAs it does
  // not filter out unchanged units, so the list can be longer than what one save really writes.
  std::vector<std::filesystem::path> ModelFiles() const override {
    if (state_->format != ModelFormat::Petal) return {state_->path};
    std::vector<std::filesystem::path> files;
    try {
      for (const PetalOutput& file : SerializePetalModel(*state_, state_->path)) files.push_back(file.path);
    } catch (const ModelFileError&) {
      // A changed write-protected unit: the save will fail before it writes.
      files = {state_->path};
    }
    return files;
  }
  bool IsDirty() const override { return state_->dirty; }
  ModelSnapshot Snapshot() const override { return TakeSnapshot(*state_); }

  void AddPropertySet(const std::filesystem::path& file) override {
    std::string content;
    // Only the read error is translated here; the parse errors come from AddPropertySetText, which
    // gets the file name as the origin to report.
    if (Status read = ReadPropertySetText(file, content); !read.ok())
      throw ModelFileError("Cannot read the property set " + file.string() + ": " + read.message());
    AddPropertySetText(content, file.string());
  }

  void AddPropertySetText(std::string_view text, std::string_view origin) override {
    // Every set is parsed into this local list before the model is touched, so a text whose second
    // set is bad does not leave the first one merged.
    std::vector<PropertySet> sets;
    if (LooksLikePetal(text))
      sets = ParsePetalPropertySets(text, origin);
    else
      sets.push_back(ParsePropertySet(text, origin));
    // The lookup is made anew for each set, so two sets for one tool in the same text end up
    // merged, the later one winning where both declare a property. The key set.tool is read before
    // the set's contents are moved, because std::move by itself moves nothing.
    for (auto& set : sets) {
      auto existing = state_->property_sets.find(set.tool);
      if (existing == state_->property_sets.end())
        state_->property_sets[set.tool] = std::move(set);
      else
        existing->second.Merge(set);
    }
    state_->Touch();
  }

  void Select(const std::vector<std::string>& names) override {
    // Both lists are filled locally and swapped in after the last name is found; an exception
    // halfway keeps the old selection.
    std::vector<NodeRef> classes, categories;
    for (const auto& name : names) {
      // Classes are tried first and an ambiguous name throws at once. Two classes named "Note"
      // therefore raise the error even if exactly one category has that name.
      NodeRef cls = FindUnique(name, /*classes=*/true);
      if (cls) {
        classes.push_back(cls);
        continue;
      }
      NodeRef category = FindUnique(name, /*classes=*/false);
      if (!category)
        throw ModelFileError("There is no class or category named \"" + name + "\" in the model.");
      categories.push_back(category);
    }
    // Both selections are replaced together, so selecting only classes also clears the selected
    // categories, and an empty list of names clears everything.
    state_->selected_classes = std::move(classes);
    state_->selected_categories = std::move(categories);
  }

  void ClearSelection() override {
    state_->selected_classes.clear();
    state_->selected_categories.clear();
  }

  void SetPathMapEntry(std::string_view symbol, const std::filesystem::path& directory) override {
    std::string key(symbol);
    // Keys are stored without the sign. One leading "$" is removed: "$FEWN_PATH" becomes
    // "FEWN_PATH", and "$" alone becomes empty and is refused below.
    if (!key.empty() && key[0] == '$') key.erase(0, 1);
    if (key.empty()) throw ModelFileError("A path-map symbol needs a name.");
    if (directory.empty())
      state_->path_map.erase(key);
    else
      state_->path_map[key] = directory.string();
  }

  std::vector<std::string> LogLines() const override {
    // The copy is made while the lock is held, so a reader on another thread cannot see the vector
    // while Log appends to it.
    std::lock_guard lock(state_->log_mutex);
    return state_->log_lines;
  }
  void WriteLog(std::string line) override { state_->Log(std::move(line)); }
  std::vector<std::string> EventLines() const override {
    std::lock_guard lock(state_->log_mutex);
    return state_->event_lines;
  }
  void SetEcho(std::ostream* echo) override {
    // Log, Event and Echo write to the stream under this same mutex, so when this returns none of
    // them is still using the previous stream. The state keeps only the pointer, so the stream has
    // to live until it is replaced or set to null.
    std::lock_guard lock(state_->log_mutex);
    state_->echo = echo;
  }
  void SetSpecificationsOpen(bool open) override { state_->specifications_open = open; }
  void SetPictureDirectory(const std::filesystem::path& directory) override {
    state_->picture_dir = directory;
  }

  bool ShowDiagram(const std::string& name, const std::string& mark) override {
    // A category that no diagram is named after is drawn with all its
    // classes (a model from another tool usually keeps no diagrams).
    NodeRef diagram = FindDiagram(*state_, name, /*none_is_null=*/true);
    if (!diagram) {
      // The category fallback applies only when the first lookup found no diagram, so a diagram
      // wins over a category of the same name. When there is no live category either, the lookup
      // is repeated without none_is_null to raise its error instead of handing back null.
      const NodeRef category = FindCategory(*state_, name);
      diagram = category && !category->deleted ? CategoryDiagram(category) : FindDiagram(*state_, name);
    }
    // Stays null for an empty mark, which is how "nothing marked" is passed on. As in Select, a
    // class is preferred to a category of the same name.
    NodeRef marked;
    if (!mark.empty()) {
      marked = FindUnique(mark, /*classes=*/true);
      if (!marked) marked = FindUnique(mark, /*classes=*/false);
      if (!marked) throw ModelFileError("There is no class or category named \"" + mark + "\" in the model.");
    }
    // The host:: qualifier is needed: inside this class the plain name finds the member function
    // and hides the namespace function that draws.
    return host::ShowDiagram(*state_, *diagram, marked.get());
  }

  std::string Summary() const override {
    std::ostringstream out;
    const ModelState& s = *state_;
    out << "Model \"" << s.model->name << "\" (" << s.path.string() << ")\n";
    if (s.property_sets.empty()) out << "Property sets: none\n";
    for (const auto& [tool, set] : s.property_sets) {
      // Adds up the declarations of every kind in the set; a set with 3 class and 2 operation
      // properties prints 5.
      size_t count = 0;
      for (const auto& [kind, decls] : set.kinds) count += decls.size();
      out << "Property set for tool \"" << tool << "\": " << count << " properties";
      if (!set.referenced_file.empty()) out << " (from " << set.referenced_file << ")";
      out << "\n";
    }
    WriteCategory(out, *s.root, 0);
    for (const auto& assoc : s.associations) {
      out << "Association \"" << assoc->name << "\":";
      for (const auto& role : assoc->roles) {
        // An end whose class cannot be found is still listed, under the name stored in the
        // reference and marked as unresolved, so a broken reference stays visible.
        NodeRef end = Resolve(s, role->end_class);
        out << " [" << (role->name.empty() ? "-" : role->name) << " -> "
            << (end ? QualifiedName(s, *end) : role->end_class.name + " (unresolved)");
        if (!role->cardinality.empty()) out << " " << role->cardinality;
        out << "]";
      }
      out << "\n";
    }
    out << "Selection:";
    if (s.selected_classes.empty() && s.selected_categories.empty()) out << " none";
    for (const auto& c : s.selected_classes) out << " class " << QualifiedName(s, *c) << ";";
    for (const auto& c : s.selected_categories) out << " category " << QualifiedName(s, *c) << ";";
    out << "\n";
    return out.str();
  }

 private:
  // The format a file name asks for: ".mdl" the tool's, ".json" the host's,
  // ".uml" and ".xmi" XMI; any other keeps the model's.
  static ModelFormat FormatFor(const std::filesystem::path& path, ModelFormat current) {
    // Only the last extension counts and it is compared exactly: "shapes.json" gives Json, while
    // "shapes.mdl.bak" has the extension ".bak" and keeps the current format.
    const std::string ext = path.extension().string();
    if (ext == ".mdl") return ModelFormat::Petal;
    if (ext == ".json") return ModelFormat::Json;
    if (ext == ".uml" || ext == ".xmi") return ModelFormat::Xmi;
    return current;
  }

  // Writes the files of the model saved at `path`; the message of a failure
  // says in which state it left them.
  void Write(const std::filesystem::path& path, const std::vector<FileChange>& changes) const {
    // The journal's place is derived from the model path alone, and CompleteInterruptedSave
    // derives it in the same way. The two must agree, or a committed save would not be found at
    // the next open.
    const FileSetOutcome outcome = WriteFileSet(FileSetJournal(path), changes);
    if (outcome.status.ok()) return;
    const std::string reason = outcome.status.message();
    // Committed means that the new contents are already recorded, so the message must not claim
    // that the old model is still in force. In the other two cases the old files stand, or nothing
    // was made at the new place.
    if (outcome.committed)
      throw ModelFileError("Cannot finish saving the model to " + path.string() + ": " + reason +
                           "; the new model is recorded in " + FileSetJournal(path).string() +
                           " and is put in place when the model is next opened");
    if (path != state_->path)
      throw ModelFileError("Cannot save the model to " + path.string() + ": " + reason +
                           "; no file was written or changed");
    throw ModelFileError("Cannot save the model to " + path.string() + ": " + reason +
                         (changes.size() > 1 ? "; the files keep the model as it was last saved"
                                             : "; the file keeps the model as it was last saved"));
  }

  // A class (or category) by qualified name, or by plain name when only one
  // element of that kind has it.
  NodeRef FindUnique(const std::string& name, bool classes) const {
    // A name with "::" goes straight to the path lookup, which returns null when nothing matches
    // and does not test for ambiguity. Only plain names are counted over the whole model below.
    if (name.find("::") != std::string::npos)
      return classes ? FindClass(*state_, name) : FindCategory(*state_, name);
    std::vector<NodeRef> matches;
    for (const auto& n : classes ? AllClasses(*state_) : AllCategories(*state_))
      if (n->name == name) matches.push_back(n);
    if (matches.size() > 1)
      throw ModelFileError("The name \"" + name + "\" is ambiguous: " + std::to_string(matches.size()) + " " +
                           (classes ? "classes" : "categories") + " have it; give the path, e.g. \"" +
                           QualifiedName(*state_, *matches[0]) + "\".");
    return matches.empty() ? nullptr : matches[0];
  }

  // Recursion passes depth + 1, and each level indents by two spaces: the root prints at 0, a
  // category inside one of its categories at 4. The classes and diagrams of a category come before
  // its subcategories.
  void WriteCategory(std::ostream& out, const Node& cat, int depth) const {
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    out << indent << "Category " << cat.name << (cat.write_protected ? " (write-protected)" : "") << "\n";
    for (const auto& cls : cat.classes) {
      out << indent << "  Class " << cls->name;
      // A stereotype that decides the kind is printed as words, such as "(data type)" for
      // "primitive"; any other non-empty stereotype is printed as it stands.
      if (const ClassifierKind kind = KindOf(*cls); kind != ClassifierKind::Class)
        out << " (" << ClassifierKindWords(kind) << ")";
      else if (!cls->stereotype.empty())
        out << " <<" << cls->stereotype << ">>";
      for (const auto& rel : cls->inheritance) {
        NodeRef sup = Resolve(*state_, rel->supplier);
        out << " < " << (sup ? sup->name : rel->supplier.name + " (unresolved)");
      }
      out << "\n";
      for (const auto& a : cls->attributes)
        out << indent << (IsEnumerationLiteral(*cls, *a) ? "    literal " : "    attribute ") << a->name << (a->type.empty() ? "" : " : " + a->type)
            << (a->is_static ? " (static)" : "") << "\n";
      for (const auto& op : cls->operations) {
        out << indent << "    operation " << op->name << "(";
        for (size_t i = 0; i < op->parameters.size(); ++i)
          out << (i ? ", " : "") << op->parameters[i]->name
              << (op->parameters[i]->type.empty() ? "" : " : " + op->parameters[i]->type);
        out << ")" << (op->return_type.empty() ? "" : " : " + op->return_type) << " "
            << kExportNames[op->export_control] << "\n";
      }
      for (const auto& h : cls->has) {
        NodeRef sup = Resolve(*state_, h->supplier);
        out << indent << "    has " << h->name << " : " << (sup ? sup->name : h->supplier.name)
            << (h->cardinality.empty() ? "" : " " + h->cardinality) << "\n";
      }
    }
    for (const auto& d : cat.diagrams) {
      out << indent << "  Diagram " << d->name << ":";
      // Diagrams hold weak references, so classes and categories that were deleted or freed are
      // left out here.
      for (const auto& c : LiveNodes(d->shown_classes)) out << " " << c->name;
      for (const auto& c : LiveNodes(d->shown_categories)) out << " [" << c->name << "]";
      out << "\n";
    }
    for (const auto& sub : cat.categories) WriteCategory(out, *sub, depth + 1);
  }

  // Must stay declared before application_, whose initializer reads it.
  std::shared_ptr<ModelState> state_;
  automation::DispatchRef application_;
};

}  // namespace

void CompleteInterruptedSave(const std::filesystem::path& path) {
  // Has to run before the model file is read, and with the same path that the save was given,
  // since the path determines the journal.
  if (const Status recovered = RecoverFileSet(FileSetJournal(path)); !recovered.ok())
    throw ModelFileError("Cannot open the model " + path.string() + ": " + recovered.message());
}

std::unique_ptr<Host> OpenModelFile(const std::filesystem::path& path,
                                    const std::map<std::string, std::string>& path_map) {
  // Finishing a committed save can replace the file, so reading it first would load the old text.
  CompleteInterruptedSave(path);
  std::string content;
  if (Status read = ReadWholeFile(path, content); !read.ok())
    throw ModelFileError("Cannot open the model " + path.string() + ": " + read.message());
  // A model in the tool's format keeps the file's text as read.
  if (LooksLikePetal(content))
    return std::make_unique<HostImpl>(ParsePetalModel(std::move(content), path, path_map));
  // The text is known not to be Petal here, so this call only chooses between XMI and JSON.
  return OpenModelText(content, path, path_map);
}

std::unique_ptr<Host> OpenModelText(std::string_view text, const std::filesystem::path& path,
                                    const std::map<std::string, std::string>& path_map) {
  // JSON is the fallback: a text that neither test recognizes goes to the JSON parser, whose error
  // is then the one reported. Petal gets the path map as an argument because it needs the symbols
  // during the parse to locate its units.
  if (LooksLikePetal(text)) return std::make_unique<HostImpl>(ParsePetalModel(text, path, path_map));
  if (LooksLikeXmi(text)) {
    auto state = ParseXmiModel(text, path);
    // Written after the parse, so a symbol given by the caller replaces one of the same name that
    // the parser has set.
    for (const auto& [symbol, dir] : path_map) state->path_map[symbol] = dir;
    return std::make_unique<HostImpl>(std::move(state));
  }
  auto state = ParseModel(text, path);
  for (const auto& [symbol, dir] : path_map) state->path_map[symbol] = dir;
  return std::make_unique<HostImpl>(std::move(state));
}

std::unique_ptr<Host> NewModel(std::string_view name, const std::filesystem::path& path) {
  auto state = std::make_shared<ModelState>();
  state->path = path;
  state->model = state->NewNode(Kind::Model, std::string(name));
  state->root = state->NewNode(Kind::Category, "Logical View");
  // QualifiedName climbs these parent links and stops at the root, so neither the model's name nor
  // "Logical View" appears in the path of a class.
  state->root->parent = state->model;
  // Stored without "$", the form that SetPathMapEntry also uses. Only the directory of the path is
  // worked out here; no file is read or created.
  state->path_map["FEWN_PATH"] = ModelDirectory(path).string();
  return std::make_unique<HostImpl>(std::move(state));
}

}  // namespace fewn::host
