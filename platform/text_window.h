// The text window that shows a program's standard output while it runs:
// run_in_text_window, the same call on every platform. On Windows it is a Win32 window
// with an edit control (text_window_win32.cpp); elsewhere an FLTK window on X11
// (text_window_fltk.h, text_window.cpp).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace vintrel {

// The exit status of the windowed program when its display went away while the window
// was up: the text the window held has been written to standard output instead.
constexpr int kStatusDisplayLost = 3;

// Points `stream` at `buffer` for its lifetime, then flushes it and gives it its
// previous buffer back, also when the scope is left by an exception.
class ScopedStreamRedirect {
 public:
  ScopedStreamRedirect(std::ostream& stream, std::streambuf& buffer);
  ~ScopedStreamRedirect();
  ScopedStreamRedirect(const ScopedStreamRedirect&) = delete;
  ScopedStreamRedirect& operator=(const ScopedStreamRedirect&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* previous_;
};

// Runs `program` with std::cout shown in a window titled `title`. When `program`
// returns, the title becomes "<title> (Inactive)" and the window stays until the user
// closes it; then its result is returned. If the window is closed while `program`
// still runs, the result is returned as soon as `program` has finished.
//
// Without a window (no display; on Windows, a window that cannot be made), says so in
// one line on `diagnostics` and runs `program` with std::cout left as it is, which is
// the console.
//
// On X11: should the connection to the display break (the server ends, or the client
// is killed), says so in one line on standard error, writes the text the window held to
// standard output and ends the process with kStatusDisplayLost.
//
// On Windows `program` runs on a thread of its own, so that the window answers while it
// computes: it draws from that thread's random source and reads that thread's clock. An
// exception it throws is rethrown here once the window has closed.
int run_in_text_window(const std::string& title, const std::function<int()>& program,
                       std::ostream& diagnostics);

}  // namespace vintrel
