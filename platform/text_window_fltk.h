// The pieces the FLTK text window is made of: a stream buffer that writes into an FLTK
// text buffer, the styling that hides the CR of a CR LF line end, the display, and the
// window itself.
//
// Only the window needs a display; the stream buffer and the styling work on bare
// Fl_Text_Buffer objects.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/text_window.h"

class Fl_Text_Buffer;

namespace vintrel {

// How long a display has to answer the connection before the program runs on the
// console instead.
constexpr std::chrono::seconds kDisplayAnswerTimeout{5};

// A std::streambuf that appends what is written to an Fl_Text_Buffer, byte for byte
// (CR, LF, tabs and bytes above 127 unchanged). The one exception is NUL: the text
// buffer holds C strings, so a NUL byte is dropped.
//
// Text is collected in a small area and handed to the buffer in chunks, because every
// change of a text buffer makes its displays re-measure the changed lines. It is
// handed over when the area fills, on flush, before each pause and on destruction.
//
// A pause is a call of the `pause` hook after a write, at most once per
// `pause_interval`; a window uses it to let the toolkit handle pending events while
// the program that writes keeps running. A pause never nests in another.
class TextBufferStream final : public std::streambuf {
 public:
  using PauseClock = std::chrono::steady_clock;
  static constexpr PauseClock::duration kDefaultPauseInterval = std::chrono::milliseconds(20);

  explicit TextBufferStream(Fl_Text_Buffer& target, std::function<void()> pause = {},
                            PauseClock::duration pause_interval = kDefaultPauseInterval);
  ~TextBufferStream() override;
  TextBufferStream(const TextBufferStream&) = delete;
  TextBufferStream& operator=(const TextBufferStream&) = delete;

  // The text written but not yet handed to the buffer.
  std::string_view pending() const { return {pbase(), static_cast<std::size_t>(pptr() - pbase())}; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char_type* s, std::streamsize count) override;
  int sync() override;

 private:
  // Appends the collected text to the target and empties the area.
  void deliver();
  // Delivers and pauses if the interval has passed since the last pause.
  void maybe_pause();

  Fl_Text_Buffer& target_;
  std::function<void()> pause_;
  PauseClock::duration pause_interval_;
  PauseClock::time_point last_pause_;
  bool pausing_ = false;
  // One byte more than the put area, for the terminator the text buffer needs.
  std::array<char, 4097> area_{};
};

// Keeps a style buffer in step with a text buffer, one style byte per text byte, for
// an Fl_Text_Display's highlight data: kHiddenReturn for a CR directly followed by LF,
// kPlain for everything else. The window draws kHiddenReturn invisibly, so a CR LF
// line end shows like a bare LF; a CR anywhere else stays visible as the font's glyph
// for it. The text itself keeps every CR, so selecting and copying gives back the
// bytes as written.
//
// `restyled(start, end)` is called when the style of bytes written earlier changes
// (a CR that an LF now follows), so that a display can redraw them.
class LineEndStyler {
 public:
  static constexpr char kPlain = 'A';
  static constexpr char kHiddenReturn = 'B';

  LineEndStyler(Fl_Text_Buffer& text, Fl_Text_Buffer& styles,
                std::function<void(int start, int end)> restyled = {});
  ~LineEndStyler();
  LineEndStyler(const LineEndStyler&) = delete;
  LineEndStyler& operator=(const LineEndStyler&) = delete;

 private:
  static void on_modified(int position, int inserted, int deleted, int restyled,
                          const char* deleted_text, void* self);
  char style_at(int position) const;

  Fl_Text_Buffer& text_;
  Fl_Text_Buffer& styles_;
  std::function<void(int, int)> restyled_;
};

// Opens the toolkit's connection to the display named by DISPLAY, without the
// toolkit's own attempt, which ends the process when it fails. Returns true when the
// toolkit has a display (also when it had one already); otherwise returns false and
// sets `reason` to a short description of what is missing. A display that has not
// answered within `timeout` counts as missing; the attempt is then left to itself on a
// thread of its own, which closes the connection should it ever be made.
bool open_display(std::string& reason, std::chrono::milliseconds timeout = kDisplayAnswerTimeout);

// A top-level window titled `title` that shows, in a fixed-width font, the text of a
// buffer it owns: it follows new text unless the user has scrolled away from the end,
// keeps all of it for scrolling back, and lets the user select and copy it (Ctrl+A
// selects everything, Ctrl+C copies the selection). Long lines wrap at the window's
// edge. Closing the window (by the window manager or with Escape, the toolkit's
// convention) hides it. Needs an open display.
class TextWindow {
 public:
  explicit TextWindow(const std::string& title);
  ~TextWindow();
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

  // The text shown; writing to it is showing it.
  Fl_Text_Buffer& text();
  void set_title(const std::string& title);
  bool shown() const;
  // Scrolls to the end if following, and lets the toolkit handle pending events
  // without waiting.
  void pause();
  // Handles events until the user has closed the window.
  void wait_until_closed();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vintrel
