#include "shown_frame_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <bit>

#include "scene_report.h"

namespace bench {
namespace {

// A window may go away between its event and the request that follows.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// One channel of a pixel, scaled to 8 bits.
unsigned long Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
  return bits >= 8 ? value >> (bits - 8) : value << (8 - bits);
}

// Black, and the greys of an unpainted window over the root's pattern, are
// not a frame of the scene: its lights are green and red.
bool HasColour(XImage* image) {
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned long red = Channel(pixel, image->red_mask);
      const unsigned long green = Channel(pixel, image->green_mask);
      const unsigned long blue = Channel(pixel, image->blue_mask);
      if (red != green || green != blue) return true;
    }
  }
  return false;
}

}  // namespace

ShownFrameWatch::~ShownFrameWatch() {
  if (display_) XCloseDisplay(display_);
}

bool ShownFrameWatch::Start(std::string* error) {
  display_ = XOpenDisplay(nullptr);
  if (!display_) {
    *error = "cannot open the X display to watch the windows";
    return false;
  }
  int damageError = 0;
  if (!XDamageQueryExtension(display_, &damageEvent_, &damageError)) {
    *error = "the X display has no Damage extension";
    return false;
  }
  XSetErrorHandler(IgnoreErrors);
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XFlush(display_);
  return true;
}

int ShownFrameWatch::Descriptor() const { return ConnectionNumber(display_); }

void ShownFrameWatch::Watch(unsigned long window) {
  XDamageCreate(display_, window, XDamageReportNonEmpty);
  // It may have drawn before the damage object existed.
  CheckWindow(window);
}

void ShownFrameWatch::CheckWindow(unsigned long window) {
  if (firstShown_) return;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable ||
      attributes.c_class != InputOutput) {
    return;
  }
  XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return;
  const bool shown = HasColour(image);
  XDestroyImage(image);
  if (shown) firstShown_ = MonotonicSeconds();
}

void ShownFrameWatch::HandleEvents() {
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    const double received = MonotonicSeconds();
    if (event.type == MapNotify) {
      Watch(event.xmap.window);
    } else if (event.type == damageEvent_ + XDamageNotify) {
      const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
      XDamageSubtract(display_, damage.damage, None, None);
      const bool before = firstShown_.has_value();
      CheckWindow(damage.drawable);
      // The frame was there when its event arrived, not after the read-back.
      if (!before && firstShown_) firstShown_ = received;
    }
  }
}

void ShownFrameWatch::Finish() {
  XSync(display_, False);
  HandleEvents();
}

}  // namespace bench
