// The text window on Windows: a top-level window whose client area is a read-only,
// multi-line, scrolling edit control in a fixed-width font. The program runs on a
// thread of its own and hands its output to the window's thread, which appends it to
// the control.
#include "platform/text_window_win32.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/text_window.h"

namespace vintrel {

void append_for_edit_control(std::string& shown, std::string_view bytes, char& last) {
  for (const char c : bytes) {
    if (c == '\0') continue;
    if (c == '\n' && last != '\r') shown.push_back('\r');
    shown.push_back(c);
    last = c;
  }
}

namespace {

constexpr char kClassName[] = "vintrel text window";
// Posted to the window: text is waiting in the outbox; the program has ended.
constexpr UINT kTextWaiting = WM_APP;
constexpr UINT kProgramEnded = WM_APP + 1;
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kFontHeight = 16;

// The program's output on its way to the window: written on the program's thread,
// taken on the window's. Once the window is gone, output is dropped.
class Outbox {
 public:
  explicit Outbox(HWND window) : window_(window) {}

  void put(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_ == nullptr) return;
    append_for_edit_control(text_, bytes, last_);
    // One notice for all the text that gathers before the window takes it.
    if (!notified_ && !text_.empty()) notified_ = PostMessageA(window_, kTextWaiting, 0, 0) != 0;
  }
  std::string take() {
    std::lock_guard<std::mutex> lock(mutex_);
    notified_ = false;
    return std::exchange(text_, std::string());
  }
  // Tells the window that the program has ended; posted after every text notice.
  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_ != nullptr) PostMessageA(window_, kProgramEnded, 0, 0);
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = nullptr;
    text_.clear();
  }

 private:
  std::mutex mutex_;
  HWND window_;
  std::string text_;
  char last_ = '\0';
  bool notified_ = false;
};

// std::cout's buffer while the program runs: every write goes to the outbox. The
// window takes what has gathered when it gets to it, so writes need no buffering here.
class OutboxStream final : public std::streambuf {
 public:
  explicit OutboxStream(Outbox& outbox) : outbox_(outbox) {}

 protected:
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      const char c = traits_type::to_char_type(ch);
      outbox_.put(std::string_view(&c, 1));
    }
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char_type* s, std::streamsize count) override {
    outbox_.put(std::string_view(s, static_cast<std::size_t>(count)));
    return count;
  }

 private:
  Outbox& outbox_;
};

struct WindowState {
  std::string title;
  Outbox* outbox = nullptr;
  HWND edit = nullptr;
  HFONT font = nullptr;
  int line_height = kFontHeight;
};

