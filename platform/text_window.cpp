#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/text_window_fltk.h"

namespace vintrel {

// --- TextBufferStream -------------------------------------------------------------

TextBufferStream::TextBufferStream(Fl_Text_Buffer& target, std::function<void()> pause,
                                   PauseClock::duration pause_interval)
    : target_(target),
      pause_(std::move(pause)),
      pause_interval_(pause_interval),
      last_pause_(PauseClock::now()) {
  setp(area_.data(), area_.data() + area_.size() - 1);
}

TextBufferStream::~TextBufferStream() { deliver(); }

void TextBufferStream::deliver() {
  char* const end = pptr();
  *end = '\0';
  // Every NUL in the area ends one C string; the buffer gets them one after another,
  // and the NULs themselves are lost.
  for (char* piece = pbase(); piece < end; piece += std::strlen(piece) + 1) {
    if (*piece != '\0') target_.append(piece);
  }
  setp(area_.data(), area_.data() + area_.size() - 1);
}

void TextBufferStream::maybe_pause() {
  if (!pause_ || pausing_) return;
  if (PauseClock::now() - last_pause_ < pause_interval_) return;
  deliver();
  pausing_ = true;
  pause_();
  pausing_ = false;
  // Measured from the end of the pause, so a slow pause cannot make every write pause.
  last_pause_ = PauseClock::now();
}

TextBufferStream::int_type TextBufferStream::overflow(int_type ch) {
  deliver();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  maybe_pause();
  return traits_type::not_eof(ch);
}

std::streamsize TextBufferStream::xsputn(const char_type* s, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    if (pptr() == epptr()) deliver();
    const std::streamsize room = epptr() - pptr();
    const std::streamsize piece = std::min(room, count - done);
    std::memcpy(pptr(), s + done, static_cast<std::size_t>(piece));
    pbump(static_cast<int>(piece));
    done += piece;
  }
  maybe_pause();
  return count;
}

int TextBufferStream::sync() {
  deliver();
  return 0;
}

// --- LineEndStyler ----------------------------------------------------------------

LineEndStyler::LineEndStyler(Fl_Text_Buffer& text, Fl_Text_Buffer& styles,
                             std::function<void(int, int)> restyled)
    : text_(text), styles_(styles), restyled_(std::move(restyled)) {
  styles_.canUndo(0);
  std::string initial(static_cast<std::size_t>(text_.length()), kPlain);
  for (int i = 0; i < text_.length(); ++i) initial[static_cast<std::size_t>(i)] = style_at(i);
  styles_.text(initial.c_str());
  text_.add_modify_callback(&LineEndStyler::on_modified, this);
}

LineEndStyler::~LineEndStyler() { text_.remove_modify_callback(&LineEndStyler::on_modified, this); }

char LineEndStyler::style_at(int position) const {
  return text_.byte_at(position) == '\r' && position + 1 < text_.length() &&
                 text_.byte_at(position + 1) == '\n'
             ? kHiddenReturn
             : kPlain;
}

void LineEndStyler::on_modified(int position, int inserted, int deleted, int /*restyled*/,
                                const char* /*deleted_text*/, void* self) {
  auto& styler = *static_cast<LineEndStyler*>(self);
  if (inserted == 0 && deleted == 0) return;  // a change of the selection only
  if (deleted > 0) styler.styles_.remove(position, position + deleted);
  // The style of a byte depends on the byte after it, so the one before the change is
  // recomputed with the new ones.
  const int start = std::max(position - 1, 0);
  const int end = position + inserted;
  std::string styles;
  for (int i = start; i < end; ++i) styles.push_back(styler.style_at(i));
  if (start < position) {
    const char before = styler.styles_.byte_at(start);
    styler.styles_.replace(start, position, styles.substr(0, 1).c_str());
    if (before != styles[0] && styler.restyled_) styler.restyled_(start, position);
  }
  if (inserted > 0) {
    styler.styles_.insert(position, styles.c_str() + (position - start));
  }
}

// --- The display ------------------------------------------------------------------

namespace {

// XOpenDisplay on a thread of its own, so that a display that accepts the connection
// and never answers cannot hold the program. Sets `timed_out` when `timeout` passed
// first; the thread then closes whatever connection it gets in the end.
Display* open_within(std::chrono::milliseconds timeout, bool& timed_out) {
  struct Attempt {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    Display* display = nullptr;
  };
  auto attempt = std::make_shared<Attempt>();
  std::thread([attempt] {
    Display* display = XOpenDisplay(nullptr);
    std::lock_guard<std::mutex> lock(attempt->mutex);
    if (attempt->abandoned) {
      if (display != nullptr) XCloseDisplay(display);
      return;
    }
    attempt->display = display;
    attempt->finished = true;
    attempt->done.notify_one();
  }).detach();
  std::unique_lock<std::mutex> lock(attempt->mutex);
  timed_out = !attempt->done.wait_for(lock, timeout, [&] { return attempt->finished; });
  if (timed_out) attempt->abandoned = true;
  return attempt->display;
}

}  // namespace

bool open_display(std::string& reason, std::chrono::milliseconds timeout) {
  if (fl_display != nullptr) return true;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    reason = "DISPLAY is not set";
    return false;
  }
  // The toolkit would open the display itself on first use, and end the process
  // when that fails; handing it an open connection avoids both.
  bool timed_out = false;
  Display* display = open_within(timeout, timed_out);
  if (display == nullptr) {
    reason = std::string("cannot open display ") + XDisplayName(nullptr);
    if (timed_out) {
      const auto seconds = std::chrono::duration<double>(timeout).count();
      std::ostringstream text;
      text << "display " << XDisplayName(nullptr) << " did not answer within " << seconds << " s";
      reason = text.str();
    }
    return false;
  }
  fl_open_display(display);
  return true;
}

