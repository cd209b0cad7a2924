// Loading a Smalltalk file-in (the code file the add-in's code generator
// writes) into the stand-in Smalltalk side's image.
//
// A file-in is a run of chunks, each ended by "!"; "!!" inside a chunk stands
// for one "!". A chunk is a Smalltalk expression (a "doit"), evaluated in
// order. A chunk that follows an empty chunk (the "!K publicMethods !" form)
// opens a method section: the chunks after it are method sources for that
// class and side, up to the next empty chunk ("! !"). docs/fileins.md lists
// every message taken, with its arguments and its effect on the image.
//
// The loader is strict, so that every malformed piece of generated code is
// caught: text that is not UTF-8, a chunk that does not parse, an unknown
// name or message, an argument of the wrong kind, a reference to a class or
// package that does not exist, a file that ends inside a chunk or a method
// section. The first such fault stops the load and is reported with its line
// and column; the image passed in is never changed (the load works on a copy,
// which the caller takes only on success).
//
// Line ends may be CRLF or LF; CRLF is kept as LF in the texts stored.
//
// The stages, each in its own file: chunk_reader.h (characters, chunks,
// places in the file), lexer.h and parser.h (Smalltalk syntax),
// method_compiler.h (each method checked as a compiler would), evaluator.h
// (the generator's messages and what they do to the image).
//
// Thread-safety: a pure function over its arguments; call it from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smalltalk/image.h"

namespace fewn::smalltalk {

struct FileInError {
  int line = 0;    // from 1
  int column = 0;  // from 1, in characters
  std::string message;
};

struct FileInResult {
  Image image;                       // the updated copy; meaningful only without `error`
  std::vector<std::string> loaded;   // one line per change made, in file order
  std::vector<std::string> notes;    // what was taken without changing anything, with its line
  std::optional<FileInError> error;  // set when the load stopped

  bool ok() const { return !error.has_value(); }
  // "SOURCE:LINE:COLUMN: message".
  std::string ErrorText(std::string_view source) const;
};

// The largest file-in taken: far above what a generation run writes, and
// small enough that a load's working memory (a few times the file) stays
// modest.
inline constexpr std::size_t kMaxFileInBytes = std::size_t{64} << 20;

// Loads `text` into a copy of `image`. Never throws for bad input.
// A text longer than kMaxFileInBytes is refused.
FileInResult LoadFileIn(const Image& image, std::string_view text);

}  // namespace fewn::smalltalk
