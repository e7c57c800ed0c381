#include "paired_scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "image/png_file.h"
#include "median.h"
#include "scene_process.h"
#include "scene_report.h"

namespace bench {
namespace {

std::optional<SceneRunResult> Run(const std::string& binDirectory, const std::string& program,
                                  std::vector<std::string> environment, double measureSeconds) {
  environment.push_back("MESA_SHADER_CACHE_DISABLE=true");
  SceneRunRequest request{binDirectory + "/" + program, binDirectory, std::move(environment),
                          60 + 2 * measureSeconds, false};
  SceneRunResult result;
  std::string error;
  if (!RunScene(request, &result, &error)) {
    std::fprintf(stderr, "bench: %s: %s\n", program.c_str(), error.c_str());
    return std::nullopt;
  }
  return result;
}

std::vector<std::string> Settings(int warmupFrames, double measureSeconds) {
  return {"SHADEKIT_VSYNC=0",
          std::string(kWarmupFramesVariable) + "=" + std::to_string(warmupFrames),
          std::string(kMeasureSecondsVariable) + "=" + std::to_string(measureSeconds)};
}

// Compares two PNGs of one size; false when either is missing or they differ in size.
bool ComparePictures(const std::string& first, const std::string& second, int tolerance,
                     PairedSceneFigures* figures) {
  int width[2] = {}, height[2] = {};
  std::vector<std::uint8_t> pixels[2];
  std::string error;
  if (!shadekit::ReadPng(first, &width[0], &height[0], &pixels[0], &error) ||
      !shadekit::ReadPng(second, &width[1], &height[1], &pixels[1], &error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return false;
  }
  if (width[0] != width[1] || height[0] != height[1]) return false;
  int differing = 0, largest = 0;
  for (std::size_t pixel = 0; pixel + 2 < pixels[0].size(); pixel += 3) {
    int difference = 0;
    for (std::size_t channel = pixel; channel < pixel + 3; ++channel)
      difference = std::max(difference, std::abs(pixels[0][channel] - pixels[1][channel]));
    differing += difference > tolerance;
    largest = std::max(largest, difference);
  }
  figures->differingPixels = differing;
  figures->largestDifference = largest;
  return true;
}

}  // namespace

PairedSceneFigures RunPairedScenes(const std::string& binDirectory,
                                   const std::string& dataDirectory,
                                   const PairedSceneRequest& request) {
  std::vector<double> cpu[2], rate[2];
  const std::string programs[2] = {request.libraryProgram, request.rawProgram};
  for (int round = 1; round <= request.rounds; ++round) {
    std::fprintf(stderr, "bench: %s, round %d of %d\n", request.label.c_str(), round,
                 request.rounds);
    for (int which = 0; which < 2; ++which) {
      const auto result =
          Run(binDirectory, programs[which], Settings(request.warmupFrames, request.measureSeconds),
              request.measureSeconds);
      if (!result) continue;
      const double frames = result->figures.at("measured_frames");
      cpu[which].push_back(result->figures.at("measured_cpu_seconds") / frames * 1e3);
      rate[which].push_back(frames / result->figures.at("measured_wall_seconds"));
    }
  }
  PairedSceneFigures figures;
  for (int which = 0; which < 2; ++which) {
    figures.cpuMilliseconds[which] = Median(cpu[which]);
    figures.framesPerSecond[which] = Median(rate[which]);
  }
  // The times are only comparable where both draw the same picture.
  const std::string pictures = dataDirectory + "/pictures";
  const std::string frame = "/frame-" + std::to_string(request.pictureFrame) + ".png";
  bool captured = true;
  for (const std::string& program : programs) {
    const std::string directory = pictures + "/" + program;
    std::filesystem::create_directories(directory);
    std::filesystem::remove(directory + frame);
    std::vector<std::string> environment = Settings(request.pictureFrame, 0);
    environment.push_back("SHADEKIT_CAPTURE_DIR=" + directory);
    environment.push_back("SHADEKIT_CAPTURE_FRAMES=" + std::to_string(request.pictureFrame));
    captured = captured && Run(binDirectory, program, environment, 0).has_value();
  }
  if (captured) {
    ComparePictures(pictures + "/" + programs[0] + frame, pictures + "/" + programs[1] + frame,
                    request.pictureTolerance, &figures);
  }
  return figures;
}

bool OnlyAsked(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument.starts_with("--only=") && argument.substr(7) == name) return true;
  }
  return false;
}

}  // namespace bench
