// The evaluator of the generator's messages: what the doits of a file-in do
// to a working copy of the image, and the methods its sections add.
//
// It takes only the receivers and messages that the code generator writes
// (docs/fileins.md): RoseCodeGeneratorInterface and its messages, class
// definitions, comments and categorisations, Array and OrderedCollection as
// the categorisations build them, and literals. Anything else is a Fault at
// its place: another name, another message, an argument of the wrong kind, a
// class or package that does not exist.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "smalltalk/chunk_reader.h"
#include "smalltalk/file_in.h"
#include "smalltalk/image.h"
#include "smalltalk/parser.h"

namespace fewn::smalltalk::filein {

class Evaluator {
 public:
  // Works on a copy of `image`; `lines` names earlier places in messages.
  Evaluator(const Image& image, const LineIndex& lines);
  ~Evaluator();
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Evaluates one statement of a doit in `chunk`; a method section's opening
  // answers a Value of type kSection.
  Value Evaluate(const Expr& statement, const Chunk& chunk);

  // Adds (or replaces) the method whose source is `chunk` in the class and
  // side of `section`, opened at `section_at`.
  void AddMethod(const Value& section, std::size_t section_at, const Chunk& chunk);

  // Records what was taken without changing anything, with its line.
  void Note(std::size_t offset, const std::string& text);

  // Fails when the file, ending at `end`, leaves a part interface open.
  void CheckEnd(std::size_t end) const;

  // The working copy with the report of the changes; ends the evaluator.
  FileInResult Finish();

  // The working copy as it stands.
  const Image& image() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fewn::smalltalk::filein
