#include "input/key_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace shadekit {
namespace {

constexpr int kUsageGrave = 0x35;

struct KeyCase {
  int usage;
  int scanCode;  // the same on both layouts
};

// Every usage the table maps, with set 1 scan codes from the PC keyboard
// documentation (E0-prefixed codes + 0x80). Grave is layout-dependent and
// tested on its own; every usage not listed here must map to 0.
// clang-format off
constexpr KeyCase kKeyCases[] = {
    // Letters: not in alphabetical scan code order, so all of them.
    {0x04, 0x1E}, {0x05, 0x30}, {0x06, 0x2E}, {0x07, 0x20}, {0x08, 0x12},
    {0x09, 0x21}, {0x0A, 0x22}, {0x0B, 0x23}, {0x0C, 0x17}, {0x0D, 0x24},
    {0x0E, 0x25}, {0x0F, 0x26}, {0x10, 0x32}, {0x11, 0x31}, {0x12, 0x18},
    {0x13, 0x19}, {0x14, 0x10}, {0x15, 0x13}, {0x16, 0x1F}, {0x17, 0x14},
    {0x18, 0x16}, {0x19, 0x2F}, {0x1A, 0x11}, {0x1B, 0x2D}, {0x1C, 0x15},
    {0x1D, 0x2C},
    // Digits 1..9, 0.
    {0x1E, 0x02}, {0x1F, 0x03}, {0x20, 0x04}, {0x21, 0x05}, {0x22, 0x06},
    {0x23, 0x07}, {0x24, 0x08}, {0x25, 0x09}, {0x26, 0x0A}, {0x27, 0x0B},
    {0x28, 0x1C},  // Return
    {0x29, 0x01},  // Escape
    {0x2A, 0x0E},  // Backspace
    {0x2B, 0x0F},  // Tab
    {0x2C, 0x39},  // Space
    {0x2D, 0x0C},  // - (both)
    {0x2E, 0x0D},  // = (US), ^ (JP)
    {0x2F, 0x1A},  // [ (US), @ (JP)
    {0x30, 0x1B},  // ] (US), [ (JP)
    {0x31, 0x2B},  // backslash (US)
    {0x32, 0x2B},  // Non-US #: ] (JP)
    {0x33, 0x27},  // ;
    {0x34, 0x28},  // ' (US), : (JP)
    {0x36, 0x33},  // ,
    {0x37, 0x34},  // .
    {0x38, 0x35},  // /
    {0x39, 0x3A},  // Caps Lock
    // F1..F10 are contiguous, F11 and F12 are not.
    {0x3A, 0x3B}, {0x3B, 0x3C}, {0x3C, 0x3D}, {0x3D, 0x3E}, {0x3E, 0x3F},
    {0x3F, 0x40}, {0x40, 0x41}, {0x41, 0x42}, {0x42, 0x43}, {0x43, 0x44},
    {0x44, 0x57}, {0x45, 0x58},
    {0x46, 0xB7},  // Print Screen (E0 37)
    {0x47, 0x46},  // Scroll Lock
    {0x48, 0xC5},  // Pause
    {0x49, 0xD2},  // Insert (E0 52)
    {0x4A, 0xC7},  // Home (E0 47)
    {0x4B, 0xC9},  // Page Up (E0 49)
    {0x4C, 0xD3},  // Delete (E0 53)
    {0x4D, 0xCF},  // End (E0 4F)
    {0x4E, 0xD1},  // Page Down (E0 51)
    {0x4F, 0xCD},  // Right (E0 4D)
    {0x50, 0xCB},  // Left (E0 4B)
    {0x51, 0xD0},  // Down (E0 50)
    {0x52, 0xC8},  // Up (E0 48)
    {0x53, 0x45},  // Num Lock
    {0x54, 0xB5},  // keypad / (E0 35)
    {0x55, 0x37},  // keypad *
    {0x56, 0x4A},  // keypad -
    {0x57, 0x4E},  // keypad +
    {0x58, 0x9C},  // keypad Enter (E0 1C)
    // Keypad 1..9, 0, period: laid out like the keys, not in order.
    {0x59, 0x4F}, {0x5A, 0x50}, {0x5B, 0x51}, {0x5C, 0x4B}, {0x5D, 0x4C},
    {0x5E, 0x4D}, {0x5F, 0x47}, {0x60, 0x48}, {0x61, 0x49}, {0x62, 0x52},
    {0x63, 0x53},
    {0x64, 0x56},  // Non-US backslash
    {0x65, 0xDD},  // Application (E0 5D)
    {0x87, 0x73},  // International1: Ro
    {0x88, 0x70},  // International2: Katakana/Hiragana
    {0x89, 0x7D},  // International3: Yen
    {0x8A, 0x79},  // International4: Henkan
    {0x8B, 0x7B},  // International5: Muhenkan
    {0x90, 0x70},  // Lang1 -> Kana
    {0x91, 0x94},  // Lang2 -> Kanji
    {0x92, 0x70},  // Lang3 Katakana -> Kana
    {0x93, 0x70},  // Lang4 Hiragana -> Kana
    {0x94, 0x94},  // Lang5 Zenkaku/Hankaku -> Kanji
    {0xE0, 0x1D},  // Left Control
    {0xE1, 0x2A},  // Left Shift
    {0xE2, 0x38},  // Left Alt
    {0xE3, 0xDB},  // Left Windows (E0 5B)
    {0xE4, 0x9D},  // Right Control (E0 1D)
    {0xE5, 0x36},  // Right Shift
    {0xE6, 0xB8},  // Right Alt (E0 38)
    {0xE7, 0xDC},  // Right Windows (E0 5C)
};
// clang-format on

constexpr KeyboardLayout kLayouts[] = {KeyboardLayout::Us104, KeyboardLayout::Japanese109};

const char* LayoutName(KeyboardLayout layout) {
  return layout == KeyboardLayout::Us104 ? "US 104" : "Japanese 109";
}

TEST(KeyTableTest, MapsEveryKeyOfBothLayoutsAndNothingElse) {
  std::map<int, int> expectedByUsage;
  for (const KeyCase& keyCase : kKeyCases) expectedByUsage[keyCase.usage] = keyCase.scanCode;

  for (KeyboardLayout layout : kLayouts) {
    for (int usage = 0; usage < 0x100; ++usage) {
      if (usage == kUsageGrave) continue;
      const auto expected = expectedByUsage.find(usage);
      EXPECT_EQ(ScanCodeFromHidUsage(usage, layout),
                expected == expectedByUsage.end() ? 0 : expected->second)
          << "usage 0x" << std::hex << usage << " on " << LayoutName(layout);
    }
  }
}

TEST(KeyTableTest, GraveKeyIsKanjiOnlyOnTheJapaneseLayout) {
  EXPECT_EQ(ScanCodeFromHidUsage(kUsageGrave, KeyboardLayout::Us104), 0x29);
  EXPECT_EQ(ScanCodeFromHidUsage(kUsageGrave, KeyboardLayout::Japanese109), 0x94);
}

TEST(KeyTableTest, UsagesOutsideTheKeyboardPageGiveZero) {
  for (int usage : {-1, -0x100, 0, 1, 3, 0xE8, 0xFF, 0x100, 0x1000, 0x7FFFFFFF}) {
    for (KeyboardLayout layout : kLayouts) {
      EXPECT_EQ(ScanCodeFromHidUsage(usage, layout), 0) << "usage " << usage;
    }
  }
}

// Two usages sharing a code is either one of the aliases documented in
// key_table.h or a copy-paste slip in the table.
TEST(KeyTableTest, OnlyDocumentedAliasesShareAScanCode) {
  const std::map<int, std::set<int>> usAliases = {
      {0x2B, {0x31, 0x32}},
      {0x70, {0x88, 0x90, 0x92, 0x93}},
      {0x94, {0x91, 0x94}},
  };
  std::map<int, std::set<int>> japaneseAliases = usAliases;
  japaneseAliases[0x94].insert(kUsageGrave);

  for (KeyboardLayout layout : kLayouts) {
    std::map<int, std::set<int>> usagesByScanCode;
    for (int usage = 0; usage < 0x100; ++usage) {
      const int scanCode = ScanCodeFromHidUsage(usage, layout);
      ASSERT_GE(scanCode, 0);
      ASSERT_LT(scanCode, kScanCodeCount);
      if (scanCode != 0) usagesByScanCode[scanCode].insert(usage);
    }
    std::map<int, std::set<int>> shared;
    for (const auto& [scanCode, usages] : usagesByScanCode) {
      if (usages.size() > 1) shared[scanCode] = usages;
    }
    EXPECT_EQ(shared, layout == KeyboardLayout::Us104 ? usAliases : japaneseAliases)
        << LayoutName(layout);
  }
}

TEST(KeyTableTest, OnlyCapsLockKanaAndKanjiAreToggles) {
  const std::set<int> toggles = {0x3A, 0x70, 0x94};
  for (int scanCode = -1; scanCode <= kScanCodeCount; ++scanCode) {
    EXPECT_EQ(IsToggleKey(scanCode), toggles.count(scanCode) == 1) << "scan code " << scanCode;
  }
  // What the Japanese mode keys actually report must be a toggle.
  for (int usage : {0x39, 0x88, 0x90, 0x91, 0x92, 0x93, 0x94}) {
    EXPECT_TRUE(IsToggleKey(ScanCodeFromHidUsage(usage, KeyboardLayout::Japanese109)))
        << "usage 0x" << std::hex << usage;
  }
  EXPECT_TRUE(IsToggleKey(ScanCodeFromHidUsage(kUsageGrave, KeyboardLayout::Japanese109)));
  EXPECT_FALSE(IsToggleKey(ScanCodeFromHidUsage(kUsageGrave, KeyboardLayout::Us104)));
}

}  // namespace
}  // namespace shadekit
