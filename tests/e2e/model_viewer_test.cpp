// model-viewer run as a user runs it: on its own Xvfb display, turned with
// the mouse and keys from xdotool, its window read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "demo_session.h"
#include "image/png_file.h"
#include "text/text.h"
#include "textured_corpus.h"
#include "viewer_pictures.h"

namespace {

using namespace std::chrono_literals;
using test_support::DemoOptions;
using test_support::DemoSession;
using test_support::DifferingPixels;
using test_support::Image;
using test_support::kSceneTop;
using test_support::LitArea;
using test_support::MeasureLit;

class ModelViewer : public testing::Test {
 protected:
  // Starts the viewer on a model in its working directory (copied there
  // under the given name) or at a path.
  void Open(const std::string& model, const std::string& copiedFrom = "") {
    DemoOptions options;
    options.programName = "model-viewer";
    options.arguments = {model};
    if (!copiedFrom.empty()) options.copiedFiles[model] = copiedFrom;
    std::string error;
    ASSERT_TRUE(session_.Start(options, &error)) << error;
    ASSERT_NE(session_.WaitForWindow(), 0u) << "no window";
  }

  // What the window shows once the frames of the last input have been drawn.
  Image Settled() {
    std::this_thread::sleep_for(400ms);
    Image image;
    EXPECT_TRUE(session_.CaptureWindow(&image));
    return image;
  }

  bool Send(const std::vector<std::string>& arguments) {
    const bool sent = session_.Xdotool(arguments);
    std::this_thread::sleep_for(100ms);  // a frame or more between steps, as a hand is slower
    return sent;
  }

  // Ends the viewer with Escape, or as the window manager's close button
  // does, and checks that it said exactly errors on the way.
  enum class Ending { Escape, CloseButton };
  void Close(Ending ending = Ending::Escape, const std::string& errors = "") {
    ASSERT_TRUE(ending == Ending::Escape ? session_.HoldKey("Escape") : session_.RequestClose());
    const auto outcome = session_.WaitForExit(15s);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, errors);
  }

  DemoSession session_;
};

TEST_F(ModelViewer, ADragTurnsTheViewAroundTheModelKeptInTheMiddle) {
  Open("NormalBox.mqo");
  const Image before = Settled();
  const LitArea litBefore = MeasureLit(before);
  ASSERT_GT(litBefore.pixels, 20000) << "the fitted box fills a good part of the window";
  ASSERT_TRUE(test_support::DragAcross(session_, 250, 400));
  const Image after = Settled();
  const LitArea litAfter = MeasureLit(after);
  EXPECT_GT(DifferingPixels(before, after), litBefore.pixels / 10) << "the view did not turn";
  for (const LitArea& lit : {litBefore, litAfter}) {
    EXPECT_NEAR(lit.centreX, 320, 40);
    EXPECT_NEAR(lit.centreY, 240 + kSceneTop / 2, 48);
  }
  // The arrow keys turn it too, and R brings back the first view.
  ASSERT_TRUE(session_.HoldKey("Up", 300ms));
  EXPECT_GT(DifferingPixels(after, Settled()), litBefore.pixels / 10) << "Up did not turn the view";
  ASSERT_TRUE(session_.HoldKey("r"));
  EXPECT_LT(DifferingPixels(before, Settled()), 200) << "R did not reset the view";
  Close();
}

TEST_F(ModelViewer, TheWheelAndThePlusAndMinusKeysZoom) {
  Open("NormalBox.mqo");
  const int fitted = MeasureLit(Settled()).pixels;
  ASSERT_TRUE(Send({"mousemove", "--window", std::to_string(session_.Window()), "320", "240"}));
  ASSERT_TRUE(Send({"click", "--repeat", "3", "--delay", "30", "5"}));  // towards the user: out
  const int zoomedOut = MeasureLit(Settled()).pixels;
  EXPECT_LT(zoomedOut, fitted * 0.8);
  ASSERT_TRUE(Send({"click", "--repeat", "6", "--delay", "30", "4"}));  // away: in, past the fit
  const int zoomedIn = MeasureLit(Settled()).pixels;
  EXPECT_GT(zoomedIn, fitted * 1.1);
  ASSERT_TRUE(session_.HoldKey("minus", 300ms));
  const int afterMinus = MeasureLit(Settled()).pixels;
  EXPECT_LT(afterMinus, zoomedIn * 0.9);
  ASSERT_TRUE(session_.HoldKey("KP_Add", 300ms));
  EXPECT_GT(MeasureLit(Settled()).pixels, afterMinus * 1.1);
  Close(Ending::CloseButton);
}

