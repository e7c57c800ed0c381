#include "win32_keys.h"

#include "input/key_table.h"
#include "shadekit.h"

namespace shadekit {
namespace {

constexpr int kExtendedFlag = 0x80;
// Windows wraps keypad keys pressed with Num Lock on in a Shift released and
// pressed again, marked as E0 Shift: no key of the keyboard.
constexpr int kFakeLeftShift = KeyLeftShift | kExtendedFlag;
constexpr int kFakeRightShift = KeyRightShift | kExtendedFlag;
// Ctrl+Pause arrives as Break: E0 Scroll Lock.
constexpr int kBreak = KeyScrollLock | kExtendedFlag;

}  // namespace

int KeyCodeFromKeyMessage(WPARAM virtualKey, LPARAM flags, bool japaneseLayout) {
  // Pause sends E1 1D 45, which Windows reports as 0x45 without E0, the code
  // Num Lock has on the wire; Num Lock in turn comes with E0 set.
  switch (virtualKey) {
    case VK_PAUSE: return KeyPause;
    case VK_NUMLOCK: return KeyNumLock;
    case VK_KANJI:
    case VK_OEM_AUTO:  // Hankaku/Zenkaku, as the Japanese layouts name it
    case VK_OEM_ENLW: return KeyKanji;
    default: break;
  }
  const auto bits = static_cast<unsigned long>(flags);
  int code = static_cast<int>((bits >> 16) & 0xFF);
  if (code == 0) {
    // Injected input may come without a scan code; the layout supplies one.
    const UINT mapped = MapVirtualKeyW(static_cast<UINT>(virtualKey), MAPVK_VK_TO_VSC_EX);
    code = static_cast<int>(mapped & 0xFF);
    if ((mapped & 0xFF00) == 0xE000) code |= kExtendedFlag;
  } else if (bits & (1ul << 24)) {
    code |= kExtendedFlag;
  }
  if (code == kFakeLeftShift || code == kFakeRightShift) return 0;
  if (code == kBreak) return KeyPause;
  if (code == KeyGrave && japaneseLayout) return KeyKanji;
  return code > 0 && code < kScanCodeCount ? code : 0;
}

bool IsJapaneseKeyboardLayout() {
  const auto language =
      static_cast<WORD>(reinterpret_cast<UINT_PTR>(GetKeyboardLayout(0)) & 0xFFFF);
  return PRIMARYLANGID(language) == LANG_JAPANESE;
}

}  // namespace shadekit
