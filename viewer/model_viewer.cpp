// model-viewer FILE.mqo: shows a Metasequoia model with the built-in shaders
// under the default light (kUsage below lists the keys). Uses the public
// header only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numbers>
#include <string>

#include "shadekit.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

constexpr float kKeyTurnPerSecond = 1.5f;  // radians
constexpr float kDragTurnPerPixel = 0.01f;
constexpr float kZoomPerNotch = 0.9f;          // the distance shrinks by this a notch
constexpr float kKeyNotchesPerSecond = 20.0f;  // + and - held zoom like a quick wheel
constexpr float kMaxPitch = 1.5f;              // short of straight up, where +Y up is undefined
constexpr float kFieldOfView = 1.0471976f;
// The camera stays outside the model's bounding sphere and no further than
// where the model is still a few dozen pixels tall.
constexpr float kNearestInRadii = 1.1f;
constexpr float kFarthestInFits = 8.0f;
constexpr float kHalfPi = std::numbers::pi_v<float> / 2;

constexpr char kUsage[] =
    "usage: model-viewer FILE.mqo\n"
    "Shows a Metasequoia model with its textures, the camera fitted to its bounds.\n"
    "  left drag, arrow keys   turn the view around the model\n"
    "  wheel, + and -          zoom (each notch 10 % of the distance, outside the model)\n"
    "  V                       look from the front, then the side (+X), then the top\n"
    "  L                       a light that follows the camera, in place of the default one\n"
    "  R                       the first view again\n"
    "  F12                     save model-viewer-DATE-TIME.png here and print its name\n"
    "  Escape, close button    end\n";

struct Orbit {
  Vector target;
  float distance;
  float yaw;    // about +Y; 0 looks along +Z, as the default camera does
  float pitch;  // up from the horizon
};

Vector EyeOf(const Orbit& orbit) {
  const float flat = orbit.distance * std::cos(orbit.pitch);
  return {orbit.target.x - flat * std::sin(orbit.yaw),
          orbit.target.y + orbit.distance * std::sin(orbit.pitch),
          orbit.target.z - flat * std::cos(orbit.yaw)};
}

// The radius of the bounding box's sphere, never 0.
float BoundingRadius(Vector minimum, Vector maximum) {
  return std::max(
      0.5f * std::hypot(maximum.x - minimum.x, maximum.y - minimum.y, maximum.z - minimum.z),
      1e-3f);
}

// The whole model in view: its bounding sphere inside the vertical field of
// view, looked at slightly from above.
Orbit FittedOrbit(Vector minimum, Vector maximum) {
  const Vector centre{(minimum.x + maximum.x) / 2, (minimum.y + maximum.y) / 2,
                      (minimum.z + maximum.z) / 2};
  return {centre, 1.1f * BoundingRadius(minimum, maximum) / std::sin(kFieldOfView / 2), 0.0f,
          0.35f};
}

// The near and far planes around the model for any distance.
void FitProjection(const Orbit& orbit, float radius) {
  const float nearPlane = std::max(orbit.distance - radius * 1.5f, orbit.distance * 0.01f);
  SetCameraPerspective(kFieldOfView, nearPlane, orbit.distance + radius * 1.5f);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
    return true;
  }
  return false;
}

// model-viewer-YYYYMMDD-HHMMSS.png, with -2, -3... when taken in the same second.
std::string ScreenShotName() {
  const std::time_t now = std::time(nullptr);
  char stamp[32] = "";
  if (const std::tm* local = std::localtime(&now))
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", local);
  const std::string stem = std::string("model-viewer-") + stamp;
  std::string name = stem + ".png";
  for (int copy = 2; Exists(name); ++copy) name = stem + "-" + std::to_string(copy) + ".png";
  return name;
}

// File names come as the system spells them: UTF-8 on Linux, the ANSI code
// page (Shift-JIS on a Japanese system) on Windows.
void DrawFileText(int x, int y, const std::string& text, PackedColor color, PackedColor edge) {
#ifdef _WIN32
  DrawTextString(x, y, text.c_str(), color, edge);
#else
  DrawTextStringUtf8(x, y, text.c_str(), color, edge);
#endif
}

int Presses(std::initializer_list<int> keys) {
  int presses = 0;
  for (int key : keys) presses += GetKeyPressCount(key);
  return presses;
}

bool AnyDown(std::initializer_list<int> keys) {
  return std::any_of(keys.begin(), keys.end(), [](int key) { return IsKeyDown(key) != 0; });
}

// -1, 0 or 1 for a pair of keys held (or tapped within the frame).
float Direction(std::initializer_list<int> negative, std::initializer_list<int> positive) {
  const bool less = AnyDown(negative) || Presses(negative) > 0;
  const bool more = AnyDown(positive) || Presses(positive) > 0;
  return static_cast<float>(more) - static_cast<float>(less);
}

// The title is UTF-8; file names on Windows come in the ANSI code page.
std::string TitleText(const std::string& text) {
#ifdef _WIN32
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr,
                                       nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), size, nullptr, nullptr);
  return utf8;
#else
  return text;
#endif
}

