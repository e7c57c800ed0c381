#include "null_driver.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "driver.h"
#include "shadekit.h"

namespace shadekit {
namespace {

struct FrameRange {
  int first;
  int last;
};

struct NullScript {
  bool openFails = false;
  int shaderVersion = kShaderVersion3;
  int closeAfterFrames = 100000;
  std::vector<FrameRange> escapeFrames;
  std::vector<FrameRange> repaintPumps;
  bool waitEndsWithClose = false;
  bool vertexShadersFail = false;
  bool pixelShadersFail = false;
  bool meshesFail = false;
  bool linksFail = false;
  bool drawsFail = false;
  bool presentsFail = false;
  std::array<bool, kPixelFormatCount> lacksFormat{};
  int drawTargets = 4;
};

// The pieces of text between separators, empty ones included.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

bool ParseRanges(std::string_view text, std::vector<FrameRange>* ranges) {
  for (const std::string_view piece : Split(text, ',')) {
    const std::size_t dash = piece.find('-');
    FrameRange range{};
    if (dash == std::string_view::npos ||
        !ParseNonNegativeInteger(piece.substr(0, dash), &range.first) ||
        !ParseNonNegativeInteger(piece.substr(dash + 1), &range.last) || range.last < range.first) {
      return false;
    }
    ranges->push_back(range);
  }
  return true;
}

bool ApplyEntry(std::string_view entry, NullScript* script) {
  const std::size_t equals = entry.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view key = entry.substr(0, equals);
  const std::string_view value = entry.substr(equals + 1);
  if (key == "init" && (value == "ok" || value == "fail")) {
    script->openFails = value == "fail";
    return true;
  }
  if (key == "wait_key" && (value == "pressed" || value == "closed")) {
    script->waitEndsWithClose = value == "closed";
    return true;
  }
  if (key == "shader_version") return ParseNonNegativeInteger(value, &script->shaderVersion);
  if (key == "close_after_frames") return ParseNonNegativeInteger(value, &script->closeAfterFrames);
  if (key == "escape_frames") return ParseRanges(value, &script->escapeFrames);
  if (key == "repaint_pumps") return ParseRanges(value, &script->repaintPumps);
  if (key == "draw_targets") {
    return ParseNonNegativeInteger(value, &script->drawTargets) && script->drawTargets >= 1 &&
           script->drawTargets <= 4;
  }
  if (key == "lacks_formats") {
    for (const std::string_view name : Split(value, ',')) {
      static constexpr std::array<std::string_view, kPixelFormatCount> kNames = {
          "rgba8", "rgba16f", "rgba32f", "r32f"};
      const auto found = std::find(kNames.begin(), kNames.end(), name);
      if (found == kNames.end()) return false;
      script->lacksFormat[static_cast<std::size_t>(found - kNames.begin())] = true;
    }
    return true;
  }
  if (key == "device_fail") {
    for (const std::string_view kind : Split(value, ',')) {
      bool* fails = kind == "vertex_shader"  ? &script->vertexShadersFail
                    : kind == "pixel_shader" ? &script->pixelShadersFail
                    : kind == "mesh"         ? &script->meshesFail
                    : kind == "link"         ? &script->linksFail
                    : kind == "draw"         ? &script->drawsFail
                    : kind == "present"      ? &script->presentsFail
                                             : nullptr;
      if (!fails) return false;
      *fails = true;
    }
    return true;
  }
  return false;
}

bool ReadScript(NullScript* script, std::string* error) {
  const EnvironmentSetting setting = GetSetting("NULL_SCRIPT");
  const char* text = setting.value;
  if (!text) return true;
  for (const std::string_view entry : Split(text, ';')) {
    if (!entry.empty() && !ApplyEntry(entry, script)) {
      *error = setting.name + ": cannot use \"" + std::string(entry) + "\"";
      return false;
    }
  }
  return true;
}

NullDriverActivity activity;
constexpr const char* kScriptedRefusal = "the script says the device refuses it";

struct NullShader final : DeviceShader {};
struct NullMesh final : DeviceMesh {};
struct NullTexture final : DeviceTexture {
  PixelFormat format = PixelFormat::Rgba8;
};

class NullDriver final : public Driver {
 public:
  bool Open(const WindowSettings& settings, std::string* error) override {
    script_ = NullScript{};
    if (!ReadScript(&script_, error)) return false;
    if (script_.openFails) {
      *error = "the script says the window does not open";
      return false;
    }
    activity = NullDriverActivity{};
    for (RgbImage& screen : screens_) {
      screen.width = settings.width;
      screen.height = settings.height;
      screen.pixels.assign(static_cast<std::size_t>(settings.width * settings.height * 3), 0);
    }
    input_ = InputState{};
    pumps_ = 0;
    closed_ = false;
    escapeWasHeld_ = false;
    repaintRequested_ = false;
    return true;
  }
  void Close() override {}
  bool SetWindowed(bool, std::string*) override { return true; }
  bool SetTitle(const std::string&, std::string*) override { return true; }
  int ShaderVersion() override { return script_.shaderVersion; }
  PresentTiming Timing() override { return PresentTiming::Unpaced; }

  bool PumpEvents() override {
    ++pumps_;
    if (activity.presents >= script_.closeAfterFrames || pumps_ > script_.closeAfterFrames) {
      closed_ = true;
    }
    const bool escapeHeld = EscapeHeld();
    if (escapeHeld && !escapeWasHeld_) input_.NoteKeyDown(KeyEscape, false);
    if (!escapeHeld && escapeWasHeld_) input_.NoteKeyUp(KeyEscape);
    escapeWasHeld_ = escapeHeld;
    if (InRanges(script_.repaintPumps, pumps_)) repaintRequested_ = true;
    return !closed_;
  }
  bool TakeRepaintRequest() override { return std::exchange(repaintRequested_, false); }
  void WaitForEvents(int) override {
    if (script_.waitEndsWithClose) {
      closed_ = true;
    } else {
      input_.NoteOtherPress();
    }
  }
  bool IsAnyInputDown() override { return input_.AnyKeyDown(); }
  InputState& Input() override { return input_; }