WindowState& state_of(HWND window) {
  return *reinterpret_cast<WindowState*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// Appends `text` at the end of the control. The view follows the end unless the user
// has scrolled away from it; the user's selection stays as it was.
void append(const WindowState& state, const std::string& text) {
  const HWND edit = state.edit;
  DWORD selection_start = 0;
  DWORD selection_end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&selection_start),
               reinterpret_cast<LPARAM>(&selection_end));
  RECT area{};
  GetClientRect(edit, &area);
  const LRESULT rows = std::max<LRESULT>(1, (area.bottom - area.top) / state.line_height);
  const LRESULT first = SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
  const bool following = first + rows >= SendMessageA(edit, EM_GETLINECOUNT, 0, 0);

  const int length = GetWindowTextLengthA(edit);
  SendMessageA(edit, EM_SETSEL, length, length);
  SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageA(edit, EM_SETSEL, selection_start, selection_end);

  const LRESULT lines = SendMessageA(edit, EM_GETLINECOUNT, 0, 0);
  const LRESULT now_first = SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
  const LRESULT wanted_first = following ? std::max<LRESULT>(0, lines - rows) : first;
  SendMessageA(edit, EM_LINESCROLL, 0, wanted_first - now_first);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_SIZE:
      MoveWindow(state_of(window).edit, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    case WM_SETFOCUS:
      SetFocus(state_of(window).edit);
      return 0;
    case kTextWaiting: {
      WindowState& state = state_of(window);
      const std::string text = state.outbox->take();
      if (!text.empty()) append(state, text);
      return 0;
    }
    case kProgramEnded: {
      WindowState& state = state_of(window);
      const std::string text = state.outbox->take();
      if (!text.empty()) append(state, text);
      SetWindowTextA(window, (state.title + " (Inactive)").c_str());
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// Makes the window with its control, sized for kColumns x kRows characters, and shows
// it. Returns nullptr, with `reason` set, when that fails.
HWND make_window(WindowState& state, std::string& reason) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = &window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kClassName;
  if (RegisterClassA(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    reason = "cannot register the window class, error " + std::to_string(GetLastError());
    return nullptr;
  }

  state.font = CreateFontA(-kFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           FIXED_PITCH | FF_MODERN, "Courier New");
  int char_width = kFontHeight / 2;
  if (const HDC screen = GetDC(nullptr)) {
    const HGDIOBJ previous =
        SelectObject(screen, state.font != nullptr ? static_cast<HGDIOBJ>(state.font)
                                                   : GetStockObject(SYSTEM_FIXED_FONT));
    TEXTMETRICA metrics{};
    if (GetTextMetricsA(screen, &metrics)) {
      char_width = metrics.tmAveCharWidth;
      state.line_height = metrics.tmHeight + metrics.tmExternalLeading;
    }
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
  }
  const DWORD style = WS_OVERLAPPEDWINDOW;
  RECT frame{0, 0, char_width * kColumns + GetSystemMetrics(SM_CXVSCROLL) + 8,
             state.line_height * kRows + 8};
  AdjustWindowRect(&frame, style, FALSE);

  const HWND window = CreateWindowExA(0, kClassName, state.title.c_str(), style, CW_USEDEFAULT,
                                      CW_USEDEFAULT, frame.right - frame.left,
                                      frame.bottom - frame.top, nullptr, nullptr, instance, &state);
  if (window == nullptr) {
    reason = "cannot make a window, error " + std::to_string(GetLastError());
    return nullptr;
  }
  // No ES_AUTOHSCROLL: long lines wrap at the window's edge.
  state.edit = CreateWindowExA(
      0, "EDIT", "",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 0, 0,
      window, nullptr, instance, nullptr);
  if (state.edit == nullptr) {
    reason = "cannot make the text control, error " + std::to_string(GetLastError());
    DestroyWindow(window);
    return nullptr;
  }
  if (state.font != nullptr)
    SendMessageA(state.edit, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
  // The control's text would otherwise stop at 30000 characters; 0 is its largest size.
  SendMessageA(state.edit, EM_SETLIMITTEXT, 0, 0);
  RECT client{};
  GetClientRect(window, &client);
  MoveWindow(state.edit, 0, 0, client.right, client.bottom, FALSE);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  SetFocus(state.edit);
  return window;
}

// The window's keys beyond the control's own: Ctrl+A selects everything, Escape closes
// the window (as the FLTK window does). Returns whether `message` was one of them.
bool handle_key(HWND window, const WindowState& state, const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  if (message.wParam == 'A' && GetKeyState(VK_CONTROL) < 0) {
    SendMessageA(state.edit, EM_SETSEL, 0, -1);
    return true;
  }
  if (message.wParam == VK_ESCAPE) {
    PostMessageA(window, WM_CLOSE, 0, 0);
    return true;
  }
  return false;
}

}  // namespace

int run_in_text_window(const std::string& title, const std::function<int()>& program,
                       std::ostream& diagnostics) {
  WindowState state;
  state.title = title;
  std::string reason;
  const HWND window = make_window(state, reason);
  if (window == nullptr) {
    if (state.font != nullptr) DeleteObject(state.font);
    diagnostics << title << ": no window (" << reason << "); writing to the console\n";
    diagnostics.flush();
    return program();
  }

  Outbox outbox(window);
  state.outbox = &outbox;
  OutboxStream stream(outbox);
  int result = 0;
  std::exception_ptr failure;
  std::thread runner([&] {
    try {
      ScopedStreamRedirect redirect(std::cout, stream);
      result = program();
    } catch (...) {
      failure = std::current_exception();
    }
    outbox.end();
  });

  MSG message{};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (handle_key(window, state, message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  // The window is gone: what the program still writes goes nowhere.
  outbox.close();
  runner.join();
  if (state.font != nullptr) DeleteObject(state.font);
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace vintrel