// The camera stays outside the model however far the wheel turns in, and
// the model stays in sight however far it turns out.
TEST_F(ModelViewer, ZoomStopsOutsideTheModelAndWhileItIsInSight) {
  Open("NormalBox.mqo");
  const int fitted = MeasureLit(Settled()).pixels;
  ASSERT_TRUE(Send({"mousemove", "--window", std::to_string(session_.Window()), "320", "240"}));
  ASSERT_TRUE(Send({"click", "--repeat", "60", "--delay", "15", "4"}));
  const int scene = 640 * (480 - kSceneTop);
  EXPECT_GT(MeasureLit(Settled()).pixels, scene * 9 / 10) << "close up, the box fills the window";
  ASSERT_TRUE(Send({"click", "--repeat", "120", "--delay", "15", "5"}));
  const int far = MeasureLit(Settled()).pixels;
  EXPECT_GT(far, fitted / 100) << "zoomed out to nearly nothing";
  EXPECT_LT(far, fitted / 20) << "did not zoom out";
  Close();
}

// Lit pixels: how many fill the box around them, and how bright they are.
struct Silhouette {
  double fill = 0;
  double brightness = 0;
};

Silhouette MeasureSilhouette(const Image& image) {
  int left = image.width, right = -1, top = image.height, bottom = -1, lit = 0;
  double sum = 0;
  for (int y = kSceneTop; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = image.Pixel(x, y);
      const int level = pixel[0] + pixel[1] + pixel[2];
      if (level < 30) continue;
      ++lit;
      sum += level;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (lit == 0) return {};
  return {lit / static_cast<double>((right - left + 1) * (bottom - top + 1)), sum / lit};
}

// V looks along an axis: the box shows one face, a filled square, the front
// and top faces lit by the default light (shining along (1, -1, 1)), the +X
// side only by its ambient part.
TEST_F(ModelViewer, VLooksFromTheFrontTheSideAndTheTop) {
  Open("NormalBox.mqo");
  EXPECT_LT(MeasureSilhouette(Settled()).fill, 0.9) << "the fitted view is from above a corner";
  Silhouette views[3];
  for (Silhouette& view : views) {
    ASSERT_TRUE(session_.HoldKey("v"));
    view = MeasureSilhouette(Settled());
    EXPECT_GT(view.fill, 0.97);
  }
  EXPECT_GT(views[0].brightness, 1.5 * views[1].brightness) << "front against side";
  EXPECT_GT(views[2].brightness, 1.5 * views[1].brightness) << "top against side";
  Close();
}

// L swaps the default light for one shining from the camera: the side face
// the default light leaves dark is lit head on, and L again brings it back.
TEST_F(ModelViewer, LLightsTheModelFromTheCamera) {
  Open("NormalBox.mqo");
  ASSERT_TRUE(session_.HoldKey("v"));
  ASSERT_TRUE(session_.HoldKey("v"));
  const Image side = Settled();
  ASSERT_TRUE(session_.HoldKey("l"));
  const Image lit = Settled();
  EXPECT_GT(MeasureSilhouette(lit).brightness, 2 * MeasureSilhouette(side).brightness);
  ASSERT_TRUE(session_.HoldKey("l"));
  EXPECT_LT(DifferingPixels(side, Settled()), 200) << "L again did not bring the default light";
  Close();
}

TEST(ModelViewerCommandLine, HelpListsTheKeysAndAWrongOptionIsNamed) {
  const std::string program = std::string(BIN_DIR) + "/model-viewer";
  const auto help = test_support::RunCommand({program, "--help"}, 30s);
  ASSERT_TRUE(help.finished);
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* key : {"usage: model-viewer FILE.mqo", "wheel", "F12", "  V ", "  L "})
    EXPECT_NE(help.output.find(key), std::string::npos) << key << " in:\n" << help.output;
  EXPECT_EQ(help.errors, "");
  const auto wrong = test_support::RunCommand({program, "--wireframe"}, 30s);
  ASSERT_TRUE(wrong.finished);
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_EQ(wrong.errors.rfind("model-viewer: unknown option --wireframe\n", 0), 0u)
      << wrong.errors;
}