int View(const std::string& path) {
  SetWindowTitle(TitleText(BaseName(path) + " - model-viewer").c_str());
  if (InitializeLibrary() != 0) return 1;
  const Handle model = LoadModel(path.c_str());
  ModelInfo info{};
  Vector minimum{}, maximum{};
  if (model < 0 || GetModelInfo(model, &info) != 0 ||
      GetModelBounds(model, &minimum, &maximum) != 0) {
    ShutdownLibrary();
    return 1;
  }
  SelectDrawTarget(kDrawTargetBack);
  const Orbit fitted = FittedOrbit(minimum, maximum);
  const float radius = BoundingRadius(minimum, maximum);
  Orbit orbit = fitted;
  int nextView = 0;  // front, side, top

  // Shines where the camera looks, as the default light does (white, a third ambient).
  const Handle headLight = CreateDirectionalLight({0, 0, 1});
  bool headLightOn = false;
  EnableLight(headLight, false);
  SetLightAmbientColor(headLight, {0.33f, 0.33f, 0.33f, 1});

  const std::string lines[] = {
      BaseName(path),
      std::to_string(info.objects) + " objects, " + std::to_string(info.vertices) + " vertices, " +
          std::to_string(info.faces) + " faces, textures " + std::to_string(info.texturesFound) +
          " found, " + std::to_string(info.texturesMissing) + " missing",
  };
  const PackedColor white = GetPackedColor(255, 255, 255);
  const PackedColor edge = GetPackedColor(1, 1, 1);  // 0 would mean no edge

  int lastX = 0, lastY = 0;
  GetMousePosition(&lastX, &lastY);
  double lastTime = GetElapsedSeconds();
  while (ProcessMessages() == 0) {
    if (GetKeyPressCount(KeyEscape) > 0) break;
    const double now = GetElapsedSeconds();
    const auto seconds = static_cast<float>(std::min(now - lastTime, 0.1));
    lastTime = now;

    int x = 0, y = 0;
    GetMousePosition(&x, &y);
    if (IsMouseButtonDown(kMouseButtonLeft)) {
      orbit.yaw += static_cast<float>(x - lastX) * kDragTurnPerPixel;
      orbit.pitch += static_cast<float>(y - lastY) * kDragTurnPerPixel;
    }
    lastX = x;
    lastY = y;
    // A tap shorter than a frame still turns by a frame's worth.
    const float keySeconds = std::max(seconds, 1.0f / 60);
    orbit.yaw += Direction({KeyRight}, {KeyLeft}) * kKeyTurnPerSecond * keySeconds;
    orbit.pitch += Direction({KeyDown}, {KeyUp}) * kKeyTurnPerSecond * keySeconds;
    orbit.pitch = std::clamp(orbit.pitch, -kMaxPitch, kMaxPitch);
    orbit.yaw = std::remainder(orbit.yaw, 2 * std::numbers::pi_v<float>);

    const float zoomKeys =
        Direction({KeyMinus, KeyKeypadMinus}, {KeyEquals, KeyKeypadPlus, KeySemicolon});
    orbit.distance *= std::pow(kZoomPerNotch, static_cast<float>(GetMouseWheelNotches()));
    orbit.distance *= std::pow(kZoomPerNotch, zoomKeys * kKeyNotchesPerSecond * keySeconds);
    orbit.distance = std::clamp(orbit.distance, radius * kNearestInRadii,
                                fitted.distance * kFarthestInFits);
    if (GetKeyPressCount(KeyR) > 0) {
      orbit = fitted;
      nextView = 0;
    }
    for (int press = GetKeyPressCount(KeyV); press > 0; --press) {
      constexpr float kYaws[] = {0, -kHalfPi, 0};  // -pi/2 puts the eye on +X
      constexpr float kPitches[] = {0, 0, kMaxPitch};
      orbit.yaw = kYaws[nextView];
      orbit.pitch = kPitches[nextView];
      nextView = (nextView + 1) % 3;
    }
    if (GetKeyPressCount(KeyL) % 2 == 1) {
      headLightOn = !headLightOn;
      EnableDefaultLight(!headLightOn);
      EnableLight(headLight, headLightOn);
    }

    ClearDrawTarget();
    FitProjection(orbit, radius);
    const Vector eye = EyeOf(orbit);
    SetCameraPositionAndTarget(eye, orbit.target);
    SetLightDirection(headLight, {orbit.target.x - eye.x, orbit.target.y - eye.y,
                                  orbit.target.z - eye.z});
    DrawModel(model);
    for (int line = 0; line < static_cast<int>(std::size(lines)); ++line) {
      DrawFileText(8, 8 + line * 18, lines[line], white, edge);
    }
    if (GetKeyPressCount(KeyF12) > 0) {
      const std::string name = ScreenShotName();
      if (SaveScreenShot(name.c_str()) == 0) {
        std::printf("%s\n", name.c_str());
        std::fflush(stdout);
      }
    }
    PresentBackBuffer();
  }
  ShutdownLibrary();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    if (argc == 2) std::fprintf(stderr, "model-viewer: unknown option %s\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  return View(argv[1]);
}
