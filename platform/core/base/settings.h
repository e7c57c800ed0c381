// Settings the library reads from the environment: SHADEKIT_NAME, or the older
// spelling PLATFORM_NAME, which still works and is reported as deprecated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shadekit {

struct LibrarySettings {
  std::optional<int> maxShaderVersion;  // SHADEKIT_MAX_SHADER_VERSION, as a real version
  bool vsync = true;                    // SHADEKIT_VSYNC=0 turns pacing off
  std::string captureDirectory;         // SHADEKIT_CAPTURE_DIR
  std::vector<int> captureFrames;       // SHADEKIT_CAPTURE_FRAMES, sorted
  std::string shaderProfile;            // SHADEKIT_SHADER_PROFILE; empty: the driver's choice
  std::string driver;                   // SHADEKIT_DRIVER; empty: the build's default
};

// One setting by its name after the prefix ("VSYNC"): the value of
// SHADEKIT_VSYNC, or else of PLATFORM_VSYNC, with one line the first time
// saying that spelling is deprecated; value is null when neither is set.
// name is the variable the value came from, for messages.
struct EnvironmentSetting {
  const char* value = nullptr;
  std::string name;
};
EnvironmentSetting GetSetting(std::string_view name);

// Reads the settings through GetSetting; each malformed value is reported on
// stderr and ignored.
LibrarySettings ReadLibrarySettings();

// "1,157,20" to sorted frame numbers (>= 1); false for anything else.
bool ParseFrameList(std::string_view text, std::vector<int>* frames);

// The highest shader version a device can report (0, 200, 300) not above cap.
int RealShaderVersionAtMost(int cap);

// A whole non-negative decimal number; false for anything else.
bool ParseNonNegativeInteger(std::string_view text, int* value);

}  // namespace shadekit
