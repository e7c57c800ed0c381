// The fixture of the library's own tests: a private Xvfb display for the
// whole suite, captures of frame 1 into a temporary folder, and the library
// initialised around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shadekit.h"
#include "virtual_display.h"

inline std::string Asset(const char* name) { return std::string(BIN_DIR) + "/" + name; }

class Library : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new test_support::VirtualDisplay;
    std::string error;
    ASSERT_TRUE(display_->Start(&error)) << error;
    setenv("DISPLAY", display_->Name().c_str(), 1);
    setenv("PLATFORM_VSYNC", "0", 1);
    captures_ = test_support::MakeTemporaryDirectory();
    setenv("PLATFORM_CAPTURE_DIR", captures_.c_str(), 1);
    setenv("PLATFORM_CAPTURE_FRAMES", "1", 1);
  }
  static void TearDownTestSuite() {
    test_support::RemoveDirectory(captures_);
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(InitializeLibrary(), 0); }
  void TearDown() override { EXPECT_EQ(ShutdownLibrary(), 0); }

  static inline test_support::VirtualDisplay* display_ = nullptr;
  static inline std::string captures_;
};
