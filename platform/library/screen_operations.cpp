// Screens and text: colours, text drawing, screenshots, the draw target,
// clearing and presenting.
#include <algorithm>
#include <string>

#include "base/diagnostics.h"
#include "library_state.h"
#include "operations.h"
#include "text/text.h"

namespace shadekit {
namespace {

static int DrawDecodedText(std::string_view operation, int x, int y, const char* text,
                           std::u32string (*decode)(std::string_view), PackedColor color,
                           PackedColor edgeColor) {
  LibraryState& state = State();
  if (!text) return Fail(operation, "no text given");
  if (!state.textTried) {
    state.textTried = true;
    std::string error;
    state.textAvailable = state.text.Open(&error);
    if (!state.textAvailable) ReportFailure(operation, error);
  }
  if (!state.textAvailable) return -1;
  const TextImage image = state.text.Render(decode(text), edgeColor != 0);
  if (ComposeText(image, x + image.offsetX, y + image.offsetY, color, edgeColor,
                  kDefaultScreenWidth, kDefaultScreenHeight, &state.textImage)) {
    state.driver->DrawImage(state.textImage);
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
  return DrawDecodedText("DrawTextString", x, y, text, DecodeShiftJis, color, edgeColor);
}

int DrawTextStringUtf8(int x, int y, const char* text, PackedColor color, PackedColor edgeColor) {
  return DrawDecodedText("DrawTextStringUtf8", x, y, text, DecodeUtf8, color, edgeColor);
}

int SaveScreenShot(const char* path) {
  LibraryState& state = State();
  if (!path || !*path) return Fail("SaveScreenShot", "no file name given");
  std::string error;
  if (!WriteScreenPng(state.drawTarget, path, &error)) return Fail("SaveScreenShot", error);
  return 0;
}

int SelectDrawTarget(int target) {
  LibraryState& state = State();
  if (target != kDrawTargetFront && target != kDrawTargetBack) {
    return Fail("SelectDrawTarget", "target " + std::to_string(target) + " is no screen");
  }
  state.drawTarget = target == kDrawTargetFront ? Screen::Front : Screen::Back;
  state.driver->SelectScreen(state.drawTarget);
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
  if (std::binary_search(frames.begin(), frames.end(), state.presentedFrames)) {
    WriteCapture(Screen::Back, "frame-" + std::to_string(state.presentedFrames) + ".png");
  }
  state.driver->Present();
  if (state.pacer) state.pacer->FramePresented();
  return 0;
}

}  // namespace shadekit::operations
