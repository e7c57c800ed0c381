// Minimal PNG output for frame captures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Writes 8-bit RGB rows (top row first, width * 3 bytes each) to path; false
// with a cause on failure.
bool WritePng(const std::string& path, int width, int height,
              std::span<const std::uint8_t> rgb, std::string* error);

// Reads a PNG written by WritePng or any 8-bit RGB/RGBA non-interlaced PNG
// into RGB rows; for tests and tools.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgb,
             std::string* error);

}  // namespace platform
