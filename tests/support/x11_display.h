// The X display as a user sees it: screenshots, window geometry, and the
// window manager's close request, for the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // top row first
  const std::uint8_t* Pixel(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

struct WindowArea {
  int x = 0;  // on the root window
  int y = 0;
  int width = 0;
  int height = 0;
};

// display is a DISPLAY value like ":3"; window ids are X resource ids, as
// xdotool prints them.
bool FindWindowArea(const std::string& display, unsigned long window, WindowArea* area);
bool CaptureDisplay(const std::string& display, const WindowArea& area, Image* image);
// Gives the keyboard focus to the window, or to none for 0, as a window
// manager does on a click.
bool FocusWindow(const std::string& display, unsigned long window);
// The window's title as a window manager shows it (_NET_WM_NAME, UTF-8).
bool WindowTitle(const std::string& display, unsigned long window, std::string* title);
// Sends WM_DELETE_WINDOW, as a window manager's close button does.
bool RequestWindowClose(const std::string& display, unsigned long window);

}  // namespace test_support
