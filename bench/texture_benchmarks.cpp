#include "texture_benchmarks.h"

#include <benchmark/benchmark.h>
// The baseline's own stb_image: the library's copy is private to it.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "model/model.h"
#include "model/model_images.h"
#include "shadekit.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr int kRepetitions = 3;
constexpr double kMinimumSeconds = 0.5;

std::vector<unsigned char> ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void LoadWithLibrary(benchmark::State& state, const std::vector<std::string>& models) {
  // Linked with the null driver: no window or device, so the figure is the
  // CPU work.
  if (InitializeLibrary() != 0) {
    state.SkipWithError("the library on the null driver did not start");
    return;
  }
  for (auto _ : state) {
    for (const std::string& path : models) {
      const Handle model = LoadModel(path.c_str());
      if (model < 0) {
        state.SkipWithError(("LoadModel failed on " + path).c_str());
        break;
      }
      ReleaseModel(model);
    }
  }
  ShutdownLibrary();
}

void DecodeWithStb(benchmark::State& state, const std::vector<fs::path>& images) {
  for (auto _ : state) {
    for (const fs::path& path : images) {
      const std::vector<unsigned char> bytes = ReadFile(path);
      int width = 0, height = 0, channels = 0;
      stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                              &height, &channels, 4);
      benchmark::DoNotOptimize(pixels);
      stbi_image_free(pixels);
    }
  }
}

}  // namespace

std::string TexturedLoadBenchmarkName(bool library) {
  return std::string("textured_corpus_load/") + (library ? "library" : "stb_image");
}

bool RegisterTexturedLoadBenchmarks(const std::string& corpusDirectory, TexturedCorpus* corpus,
                                    std::string* error) {
  std::error_code code;
  if (!fs::is_directory(corpusDirectory, code)) {
    *error = corpusDirectory + " is absent";
    return false;
  }
  std::vector<std::string> models;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpusDirectory, code)) {
    if (entry.path().extension() == ".mqo") models.push_back(entry.path().string());
  }
  std::sort(models.begin(), models.end());
  std::set<fs::path> files;
  for (const std::string& path : models) {
    shadekit::Model model;
    if (!shadekit::LoadModelFile(path, &model, error)) return false;
    for (const auto& material : shadekit::FindMaterialImages(model, path)) {
      for (const shadekit::MaterialImage& image : material) {
        if (!image.file.empty()) files.insert(fs::weakly_canonical(image.file, code));
      }
    }
  }
  const std::vector<fs::path> images(files.begin(), files.end());
  corpus->models = static_cast<int>(models.size());
  corpus->images = static_cast<int>(images.size());
  for (const fs::path& path : images) {
    int width = 0, height = 0, channels = 0;
    const std::vector<unsigned char> bytes = ReadFile(path);
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                              &channels)) {
      corpus->megapixels += static_cast<double>(width) * height / 1e6;
    }
  }
  benchmark::RegisterBenchmark(TexturedLoadBenchmarkName(true).c_str(), LoadWithLibrary, models)
      ->UseRealTime()
      ->MinTime(kMinimumSeconds)
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark(TexturedLoadBenchmarkName(false).c_str(), DecodeWithStb, images)
      ->UseRealTime()
      ->MinTime(kMinimumSeconds)
      ->Repetitions(kRepetitions);
  return true;
}

}  // namespace bench
