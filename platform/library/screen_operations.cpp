// Screens and text: colours, text drawing, screenshots, the draw target,
// clearing and presenting.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "image/png_file.h"
#include "library_state.h"
#include "operations.h"
#include "text/text.h"

namespace shadekit {
namespace {

static int DrawDecodedText(int x, int y, const char* text,
                           std::u32string (*decode)(std::string_view), PackedColor color,
                           PackedColor edgeColor) {
  LibraryState& state = State();
  if (!text) return Fail("no text given");
  if (state.targetScreens.count > 0)
    return Fail("text is drawn on the front and back screens only");
  if (!state.textTried) {
    state.textTried = true;
    std::string error;
    state.textAvailable = state.text.Open(&error);
    if (!state.textAvailable) ReportFailure(CurrentOperation(), error);
  }
  if (!state.textAvailable) return -1;
  const TextImage image = state.text.Render(decode(text), edgeColor != 0);
  // x and y may be anywhere in the range of int, the outline's offset too:
  // clamped far off the screen, the sums cannot overflow.
  const auto corner = [](int at, int offset) {
    constexpr std::int64_t kFarOff = std::int64_t{1} << 30;
    return static_cast<int>(std::clamp(std::int64_t{at} + offset, -kFarOff, kFarOff));
  };
  if (ComposeText(image, corner(x, image.offsetX), corner(y, image.offsetY), color, edgeColor,
                  kDefaultScreenWidth, kDefaultScreenHeight, &state.textImage)) {
    std::string error;
    if (!state.driver->DrawImage(state.textImage, &error)) {
      return Fail("the text was not drawn: " + error);
    }
    NoteDrawing();
  }
  return 0;
}

}  // namespace
}  // namespace shadekit

namespace shadekit::operations {

PackedColor GetPackedColor(int red, int green, int blue) {
  auto channel = [](int value) { return static_cast<PackedColor>(std::clamp(value, 0, 255)); };
  return channel(red) << 16 | channel(green) << 8 | channel(blue);
}

int DrawTextString(int x, int y, const char* text, PackedColor color, PackedColor edgeColor) {
  return DrawDecodedText(x, y, text, DecodeShiftJis, color, edgeColor);
}

int DrawTextStringUtf8(int x, int y, const char* text, PackedColor color, PackedColor edgeColor) {
  return DrawDecodedText(x, y, text, DecodeUtf8, color, edgeColor);
}

int SaveScreenShot(const char* path) {
  LibraryState& state = State();
  if (!path || !*path) return Fail("no file name given");
  std::string error;
  if (state.targetScreens.count > 0) {
    // The first selected screen, its channels clamped to 0-1 as 8 bits.
    const int width = state.targetWidth, height = state.targetHeight;
    std::vector<float> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (ReadScreenPixels(state.targetScreens.handles[0], 0, 0, width, height, rgba.data()) != 0)
      return -1;
    std::vector<std::uint8_t> rgb(rgba.size() / 4 * 3);
    for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4) {
      for (std::size_t c = 0; c < 3; ++c) {
        rgb[o++] =
            static_cast<std::uint8_t>(std::lround(std::clamp(rgba[i + c], 0.0f, 1.0f) * 255));
      }
    }
    if (!WritePng(path, width, height, rgb, &error)) return Fail(error);
    return 0;
  }
  if (!WriteScreenPng(state.drawTarget, path, &error)) return Fail(error);
  return 0;
}

int SelectDrawTarget(int target) {
  LibraryState& state = State();
  if (target >= 0) return SelectScreens(&target, 1);
  if (target != kDrawTargetFront && target != kDrawTargetBack) {
    return Fail("target " + std::to_string(target) + " is no screen");
  }
  SelectScreenTarget(target == kDrawTargetFront ? Screen::Front : Screen::Back);
  state.camera = DefaultCamera(kDefaultScreenWidth, kDefaultScreenHeight);
  return 0;
}

int ClearDrawTarget() {
  LibraryState& state = State();
  state.driver->Clear();
  NoteDrawing();
  return 0;
}

int PresentBackBuffer() {
  LibraryState& state = State();
  ++state.presentedFrames;
  const auto& frames = state.settings.captureFrames;
  std::optional<PendingCapture> capture;
  if (std::binary_search(frames.begin(), frames.end(), state.presentedFrames)) {
    capture = ReadCapture(Screen::Back, "frame-" + std::to_string(state.presentedFrames) + ".png");
  }
  std::string error;
  const bool shown = state.driver->ShowScreen(Screen::Back, &error);
  state.shownScreen = Screen::Back;
  if (capture) WriteCapture(*capture);
  // Paced all the same, so a device that drops every frame is no busy loop.
  if (state.pacer) state.pacer->FramePresented();
  if (!shown) return Fail("the frame was not shown: " + error);
  return 0;
}

}  // namespace shadekit::operations
