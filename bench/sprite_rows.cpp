#include "sprite_rows.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "image/png_file.h"
#include "median.h"
#include "scene_process.h"
#include "scene_report.h"

namespace bench {
namespace {

constexpr const char* kLibraryProgram = "bench-sprite-scene";
constexpr const char* kRawProgram = "bench-raw-sprites";
constexpr int kRounds = 3;
constexpr int kWarmupFrames = 30;
constexpr double kMeasureSeconds = 2.0;
constexpr int kPictureFrame = 3;
constexpr int kPictureTolerance = 2;  // channel steps that are rounding
constexpr double kFrameCostTarget = 1.1;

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
  return {"SHADEKIT_VSYNC=0", std::string(kWarmupFramesVariable) + "=" + std::to_string(warmupFrames),
          std::string(kMeasureSecondsVariable) + "=" + std::to_string(measureSeconds)};
}

// Pixels of the two PNGs further apart than rounding, or -1 when either is
// missing or they differ in size.
int DifferingPixels(const std::string& first, const std::string& second) {
  int width[2] = {}, height[2] = {};
  std::vector<std::uint8_t> pixels[2];
  std::string error;
  if (!shadekit::ReadPng(first, &width[0], &height[0], &pixels[0], &error) ||
      !shadekit::ReadPng(second, &width[1], &height[1], &pixels[1], &error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return -1;
  }
  if (width[0] != width[1] || height[0] != height[1]) return -1;
  int differing = 0;
  for (std::size_t pixel = 0; pixel + 2 < pixels[0].size(); pixel += 3) {
    bool differs = false;
    for (std::size_t channel = pixel; channel < pixel + 3; ++channel)
      differs = differs || std::abs(pixels[0][channel] - pixels[1][channel]) > kPictureTolerance;
    differing += differs;
  }
  return differing;
}

}  // namespace

void AddSpriteRows(const std::string& binDirectory, const std::string& dataDirectory,
                   ResultsTable* table) {
  std::vector<double> cpu[2], rate[2];
  const char* programs[2] = {kLibraryProgram, kRawProgram};
  for (int round = 1; round <= kRounds; ++round) {
    std::fprintf(stderr, "bench: 10 000 sprites, round %d of %d\n", round, kRounds);
    for (int which = 0; which < 2; ++which) {
      const auto result =
          Run(binDirectory, programs[which], Settings(kWarmupFrames, kMeasureSeconds),
              kMeasureSeconds);
      if (!result) continue;
      const double frames = result->figures.at("measured_frames");
      cpu[which].push_back(result->figures.at("measured_cpu_seconds") / frames * 1e3);
      rate[which].push_back(frames / result->figures.at("measured_wall_seconds"));
    }
  }
  // The frame rate is only comparable where both draw the same picture.
  const std::string pictures = dataDirectory + "/pictures";
  const std::string frame = "/frame-" + std::to_string(kPictureFrame) + ".png";
  bool captured = true;
  for (const char* program : programs) {
    const std::string directory = pictures + "/" + program;
    std::filesystem::create_directories(directory);
    std::vector<std::string> environment = Settings(kPictureFrame, 0);
    environment.push_back("SHADEKIT_CAPTURE_DIR=" + directory);
    environment.push_back("SHADEKIT_CAPTURE_FRAMES=" + std::to_string(kPictureFrame));
    captured = captured && Run(binDirectory, program, environment, 0).has_value();
  }
  const int differing = captured ? DifferingPixels(pictures + "/" + kLibraryProgram + frame,
                                                  pictures + "/" + kRawProgram + frame)
                                 : -1;
  const std::optional<double> libraryCpu = Median(cpu[0]), rawCpu = Median(cpu[1]);
  const std::optional<double> ratio = Ratio(libraryCpu, rawCpu);
  table->Add({"CPU time per frame, 10 000 sprites of a 32 x 32 image by DrawImage, unpaced (ms)",
              FormatNumber(libraryCpu, 3), FormatNumber(rawCpu, 3), FormatRatio(libraryCpu, rawCpu),
              "ratio ≤ 1.1",
              ratio ? std::optional<bool>(*ratio <= kFrameCostTarget) : std::nullopt});
  const std::optional<double> libraryRate = Median(rate[0]), rawRate = Median(rate[1]);
  table->Add({"frame rate, 10 000 sprites, unpaced (frames/s)", FormatNumber(libraryRate, 0),
              FormatNumber(rawRate, 0), FormatRatio(libraryRate, rawRate), "", std::nullopt});
  table->Add({"frame " + std::to_string(kPictureFrame) + " pixels, 10 000 sprites, unlike the raw "
              "program's",
              differing >= 0 ? std::to_string(differing) : "n/a", "0", "", "0", differing == 0});
}

bool RunOnlySpriteRows(int argc, char** argv, const std::string& binDirectory,
                       const std::string& dataDirectory) {
  bool only = false;
  for (int i = 1; i < argc; ++i) only = only || std::string_view(argv[i]) == "--only=sprites";
  if (!only) return false;
  ResultsTable table;
  AddSpriteRows(binDirectory, dataDirectory, &table);
  table.Print(stdout);
  return true;
}

}  // namespace bench
