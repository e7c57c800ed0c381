#include "base/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>

#include "base/diagnostics.h"
#include "shadekit.h"

namespace shadekit {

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

EnvironmentSetting GetSetting(std::string_view name) {
  EnvironmentSetting setting;
  setting.name = "SHADEKIT_" + std::string(name);
  setting.value = std::getenv(setting.name.c_str());
  if (setting.value) return setting;
  const std::string oldName = "PLATFORM_" + std::string(name);
  setting.value = std::getenv(oldName.c_str());
  if (!setting.value) return setting;
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::lock_guard lock(mutex);
  if (reported.insert(oldName).second) {
    ReportFailure(oldName, "deprecated spelling, read as " + setting.name);
  }
  setting.name = oldName;
  return setting;
}

LibrarySettings ReadLibrarySettings() {
  LibrarySettings settings;
  if (const EnvironmentSetting cap = GetSetting("MAX_SHADER_VERSION"); cap.value) {
    int value = 0;
    if (ParseNonNegativeInteger(cap.value, &value)) {
      settings.maxShaderVersion = RealShaderVersionAtMost(value);
    } else {
      ReportFailure(cap.name, std::string(cap.value) + ": not a whole number, ignored");
    }
  }
  if (const EnvironmentSetting vsync = GetSetting("VSYNC"); vsync.value) {
    settings.vsync = std::string_view(vsync.value) != "0";
  }
  if (const EnvironmentSetting directory = GetSetting("CAPTURE_DIR"); directory.value) {
    settings.captureDirectory = directory.value;
  }
  if (const EnvironmentSetting frames = GetSetting("CAPTURE_FRAMES"); frames.value) {
    if (!ParseFrameList(frames.value, &settings.captureFrames)) {
      ReportFailure(frames.name,
                    std::string(frames.value) + ": expected frame numbers like 1,157, ignored");
    } else if (settings.captureDirectory.empty()) {
      ReportFailure(frames.name, std::string(frames.value) +
                                     ": no SHADEKIT_CAPTURE_DIR to write to, nothing is captured");
    }
  }
  if (const EnvironmentSetting profile = GetSetting("SHADER_PROFILE"); profile.value) {
    settings.shaderProfile = profile.value;
  }
  if (const EnvironmentSetting driver = GetSetting("DRIVER"); driver.value) {
    settings.driver = driver.value;
  }
  return settings;
}

}  // namespace shadekit
