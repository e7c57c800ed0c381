// The library's built-in shaders drawn by the real SDL2 + OpenGL driver on a
// private Xvfb display, read back from a frame capture.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "chirality_probe.h"
#include "image/png_file.h"
#include "library_fixture.h"
#include "png_image.h"
#include "scene/camera.h"
#include "x11_display.h"

namespace {

// Where a world point lands on the 640 x 480 screen through this camera.
std::pair<int, int> ScreenPoint(Vector eye, Vector point) {
  shadekit::Camera camera = shadekit::DefaultCamera(640, 480);
  shadekit::CameraViewMatrix(eye, {0, 0, 0}, &camera.view);
  const auto clip =
      shadekit::TransformPoint(shadekit::Multiply(camera.view, camera.projection), point);
  return {static_cast<int>((clip[0] / clip[3] + 1) * 320),
          static_cast<int>((1 - clip[1] / clip[3]) * 240)};
}

TEST_F(Library, BuiltInShadersLightModelsWithoutUserShaders) {
  const Vector eye{800, 400, -800};
  ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
  ASSERT_EQ(SetCameraPositionAndTarget(eye, {0, 0, 0}), 0);
  ASSERT_EQ(EnableDefaultLight(false), 0);
  // Green light along -X without a highlight: a flat face is lit evenly,
  // even per vertex, so its colour is exact.
  const Handle light = CreateDirectionalLight({-1, 0, 0});
  ASSERT_EQ(SetLightDiffuseColor(light, {0, 1, 0, 0}), 0);
  ASSERT_EQ(SetLightSpecularColor(light, {0, 0, 0, 0}), 0);
  const Handle model = LoadModel(Asset("NormalBox.mqo").c_str());
  ASSERT_GE(model, 0);
  ASSERT_EQ(UseUserShadersForModels(false), 0);
  ASSERT_EQ(ClearDrawTarget(), 0);
  ASSERT_EQ(DrawModel(model), 0);
  ASSERT_EQ(PresentBackBuffer(), 0);

  test_support::Image frame;
  std::string error;
  ASSERT_TRUE(shadekit::ReadPng(captures_ + "/frame-1.png", &frame.width, &frame.height, &frame.rgb,
                                &error))
      << error;
  struct Probe {
    const char* face;
    Vector point;
    int red, green, blue;
  };
  // The box's material: white, diffuse 0.8, so the +X face is 0.8 green.
  const Probe probes[] = {{"+X face", {100, 0, 0}, 0, 204, 0},
                          {"top face (light parallel)", {0, 100, 0}, 0, 0, 0},
                          {"background", {0, 400, 0}, 0, 0, 0}};
  for (const Probe& probe : probes) {
    const auto [x, y] = ScreenPoint(eye, probe.point);
    ASSERT_TRUE(x >= 0 && x < 640 && y >= 0 && y < 480) << probe.face;
    const std::uint8_t* pixel = frame.Pixel(x, y);
    EXPECT_NEAR(pixel[0], probe.red, 2) << probe.face;
    EXPECT_NEAR(pixel[1], probe.green, 2) << probe.face;
    EXPECT_NEAR(pixel[2], probe.blue, 2) << probe.face;
  }
}

// A model is drawn as the modeller's front view shows it: the letter on the
// texture reads right, +X is on the right, what faces the camera is drawn and
// what faces away is culled.
TEST_F(Library, TheChiralityProbeReadsAsInTheModellersFrontView) {
  const Handle probe =
      LoadModel((std::string(FIXTURES_DIR) + "/chirality/chirality_probe.mqo").c_str());
  ASSERT_GE(probe, 0);
  ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
  ASSERT_EQ(SetModelPosition(probe, {320, 240, 0}), 0);
  int presented = 0;
  test_support::ExpectChiralityProbeSeenFromTheFront(
      DrawAndCapture(std::span<const Handle>(&probe, 1), captures_, &presented));
}

// Drawing on the front screen is shown once, at the next pump, rather than
// after every draw call (where a real vsync would wait a refresh per call).
TEST_F(Library, DrawingOnTheFrontScreenIsShownAtTheNextPump) {
  const std::string window = display_->OwnWindow();
  ASSERT_FALSE(window.empty()) << "the library's window did not appear";
  test_support::WindowArea area;
  ASSERT_TRUE(test_support::FindWindowArea(display_->Name(), std::stoul(window), &area));
  auto litPixelsShown = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    test_support::Image shown;
    EXPECT_TRUE(test_support::CaptureDisplay(display_->Name(), area, &shown));
    int lit = 0;
    for (std::size_t i = 0; i < shown.rgb.size(); i += 3) lit += shown.rgb[i] > 128;
    return lit;
  };
  ASSERT_EQ(ProcessMessages(), 0);
  ASSERT_EQ(litPixelsShown(), 0);

