// The fixture of the library's own tests: a private Xvfb display for the
// whole suite, captures of frame 1 into a temporary folder, and the library
// initialised around each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "image/png_file.h"
#include "png_image.h"
#include "shadekit.h"
#include "virtual_display.h"
#include "x11_display.h"

inline std::string Asset(const char* name) { return std::string(BIN_DIR) + "/" + name; }

class Library : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<test_support::SuiteDisplay>();
    std::string error;
    ASSERT_TRUE(display_->Start(&error)) << error;
    captures_ = test_support::MakeTemporaryDirectory();
    display_->Environment()
        .Set("SHADEKIT_VSYNC", "0")
        .Set("SHADEKIT_CAPTURE_DIR", captures_.c_str())
        .Set("SHADEKIT_CAPTURE_FRAMES", "1");
  }
  static void TearDownTestSuite() {
    display_.reset();
    test_support::RemoveDirectory(captures_);
  }
  void SetUp() override { ASSERT_EQ(InitializeLibrary(), 0); }
  void TearDown() override { EXPECT_EQ(ShutdownLibrary(), 0); }

  static inline std::unique_ptr<test_support::SuiteDisplay> display_;
  static inline std::string captures_;
};

// Clears the draw target, draws the models, presents and reads the frame back
// from the capture folder: frame *presented + 1, which must be among
// SHADEKIT_CAPTURE_FRAMES; *presented counts the frames presented since the
// library was initialised.
inline test_support::Image DrawAndCapture(std::span<const Handle> models,
                                          const std::string& captures, int* presented) {
  EXPECT_EQ(ClearDrawTarget(), 0);
  for (Handle model : models) EXPECT_EQ(DrawModel(model), 0);
  EXPECT_EQ(PresentBackBuffer(), 0);
  return test_support::ReadPngImage(captures + "/frame-" + std::to_string(++*presented) + ".png");
}
