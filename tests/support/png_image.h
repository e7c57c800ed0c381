// PNG files the tests read back (captures, screenshots) as an Image; one
// reader for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "image/png_file.h"
#include "x11_display.h"

namespace test_support {

// The file's pixels; a file that cannot be read fails the test with the
// cause and gives an empty image.
inline Image ReadPngImage(const std::string& path) {
  Image image;
  std::string error;
  EXPECT_TRUE(shadekit::ReadPng(path, &image.width, &image.height, &image.rgb, &error)) << error;
  return image;
}

}  // namespace test_support
