// window_probe.exe: the Win32 program that the windowed program's test under wine
// drives, from beside it on the same desktop.
//
//   window_probe titles SECONDS FINAL
//       Watches for the top-level windows of vintrel's window class and prints
//       "HWND TITLE" (HWND in hexadecimal) for each one found and each new title it
//       gets. Prints "ready" once it is watching. Exits 0 after printing FINAL, 1 when
//       SECONDS pass first.
//   window_probe text HWND
//       Writes the text of the window's edit control to standard output, bytes as
//       the control holds them (CR LF line ends), and says on standard error whether
//       the control is multi-line, read-only and scrolls.
//   window_probe close HWND
//       Closes the window as its close box does (WM_SYSCOMMAND SC_CLOSE).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The class run_in_text_window registers for its window.
constexpr char kClassName[] = "vintrel text window";

std::string title_of(HWND window) {
  std::vector<char> title(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1);
  const int length = GetWindowTextA(window, title.data(), static_cast<int>(title.size()));
  return std::string(title.data(), static_cast<std::size_t>(length > 0 ? length : 0));
}

HWND parse_window(const char* text) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(text, nullptr, 16)));
}

int watch_titles(int seconds, const std::string& final_title) {
  std::map<HWND, std::string> seen;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  std::printf("ready\n");
  std::fflush(stdout);
  while (GetTickCount64() < deadline) {
    for (HWND window = FindWindowExA(nullptr, nullptr, kClassName, nullptr); window != nullptr;
         window = FindWindowExA(nullptr, window, kClassName, nullptr)) {
      const std::string title = title_of(window);
      auto [entry, added] = seen.try_emplace(window, title);
      if (!added && entry->second == title) continue;
      entry->second = title;
      std::printf("%llx %s\n",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)),
                  title.c_str());
      std::fflush(stdout);
      if (title == final_title) return 0;
    }
    Sleep(10);
  }
  return 1;
}

int write_text(HWND window) {
  const HWND edit = FindWindowExA(window, nullptr, "EDIT", nullptr);
  if (edit == nullptr) {
    std::fprintf(stderr, "window_probe: no edit control in window %p\n",
                 static_cast<void*>(window));
    return 1;
  }
  const LONG_PTR style = GetWindowLongPtrA(edit, GWL_STYLE);
  std::fprintf(stderr, "multi-line %s, read-only %s, vertical scroll bar %s\n",
               (style & ES_MULTILINE) != 0 ? "yes" : "no",
               (style & ES_READONLY) != 0 ? "yes" : "no", (style & WS_VSCROLL) != 0 ? "yes" : "no");
  // Asked for through messages, which the system carries across processes.
  const auto length = static_cast<std::size_t>(SendMessageA(edit, WM_GETTEXTLENGTH, 0, 0));
  std::vector<char> text(length + 1);
  const auto got = static_cast<std::size_t>(
      SendMessageA(edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data())));
  return std::fwrite(text.data(), 1, got, stdout) == got && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Bytes as written: text mode would turn each LF into CR LF, also those of the
  // control's own CR LF line ends.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "titles" && argc == 4) return watch_titles(std::atoi(argv[2]), argv[3]);
  if (command == "text" && argc == 3) return write_text(parse_window(argv[2]));
  if (command == "close" && argc == 3) {
    return PostMessageA(parse_window(argv[2]), WM_SYSCOMMAND, SC_CLOSE, 0) != 0 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: window_probe titles SECONDS FINAL | text HWND | close HWND\n");
  return 2;
}
