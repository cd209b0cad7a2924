// The terminal display: the box drawn with ANSI sequences on the controlling
// terminal while it is shown, redrawn in place, and erased when hidden.
//
// While shown, the box owns the bottom seven rows of the screen: the rows
// above become the terminal's scrolling region, so anything the host prints
// meanwhile scrolls there and never runs through the box. Each redraw
// rewrites the box's rows in place (cursor saved and restored around it);
// hiding gives the whole screen back and clears those rows. The cursor is
// hidden while the box is shown. A terminal of fewer than ten rows gets no
// box. Redraws are limited to ten a second: a host that
// ticks in a tight loop costs one write per 100 ms, not one per tick.
//
// Cancel is the key "c" (or Esc). The box takes the keyboard only while it
// is shown, that is while the host is busy with a command; it gives the
// terminal's modes back as soon as it is hidden. Any other key means the
// user is typing to the host (answering a question the host asks in the
// middle of a command): the box then gives the keyboard back at once, with
// the keys it read, until it is next shown. So does input that is gone
// before the box could read it: the host took it, reading the terminal
// itself. In the background (the host's job moved there) the box reads
// nothing and watches the keyboard again once it is back in front. Ctrl-C
// keeps its usual meaning for the host.
//
// A terminal that cannot move its cursor (TERM unset or "dumb") gets lines of
// plain text instead: one when a phase begins (its header), and one at most
// each second while its status or count changes ("Generating code: Circle
// (3/20)"), the first naming the Cancel key. A locale whose character set is
// not UTF-8 gets the box in ASCII, its texts with "?" for other characters.
//
// Thread-safety: none; it lives on the box's user-interface thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/automation/local_server.h"
#include "platform/automation/local_server_terminal.h"
#include "progressbox/progress_bar_form.h"

namespace fewn::progressbox {

// The lines of the box, `width` columns wide, without escape sequences;
// `cancel_key` adds the Cancel key to the button. Without `utf8` the box is
// drawn in ASCII and every other character of its texts shows as "?".
std::vector<std::string> RenderBox(const FormState& state, int width, bool cancel_key = true, bool utf8 = true);

// True when `keys` (bytes read from the terminal) hold a press of Cancel.
bool KeysPressCancel(std::string_view keys);

// `abilities` say how the box is drawn: in place with the cursor moved
// (ANSI sequences), or as lines of plain text; in UTF-8 or in ASCII.
std::unique_ptr<FormDisplay> MakeTerminalDisplay(std::unique_ptr<automation::Terminal> terminal,
                                                 automation::ServerLoop& loop, FormControls& controls,
                                                 automation::TerminalAbilities abilities = {true, true});

}  // namespace fewn::progressbox
