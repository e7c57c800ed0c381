#include "sprite_rows.h"

#include <optional>

#include "paired_scene.h"

namespace bench {
namespace {

constexpr double kFrameCostTarget = 1.1;

}  // namespace

void AddSpriteRows(const std::string& binDirectory, const std::string& dataDirectory,
                   ResultsTable* table) {
  PairedSceneRequest request{"bench-sprite-scene", "bench-raw-sprites", "10 000 sprites"};
  request.pictureTolerance = 2;  // channel steps that are rounding
  const PairedSceneFigures figures = RunPairedScenes(binDirectory, dataDirectory, request);
  const auto& [libraryCpu, rawCpu] = figures.cpuMilliseconds;
  const std::optional<double> ratio = Ratio(libraryCpu, rawCpu);
  table->Add({"CPU time per frame, 10 000 sprites of a 32 x 32 image by DrawImage, unpaced (ms)",
              FormatNumber(libraryCpu, 3), FormatNumber(rawCpu, 3), FormatRatio(libraryCpu, rawCpu),
              "ratio ≤ 1.1",
              ratio ? std::optional<bool>(*ratio <= kFrameCostTarget) : std::nullopt});
  const auto& [libraryRate, rawRate] = figures.framesPerSecond;
  table->Add({"frame rate, 10 000 sprites, unpaced (frames/s)", FormatNumber(libraryRate, 0),
              FormatNumber(rawRate, 0), FormatRatio(libraryRate, rawRate), "", std::nullopt});
  const int differing = figures.differingPixels;
  table->Add({"frame " + std::to_string(request.pictureFrame) +
                  " pixels, 10 000 sprites, unlike the raw program's",
              differing >= 0 ? std::to_string(differing) : "n/a", "0", "", "0", differing == 0});
}

}  // namespace bench
