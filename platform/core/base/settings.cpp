#include "base/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/diagnostics.h"
#include "shadekit.h"

namespace platform {

bool ParseNonNegativeInteger(std::string_view text, int* value) {
  int result = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, result);
  if (text.empty() || error != std::errc() || stop != end || result < 0) return false;
  *value = result;
  return true;
}

bool ParseFrameList(std::string_view text, std::vector<int>* frames) {
  std::vector<int> result;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    int frame = 0;
    if (!ParseNonNegativeInteger(text.substr(0, comma), &frame) || frame < 1) return false;
    result.push_back(frame);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) return false;
  }
  if (result.empty()) return false;
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  *frames = std::move(result);
  return true;
}

int RealShaderVersionAtMost(int cap) {
  for (const int version : {kShaderVersion3, kShaderVersion2}) {
    if (cap >= version) return version;
  }
  return kShaderVersionNone;
}

LibrarySettings ReadLibrarySettings() {
  LibrarySettings settings;
  if (const char* cap = std::getenv("PLATFORM_MAX_SHADER_VERSION")) {
    int value = 0;
    if (ParseNonNegativeInteger(cap, &value)) {
      settings.maxShaderVersion = RealShaderVersionAtMost(value);
    } else {
      ReportFailure("PLATFORM_MAX_SHADER_VERSION",
                    std::string(cap) + ": not a whole number, ignored");
    }
  }
  if (const char* vsync = std::getenv("PLATFORM_VSYNC")) {
    settings.vsync = std::string_view(vsync) != "0";
  }
  if (const char* directory = std::getenv("PLATFORM_CAPTURE_DIR"))
    settings.captureDirectory = directory;
  if (const char* frames = std::getenv("PLATFORM_CAPTURE_FRAMES")) {
    if (!ParseFrameList(frames, &settings.captureFrames)) {
      ReportFailure("PLATFORM_CAPTURE_FRAMES",
                    std::string(frames) + ": expected frame numbers like 1,157, ignored");
    } else if (settings.captureDirectory.empty()) {
      ReportFailure(
          "PLATFORM_CAPTURE_FRAMES",
          std::string(frames) + ": no PLATFORM_CAPTURE_DIR to write to, nothing is captured");
    }
  }
  if (const char* profile = std::getenv("PLATFORM_SHADER_PROFILE"))
    settings.shaderProfile = profile;
  return settings;
}

}  // namespace platform
