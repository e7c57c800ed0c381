// Keyboard messages to the library's key codes. A WM_KEYDOWN/WM_KEYUP lParam
// carries the key's PC scan code (bits 16-23) and the E0-prefix flag (bit 24),
// which together already are shadekit.h's KeyCode; only a few keys need the
// virtual-key code to tell them apart.
#pragma once

#include <windows.h>

namespace shadekit {

// The key code a keyboard message reports, or 0 for none (fake shifts that
// Windows sends around keypad keys, keys without a scan code).
int KeyCodeFromKeyMessage(WPARAM virtualKey, LPARAM flags, bool japaneseLayout);

// Whether the thread's keyboard layout is a Japanese one, where the key left
// of "1" is Hankaku/Zenkaku.
bool IsJapaneseKeyboardLayout();

}  // namespace shadekit
