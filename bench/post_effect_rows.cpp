#include "post_effect_rows.h"

#include <optional>

#include "paired_scene.h"

namespace bench {
namespace {

constexpr double kFrameCostTarget = 1.05;

}  // namespace

void AddPostEffectRows(const std::string& binDirectory, const std::string& dataDirectory,
                       ResultsTable* table) {
  // Both draw from the same GLSL and the same constants, so the pictures
  // must agree to the bit.
  const PairedSceneRequest request{"bench-post-effect", "bench-raw-post-effect",
                                   "the post-effect example's frame"};
  const PairedSceneFigures figures = RunPairedScenes(binDirectory, dataDirectory, request);
  const auto& [libraryCpu, rawCpu] = figures.cpuMilliseconds;
  const std::optional<double> ratio = Ratio(libraryCpu, rawCpu);
  table->Add(
      {"CPU time per frame, post effect (scene into an RGBA16F screen, three passes, "
       "composite), unpaced (ms)",
       FormatNumber(libraryCpu, 3), FormatNumber(rawCpu, 3), FormatRatio(libraryCpu, rawCpu),
       "ratio ≤ 1.05", ratio ? std::optional<bool>(*ratio <= kFrameCostTarget) : std::nullopt});
  const auto& [libraryRate, rawRate] = figures.framesPerSecond;
  table->Add({"frame rate, post effect, unpaced (frames/s)", FormatNumber(libraryRate, 0),
              FormatNumber(rawRate, 0), FormatRatio(libraryRate, rawRate), "", std::nullopt});
  const int differing = figures.differingPixels;
  table->Add({"frame " + std::to_string(request.pictureFrame) +
                  " pixels, post effect, unlike the raw program's (largest difference " +
                  (figures.largestDifference >= 0 ? std::to_string(figures.largestDifference)
                                                  : std::string("n/a")) +
                  "/255)",
              differing >= 0 ? std::to_string(differing) : "n/a", "0", "", "0", differing == 0});
}

}  // namespace bench
