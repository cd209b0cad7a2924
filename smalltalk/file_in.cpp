/*
 * Loads a file-in into a working copy of the image and returns either that copy or one error with
 * its place. LoadFileIn checks the size, builds the line index and runs a Load. Run validates the
 * whole text, splits it into chunks and walks them as a small state machine, whose state is the
 * open section and whether an empty chunk came just before. Faults unwind to LoadFileIn, which
 * turns their byte offset into line and column.
 */
#include "smalltalk/file_in.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "smalltalk/chunk_reader.h"
#include "smalltalk/evaluator.h"
#include "smalltalk/parser.h"

namespace fewn::smalltalk {
namespace {

using namespace filein;

// The load: reads the chunks in order, evaluates the doits and gives each
// method of a section to the evaluator.
class Load {
 public:
  Load(const Image& image, const LineIndex& lines) : lines_(lines), evaluator_(image, lines) {}

  FileInResult Run(std::string_view file) {
    // The whole file is checked before any chunk is evaluated, so a bad byte near the end is
    // reported ahead of a syntax fault near the start.
    CheckText(file);
    const std::vector<Chunk> chunks = SplitChunks(file);
    // Set by an empty chunk outside a section and cleared by the next non-empty one: "!Circle
    // publicMethods !" gives an empty chunk, then the opening.
    bool after_empty = false;
    for (const Chunk& whole : chunks) {
      // The chunk without the placeholder lines that begin it.
      Chunk tail;
      const Chunk* chunk = &whole;
      if (std::size_t first = SkipPlaceholders(whole); first != 0) {
        tail.text = whole.text.substr(first);
        // Text and places are cut by the same count, so that Offset on the tail still names places
        // in the original file.
        tail.at.assign(whole.at.begin() + static_cast<std::ptrdiff_t>(first), whole.at.end());
        tail.terminated = whole.terminated;
        chunk = &tail;
      }
      // Judged after the placeholders are gone, so a chunk holding nothing else counts as empty
      // and closes an open section.
      const bool empty = IsBlankText(chunk->text);
      if (!chunk->terminated) {
        // Blank text after the last "!" is no fault by itself; a section still open is caught
        // after the loop.
        if (empty) break;
        const std::size_t at = chunk->Offset(chunk->text.find_first_not_of(" \t\n\r\f"));
        if (section_)
          Fail(at, "the file ends inside a method source: the method section opened at " +
                       lines_.Where(section_at_) +
                       " needs \"!\" after the method and an empty chunk (\"! !\") to close it");
        Fail(at, "the file ends inside a chunk: it has no closing \"!\" (is the file cut short?)");
      }
      if (section_) {
        if (empty) {
          section_.reset();  // "! !": the end of the section
          // The closing chunk does not announce another section; the next opening needs an empty
          // chunk of its own.
          after_empty = false;
        } else {
          evaluator_.AddMethod(*section_, section_at_, *chunk);
        }
        continue;
      }
      if (empty) {
        after_empty = true;
        continue;
      }
      std::vector<ExprPtr> statements = Parser(*chunk).Doit();
      for (const auto& statement : statements) {
        // Only the answered Value tells an opening from an ordinary expression, so the placement
        // checks follow evaluation; a fault then discards the working copy.
        Value v = evaluator_.Evaluate(*statement, *chunk);
        const std::size_t at = chunk->Offset(statement->pos);
        if (v.type == Value::Type::kSection) {
          if (!after_empty || statements.size() != 1)
            Fail(at, "a method section opens only in a chunk of its own after an empty chunk, as in \"!" +
                         v.text + (v.meta ? " class" : "") + " publicMethods !\"");
          section_ = v;
          section_at_ = at;
        } else if (after_empty) {
          Fail(at,
               "after an empty chunk (a \"!\" of its own) comes the opening of a method section, as in "
               "\"!Circle publicMethods !\", not an expression");
        }
      }
      after_empty = false;
    }
    if (section_)
      Fail(file.size(), "the file ends inside the method section opened at " + lines_.Where(section_at_) +
                            ": an empty chunk (\"! !\") must close it");
    evaluator_.CheckEnd(file.size());
    return evaluator_.Finish();
  }

 private:
  // The file must be UTF-8 without 0x00: names and texts go on the wire.
  void CheckText(std::string_view file) {
    for (std::size_t i = 0; i < file.size();) {
      char32_t c = 0;
      std::size_t n = DecodeUtf8(file, i, c);
      if (n == 0) {
        char hex[8];
        // Without the cast, a byte such as 0xE9 could be a negative char and print as 0xFFFFFFE9,
        // cut to fit the buffer.
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(file[i]));
        Fail(i, std::string("the text is not UTF-8 (byte ") + hex + ")");
      }
      if (c == 0) Fail(i, "the text contains a 0x00 byte");
      i += n;
    }
  }

  // The index of the chunk's text after the placeholder lines that begin it.
  std::size_t SkipPlaceholders(const Chunk& chunk) {
    std::string_view s = chunk.text;
    std::size_t i = 0;
    for (;;) {
      const std::size_t p = s.find_first_not_of(" \t\n\r\f", i);
      // Returns i, not p: blanks before the remaining text are kept, and the result is 0 exactly
      // when no placeholder was skipped.
      if (p == std::string_view::npos) return i;
      std::size_t end = s.find('\n', p);
      if (end == std::string_view::npos) end = s.size();
      std::string_view line = s.substr(p, end - p);
      while (!line.empty() && IsBlank(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
      if (std::find(std::begin(kPlaceholders), std::end(kPlaceholders), line) == std::end(kPlaceholders))
        return i;
      evaluator_.Note(chunk.Offset(p), "skipped the line " + Quoted(line) +
                                           ", which stands for a piece this dialect does not have");
      i = end;
    }
  }

  // Held by reference, so the index must outlive the Load.
  const LineIndex& lines_;
  Evaluator evaluator_;
  std::optional<Value> section_;  // the method section open, if any
  std::size_t section_at_ = 0;
};

}  // namespace

std::string FileInResult::ErrorText(std::string_view source) const {
  if (!error) return {};
  return std::string(source) + ":" + std::to_string(error->line) + ":" + std::to_string(error->column) +
         ": " + error->message;
}

FileInResult LoadFileIn(const Image& image, std::string_view text) {
  if (text.size() > kMaxFileInBytes) {
    FileInResult result;
    result.error =
        FileInError{1, 1, "the file-in is larger than " + std::to_string(kMaxFileInBytes >> 20) + " MiB"};
    return result;
  }
  const LineIndex lines(text);
  try {
    return Load(image, lines).Run(text);
  } catch (const Fault& fault) {
    // A fresh result: the changes and notes gathered before the fault are not handed out.
    FileInResult result;
    auto [line, column] = lines.LineColumn(fault.offset);
    result.error = FileInError{line, column, fault.message};
    return result;
  }
}

}  // namespace fewn::smalltalk
