#include "input/key_table.h"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "shadekit.h"

namespace shadekit {
namespace {

// Keyboard usages end at Right GUI (0xE7); everything above is reserved.
constexpr int kHidUsageCount = 0xE8;
constexpr int kHidUsageGrave = 0x35;

struct UsageScanCode {
  int usage;
  KeyCode scanCode;
};

// Built from a list so each entry reads as a pair of names; lookups index it.
constexpr std::array<std::uint8_t, kHidUsageCount> MakeUsageTable(
    std::initializer_list<UsageScanCode> entries) {
  std::array<std::uint8_t, kHidUsageCount> table{};
  for (const UsageScanCode& entry : entries) {
    table[entry.usage] = static_cast<std::uint8_t>(entry.scanCode);
  }
  return table;
}

// clang-format off
constexpr std::array<std::uint8_t, kHidUsageCount> kScanCodeByUsage = MakeUsageTable({
    {0x04, KeyA}, {0x05, KeyB}, {0x06, KeyC}, {0x07, KeyD}, {0x08, KeyE},
    {0x09, KeyF}, {0x0A, KeyG}, {0x0B, KeyH}, {0x0C, KeyI}, {0x0D, KeyJ},
    {0x0E, KeyK}, {0x0F, KeyL}, {0x10, KeyM}, {0x11, KeyN}, {0x12, KeyO},
    {0x13, KeyP}, {0x14, KeyQ}, {0x15, KeyR}, {0x16, KeyS}, {0x17, KeyT},
    {0x18, KeyU}, {0x19, KeyV}, {0x1A, KeyW}, {0x1B, KeyX}, {0x1C, KeyY},
    {0x1D, KeyZ},
    {0x1E, Key1}, {0x1F, Key2}, {0x20, Key3}, {0x21, Key4}, {0x22, Key5},
    {0x23, Key6}, {0x24, Key7}, {0x25, Key8}, {0x26, Key9}, {0x27, Key0},
    {0x28, KeyReturn},
    {0x29, KeyEscape},
    {0x2A, KeyBackspace},
    {0x2B, KeyTab},
    {0x2C, KeySpace},
    {0x2D, KeyMinus},
    {0x2E, KeyEquals},
    {0x2F, KeyLeftBracket},
    {0x30, KeyRightBracket},
    {0x31, KeyBackslash},
    {0x32, KeyBackslash},  // Non-US #: the Japanese "]" key
    {0x33, KeySemicolon},
    {0x34, KeyApostrophe},
    {kHidUsageGrave, KeyGrave},
    {0x36, KeyComma},
    {0x37, KeyPeriod},
    {0x38, KeySlash},
    {0x39, KeyCapsLock},
    {0x3A, KeyF1}, {0x3B, KeyF2}, {0x3C, KeyF3}, {0x3D, KeyF4},
    {0x3E, KeyF5}, {0x3F, KeyF6}, {0x40, KeyF7}, {0x41, KeyF8},
    {0x42, KeyF9}, {0x43, KeyF10}, {0x44, KeyF11}, {0x45, KeyF12},
    {0x46, KeyPrintScreen},
    {0x47, KeyScrollLock},
    {0x48, KeyPause},
    {0x49, KeyInsert},
    {0x4A, KeyHome},
    {0x4B, KeyPageUp},
    {0x4C, KeyDelete},
    {0x4D, KeyEnd},
    {0x4E, KeyPageDown},
    {0x4F, KeyRight},
    {0x50, KeyLeft},
    {0x51, KeyDown},
    {0x52, KeyUp},
    {0x53, KeyNumLock},
    {0x54, KeyKeypadDivide},
    {0x55, KeyKeypadMultiply},
    {0x56, KeyKeypadMinus},
    {0x57, KeyKeypadPlus},
    {0x58, KeyKeypadEnter},
    {0x59, KeyKeypad1}, {0x5A, KeyKeypad2}, {0x5B, KeyKeypad3},
    {0x5C, KeyKeypad4}, {0x5D, KeyKeypad5}, {0x5E, KeyKeypad6},
    {0x5F, KeyKeypad7}, {0x60, KeyKeypad8}, {0x61, KeyKeypad9},
    {0x62, KeyKeypad0},
    {0x63, KeyKeypadPeriod},
    {0x64, KeyNonUsBackslash},
    {0x65, KeyApplication},
    {0x87, KeyRo},         // International1
    {0x88, KeyKana},       // International2: Katakana/Hiragana
    {0x89, KeyYen},        // International3
    {0x8A, KeyConvert},    // International4: Henkan
    {0x8B, KeyNoConvert},  // International5: Muhenkan
    {0x90, KeyKana},       // Lang1: Mac kana, Korean Hangul
    {0x91, KeyKanji},      // Lang2: Mac eisu, Korean Hanja
    {0x92, KeyKana},       // Lang3: Katakana
    {0x93, KeyKana},       // Lang4: Hiragana
    {0x94, KeyKanji},      // Lang5: Zenkaku/Hankaku
    {0xE0, KeyLeftControl},
    {0xE1, KeyLeftShift},
    {0xE2, KeyLeftAlt},
    {0xE3, KeyLeftWindows},
    {0xE4, KeyRightControl},
    {0xE5, KeyRightShift},
    {0xE6, KeyRightAlt},
    {0xE7, KeyRightWindows},
});
// clang-format on

}  // namespace

int ScanCodeFromHidUsage(int usage, KeyboardLayout layout) {
  if (usage < 0 || usage >= kHidUsageCount) return 0;
  if (usage == kHidUsageGrave && layout == KeyboardLayout::Japanese109) return KeyKanji;
  return kScanCodeByUsage[usage];
}

bool IsToggleKey(int scanCode) {
  return scanCode == KeyCapsLock || scanCode == KeyKana || scanCode == KeyKanji;
}

}  // namespace shadekit
