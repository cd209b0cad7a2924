#include "progressbox/terminal_display.h"

#include <algorithm>
#include <chrono>

namespace fewn::progressbox {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kMinRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBoxWidth = 60;
constexpr int kMinBoxWidth = 24;
constexpr int kReservedRows = 7;  // the box with its bar
constexpr int kMinHostRows = 3;

// Columns taken by UTF-8 text, counting one per code point.
size_t Columns(std::string_view text) {
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// `text` cut or padded to exactly `width` columns; a cut ends in "...".
std::string Fit(std::string_view text, size_t width) {
  if (Columns(text) <= width) return std::string(text) + std::string(width - Columns(text), ' ');
  const size_t keep = width >= 3 ? width - 3 : 0;
  std::string out;
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts && columns == keep) break;
    if (starts) ++columns;
    out.push_back(text[i]);
  }
  return out + std::string(std::min<size_t>(3, width), '.');
}

std::string Repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// `text` with every character outside ASCII shown as "?", for a terminal
// whose character set is not UTF-8 (the box's texts are UTF-8).
std::string Ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      out.push_back(c);
    else if ((byte & 0xC0) != 0x80)
      out.push_back('?');  // the first byte of a character; its other bytes are left out
  }
  return out;
}

// The box's form as one line of plain text, for a terminal that cannot move
// its cursor: "Generating code: Circle (3/20)".
std::string PlainLine(const FormState& s) {
  std::string line = s.header;
  if (!s.status.empty()) line += (line.empty() ? "" : ": ") + s.status;
  if (s.bar_visible) line += " (" + std::to_string(s.bar_value) + "/" + std::to_string(s.bar_max) + ")";
  return line;
}

// On a terminal that cannot move its cursor (TERM=dumb) the box writes a line
// of plain text when its header changes, and when its status or count has
// changed at most once a second; the Cancel key works as on any terminal.
constexpr auto kPlainLineInterval = std::chrono::seconds(1);

class TerminalDisplay : public FormDisplay {
 public:
  TerminalDisplay(std::unique_ptr<automation::Terminal> terminal, automation::ServerLoop& loop,
                  FormControls& controls, automation::TerminalAbilities abilities)
      : terminal_(std::move(terminal)), loop_(loop), controls_(controls), abilities_(abilities) {
    timer_ = loop_.AddTimer(kMinRedrawInterval, [this] {
      if (dirty_ && state_.visible) Draw();
    });
  }

  ~TerminalDisplay() override {
    loop_.RemoveTimer(timer_);
    Conceal();
  }

  void Update(const FormState& state) override {
    state_ = state;
    if (!state.visible || !state.loaded) {
      Conceal();
      return;
    }
    if (!abilities_.moves_cursor) {
      UpdatePlain();
      return;
    }
    dirty_ = true;
    if (!shown_) Reveal();
    if (Clock::now() - last_draw_ >= kMinRedrawInterval) Draw();
  }

 private:
  // The box keeps the bottom rows of the screen to itself: the rows above
  // become the scrolling region, so whatever the host prints meanwhile
  // scrolls there and never runs through the box. A new showing takes the
  // keyboard; the same showing fenced off again after a resize keeps the
  // keyboard where it was (with the host, once given back).
  void Reveal(bool take_keyboard = true) {
    if (!terminal_->IsForeground()) return;  // drawn once the host is back in front
    if (!abilities_.moves_cursor) {
      shown_ = true;
      keyboard_ = take_keyboard;
      if (keyboard_) {
        terminal_->TakeKeyboard();
        Watch();
      }
      return;
    }
    rows_ = terminal_->Rows();
    if (rows_ < kReservedRows + kMinHostRows) return;  // too small to share
    shown_ = true;
    keyboard_ = take_keyboard;
    if (keyboard_) {
      terminal_->TakeKeyboard();
      Watch();
    }
    // Make room below the cursor (scrolling the screen if need be), then
    // fence the bottom rows off. Setting the region homes the cursor, hence
    // the save and restore around it.
    std::string out =
        "\x1b[?25l" + std::string(kReservedRows, '\n') + "\x1b[" + std::to_string(kReservedRows) + "A";
    out +=
        "\x1b"
        "7\x1b[1;" +
        std::to_string(rows_ - kReservedRows) +
        "r\x1b"
        "8";
    terminal_->Write(out);
  }

