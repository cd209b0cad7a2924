// RunState: what a forward engineering run keeps while it runs, and what it
// leaves for the modelling tool to read after it, in one object.
//
// It is one part of Global (Global::Run()), so Global::Reset drops it with
// the rest of the library's state: a test that resets starts with no kept
// options, no open code file and the counts of no run. The modules that use
// a field own its meaning; this header only gives the fields a home.
//
// Thread-safety: the host's main thread only, as Global.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "addin/core/host_model.h"
#include "contracts/code_generation.h"
#include "platform/base/streamed_file.h"

namespace fewn::addin {

namespace FEFramework {

// The six model-wide options forward engineering reads once at the start of
// every run.
struct RunSettings {
  bool update_application_comments = true;  // "Update application comments on FE?"
  bool update_class_comments = true;        // "Update class comments on FE?"
  bool rearrange_classes = true;            // "Rearrange classes on FE?"
  bool rearrange_inheritance = true;        // "Rearrange inheritance on FE?"
  bool rearrange_methods = true;            // "Rearrange methods on FE?"
  // "Update method comments on FE?": fwProps::ChoiceYes, ChoiceNo or
  // ChoiceDocumentationOnly.
  int16_t update_method_comments = 1001;
};

struct WalkCounts {
  int packages = 0;                // package definitions
  int classes = 0;                 // class definitions
  int methods = 0;                 // methods and accessors
  int variables = 0;               // variables added to present classes
  int comments = 0;                // comments: alone (present items) or with a new item's definition
  int moves = 0;                   // present classes moved to their package
  int superclasses = 0;            // present classes given their superclass
  int recategorised = 0;           // present methods moved to their protocol
  int left_option_off = 0;         // present items left alone: their options are off
  int left_present = 0;            // present items left alone: Smalltalk has them as the model says
  int classes_not_written = 0;     // Status 5 classes
  int classes_not_owned = 0;       // present classes of applications the model does not describe
  int operations_not_written = 0;  // operations without a legal selector
};

}  // namespace FEFramework

struct RunState {
  // FEFramework: the run's settings, read at its start.
  FEFramework::RunSettings settings;

  // The walk (generation_walk): what it wrote so far, and the new classes
  // it defined, in order, for the superclasses given at the end of the file.
  FEFramework::WalkCounts counts;
  std::vector<int16_t> defined_classes;

  // The code file (code_file).
  struct CodeFile {
    bool open = false;
    bool submitted = false;
    std::u16string path;
    StreamedFile file;
    std::string line;  // the line being written, kept for its room
  } code_file;

  // The applications the model describes, collected once per run
  // (ownership); empty until asked.
  std::optional<std::set<std::u16string>> described_applications;

  // fwOptions: the model and the texts of its options read so far, while an
  // OptionReadScope is alive (one text per option property, by its id).
  struct KeptModel {
    host_model::Model model;
    std::vector<std::optional<std::u16string>> texts;
  };
  std::optional<KeptModel> kept_model;
  // fwOptions: the classes warned about in the open InheritanceWarningScope,
  // by unique identifier and kind of relation; empty when no scope is open.
  std::optional<std::set<std::pair<std::u16string, bool>>> warned_classes;

  // fwProps: the item read last and its view, while an ElementViewScope is
  // alive.
  struct KeptView {
    host_model::Item item;
    host_model::ElementView view;
  };
  std::optional<KeptView> kept_view;

  // generate_outcome: what became of the last run and of its load.
  struct Outcome {
    contracts::code_generation::RunOutcome run = contracts::code_generation::RunOutcome::kNone;
    contracts::code_generation::LoadOutcome load = contracts::code_generation::LoadOutcome::kNotAsked;
    std::u16string fault;
  } outcome;
};

}  // namespace fewn::addin