  for (int line = 0; line < 3; ++line) {
    ASSERT_EQ(DrawTextString(0, 16 * line, "Front screen", GetPackedColor(255, 255, 255), 0), 0);
  }
  EXPECT_EQ(litPixelsShown(), 0) << "shown before the pump";
  ASSERT_EQ(ProcessMessages(), 0);
  EXPECT_GT(litPixelsShown(), 100) << "not shown at the pump";
}

// Pixels of a screenshot of the draw target brighter than black.
int LitPixels(const std::string& path) {
  const test_support::Image image = test_support::ReadPngImage(path);
  EXPECT_EQ(image.width * image.height, 640 * 480) << path;
  int lit = 0;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
    lit += image.rgb[i] != 0 || image.rgb[i + 1] != 0 || image.rgb[i + 2] != 0;
  return lit;
}

// The front screen gets its pixels on first use, whichever use comes first:
// it must read as black before anything is drawn, take what is drawn on it
// first thing, keep it while frames go by on the back screen, and be black
// again after a clear.
TEST_F(Library, FrontScreenIsBlackUntilDrawnAndKeepsItsContent) {
  const std::string shot = captures_ + "/front-shot.png";
  const PackedColor white = GetPackedColor(255, 255, 255);
  ASSERT_EQ(SelectDrawTarget(kDrawTargetFront), 0);
  ASSERT_EQ(DrawTextStringUtf8(10, 10, "front", white, 0), 0);
  ASSERT_EQ(SaveScreenShot(shot.c_str()), 0);
  const int textPixels = LitPixels(shot);
  EXPECT_GT(textPixels, 20) << "text drawn first thing";

  ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(ClearDrawTarget(), 0);
    ASSERT_EQ(PresentBackBuffer(), 0);
  }
  ASSERT_EQ(SelectDrawTarget(kDrawTargetFront), 0);
  ASSERT_EQ(SaveScreenShot(shot.c_str()), 0);
  EXPECT_EQ(LitPixels(shot), textPixels) << "after frames on the back screen";
  ASSERT_EQ(ClearDrawTarget(), 0);
  ASSERT_EQ(SaveScreenShot(shot.c_str()), 0);
  EXPECT_EQ(LitPixels(shot), 0) << "after a clear";

  // A new start: read before anything is drawn, then drawn on.
  ASSERT_EQ(ShutdownLibrary(), 0);
  ASSERT_EQ(InitializeLibrary(), 0);
  ASSERT_EQ(SelectDrawTarget(kDrawTargetFront), 0);
  ASSERT_EQ(SaveScreenShot(shot.c_str()), 0);
  EXPECT_EQ(LitPixels(shot), 0) << "before anything was drawn";
  ASSERT_EQ(DrawTextStringUtf8(10, 10, "front", white, 0), 0);
  ASSERT_EQ(SaveScreenShot(shot.c_str()), 0);
  EXPECT_EQ(LitPixels(shot), textPixels) << "drawn after a read";
}

}  // namespace
