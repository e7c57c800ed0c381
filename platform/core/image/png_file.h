// PNG files for frame captures, through stb_image_write and stb_image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace shadekit {

// Writes 8-bit RGB rows (top row first, width * 3 bytes each) to path; false
// with "PATH: cause" on failure. The image goes to a temporary file in the same
// folder first and is renamed to path once complete, so a reader never sees
// part of it; a failed write leaves nothing behind.
bool WritePng(const std::string& path, int width, int height, std::span<const std::uint8_t> rgb,
              std::string* error);

// Reads an 8- or 16-bit PNG of any colour type into 8-bit RGB rows (alpha
// dropped); for tests and tools. False with "PATH: cause" on failure.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgb,
             std::string* error);

}  // namespace shadekit
