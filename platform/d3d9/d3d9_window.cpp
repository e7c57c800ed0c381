// The Win32 + Direct3D 9 driver's window and input: the window and its
// messages, the window mode, the message pump, keys, mouse and joypads.
#include "d3d9_driver.h"

namespace shadekit {

namespace {

constexpr char kWindowClassName[] = "ShadekitScreenWindow";

constexpr DWORD kWindowedStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

constexpr DWORD kFullScreenStyle = WS_POPUP;

// joyGetPosEx on an unplugged id can take a while on some systems; ids that
// answered "unplugged" are asked again only this often.
constexpr DWORD kJoypadRescanMilliseconds = 1000;

constexpr DWORD kFrontScreenRefreshMilliseconds = 250;

}  // namespace

LRESULT CALLBACK D3d9Driver::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* driver = reinterpret_cast<D3d9Driver*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!driver || driver->window_ != window) return DefWindowProcA(window, message, wParam, lParam);
  return driver->HandleMessage(message, wParam, lParam);
}

LRESULT D3d9Driver::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
    case WM_DESTROY:
      // The library decides when the window goes; it learns of this at the
      // next pump.
      closed_ = true;
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window_, &paint);
      EndPaint(window_, &paint);
      repaintRequested_ = true;
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      HandleKey(wParam, lParam, true);
      // Alt+F4 still closes the window.
      return message == WM_SYSKEYDOWN ? DefWindowProcA(window_, message, wParam, lParam) : 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      HandleKey(wParam, lParam, false);
      return message == WM_SYSKEYUP ? DefWindowProcA(window_, message, wParam, lParam) : 0;
    case WM_SYSCOMMAND:
      // Alt or F10 alone would enter the window menu and stall the frame loop.
      if ((wParam & 0xFFF0) == SC_KEYMENU) return 0;
      break;
    case WM_KILLFOCUS:
      // Keys let go elsewhere send no key-up here.
      input_.NoteAllKeysUp();
      input_.NoteAllButtonsUp();
      clientButtonsDown_ = 0;
      break;
    case WM_CAPTURECHANGED:
      // Taken by another window: this one sees no more button-ups.
      clientButtonsDown_ = 0;
      break;
    case WM_INPUTLANGCHANGE: japaneseLayout_ = IsJapaneseKeyboardLayout(); break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL: HandleMouse(message, wParam, lParam); return 0;
    case WM_XBUTTONDOWN:
      input_.NoteOtherPress();
      HandleMouse(message, wParam, lParam);
      return TRUE;
    case WM_XBUTTONUP: HandleMouse(message, wParam, lParam); return TRUE;
    default: break;
  }
  return DefWindowProcA(window_, message, wParam, lParam);
}

void D3d9Driver::HandleKey(WPARAM virtualKey, LPARAM flags, bool down) {
  // Print Screen sends only its key-up to windows; that is its press.
  if (!down && virtualKey == VK_SNAPSHOT) input_.NoteOtherPress();
  const int code = KeyCodeFromKeyMessage(virtualKey, flags, japaneseLayout_);
  if (code == 0) return;
  if (down) {
    input_.NoteKeyDown(code, (static_cast<unsigned long>(flags) & (1ul << 30)) != 0);
  } else {
    input_.NoteKeyUp(code);
  }
}

