#include "x11_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace test_support {
namespace {

struct DisplayConnection {
  explicit DisplayConnection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
  ~DisplayConnection() {
    if (display) XCloseDisplay(display);
  }
  Display* display;
};

}  // namespace

bool FindWindowArea(const std::string& display, unsigned long window, WindowArea* area) {
  DisplayConnection connection(display);
  if (!connection.display) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(connection.display, window, &attributes)) return false;
  Window child;
  int rootX = 0, rootY = 0;
  XTranslateCoordinates(connection.display, window, DefaultRootWindow(connection.display), 0, 0,
                        &rootX, &rootY, &child);
  *area = {rootX, rootY, attributes.width, attributes.height};
  return true;
}

bool WindowTitle(const std::string& display, unsigned long window, std::string* title) {
  DisplayConnection connection(display);
  if (!connection.display) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const Atom name = XInternAtom(connection.display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(connection.display, "UTF8_STRING", False);
  if (XGetWindowProperty(connection.display, window, name, 0, 4096, False, utf8, &type, &format,
                         &count, &remaining, &data) != Success ||
      !data) {
    return false;
  }
  title->assign(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return type == utf8;
}

bool CaptureDisplay(const std::string& display, const WindowArea& area, Image* image) {
  DisplayConnection connection(display);
  if (!connection.display) return false;
  XImage* captured = XGetImage(connection.display, DefaultRootWindow(connection.display), area.x,
                               area.y, static_cast<unsigned>(area.width),
                               static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (!captured) return false;
  image->width = area.width;
  image->height = area.height;
  image->rgb.resize(static_cast<std::size_t>(area.width) * area.height * 3);
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const unsigned long pixel = XGetPixel(captured, x, y);
      std::uint8_t* out = &image->rgb[(static_cast<std::size_t>(y) * area.width + x) * 3];
      out[0] = static_cast<std::uint8_t>((pixel & captured->red_mask) >>
                                         __builtin_ctzl(captured->red_mask));
      out[1] = static_cast<std::uint8_t>((pixel & captured->green_mask) >>
                                         __builtin_ctzl(captured->green_mask));
      out[2] = static_cast<std::uint8_t>((pixel & captured->blue_mask) >>
                                         __builtin_ctzl(captured->blue_mask));
    }
  }
  XDestroyImage(captured);
  return true;
}

bool FocusWindow(const std::string& display, unsigned long window) {
  DisplayConnection connection(display);
  if (!connection.display) return false;
  XSetInputFocus(connection.display, window ? window : None, RevertToNone, CurrentTime);
  XSync(connection.display, False);
  return true;
}

bool RequestWindowClose(const std::string& display, unsigned long window) {
  DisplayConnection connection(display);
  if (!connection.display) return false;
  XEvent event;
  std::memset(&event, 0, sizeof(event));
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] =
      static_cast<long>(XInternAtom(connection.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(connection.display, window, False, NoEventMask, &event);
  XSync(connection.display, False);
  return sent != 0;
}

}  // namespace test_support
