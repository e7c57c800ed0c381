// shadekit-bench: everything bench.sh measures, printed as one table. The
// in-process cases (model and shader loading) run under Google Benchmark;
// the scene cases start the demo (bench-demo-scene) and the raw SDL2 + GL
// program (bench-raw-scene) as separate processes on the X display in
// DISPLAY, alternating the two so drift on the machine hits both alike.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "generated_model.h"
#include "hlsl_benchmarks.h"
#include "image/png_file.h"
#include "loading_benchmarks.h"
#include "median.h"
#include "paired_scene.h"
#include "post_effect_rows.h"
#include "results_table.h"
#include "scene_process.h"
#include "scene_report.h"
#include "sprite_rows.h"
#include "texture_benchmarks.h"

namespace {

using bench::Contender;
using bench::FormatNumber;
using bench::FormatRatio;
using bench::Median;
using bench::Ratio;
using OptionalNumber = std::optional<double>;

constexpr const char* kDemoProgram = "bench-demo-scene";
constexpr const char* kRawProgram = "bench-raw-scene";
// The demo's scene with a textured corpus model, on the library's built-in
// shaders; the raw program draws it too when given the model.
constexpr const char* kTexturedProgram = "bench-textured-scene";
constexpr const char* kTexturedSceneModel = "lsbattle-medaka.mqo";
// The raw program presenting the way the library's driver does.
constexpr const char* kPresentThroughFramebuffer = "BENCH_PRESENT_THROUGH_FRAMEBUFFER=1";
// The raw program drawing with GLSL written by hand for the light model.
constexpr const char* kHandWrittenGlsl = "BENCH_HAND_WRITTEN_GLSL=1";
// MojoShader's GL profiles the demo is measured with against the hand-written
// GLSL; the first is the driver's own choice, measured in the demo's rows
// (arb1 is refused by the driver, which would draw with the default).
constexpr const char* kShaderProfiles[] = {"glsl120", "glsl", "glspirv"};
constexpr const char* kVertexShaderFile = "NormalMesh_DirPointLightVS.vso";
constexpr const char* kPixelShaderFile = "NormalMesh_DirPointLightPS.pso";

constexpr int kUnpacedRounds = 3;
constexpr int kUnpacedWarmupFrames = 60;
constexpr double kUnpacedMeasureSeconds = 2.0;
constexpr int kStartupRounds = 5;
constexpr int kPacedWarmupFrames = 30;  // past the library's vsync probe of 10 frames
constexpr double kPacedMeasureSeconds = 3.0;
constexpr int kPacedRounds = 3;
constexpr int kPictureFrame = 3;
// Channel differences up to this much are rounding, not another picture.
constexpr int kPictureTolerance = 2;
// Hand-written GLSL rounds differently from the translation in a few pixels.
constexpr double kHandWrittenPictureShare = 0.01;

constexpr double kFrameCostTarget = 1.05;
// Memory and paced CPU use, as a share of the raw program's.
constexpr double kRawCostTarget = 1.05;
constexpr double kStartupTarget = 1.2;
constexpr double kModelMegabytesPerSecondTarget = 600;
constexpr double kModelSpeedupTarget = 3;
// The textured models against decoding their images alone.
constexpr double kTexturedLoadTarget = 1.2;

struct ModelSize {
  const char* label;
  std::size_t bytes;
};
constexpr ModelSize kModelSizes[] = {{"1MB", 1'000'000}, {"50MB", 50'000'000}};

void Progress(const std::string& what) { std::fprintf(stderr, "bench: %s\n", what.c_str()); }

std::string ExecutableDirectory() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return ".";
  return std::filesystem::path(std::string(path, static_cast<std::size_t>(length))).parent_path();
}

OptionalNumber Scaled(OptionalNumber value, double factor) {
  return value ? OptionalNumber(*value * factor) : std::nullopt;
}

