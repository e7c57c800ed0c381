// The fixture of the library's own tests: a private Xvfb display for the
// whole suite, captures of frame 1 into a temporary folder, and the library
// initialised around each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scoped_environment.h"
#include "shadekit.h"
#include "virtual_display.h"

inline std::string Asset(const char* name) { return std::string(BIN_DIR) + "/" + name; }

class Library : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new test_support::VirtualDisplay;
    std::string error;
    ASSERT_TRUE(display_->Start(&error)) << error;
    captures_ = test_support::MakeTemporaryDirectory();
    environment_ = std::make_unique<test_support::ScopedEnvironment>();
    environment_->Set("DISPLAY", display_->Name().c_str())
        .Set("PLATFORM_VSYNC", "0")
        .Set("PLATFORM_CAPTURE_DIR", captures_.c_str())
        .Set("PLATFORM_CAPTURE_FRAMES", "1");
  }
  static void TearDownTestSuite() {
    environment_.reset();
    test_support::RemoveDirectory(captures_);
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(InitializeLibrary(), 0); }
  void TearDown() override { EXPECT_EQ(ShutdownLibrary(), 0); }

  static inline test_support::VirtualDisplay* display_ = nullptr;
  static inline std::string captures_;
  static inline std::unique_ptr<test_support::ScopedEnvironment> environment_;
};
