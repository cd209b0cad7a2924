// The stand-in modelling host, in process: a model file opened into the
// host's automation object model.
//
// A Host owns one model and the application object that the add-in receives
// in OnActivate. Everything the add-in does goes through that application
// object (dispatch IDs and names as the host's object model defines them;
// docs/model-format.md lists them). The functions here are what the host's
// own user interface does around the add-in: open and save the model, show
// the log window, set the selection and the path map, and add a property set
// as the Tools/Properties menu does. Tests of other subsystems use them to
// put a model in front of the add-in and to read what it did.
//
// Design:
// - The model is plain data; dispatch objects are created lazily for each
//   model element and cached while someone holds them, so two reads of the
//   same element give the same object (and always the same unique
//   identifier). Objects keep the model alive: the application object may
//   outlive the Host.
// - An element deleted through the object model stays a valid object for
//   whoever holds it; every member of it then raises an automation error
//   that says the element was deleted.
// - Loading is all or nothing: a bad model or property-set file raises
//   ModelFileError naming the file, the line and column (for JSON syntax) or
//   the element path (e.g. root.categories[2].classes[0]: missing "name"),
//   and leaves the Host as it was. Saving is atomic, the model file and its
//   units together: after a failure or a kill the next open finds all of
//   them as they were or all as saved, and the message of a failure says
//   which.
//
// Thread-safety: a Host and every object of its model are used on the
// host's main thread only (the add-in is called there; calls from other
// threads are carried there by the automation layer). While a main thread is
// attached, a member called on another thread raises kErrWrongThread instead
// of racing. LogLines and EventLines may be read from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_common.h"
#include "host/model_drift.h"
#include "platform/automation/dispatch.h"

namespace fewn::host {

class Host {
 public:
  virtual ~Host() = default;

  // The application object handed to the add-in's OnActivate. The same
  // object on every call.
  virtual automation::DispatchRef Application() = 0;

  // The file the model was opened from and is saved to.
  virtual const std::filesystem::path& ModelPath() const = 0;

  // Writes the model back to ModelPath() (or to `path`) atomically, and
  // clears the dirty flag. Raises ModelFileError when it cannot be written.
  // The model is written in the format it was read in; SaveAs to a name
  // ending in ".mdl" writes the modelling tool's format (with the model's
  // units), to one ending in ".json" the host's JSON format.
  virtual void Save() = 0;
  virtual void SaveAs(const std::filesystem::path& path) = 0;
  // The model as the model file would hold it (pretty-printed JSON, or the
  // tool's format for a model in it).
  virtual std::string ModelText() const = 0;
  // The files Save writes: ModelPath() first, then, for a model in the
  // tool's format, the files of its controlled units (also those a save
  // would make anew).
  virtual std::vector<std::filesystem::path> ModelFiles() const = 0;

  // True once the model was changed since it was opened or saved (through
  // the object model or AddPropertySet; the selection and the path map are
  // session settings and do not count).
  virtual bool IsDirty() const = 0;
  // The model's items as they are now, to compare with a later snapshot
  // (host/model_drift.h).
  virtual ModelSnapshot Snapshot() const = 0;

  // Adds the property set in `file` to the model, as the host's
  // Tools/Properties menu does: the set's defaults for its tool are merged
  // into the model's set for that tool (a property of the same kind and name
  // takes the new default) and stored in the model file from then on.
  // Raises ModelFileError for a bad file; the model is then unchanged.
  virtual void AddPropertySet(const std::filesystem::path& file) = 0;
  // The same from a text, JSON or the tool's own format (a .pty file of
  // the tool may hold the sets of several tools; each is added). `origin`
  // names it in error messages.
  virtual void AddPropertySetText(std::string_view text, std::string_view origin) = 0;

