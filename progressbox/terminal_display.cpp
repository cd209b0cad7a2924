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

class TerminalDisplay : public FormDisplay {
 public:
  TerminalDisplay(std::unique_ptr<automation::Terminal> terminal, automation::ServerLoop& loop,
                  FormControls& controls)
      : terminal_(std::move(terminal)), loop_(loop), controls_(controls) {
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
    const auto lines = RenderBox(state_, width, keyboard_);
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

  void Watch() {
    loop_.WatchReadable(terminal_->input_fd(), [this] { OnKeys(); });
    watching_ = true;
  }

  void Conceal() {
    if (!shown_) return;
    loop_.StopWatching(terminal_->input_fd());
    watching_ = false;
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
  FormState state_;
  bool shown_ = false;
  bool keyboard_ = false;  // the box reads keys (shown, and not given back)
  bool watching_ = false;  // its descriptor is watched (keyboard_, and in front)
  bool dirty_ = false;
  int rows_ = 0;
  Clock::time_point last_draw_{};
  int timer_ = 0;
};

}  // namespace

std::vector<std::string> RenderBox(const FormState& s, int width, bool cancel_key) {
  const size_t inner = static_cast<size_t>(std::max(width, kMinBoxWidth)) - 4;  // "│ " + " │"
  auto row = [&](std::string_view text) { return "\u2502 " + Fit(text, inner) + " \u2502"; };
  std::vector<std::string> lines;
  const std::string title = "\u2500 " + s.caption + " ";
  lines.push_back("\u256d" + title + Repeat("\u2500", inner + 2 - std::min(inner + 2, Columns(title))) +
                  "\u256e");
  lines.push_back(row(s.header));
  lines.push_back(row(s.status));
  if (s.bar_visible) {
    const int span = std::max(1, s.bar_max - s.bar_min);
    const std::string count = " " + std::to_string(s.bar_value) + "/" + std::to_string(s.bar_max);
    const size_t cells = inner > count.size() ? inner - count.size() : 1;
    const size_t done = std::clamp<size_t>(
        static_cast<size_t>(std::max(0, s.bar_value - s.bar_min)) * cells / static_cast<size_t>(span), 0,
        cells);
    lines.push_back(row(Repeat("\u2588", done) + Repeat("\u2591", cells - done) + count));
  }
  lines.push_back(row(s.time_title + " " + s.time_text));
  const std::string button = "[ " + s.cancel_caption + (cancel_key ? ": press c ]" : " ]");
  lines.push_back(row(std::string(inner > Columns(button) ? inner - Columns(button) : 0, ' ') + button));
  lines.push_back("\u2570" + Repeat("\u2500", inner + 2) + "\u256f");
  return lines;
}

std::unique_ptr<FormDisplay> MakeTerminalDisplay(std::unique_ptr<automation::Terminal> terminal,
                                                 automation::ServerLoop& loop, FormControls& controls) {
  return std::make_unique<TerminalDisplay>(std::move(terminal), loop, controls);
}

bool KeysPressCancel(std::string_view keys) {
  if (keys == "\x1b") return true;  // Esc on its own, not the start of an arrow key's sequence
  return keys.find_first_of("cC") != std::string_view::npos && keys.find('\x1b') == std::string_view::npos;
}

}  // namespace fewn::progressbox