// How much of something per second, when it took that long.
OptionalNumber Rate(double amount, OptionalNumber seconds) {
  return seconds && *seconds > 0 ? OptionalNumber(amount / *seconds) : std::nullopt;
}

std::optional<bool> AtLeast(OptionalNumber value, double target) {
  return value ? std::optional<bool>(*value >= target) : std::nullopt;
}

std::optional<bool> AtMost(OptionalNumber value, double target) {
  return value ? std::optional<bool>(*value <= target) : std::nullopt;
}

// Samples of one scene program over several runs.
struct SceneSamples {
  std::vector<double> framesPerSecond;
  std::vector<double> cpuSecondsPerFrame;
  std::vector<double> peakMebibytes;
  std::vector<double> startupSeconds;
  std::vector<double> shownSeconds;  // start-up clocked on the display, from outside
  std::vector<double> vertexShaderLoadSeconds;
  std::vector<double> pixelShaderLoadSeconds;
  std::vector<double> pacedCpuShare;
  std::vector<double> pacedFramesPerSecond;
};

class SceneBench {
 public:
  explicit SceneBench(std::string binDirectory) : binDirectory_(std::move(binDirectory)) {}

  // Runs one program; on failure says why on stderr and returns nothing.
  std::optional<bench::SceneRunResult> Run(const std::string& program,
                                           std::vector<std::string> environment,
                                           double measureSeconds, bool watchDisplay = false) {
    // The GL driver's shader cache would turn every compile after the first run into a lookup.
    environment.push_back("MESA_SHADER_CACHE_DISABLE=true");
    bench::SceneRunRequest request{binDirectory_ + "/" + program, binDirectory_,
                                   std::move(environment), 60 + 2 * measureSeconds, watchDisplay};
    bench::SceneRunResult result;
    std::string error;
    if (!bench::RunScene(request, &result, &error)) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      return std::nullopt;
    }
    return result;
  }

  void RunUnpaced(const std::string& program, SceneSamples* samples,
                  const std::vector<std::string>& variant = {}) {
    std::vector<std::string> environment =
        Settings(false, kUnpacedWarmupFrames, kUnpacedMeasureSeconds);
    environment.insert(environment.end(), variant.begin(), variant.end());
    const auto result = Run(program, environment, kUnpacedMeasureSeconds);
    if (!result) return;
    const double frames = result->figures.at("measured_frames");
    samples->framesPerSecond.push_back(frames / result->figures.at("measured_wall_seconds"));
    samples->cpuSecondsPerFrame.push_back(result->figures.at("measured_cpu_seconds") / frames);
    samples->peakMebibytes.push_back(result->figures.at("peak_resident_mebibytes"));
  }

  void RunStartup(const std::string& program, SceneSamples* samples) {
    const auto result = Run(program, Settings(false, 1, 0), 0, true);
    if (!result) return;
    samples->startupSeconds.push_back(result->startupSeconds);
    if (result->shownSeconds) samples->shownSeconds.push_back(*result->shownSeconds);
    for (auto [figure, values] :
         {std::pair{"vertex_shader_load_seconds", &samples->vertexShaderLoadSeconds},
          std::pair{"pixel_shader_load_seconds", &samples->pixelShaderLoadSeconds}}) {
      if (result->figures.count(figure)) values->push_back(result->figures.at(figure));
    }
  }

  void RunPaced(const std::string& program, SceneSamples* samples) {
    const auto result = Run(program, Settings(true, kPacedWarmupFrames, kPacedMeasureSeconds),
                            kPacedMeasureSeconds);
    if (!result) return;
    const double wall = result->figures.at("measured_wall_seconds");
    samples->pacedCpuShare.push_back(result->figures.at("measured_cpu_seconds") / wall);
    samples->pacedFramesPerSecond.push_back(result->figures.at("measured_frames") / wall);
  }

  // Captures frame kPictureFrame of the program into directory.
  bool Capture(const std::string& program, const std::string& directory,
               const std::vector<std::string>& variant = {}) {
    std::filesystem::create_directories(directory);
    std::vector<std::string> environment = Settings(false, kPictureFrame, 0);
    environment.insert(environment.end(), variant.begin(), variant.end());
    environment.push_back("SHADEKIT_CAPTURE_DIR=" + directory);
    environment.push_back("SHADEKIT_CAPTURE_FRAMES=" + std::to_string(kPictureFrame));
    return Run(program, environment, 0).has_value();
  }

 private:
  static std::vector<std::string> Settings(bool paced, int warmupFrames, double measureSeconds) {
    return {std::string("SHADEKIT_VSYNC=") + (paced ? "1" : "0"),
            std::string(bench::kWarmupFramesVariable) + "=" + std::to_string(warmupFrames),
            std::string(bench::kMeasureSecondsVariable) + "=" + std::to_string(measureSeconds)};
  }

  std::string binDirectory_;
};