// --- TextWindow -------------------------------------------------------------------

namespace {

constexpr Fl_Font kFont = FL_COURIER;
constexpr Fl_Fontsize kFontSize = 14;
constexpr int kColumns = 80;
constexpr int kRows = 25;

// Indexed by style byte - 'A'. A hidden CR is drawn in the background colour at the
// smallest size, which takes next to no room.
const Fl_Text_Display::Style_Table_Entry kStyles[] = {
    {FL_FOREGROUND_COLOR, kFont, kFontSize, 0},
    {FL_BACKGROUND2_COLOR, kFont, 1, 0},
};

}  // namespace

struct TextWindow::Parts {
  explicit Parts(const std::string& title) {
    text.canUndo(0);
    fl_font(kFont, kFontSize);
    const int border = 2 * Fl::box_dx(FL_DOWN_FRAME) + 8;
    const int width = static_cast<int>(fl_width('0') * kColumns) + Fl::scrollbar_size() + border;
    const int height = fl_height() * kRows + border;

    window = std::make_unique<Fl_Double_Window>(width, height);
    window->copy_label(title.c_str());
    // Owned by the window, which deletes its children.
    display = new Fl_Text_Display(0, 0, width, height);
    display->buffer(&text);
    display->highlight_data(&styles, kStyles, static_cast<int>(std::size(kStyles)), 0, nullptr,
                            nullptr);
    display->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    window->resizable(display);
    window->end();
    // Set up after the display has attached itself to the buffer: the buffer calls
    // the newest callback first, so the styles are in step before the display
    // measures the change.
    styler = std::make_unique<LineEndStyler>(
        text, styles, [this](int start, int end) { display->redisplay_range(start, end); });
  }

  bool shows_end() const {
    int x = 0;
    int y = 0;
    return display->position_to_xy(text.length(), &x, &y) != 0;
  }

  // Destroyed bottom up: the window and its display first, which detach from the
  // buffers, then the styler, which detaches from the text, then the buffers.
  Fl_Text_Buffer text;
  Fl_Text_Buffer styles;
  std::unique_ptr<LineEndStyler> styler;
  std::unique_ptr<Fl_Double_Window> window;
  Fl_Text_Display* display = nullptr;
  bool following = true;
};

TextWindow::TextWindow(const std::string& title) : parts_(std::make_unique<Parts>(title)) {
  parts_->window->show();
  parts_->display->take_focus();
  Fl::check();
}

TextWindow::~TextWindow() = default;

Fl_Text_Buffer& TextWindow::text() { return parts_->text; }

void TextWindow::set_title(const std::string& title) { parts_->window->copy_label(title.c_str()); }

bool TextWindow::shown() const { return parts_->window->shown() != 0; }

void TextWindow::pause() {
  Parts& parts = *parts_;
  if (parts.following) {
    parts.display->insert_position(parts.text.length());
    parts.display->show_insert_position();
  }
  Fl::check();
  // The user may have scrolled during the events just handled; the view follows
  // again once it is brought back to the end.
  parts.following = parts.shows_end();
}

void TextWindow::wait_until_closed() {
  pause();
  while (shown()) Fl::wait();
}

// --- The program's window ---------------------------------------------------------

namespace {

// What a lost display takes with it: set while the program's window is up.
struct Shown {
  const std::string* title = nullptr;
  Fl_Text_Buffer* text = nullptr;
  const TextBufferStream* pending = nullptr;
};
Shown shown;

void write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

// Xlib's handler for a broken connection, which must not return (Xlib would end the
// process with status 1). The toolkit's state goes with the connection, so nothing
// that might draw or free runs after it: plain writes, then _Exit.
int on_display_lost(Display* /*display*/) {
  const std::string line = (shown.title != nullptr ? *shown.title : std::string("vintrel")) +
                           ": lost the display; the window's text follows on standard output\n";
  write_all(2, line.data(), line.size());
  if (shown.text != nullptr) {
    char* text = shown.text->text();
    write_all(1, text, std::strlen(text));
    std::free(text);
  }
  if (shown.pending != nullptr) {
    // As the buffer would have had it: without NUL bytes.
    for (char c : shown.pending->pending()) {
      if (c != '\0') write_all(1, &c, 1);
    }
  }
  std::_Exit(kStatusDisplayLost);
}

}  // namespace

int run_in_text_window(const std::string& title, const std::function<int()>& program,
                       std::ostream& diagnostics) {
  std::string reason;
  if (!open_display(reason)) {
    diagnostics << title << ": no window (" << reason << "); writing to the console\n";
    diagnostics.flush();
    return program();
  }
  // After the toolkit's own handler, which open_display installed with the display.
  shown = Shown{&title, nullptr, nullptr};
  XSetIOErrorHandler(&on_display_lost);

  TextWindow window(title);
  shown.text = &window.text();
  int result = 0;
  {
    TextBufferStream stream(window.text(), [&window] { window.pause(); });
    shown.pending = &stream;
    ScopedStreamRedirect redirect(std::cout, stream);
    result = program();
  }
  shown.pending = nullptr;
  window.set_title(title + " (Inactive)");
  window.wait_until_closed();
  shown = Shown{};
  return result;
}

}  // namespace vintrel