TEST_F(ModelViewer, F12WritesTheViewToAPngInTheWorkingDirectoryAndPrintsItsName) {
  Open("NormalBox.mqo");
  const Image shown = Settled();
  ASSERT_TRUE(session_.HoldKey("F12"));
  std::string printed;
  for (int attempt = 0; attempt < 50 && printed.find('\n') == std::string::npos; ++attempt) {
    std::this_thread::sleep_for(100ms);
    printed = session_.CurrentOutput();
  }
  ASSERT_NE(printed.find('\n'), std::string::npos) << "no name printed";
  const std::string name = printed.substr(0, printed.find('\n'));
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(std::filesystem::path(name).extension(), ".png");
  Image saved;
  std::string error;
  ASSERT_TRUE(shadekit::ReadPng(session_.WorkDirectory() + "/" + name, &saved.width, &saved.height,
                                &saved.rgb, &error))
      << error;
  EXPECT_EQ(saved.width, 640);
  EXPECT_EQ(saved.height, 480);
  EXPECT_LT(DifferingPixels(shown, saved), 200) << "the file is not what the window shows";
  Close();
}

// The ink of the first line of text: how far right it reaches.
int RightmostInkOfFirstLine(const Image& image) {
  int rightmost = -1;
  for (int y = 6; y < 26; ++y) {
    for (int x = 0; x < image.width / 2; ++x) {
      if (image.Pixel(x, y)[0] > 128) rightmost = std::max(rightmost, x);
    }
  }
  return rightmost;
}

TEST_F(ModelViewer, AUtf8FileNameIsShownAsItsCharacters) {
  const std::string name = "\xE7\xAE\xB1\xE3\x81\xAE\xE6\xA8\xA1\xE5\x9E\x8B.mqo";  // 箱の模型.mqo
  Open(name, std::string(BIN_DIR) + "/NormalBox.mqo");
  shadekit::TextRasterizer text;
  std::string error;
  ASSERT_TRUE(text.Open(&error)) << error;
  const int asCharacters = text.Render(shadekit::DecodeUtf8(name), false).width;
  const int asBytes = text.Render(shadekit::DecodeShiftJis(name), false).width;
  ASSERT_NE(asCharacters, asBytes);
  // The text starts at x = 8; its last glyph's ink ends a little short of the advance.
  EXPECT_NEAR(RightmostInkOfFirstLine(Settled()), 8 + asCharacters, 4);
  // The window's title names the file too, in its characters.
  std::string title;
  ASSERT_TRUE(test_support::WindowTitle(session_.Display().Name(), session_.Window(), &title));
  EXPECT_EQ(title, name + " - model-viewer");
  Close();
}

TEST_F(ModelViewer, ATexturedCorpusModelShowsItsTexturesColours) {
  const std::string folder = std::string(CORPUS_DIR) + "/textured";
  const std::string model = folder + "/lsbattle-cube.mqo";
  if (!std::filesystem::exists(model))
    GTEST_SKIP() << "no textured corpus: " << model << " is absent";
  Open(model);
  // check.png is a red and green checkerboard on a white material.
  const Image shown = Settled();
  int red = 0, green = 0;
  for (int y = kSceneTop; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      const std::uint8_t* pixel = shown.Pixel(x, y);
      red += pixel[0] > 60 && pixel[0] > 3 * (pixel[1] + pixel[2]);
      green += pixel[1] > 60 && pixel[1] > 3 * (pixel[0] + pixel[2]);
    }
  }
  EXPECT_GT(red, 3000);
  EXPECT_GT(green, 3000);
  // Its author's absolute path to check.png, read beside the model instead.
  Close(Ending::Escape, test_support::TexturedCorpusErrors(folder, "lsbattle-cube.mqo"));
}

TEST(ModelViewerRefusing, AMissingOrBrokenFileEndsWithTheLoadersLineAndStatus1) {
  struct Case {
    const char* what;
    std::string path;
    const char* cause;
  };
  const Case cases[] = {
      {"missing", "no-such-model.mqo",
       "LoadModel: no-such-model.mqo: cannot open: No such file or directory"},
      {"cut short", std::string(FIXTURES_DIR) + "/shader_tools/truncated.mqo", "LoadModel: "},
  };
  for (const Case& c : cases) {
    DemoSession session;
    DemoOptions options;
    options.programName = "model-viewer";
    options.arguments = {c.path};
    std::string error;
    ASSERT_TRUE(session.Start(options, &error)) << error;
    const auto outcome = session.WaitForExit(30s);
    ASSERT_TRUE(outcome.finished) << c.what;
    EXPECT_EQ(outcome.exitStatus, 1) << c.what;
    EXPECT_EQ(outcome.errors.rfind(c.cause, 0), 0u) << c.what << ": " << outcome.errors;
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1)
        << c.what << ": " << outcome.errors;
    EXPECT_EQ(outcome.output, "") << c.what;
  }
}

}  // namespace
