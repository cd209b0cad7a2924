// LOADCODE on the stand-in Smalltalk side: read a generated file-in, load it
// into the image (file_in.h), and tell what was loaded.
//
// Every change is printed on its own line ("loaded: new class Circle ..."),
// every note ("note: line 3: ...") too, then a summary line. A file that
// cannot be read or loaded is reported as "fewn-smalltalk: error:
// PATH:LINE:COLUMN: what is wrong; nothing was loaded" and leaves the image
// as it was.
//
// Thread-safety: none; the caller owns `image`.
#pragma once

#include <ostream>
#include <string>

#include "smalltalk/image.h"

namespace fewn::smalltalk {

// Loads the file-in at `path` into `image`; true when it was loaded. With a
// `save_path`, a loaded image is also written there, atomically (a failure to
// write is reported and does not undo the load). What was loaded goes to
// `out`, failures to `err`; when the file does not load, `fault` (when
// given) is set to why, as printed but without the program's name.
bool LoadCodeFile(Image& image, const std::string& path, const std::string& save_path, std::ostream& out,
                  std::ostream& err, std::string* fault = nullptr);

}  // namespace fewn::smalltalk