void D3d9Driver::HandleMouse(UINT message, WPARAM wParam, LPARAM lParam) {
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  // The wheel gives the pointer in desktop coordinates, the buttons in the window's.
  if (message == WM_MOUSEWHEEL) {
    ScreenToClient(window_, &point);
    input_.NoteWheel(static_cast<double>(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA);
  }
  RECT client{0, 0, width_, height_};
  GetClientRect(window_, &client);
  int x = point.x, y = point.y;
  WindowPointToScreen(client.right - client.left, client.bottom - client.top, width_, height_, &x,
                      &y);
  input_.NoteMousePosition(x, y);
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: input_.NoteMouseButton(kMouseButtonLeft, message == WM_LBUTTONDOWN); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: input_.NoteMouseButton(kMouseButtonRight, message == WM_RBUTTONDOWN); break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: input_.NoteMouseButton(kMouseButtonMiddle, message == WM_MBUTTONDOWN); break;
    default: break;
  }
  if (message == WM_MOUSEWHEEL) return;
  // Buttons count as held only from a press over the client area, as the
  // OpenGL driver counts them: a press on the caption or frame comes as a
  // non-client message and never gets here. A move does not change them, so
  // a drag that started elsewhere does not count either.
  constexpr WPARAM kButtons = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_XBUTTON1 | MK_XBUTTON2;
  if (message != WM_MOUSEMOVE) clientButtonsDown_ = wParam & kButtons;
  // A drag keeps reporting to this window when the pointer leaves it.
  const bool anyDown = (wParam & kButtons) != 0;
  if (anyDown && GetCapture() != window_) SetCapture(window_);
  if (!anyDown && GetCapture() == window_) ReleaseCapture();
}

bool D3d9Driver::Open(const WindowSettings& settings, std::string* error) {
  width_ = settings.width;
  height_ = settings.height;
  windowed_ = settings.windowed;
  closed_ = false;
  repaintRequested_ = false;
  // The frame pacer sleeps; the default 15.6 ms timer would make it stutter.
  timerPeriodSet_ = timeBeginPeriod(1) == TIMERR_NOERROR;
  if (!CreateWindowOfScreenSize(settings, error) || !CreateDevice(settings, error) ||
      !CreateScreens(error)) {
    Close();
    return false;
  }
  ReadDeviceCapabilities();
  japaneseLayout_ = IsJapaneseKeyboardLayout();
  SelectScreen(Screen::Front);
  return true;
}

bool D3d9Driver::CreateWindowOfScreenSize(const WindowSettings& settings, std::string* error) {
  instance_ = GetModuleHandleA(nullptr);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance_;
  windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = kWindowClassName;
  if (!RegisterClassExA(&windowClass)) {
    *error = "cannot open the window: RegisterClassEx failed (error " +
             std::to_string(GetLastError()) + ")";
    return false;
  }
  classRegistered_ = true;
  window_ = CreateWindowExA(0, kWindowClassName, settings.title.c_str(),
                            windowed_ ? kWindowedStyle : kFullScreenStyle, CW_USEDEFAULT,
                            CW_USEDEFAULT, width_, height_, nullptr, nullptr, instance_, this);
  if (!window_) {
    // Under Wine this is where a missing X display shows.
    *error = "cannot open the window: CreateWindowEx failed (error " +
             std::to_string(GetLastError()) + ")";
    return false;
  }
  PlaceWindow(windowed_);
  return true;
}

