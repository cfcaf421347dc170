/*
 * Each call uses its own short-lived X connection and returns without waiting for the window to
 * react.
 */
#include "close_request.h"

#include <X11/Xlib.h>

namespace mvale::window_test {

bool request_close(const std::string& display, const std::string& id) {
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (d == nullptr) return false;
  const Window window = std::stoul(id);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers this to the client that created the window.
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  return true;
}

}  // namespace mvale::window_test
