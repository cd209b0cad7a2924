// Module `FEFramework`: forward engineering, the model's selection turned into
// Smalltalk source that the code environment is told to load.
//
// GenerateCode, the handler of the forward engineering command, runs four
// phases, each shown in the progress box:
//  1. "Collecting items for code generation": the selected categories (with
//     everything inside them) and the selected classes (with their category,
//     but not its other contents) are copied into the item tables.
//  2. "Preparing for code generation": every record gets its Status: 1 new,
//     10 already in Smalltalk, 5 not generatable.
//  3. "Establishing order of generation": each class's superclass (or the
//     class it extends) is found among the gathered classes, so that the walk
//     writes a superclass before its subclasses; a new class whose superclass
//     is neither gathered nor in Smalltalk becomes Status 7 (or 5 for an
//     extension).
//  4. "Generating Smalltalk code": the walk (generation_walk.h) writes every
//     piece to the code file (code_file.h), which Smalltalk is then told to
//     load.
// Between phases 3 and 4 the user is asked whether to go on when warnings
// were logged; No ends the run without a file.
//
// Every run starts from empty tables and ends with a summary in the host's
// log (which fewn-host also prints): what was written, which present items
// were left alone and why, the warnings and the code file. A run that does
// not reach its end writes a summary line starting with kStoppedLine instead
// and, when the error unwound, lets it go on to the dispatcher; the code file
// is then discarded (nothing half written stays behind) and nothing is sent
// to Smalltalk. Nothing of the model is changed here (only the name rules
// give parameters their legal names), so a run reads the options inside a
// fwOptions::OptionReadScope: each model-wide option once per run.
//
// What Smalltalk would not compile is left out in phases 2 and 3, each with
// a warning that names the class and the member (so that the warnings count
// says how many): classes whose Smalltalk name another class of the run has
// or the dialect cannot read (and new extensions of them), members named
// with a reserved word or unreadable letters, getters that would be a
// reserved word, accessors of an extension's member whose variable the
// extended class lacks, operations whose selector is reserved or
// unreadable (as illegal names; codemapping also makes the argument names
// of a header unique and legal).
//
// Classes whose superclass relations form a cycle among the gathered classes
// (a class that names itself included) are written without that superclass,
// with a warning each, so that the walk ends and Smalltalk gets no circular
// hierarchy.
//
// Thread-safety: the host's main thread only; the run settings and the
// summary are module state for one run at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/core/host_model.h"
#include "addin/core/run_state.h"
#include "contracts/code_generation.h"

namespace fewn::addin::FEFramework {

// The summary lines a run writes to the host's log start with one of these.
inline constexpr std::u16string_view kFinishedLine = contracts::code_generation::kFinishedLine;
inline constexpr std::u16string_view kStoppedLine = contracts::code_generation::kStoppedLine;

// The settings of the current (or last) run: the six model-wide options
// forward engineering reads once at its start (RunSettings, kept in the
// run's state, addin/core/run_state.h).
const RunSettings& Settings();

// The entry of the forward engineering command: the four phases.
void GenerateCode();

// Phase 1. GatherCategory returns the category's record, 0 when its
// "Generate this package?" is off; a category gathered before is returned
// as it is. With `include`, its sub-categories and classes are gathered too.
int16_t GatherCategory(int16_t parent, const host_model::Category& category, bool include);
void GatherClass(int16_t category, const host_model::Class& cls);
void GatherOperation(int16_t class_index, const host_model::Operation& operation);
void GatherAttribute(int16_t class_index, const host_model::Attribute& attribute);
void GatherRole(int16_t class_index, const host_model::Role& role);
void GatherHas(int16_t class_index, const host_model::HasRelationship& has);

// Phase 2, from a category down through its sub-categories and classes.
void PrepareCategory(int16_t index);
void PrepareClass(int16_t index);
void PrepareOperation(int16_t index);
void PrepareAttribute(int16_t index);
void PrepareRole(int16_t index);
void PrepareHas(int16_t index);

// Phase 3.
void EstablishGenerationOrder();

}  // namespace fewn::addin::FEFramework