struct PictureComparison {
  int differingPixels = 0;
  int litPixels = 0;  // in the raw program's picture
};

std::optional<PictureComparison> ComparePictures(const std::string& libraryPath,
                                                 const std::string& rawPath) {
  int libraryWidth = 0, libraryHeight = 0, rawWidth = 0, rawHeight = 0;
  std::vector<std::uint8_t> library, raw;
  std::string error;
  if (!shadekit::ReadPng(libraryPath, &libraryWidth, &libraryHeight, &library, &error) ||
      !shadekit::ReadPng(rawPath, &rawWidth, &rawHeight, &raw, &error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return std::nullopt;
  }
  if (libraryWidth != rawWidth || libraryHeight != rawHeight)
    return PictureComparison{libraryWidth * libraryHeight, 0};
  PictureComparison comparison;
  for (std::size_t pixel = 0; pixel + 2 < raw.size(); pixel += 3) {
    bool differs = false, lit = false;
    for (std::size_t channel = pixel; channel < pixel + 3; ++channel) {
      differs = differs || std::abs(library[channel] - raw[channel]) > kPictureTolerance;
      lit = lit || raw[channel] != 0;
    }
    comparison.differingPixels += differs;
    comparison.litPixels += lit;
  }
  return comparison;
}

OptionalNumber Find(const std::map<std::string, double>& values, const std::string& name) {
  const auto found = values.find(name);
  return found == values.end() ? std::nullopt : OptionalNumber(found->second);
}

std::string Megabytes(std::size_t bytes) {
  return FormatNumber(static_cast<double>(bytes) / 1e6, 1) + " MB";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binDirectory = ExecutableDirectory();
  const std::string dataDirectory =
      std::filesystem::path(binDirectory).parent_path() / "bench-data";
  std::filesystem::create_directories(dataDirectory);
  // --only=NAME runs one group of scene rows alone and prints their table.
  using AddRows = void (*)(const std::string&, const std::string&, bench::ResultsTable*);
  for (const auto& [name, addRows] :
       {std::pair<const char*, AddRows>{"sprites", &bench::AddSpriteRows},
        std::pair<const char*, AddRows>{"post-effect", &bench::AddPostEffectRows}}) {
    if (!bench::OnlyAsked(argc, argv, name)) continue;
    bench::ResultsTable table;
    addRows(binDirectory, dataDirectory, &table);
    table.Print(stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);

  // Models and shaders in process, under Google Benchmark.
  std::vector<std::pair<ModelSize, bench::GeneratedModel>> models;
  for (const ModelSize& size : kModelSizes) {
    Progress(std::string("writing the ") + size.label + " models");
    bench::GeneratedModel model;
    std::string error;
    if (!bench::WriteGridModel(bench::GridShapeForSize(size.bytes), dataDirectory,
                               std::string("grid-") + size.label, &model, &error)) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      return 1;
    }
    bench::RegisterModelBenchmarks(size.label, model);
    models.emplace_back(size, model);
  }
  std::size_t numberCount = 0;
  {
    std::string error;
    if (!bench::RegisterNumberBenchmarks(models.front().second.metasequoiaPath, &numberCount,
                                         &error)) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      return 1;
    }
  }
  const std::pair<const char*, shadekit::ShaderKind> shaders[] = {
      {kVertexShaderFile, shadekit::ShaderKind::Vertex},
      {kPixelShaderFile, shadekit::ShaderKind::Pixel}};
  for (const auto& [file, kind] : shaders)
    bench::RegisterShaderBenchmarks(file, binDirectory + "/" + file, kind);
  bench::TexturedCorpus texturedCorpus;
  bool texturedCorpusLoaded = false;
  {
    std::string error;
    texturedCorpusLoaded =
        bench::RegisterTexturedLoadBenchmarks(TEXTURED_CORPUS_DIR, &texturedCorpus, &error);
    if (!texturedCorpusLoaded)
      std::fprintf(stderr, "bench: no textured corpus load row: %s\n", error.c_str());
  }
  Progress("model and shader loading (Google Benchmark)");
  const std::map<std::string, double> loading = bench::RunRegisteredBenchmarks();

  // Scenes in their own processes.
  SceneBench scenes(binDirectory);
  SceneSamples demo, raw, rawThroughFramebuffer, handWritten, textured, rawTextured;
  const std::string texturedModel =
      std::filesystem::path(TEXTURED_CORPUS_DIR) / kTexturedSceneModel;
  const std::vector<std::string> texturedSetting{"BENCH_TEXTURED_MODEL=" + texturedModel};
  const bool texturedScene = std::filesystem::is_regular_file(texturedModel);
  if (!texturedScene) Progress("no textured scene rows: " + texturedModel + " is absent");
  std::map<std::string, SceneSamples> demoWithProfile;
  auto profileSetting = [](const std::string& profile) {
    return std::vector<std::string>{"SHADEKIT_SHADER_PROFILE=" + profile};
  };
  for (int round = 1; round <= kUnpacedRounds; ++round) {
    Progress("unpaced frames, round " + std::to_string(round) + " of " +
             std::to_string(kUnpacedRounds));
    scenes.RunUnpaced(kDemoProgram, &demo);
    scenes.RunUnpaced(kRawProgram, &raw);
    scenes.RunUnpaced(kRawProgram, &rawThroughFramebuffer, {kPresentThroughFramebuffer});
    scenes.RunUnpaced(kRawProgram, &handWritten, {kHandWrittenGlsl});
    for (const std::string profile : std::span(kShaderProfiles).subspan(1))
      scenes.RunUnpaced(kDemoProgram, &demoWithProfile[profile], profileSetting(profile));
    if (texturedScene) {
      scenes.RunUnpaced(kTexturedProgram, &textured, texturedSetting);
      scenes.RunUnpaced(kRawProgram, &rawTextured, texturedSetting);
    }
  }
  demoWithProfile[kShaderProfiles[0]] = demo;
  Progress("start-up and shader loading with GL, " + std::to_string(kStartupRounds) + " rounds");
  for (int round = 0; round < kStartupRounds; ++round) {
    scenes.RunStartup(kDemoProgram, &demo);
    scenes.RunStartup(kRawProgram, &raw);
  }
  Progress("paced at 60 Hz, " + std::to_string(kPacedRounds) + " rounds");
  for (int round = 0; round < kPacedRounds; ++round) {
    scenes.RunPaced(kDemoProgram, &demo);
    scenes.RunPaced(kRawProgram, &raw);
  }
  Progress("pictures of frame " + std::to_string(kPictureFrame));
  const std::string pictureDirectory = dataDirectory + "/pictures";
  const std::string frame = "/frame-" + std::to_string(kPictureFrame) + ".png";
  std::optional<PictureComparison> pictures;
  if (scenes.Capture(kDemoProgram, pictureDirectory + "/demo") &&
      scenes.Capture(kRawProgram, pictureDirectory + "/raw")) {
    pictures =
        ComparePictures(pictureDirectory + "/demo" + frame, pictureDirectory + "/raw" + frame);
  }
  std::optional<PictureComparison> texturedPictures;
  if (texturedScene &&
      scenes.Capture(kTexturedProgram, pictureDirectory + "/textured", texturedSetting) &&
      scenes.Capture(kRawProgram, pictureDirectory + "/raw-textured", texturedSetting)) {
    texturedPictures = ComparePictures(pictureDirectory + "/textured" + frame,
                                       pictureDirectory + "/raw-textured" + frame);
  }
  // Each profile's picture against the hand-written program's.
  std::map<std::string, std::optional<PictureComparison>> profilePictures;
  const bool handWrittenCaptured =
      scenes.Capture(kRawProgram, pictureDirectory + "/hand-written", {kHandWrittenGlsl});
  for (const std::string profile : kShaderProfiles) {
    if (handWrittenCaptured &&
        scenes.Capture(kDemoProgram, pictureDirectory + "/" + profile, profileSetting(profile))) {
      profilePictures[profile] = ComparePictures(pictureDirectory + "/" + profile + frame,
                                                 pictureDirectory + "/hand-written" + frame);
    }
  }

  bench::ResultsTable table;
  auto addRow = [&](std::string measure, OptionalNumber library, OptionalNumber baseline,
                    int decimals, std::string target = "", std::optional<bool> met = std::nullopt) {
    table.Add({std::move(measure), FormatNumber(library, decimals),
               FormatNumber(baseline, decimals), FormatRatio(library, baseline), std::move(target),
               met});
  };

  // 1. Frame cost.
  const OptionalNumber demoFrameRate = Median(demo.framesPerSecond),
                       rawFrameRate = Median(raw.framesPerSecond);
  addRow("frame rate, unpaced (frames/s)", demoFrameRate, rawFrameRate, 0, "ratio ≥ 1/1.05 = 0.95",
         AtLeast(Ratio(demoFrameRate, rawFrameRate), 1 / kFrameCostTarget));
  const OptionalNumber demoCpu = Scaled(Median(demo.cpuSecondsPerFrame), 1e3);
  const OptionalNumber rawCpu = Scaled(Median(raw.cpuSecondsPerFrame), 1e3);
  addRow("CPU time per frame, unpaced (ms, all threads)", demoCpu, rawCpu, 3, "ratio ≤ 1.05",
         AtMost(Ratio(demoCpu, rawCpu), kFrameCostTarget));
  // What is left once the raw program presents as the library does.
  addRow("CPU time per frame against raw presenting as the library does (ms)", demoCpu,
         Scaled(Median(rawThroughFramebuffer.cpuSecondsPerFrame), 1e3), 3);
  // The translated shaders against GLSL written by hand, for each of MojoShader's profiles.
  const OptionalNumber handWrittenCpu = Scaled(Median(handWritten.cpuSecondsPerFrame), 1e3);
  for (const std::string profile : kShaderProfiles) {
    const auto& comparison = profilePictures[profile];
    const bool samePicture =
        comparison && comparison->litPixels > 0 &&
        comparison->differingPixels <= kHandWrittenPictureShare * comparison->litPixels;
    // A profile that draws something else (or nothing) has no comparable frame time.
    const OptionalNumber profileCpu =
        samePicture ? Scaled(Median(demoWithProfile[profile].cpuSecondsPerFrame), 1e3)
                    : std::nullopt;
    const bool chosen = profile == kShaderProfiles[0];
    addRow("CPU time per frame, " + profile + (chosen ? " (the default)" : "") +
               ", against hand-written GLSL (ms)",
           profileCpu, handWrittenCpu, 3, chosen ? "ratio ≤ 1.05" : "",
           chosen ? AtMost(Ratio(profileCpu, handWrittenCpu), kFrameCostTarget) : std::nullopt);
    const std::string measure = "frame " + std::to_string(kPictureFrame) + " pixels, " + profile +
                                ", unlike the hand-written GLSL's";
    table.Add(
        {comparison ? measure + " (" + std::to_string(comparison->litPixels) + " lit)" : measure,
         comparison ? std::to_string(comparison->differingPixels) : "n/a", "0", "", "≤ 1 % of lit",
         samePicture});
  }
  // The textured scene, worth comparing only where both draw the same frame.
  if (texturedScene) {
    const OptionalNumber texturedCpu = Scaled(Median(textured.cpuSecondsPerFrame), 1e3);
    const OptionalNumber rawTexturedCpu = Scaled(Median(rawTextured.cpuSecondsPerFrame), 1e3);
    const std::string scene = std::string("textured scene (") + kTexturedSceneModel + ", 9 draws)";
    addRow("CPU time per frame, " + scene + ", unpaced (ms, all threads)", texturedCpu,
           rawTexturedCpu, 3, "ratio ≤ 1.05",
           AtMost(Ratio(texturedCpu, rawTexturedCpu), kFrameCostTarget));
    const std::string measure = "frame " + std::to_string(kPictureFrame) + " pixels, " + scene +
                                ", unlike the raw program's";
    table.Add({texturedPictures
                   ? measure + " (raw: " + std::to_string(texturedPictures->litPixels) + " lit)"
                   : measure,
               texturedPictures ? std::to_string(texturedPictures->differingPixels) : "n/a", "0",
               "", "0",
               texturedPictures && texturedPictures->differingPixels == 0 &&
                   texturedPictures->litPixels > 0});
  }
  // 2. Start-up, on the display as the runner sees it, and by each program's own clock.
  const OptionalNumber demoShown = Scaled(Median(demo.shownSeconds), 1e3);
  const OptionalNumber rawShown = Scaled(Median(raw.shownSeconds), 1e3);
  addRow("start-up to the first frame on the display (ms, watched from outside)", demoShown,
         rawShown, 1, "ratio ≤ 1.2", AtMost(Ratio(demoShown, rawShown), kStartupTarget));
  addRow("start-up to first presented frame (ms, the program's own clock)",
         Scaled(Median(demo.startupSeconds), 1e3), Scaled(Median(raw.startupSeconds), 1e3), 1);
  // 3. Model loading.
  for (const auto& [size, model] : models) {
    const OptionalNumber librarySeconds =
        Find(loading, bench::ModelBenchmarkName(Contender::Library, size.label));
    const OptionalNumber assimpSeconds =
        Find(loading, bench::ModelBenchmarkName(Contender::Baseline, size.label));
    const OptionalNumber libraryRate =
        Rate(static_cast<double>(model.metasequoiaBytes) / 1e6, librarySeconds);
    // The rate to reach is the large model's, where fixed costs per file weigh little.
    const bool large = &size == &models.back().first;
    addRow("model load " + Megabytes(model.metasequoiaBytes) + " .mqo / " +
               Megabytes(model.objBytes) + " .obj (MB/s)",
           libraryRate, Rate(static_cast<double>(model.objBytes) / 1e6, assimpSeconds), 1,
           large ? "library ≥ 600 MB/s" : "",
           large ? AtLeast(libraryRate, kModelMegabytesPerSecondTarget) : std::nullopt);
    const double millionTriangles = static_cast<double>(model.triangles) / 1e6;
    const OptionalNumber libraryTriangles = Rate(millionTriangles, librarySeconds);
    const OptionalNumber assimpTriangles = Rate(millionTriangles, assimpSeconds);
    addRow("model load " + FormatNumber(millionTriangles, 2) + " M triangles (M triangles/s)",
           libraryTriangles, assimpTriangles, 2, "ratio ≥ 3",
           AtLeast(Ratio(libraryTriangles, assimpTriangles), kModelSpeedupTarget));
  }
  if (texturedCorpusLoaded) {
    const auto milliseconds = [](OptionalNumber seconds) -> OptionalNumber {
      if (!seconds) return std::nullopt;
      return *seconds * 1e3;
    };
    const OptionalNumber library =
        milliseconds(Find(loading, bench::TexturedLoadBenchmarkName(true)));
    const OptionalNumber stb = milliseconds(Find(loading, bench::TexturedLoadBenchmarkName(false)));
    addRow("textured corpus load, " + std::to_string(texturedCorpus.models) + " models / their " +
               std::to_string(texturedCorpus.images) + " images (" +
               FormatNumber(texturedCorpus.megapixels, 1) + " Mpixels) by stb_image alone (ms)",
           library, stb, 1, "ratio ≤ 1.2", AtMost(Ratio(library, stb), kTexturedLoadTarget));
  }
  {
    const double millionNumbers = static_cast<double>(numberCount) / 1e6;
    addRow("decimals of the 1 MB model read, decimal_reader / fast_float (M numbers/s)",
           Rate(millionNumbers, Find(loading, bench::NumberBenchmarkName(Contender::Library))),
           Rate(millionNumbers, Find(loading, bench::NumberBenchmarkName(Contender::Baseline))), 1);
  }
  // 4. Shader loading.
  for (const auto& [file, kind] : shaders) {
    const char* stage = kind == shadekit::ShaderKind::Vertex ? "vertex" : "pixel";
    addRow(std::string(stage) + " shader read + check + translate, no GL (µs)",
           Scaled(Find(loading, bench::ShaderBenchmarkName(Contender::Library, file)), 1e6),
           Scaled(Find(loading, bench::ShaderBenchmarkName(Contender::Baseline, file)), 1e6), 1);
    const bool vertex = kind == shadekit::ShaderKind::Vertex;
    addRow(std::string(stage) + " shader load with GL compile (ms)",
           Scaled(Median(vertex ? demo.vertexShaderLoadSeconds : demo.pixelShaderLoadSeconds), 1e3),
           Scaled(Median(vertex ? raw.vertexShaderLoadSeconds : raw.pixelShaderLoadSeconds), 1e3),
           2);
  }
  // 5. Memory.
  const OptionalNumber demoPeak = Median(demo.peakMebibytes), rawPeak = Median(raw.peakMebibytes);
  addRow("peak resident memory, unpaced run (MiB)", demoPeak, rawPeak, 1, "ratio ≤ 1.05",
         AtMost(Ratio(demoPeak, rawPeak), kRawCostTarget));
  // 6. Paced running.
  const OptionalNumber demoPaced = Scaled(Median(demo.pacedCpuShare), 100);
  const OptionalNumber rawPaced = Scaled(Median(raw.pacedCpuShare), 100);
  addRow("CPU use paced at 60 Hz (% of one core)", demoPaced, rawPaced, 1, "ratio ≤ 1.05",
         AtMost(Ratio(demoPaced, rawPaced), kRawCostTarget));
  addRow("frame rate paced at 60 Hz (frames/s)", Median(demo.pacedFramesPerSecond),
         Median(raw.pacedFramesPerSecond), 1);
  // The baseline is only worth comparing with when it draws what the demo draws.
  if (pictures) {
    table.Add({"frame " + std::to_string(kPictureFrame) +
                   " pixels unlike the raw program's (raw: " + std::to_string(pictures->litPixels) +
                   " lit)",
               std::to_string(pictures->differingPixels), "0", "", "0",
               pictures->differingPixels == 0 && pictures->litPixels > 0});
  } else {
    table.Add({"frame " + std::to_string(kPictureFrame) + " pixels unlike the raw program's", "n/a",
               "0", "", "0", false});
  }
  bench::AddSpriteRows(binDirectory, dataDirectory, &table);
  bench::AddPostEffectRows(binDirectory, dataDirectory, &table);
  // 7. Shaders in HLSL.
  bench::AddHlslRows(&table);
  table.Print(stdout);
  return 0;
}
