// window_probe: the X client that the windowed program's end-to-end test drives.
//
//   window_probe titles SECONDS FINAL
//       Watches the top-level windows created from now on and prints "ID TITLE" (ID in
//       decimal) each time one of them gets a new title, from the title it has when
//       first seen. Prints "ready" once it is watching. Exits 0 after printing FINAL,
//       1 when SECONDS pass first.
//   window_probe close ID
//       Asks window ID to close, as a window manager does when the user closes it
//       (a WM_DELETE_WINDOW message).
//   window_probe clipboard SECONDS
//       Writes the text of the CLIPBOARD selection to standard output. Exits 1 if
//       nobody provides it within SECONDS.
//   window_probe mute
//       A display that never answers: listens on a TCP port of 127.0.0.1, where the
//       system accepts connections but nobody reads or writes, prints the display name
//       that leads there ("127.0.0.1:N", port 6000 + N) and waits to be killed. Needs
//       no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits for the next event until `deadline`; false when the deadline passes first.
bool next_event(Display* display, XEvent& event, SteadyClock::time_point deadline) {
  while (XPending(display) == 0) {
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return false;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    timeval timeout{static_cast<time_t>(micros / 1000000),
                    static_cast<suseconds_t>(micros % 1000000)};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ConnectionNumber(display), &readable);
    select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &timeout);
  }
  XNextEvent(display, &event);
  return true;
}

// The bytes of property `property` of `window`, empty when it has none.
std::string property_text(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return {};
  }
  std::string text(reinterpret_cast<char*>(data), format == 8 ? count : 0);
  XFree(data);
  return text;
}

int watch_titles(Display* display, double seconds, const std::string& final_title) {
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(seconds));
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  std::map<Window, std::string> titles;
  // Reads the title after asking for its changes, so none is missed between the two.
  auto look = [&](Window window) {
    std::string title = property_text(display, window, net_name);
    if (title.empty()) title = property_text(display, window, XA_WM_NAME);
    if (title.empty() || titles[window] == title) return false;
    titles[window] = title;
    std::printf("%lu %s\n", window, title.c_str());
    std::fflush(stdout);
    return title == final_title;
  };
  XEvent event;
  while (next_event(display, event, deadline)) {
    if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
      XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
      if (look(event.xcreatewindow.window)) return 0;
    } else if (event.type == PropertyNotify &&
               (event.xproperty.atom == net_name || event.xproperty.atom == XA_WM_NAME)) {
      if (look(event.xproperty.window)) return 0;
    }
  }
  std::fprintf(stderr, "window_probe: no window titled \"%s\" within %g s\n", final_title.c_str(),
               seconds);
  return 1;
}

int close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

int print_clipboard(Display* display, double seconds) {
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(seconds));
  const Window requestor =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom target = XInternAtom(display, "WINDOW_PROBE_CLIPBOARD", False);
  XConvertSelection(display, clipboard, utf8, target, requestor, CurrentTime);
  XEvent event;
  while (next_event(display, event, deadline)) {
    if (event.type != SelectionNotify) continue;
    if (event.xselection.property == None) break;
    const std::string text = property_text(display, requestor, target);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  std::fprintf(stderr, "window_probe: the clipboard holds no text\n");
  return 1;
}

int mute_display() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // any free port
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("window_probe: mute");
    return 2;
  }
  const int port = ntohs(address.sin_port);
  if (port <= 6000) {
    std::fprintf(stderr, "window_probe: port %d is no X display's\n", port);
    return 2;
  }
  std::printf("127.0.0.1:%d\n", port - 6000);
  std::fflush(stdout);
  for (;;) pause();
}

int usage() {
  std::fprintf(stderr,
               "usage: window_probe titles SECONDS FINAL | close ID | clipboard SECONDS | mute\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "mute") == 0) return mute_display();
  if (argc < 3) return usage();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_probe: cannot open display %s\n", XDisplayName(nullptr));
    return 2;
  }
  const std::string command = argv[1];
  int status = 2;
  if (command == "titles" && argc == 4) {
    status = watch_titles(display, std::atof(argv[2]), argv[3]);
  } else if (command == "close" && argc == 3) {
    status = close_window(display, std::strtoul(argv[2], nullptr, 0));
  } else if (command == "clipboard" && argc == 3) {
    status = print_clipboard(display, std::atof(argv[2]));
  } else {
    status = usage();
  }
  XCloseDisplay(display);
  return status;
}