  void Draw() {
    if (!abilities_.moves_cursor) {
      WritePlainLine();
      return;
    }
    if (!shown_) Reveal();
    if (!shown_ || !terminal_->IsForeground()) return;
    if (keyboard_ && !watching_) Watch();  // back from the background
    if (terminal_->Rows() != rows_) {      // resized: fence the new bottom rows off
      const bool keyboard = keyboard_;
      Conceal();
      Reveal(keyboard);
      if (!shown_) return;
    }
    const int width = std::clamp(terminal_->Columns() - 1, kMinBoxWidth, kBoxWidth);
    const auto lines = RenderBox(state_, width, keyboard_, abilities_.shows_utf8);
    std::string out =
        "\x1b"
        "7";
    for (int i = 0; i < kReservedRows; ++i) {
      out += "\x1b[" + std::to_string(rows_ - kReservedRows + 1 + i) + ";1H\x1b[2K";
      if (static_cast<size_t>(i) < lines.size()) out += lines[static_cast<size_t>(i)];
    }
    out +=
        "\x1b"
        "8";
    if (!terminal_->Write(out)) return;
    dirty_ = false;
    last_draw_ = Clock::now();
  }

  void UpdatePlain() {
    if (!shown_) Reveal();
    if (!shown_) return;
    if (keyboard_ && !watching_ && terminal_->IsForeground()) Watch();  // back from the background
    dirty_ = true;
    WritePlainLine(/*now=*/written_line_.empty() || state_.header != written_header_);
  }

  // Writes the form's line if it changed, at once when `now` (a new phase),
  // else only once a second has passed since the last (the timer comes back).
  void WritePlainLine(bool now = false) {
    if (!shown_ || !terminal_->IsForeground()) return;
    if (!now && Clock::now() - last_draw_ < kPlainLineInterval) return;
    dirty_ = false;
    std::string line = PlainLine(state_);
    if (line == written_line_) return;
    std::string out = abilities_.shows_utf8 ? line : Ascii(line);
    if (written_line_.empty() && keyboard_) out += " [" + state_.cancel_caption + ": press c]";
    if (!terminal_->Write(out + "\r\n")) return;
    written_line_ = std::move(line);
    written_header_ = state_.header;
    last_draw_ = Clock::now();
  }

  void Watch() {
    loop_.WatchReadable(terminal_->input_fd(), [this] { OnKeys(); });
    watching_ = true;
  }

  void Conceal() {
    if (!shown_) return;
    loop_.StopWatching(terminal_->input_fd());
    watching_ = false;
    if (!abilities_.moves_cursor) {
      terminal_->ReleaseKeyboard();
      shown_ = false;
      written_line_.clear();
      return;
    }
    // Give the whole screen back to the host and clear the box's rows.
    std::string out =
        "\x1b"
        "7\x1b[r\x1b"
        "8\x1b"
        "7";
    out += "\x1b[" + std::to_string(rows_ - kReservedRows + 1) +
           ";1H\x1b[J\x1b"
           "8\x1b[?25h";
    terminal_->Write(out);
    terminal_->ReleaseKeyboard();
    shown_ = false;
  }

  // Any other key means the user is typing to the host (answering one of
  // its questions, say): the box gives the keyboard back for the rest of
  // this showing, with the keys it read, and its Cancel key is off until the
  // box is shown again. Input that was there and is gone before the box
  // could read it was taken by the host, which is reading the terminal
  // itself: the same. (So is a terminal that hung up, which reads as empty
  // for ever and must not be watched any longer.)
  void OnKeys() {
    if (!terminal_->IsForeground()) {
      // The host was put in the background: the keys belong to whoever is
      // in front now (and reading them would fail at once, again and again).
      // Draw watches again once the host is back.
      loop_.StopWatching(terminal_->input_fd());
      watching_ = false;
      return;
    }
    const std::string keys = terminal_->ReadKeys();
    if (KeysPressCancel(keys)) {
      controls_.PressCancel();
      return;
    }
    if (!keyboard_) return;
    loop_.StopWatching(terminal_->input_fd());
    watching_ = false;
    terminal_->ReleaseKeyboard();
    if (!keys.empty()) terminal_->ReturnKeys(keys);
    keyboard_ = false;
    Draw();
  }

