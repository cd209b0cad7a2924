// The controlling terminal, as a local server's display surface.
//
// A local server such as the progress box draws on the terminal its client
// runs in, while the client is busy. It opens /dev/tty itself rather than
// writing to an inherited standard output, so that its drawing never mixes
// into the client's piped or redirected output.
//
// The keyboard is shared with the client, so the server takes it only for as
// long as it asks (TakeKeyboard: no line buffering, no echo; signals such as
// Ctrl-C keep their usual meaning) and gives back the exact modes it found
// (ReleaseKeyboard, and the destructor). Reads never block: the server's
// descriptor is its own, non-blocking, while the terminal's modes keep
// blocking reads blocking for the client (a read in the client never sees a
// false end of input). Keys the server read but does not want can be put
// back into the terminal's input (ReturnKeys), where the kernel allows it. Drawing and reading are skipped
// while the server's process group is not the terminal's foreground group
// (the user has put the client in the background).
//
// Thread-safety: one thread (the server loop's) uses a Terminal.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace fewn::automation {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // The descriptor to watch for key presses (see ServerLoop::WatchReadable).
  virtual int input_fd() const = 0;
  virtual bool IsForeground() const = 0;
  virtual int Columns() const = 0;
  virtual int Rows() const = 0;
  // Writes all of `text` (escape sequences included); false when the
  // terminal has gone.
  virtual bool Write(std::string_view text) = 0;
  virtual void TakeKeyboard() = 0;
  virtual void ReleaseKeyboard() = 0;
  // The bytes typed so far, without waiting.
  virtual std::string ReadKeys() = 0;
  // Puts `keys` back at the front of the terminal's input, as if typed again;
  // false when the kernel refuses (then they are lost).
  virtual bool ReturnKeys(std::string_view keys) = 0;
};

// The process's controlling terminal, or nullptr when it has none.
std::unique_ptr<Terminal> OpenControllingTerminal();

// What the user's terminal can show, as the environment tells: whether it
// moves the cursor and keeps a scrolling region (TERM is set and is not
// "dumb"), and whether text reaches it as UTF-8 (the locale's character set,
// from LC_ALL, LC_CTYPE or LANG).
struct TerminalAbilities {
  bool moves_cursor = false;
  bool shows_utf8 = false;
};
TerminalAbilities TerminalAbilitiesFromEnvironment();

}  // namespace fewn::automation