  void SelectScreen(Screen screen) override {
    current_ = screen;
    onScreens_ = false;
  }
  void SelectScreens(std::span<DeviceTexture* const>) override { onScreens_ = true; }
  void Clear() override {
    if (!onScreens_) std::fill(Current().pixels.begin(), Current().pixels.end(), std::uint8_t{0});
    ++activity.clears;
  }
  bool ShowScreen(Screen screen, std::string* error) override {
    if (screen == Screen::Front) {
      ++activity.frontScreenShows;
      return true;
    }
    ++activity.presents;
    return Refuse(script_.presentsFail, error);
  }
  bool ReadScreen(Screen screen, RgbImage* image, std::string*) override {
    *image = screens_[Index(screen)];
    return true;
  }

  bool DrawImage(const RgbaImage&, std::string* error) override {
    if (!Refuse(script_.drawsFail, error)) return false;
    ++activity.imageDraws;
    return true;
  }

  std::unique_ptr<DeviceShader> CreateShader(ShaderKind kind, std::span<const std::uint8_t>,
                                             std::string* error) override {
    if (kind == ShaderKind::Vertex ? script_.vertexShadersFail : script_.pixelShadersFail) {
      *error = kScriptedRefusal;
      return nullptr;
    }
    return std::make_unique<NullShader>();
  }
  std::unique_ptr<DeviceMesh> CreateMesh(const Model&, std::string* error) override {
    if (script_.meshesFail) {
      *error = kScriptedRefusal;
      return nullptr;
    }
    return std::make_unique<NullMesh>();
  }
  bool LinkShaders(DeviceShader&, DeviceShader&, std::string* error) override {
    if (!script_.linksFail) return true;
    *error = kScriptedRefusal;
    return false;
  }
  int MaxTextureSize() override { return 16384; }
  std::unique_ptr<DeviceTexture> CreateTexture(const TextureLevels&, std::string*) override {
    ++activity.texturesMade;
    return std::make_unique<NullTexture>();
  }
  int MaxDrawTargets() override { return script_.drawTargets; }
  bool HasScreenFormat(PixelFormat format) override {
    return !script_.lacksFormat[static_cast<std::size_t>(format)];
  }
  std::unique_ptr<DeviceTexture> CreateScreen(int, int, PixelFormat format, std::string*) override {
    auto screen = std::make_unique<NullTexture>();
    screen->format = format;
    return screen;
  }
  std::unique_ptr<DeviceTexture> CreateImage(int, int, PixelFormat format,
                                             std::span<const std::uint8_t>,
                                             std::string*) override {
    auto image = std::make_unique<NullTexture>();
    image->format = format;
    return image;
  }
  // Nothing is drawn, so every screen holds what a clear leaves.
  bool ReadScreenRectangle(DeviceTexture& screen, int, int, int, int,
                           std::span<std::uint8_t> pixels, std::string*) override {
    const PixelFormat format = static_cast<NullTexture&>(screen).format;
    const std::size_t size = BytesPerPixel(format);
    std::array<std::uint8_t, 16> black{};
    if (format == PixelFormat::Rgba8) black[3] = 255;
    if (format == PixelFormat::Rgba16F) black[7] = 0x3C;  // 1.0
    if (format == PixelFormat::Rgba32F) black[15] = 0x3F, black[14] = 0x80;
    for (std::size_t i = 0; i + size <= pixels.size(); i += size)
      std::copy_n(black.begin(), size, pixels.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  bool DrawPass(std::span<const PassVertex> vertices, DeviceShader&, DeviceShader&,
                const ShaderConstants&, const SamplerBindings&, BlendMode,
                std::string* error) override {
    if (!Refuse(script_.drawsFail, error)) return false;
    ++activity.passDraws;
    activity.passTriangles += static_cast<int>(vertices.size() / 3);
    return true;
  }
  bool DrawMesh(DeviceMesh&, const MeshPart&, DeviceShader&, DeviceShader&, const ShaderConstants&,
                const DrawSurface&, std::string* error) override {
    if (!Refuse(script_.drawsFail, error)) return false;
    ++activity.meshDraws;
    return true;
  }

 private:
  static std::size_t Index(Screen screen) { return screen == Screen::Front ? 0 : 1; }
  // false with the scripted cause when the script says the device refuses.
  static bool Refuse(bool refuses, std::string* error) {
    if (refuses) *error = kScriptedRefusal;
    return !refuses;
  }
  RgbImage& Current() { return screens_[Index(current_)]; }
  static bool InRanges(const std::vector<FrameRange>& ranges, int count) {
    return std::any_of(ranges.begin(), ranges.end(), [count](const FrameRange& range) {
      return count >= range.first && count <= range.last;
    });
  }
  bool EscapeHeld() const { return InRanges(script_.escapeFrames, activity.presents); }

  NullScript script_;
  RgbImage screens_[2];
  Screen current_ = Screen::Front;
  bool onScreens_ = false;
  int pumps_ = 0;
  bool closed_ = false;
  bool escapeWasHeld_ = false;
  bool repaintRequested_ = false;
  InputState input_;
};

}  // namespace

NullDriverActivity NullDriverActivitySinceOpen() { return activity; }

std::unique_ptr<Driver> CreateNullDriver() { return std::make_unique<NullDriver>(); }

}  // namespace shadekit