  // Makes `names` the current selection. Each name is a class or a category,
  // given by its path below the root category ("Shapes::Circle"), or by its
  // name alone when that is unique in the model; a name that is both a class
  // and a category selects the class. Raises ModelFileError (naming the
  // unknown or ambiguous name) and keeps the selection when one is not found.
  virtual void Select(const std::vector<std::string>& names) = 0;
  virtual void ClearSelection() = 0;

  // Sets a path-map symbol ("$FEWN_PATH" and "FEWN_PATH" are the same
  // symbol); an empty directory removes the symbol from the path map.
  // Opening a model maps $FEWN_PATH to the model file's directory.
  virtual void SetPathMapEntry(std::string_view symbol, const std::filesystem::path& directory) = 0;

  // The log window: every line written through the application object's
  // log member, in order. With an echo stream each line is also printed
  // there as it is written ("[log] " before it).
  virtual std::vector<std::string> LogLines() const = 0;
  // Writes a line of the host's own to the log window (echoed like the
  // add-in's).
  virtual void WriteLog(std::string line) = 0;
  // What the user would have seen besides the log: specifications opened,
  // diagrams opened, elements shown ("specification opened: class
  // Shapes::Circle", "diagram opened: Shapes / Main", "element shown: class
  // Shapes::Circle", "diagrams brought to front"). Echoed like log lines,
  // with "[host] " before them.
  virtual std::vector<std::string> EventLines() const = 0;
  virtual void SetEcho(std::ostream* echo) = 0;

  // Whether specification dialogs open (True, the default) or fail to open
  // (the open-specification member then answers False).
  virtual void SetSpecificationsOpen(bool open) = 0;

  // Where the picture of a diagram is written when it opens (SVG, named
  // after the model file, the diagram's category and its name; see
  // host/views.h). None is written while this is empty, the default; the
  // fewn-host command line sets the model file's directory. An opened
  // specification or diagram is also shown as text on the echo stream.
  virtual void SetPictureDirectory(const std::filesystem::path& directory) = 0;

  // Shows the class diagram `name` as an opened diagram is shown, with
  // `mark` marked (empty for none). The diagram is named by its category's
  // path and its name ("Shapes::Main", "Logical View::Main"), as the
  // diagram dialog lists it ("Shapes / Main"), or by its name alone when
  // that is unique; a category's name that no diagram has draws all the
  // category's classes ("All classes"); `mark` is a class or category as
  // for Select. Raises
  // ModelFileError naming an unknown or ambiguous diagram or mark. False
  // when the picture could not be drawn or written (an event says why).
  // Changes nothing in the model.
  virtual bool ShowDiagram(const std::string& name, const std::string& mark) = 0;

  // A short human-readable summary: the model name, the categories and
  // classes as a tree with their members, the property sets and the
  // selection.
  virtual std::string Summary() const = 0;
};

// A save that a failure or a kill interrupted is finished when it was
// committed, else what it left is removed; either way the model's files are
// then whole, all old or all new (platform/base/file_set.h). Opening a model
// does this first. Raises ModelFileError when what was left cannot be acted
// on (it belongs to another user, a save is running).
void CompleteInterruptedSave(const std::filesystem::path& path);

// Opens a model file: the host's JSON model format or the modelling tool's
// own text format (host/petal_model.h), chosen by the file's content.
// `path_map` maps path symbols (without "$") to directories before the model
// is read: the tool's format names the files of controlled units by them.
// Raises ModelFileError when the file cannot be read or is not a valid model.
std::unique_ptr<Host> OpenModelFile(const std::filesystem::path& path,
                                    const std::map<std::string, std::string>& path_map = {});

// Opens a model from a text, to be saved to `path` (which need not exist;
// its directory gives $FEWN_PATH and resolves referenced property-set files
// and units).
std::unique_ptr<Host> OpenModelText(std::string_view text, const std::filesystem::path& path,
                                    const std::map<std::string, std::string>& path_map = {});

// A new empty model named `name` with only its root category "Logical View".
std::unique_ptr<Host> NewModel(std::string_view name, const std::filesystem::path& path);

}  // namespace fewn::host
