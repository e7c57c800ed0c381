// Keys: USB HID keyboard usages (SDL's scancodes are the same numbers) to PC
// scan codes set 1, with 0x80 added for E0-prefixed keys.
//
// The mapping is positional: a usage names a place on the keyboard, and the
// scan code is the one a PC keyboard sends for the key at that place, so a key
// keeps its code whatever the legend on it. The layouts differ in one place
// only: the key left of "1" (usage 0x35, Grave) is "`" on the US keyboard and
// Hankaku/Zenkaku on the Japanese one, where it reports KeyKanji.
//
// Usages that several systems send for the same Japanese key share a code:
// - Backslash (0x31) and Non-US # (0x32) both report KeyBackslash; the
//   Japanese "]" key arrives as either.
// - International2 (Katakana/Hiragana), Lang1 (the Mac "kana" key), Lang3
//   (Katakana) and Lang4 (Hiragana) report KeyKana: each switches kana input.
// - Lang2 (the Mac "eisu" key) and Lang5 (Zenkaku/Hankaku) report KeyKanji:
//   each switches the input method between direct and converted input.
// Korean keyboards send Lang1/Lang2 for Hangul/Hanja; they become Kana/Kanji,
// which are toggles too, so they never end a wait for a key by themselves.
#pragma once

namespace shadekit {

enum class KeyboardLayout { Us104, Japanese109 };

// Returns the scan code of a HID usage on that layout, or 0 for none.
int ScanCodeFromHidUsage(int usage, KeyboardLayout layout);

// True for keys that only toggle a mode and do not end a wait for a key:
// Caps Lock, Kana and Kanji.
bool IsToggleKey(int scanCode);

// Number of scan codes; every code is below it.
inline constexpr int kScanCodeCount = 256;

}  // namespace shadekit