// Windowed: a frame around a client area of the screen's size, centred on
// the work area. Full screen: a borderless window over the whole monitor.
void D3d9Driver::PlaceWindow(bool windowed) {
  const DWORD style = windowed ? kWindowedStyle : kFullScreenStyle;
  SetWindowLongPtrA(window_, GWL_STYLE, static_cast<LONG_PTR>(style | WS_VISIBLE));
  RECT area{0, 0, width_, height_};
  if (windowed) {
    AdjustWindowRect(&area, style, FALSE);
    RECT workArea{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
    const int outerWidth = area.right - area.left, outerHeight = area.bottom - area.top;
    const int left =
        std::max<int>(workArea.left, (workArea.left + workArea.right - outerWidth) / 2);
    const int top = std::max<int>(workArea.top, (workArea.top + workArea.bottom - outerHeight) / 2);
    area = {left, top, left + outerWidth, top + outerHeight};
  } else {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoA(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    area = monitor.rcMonitor;
  }
  SetWindowPos(window_, windowed ? HWND_NOTOPMOST : HWND_TOP, area.left, area.top,
               area.right - area.left, area.bottom - area.top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  windowed_ = windowed;
  SetForegroundWindow(window_);
  UpdateWindow(window_);
}

void D3d9Driver::Close() {
  ReleaseScreens();
  textTexture_.Reset();
  textTextureWidth_ = textTextureHeight_ = 0;
  meshDeclaration_.Reset();
  passDeclaration_.Reset();
  targetCount_ = 0;
  device_.Reset();
  direct3d_.Reset();
  inScene_ = false;
  if (window_) {
    const HWND window = std::exchange(window_, nullptr);
    DestroyWindow(window);
  }
  if (classRegistered_) {
    UnregisterClassA(kWindowClassName, instance_);
    classRegistered_ = false;
  }
  if (timerPeriodSet_) {
    timeEndPeriod(1);
    timerPeriodSet_ = false;
  }
}

bool D3d9Driver::SetWindowed(bool windowed, std::string*) {
  PlaceWindow(windowed);
  std::string ignored;  // the next present or repaint shows it
  if (device_ && !inScene_) ShowScreen(shown_, &ignored);
  return true;
}

bool D3d9Driver::SetTitle(const std::string& title, std::string* error) {
  if (!window_) {
    *error = "no window";
    return false;
  }
  const int length = title.empty() ? 0
                                   : MultiByteToWideChar(CP_UTF8, 0, title.data(),
                                                         static_cast<int>(title.size()), nullptr, 0);
  if (length == 0 && !title.empty()) {
    *error = "not UTF-8 text";
    return false;
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, title.data(), static_cast<int>(title.size()), wide.data(),
                        length);
  }
  if (!SetWindowTextW(window_, wide.c_str())) {
    *error = "SetWindowTextW failed";
    return false;
  }
  return true;
}

bool D3d9Driver::PumpEvents() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      closed_ = true;
      continue;
    }
    DispatchMessageA(&message);
  }
  PollJoypads();
  return !closed_;
}

void D3d9Driver::WaitForEvents(int milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::max(milliseconds, 0)),
                            QS_ALLINPUT);
  // A presentation made before the window is really on screen can be lost
  // without a repaint to follow (Wine without a window manager does this), so
  // a window left on the front screen asks for one now and then.
  if (GetTickCount() - frontShownAt_ >= kFrontScreenRefreshMilliseconds) repaintRequested_ = true;
}

bool D3d9Driver::TakeRepaintRequest() { return std::exchange(repaintRequested_, false); }

// A button that went down since the last poll counts as a press, like a key.
void D3d9Driver::PollJoypads() {
  const UINT count = std::min(joyGetNumDevs(), kMaxJoypads);
  const DWORD now = GetTickCount();
  for (UINT id = 0; id < count; ++id) {
    if (joypadUnplugged_[id] && now - joypadUnpluggedAt_[id] < kJoypadRescanMilliseconds) continue;
    JOYINFOEX info{};
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNBUTTONS;
    if (joyGetPosEx(id, &info) != JOYERR_NOERROR) {
      joypadUnplugged_[id] = true;
      joypadUnpluggedAt_[id] = now;
      joypadButtons_[id] = 0;
      continue;
    }
    joypadUnplugged_[id] = false;
    if (info.dwButtons & ~joypadButtons_[id]) input_.NoteOtherPress();
    joypadButtons_[id] = info.dwButtons;
  }
}

bool D3d9Driver::IsAnyInputDown() {
  if (input_.AnyKeyDown()) return true;
  if (std::any_of(joypadButtons_.begin(), joypadButtons_.end(),
                  [](DWORD buttons) { return buttons != 0; })) {
    return true;
  }
  return clientButtonsDown_ != 0;
}

std::unique_ptr<Driver> CreateD3d9Driver() { return std::make_unique<D3d9Driver>(); }

}  // namespace shadekit