  std::unique_ptr<automation::Terminal> terminal_;
  automation::ServerLoop& loop_;
  FormControls& controls_;
  const automation::TerminalAbilities abilities_;
  FormState state_;
  bool shown_ = false;
  bool keyboard_ = false;  // the box reads keys (shown, and not given back)
  bool watching_ = false;  // its descriptor is watched (keyboard_, and in front)
  bool dirty_ = false;
  int rows_ = 0;
  Clock::time_point last_draw_{};
  std::string written_line_;    // plain text: the last line written in this showing
  std::string written_header_;  // and the header it showed
  int timer_ = 0;
};

}  // namespace

std::vector<std::string> RenderBox(const FormState& s, int width, bool cancel_key, bool utf8) {
  struct Glyphs {
    const char *horizontal, *vertical, *top_left, *top_right, *bottom_left, *bottom_right, *done, *to_do;
  };
  static constexpr Glyphs kUtf8{"\u2500", "\u2502", "\u256d", "\u256e", "\u2570", "\u256f", "\u2588", "\u2591"};
  static constexpr Glyphs kAscii{"-", "|", "+", "+", "+", "+", "#", "."};
  const Glyphs& g = utf8 ? kUtf8 : kAscii;
  auto text = [&](std::string_view t) { return utf8 ? std::string(t) : Ascii(t); };
  const size_t inner = static_cast<size_t>(std::max(width, kMinBoxWidth)) - 4;  // "│ " + " │"
  auto row = [&](std::string_view t) {
    return std::string(g.vertical) + " " + Fit(text(t), inner) + " " + g.vertical;
  };
  std::vector<std::string> lines;
  const std::string title = std::string(g.horizontal) + " " + text(s.caption) + " ";
  lines.push_back(g.top_left + title + Repeat(g.horizontal, inner + 2 - std::min(inner + 2, Columns(title))) +
                  g.top_right);
  lines.push_back(row(s.header));
  lines.push_back(row(s.status));
  if (s.bar_visible) {
    const int span = std::max(1, s.bar_max - s.bar_min);
    const std::string count = " " + std::to_string(s.bar_value) + "/" + std::to_string(s.bar_max);
    const size_t cells = inner > count.size() ? inner - count.size() : 1;
    const size_t done = std::clamp<size_t>(
        static_cast<size_t>(std::max(0, s.bar_value - s.bar_min)) * cells / static_cast<size_t>(span), 0,
        cells);
    lines.push_back(row(Repeat(g.done, done) + Repeat(g.to_do, cells - done) + count));
  }
  lines.push_back(row(s.time_title + " " + s.time_text));
  const std::string button = "[ " + text(s.cancel_caption) + (cancel_key ? ": press c ]" : " ]");
  lines.push_back(row(std::string(inner > Columns(button) ? inner - Columns(button) : 0, ' ') + button));
  lines.push_back(g.bottom_left + Repeat(g.horizontal, inner + 2) + g.bottom_right);
  return lines;
}

std::unique_ptr<FormDisplay> MakeTerminalDisplay(std::unique_ptr<automation::Terminal> terminal,
                                                 automation::ServerLoop& loop, FormControls& controls,
                                                 automation::TerminalAbilities abilities) {
  return std::make_unique<TerminalDisplay>(std::move(terminal), loop, controls, abilities);
}

bool KeysPressCancel(std::string_view keys) {
  if (keys == "\x1b") return true;  // Esc on its own, not the start of an arrow key's sequence
  return keys.find_first_of("cC") != std::string_view::npos && keys.find('\x1b') == std::string_view::npos;
}

}  // namespace fewn::progressbox
