// Settings the library reads from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct LibrarySettings {
  std::optional<int> maxShaderVersion;  // PLATFORM_MAX_SHADER_VERSION, as a real version
  bool vsync = true;                    // PLATFORM_VSYNC=0 turns pacing off
  std::string captureDirectory;         // PLATFORM_CAPTURE_DIR
  std::vector<int> captureFrames;       // PLATFORM_CAPTURE_FRAMES, sorted
  std::string shaderProfile;            // PLATFORM_SHADER_PROFILE; empty: the driver's choice
};

// Reads the settings through getenv; each malformed value is reported on
// stderr and ignored.
LibrarySettings ReadLibrarySettings();

// "1,157,20" to sorted frame numbers (>= 1); false for anything else.
bool ParseFrameList(std::string_view text, std::vector<int>* frames);

// The highest shader version a device can report (0, 200, 300) not above cap.
int RealShaderVersionAtMost(int cap);

// A whole non-negative decimal number; false for anything else.
bool ParseNonNegativeInteger(std::string_view text, int* value);

}  // namespace platform
