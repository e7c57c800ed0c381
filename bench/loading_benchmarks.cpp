#include "loading_benchmarks.h"

#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <mojoshader.h>

#include <fast_float/fast_float.h>
#include <assimp/Importer.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "median.h"
#include "model/decimal_reader.h"
#include "model/model.h"
#include "shadekit.h"

namespace bench {
namespace {

// The library smooths normals between faces less than this many degrees
// apart unless a model says otherwise; the generated models do not.
constexpr float kSmoothingAngleDegrees = 59.5f;
constexpr double kModelMinimumSeconds = 0.5;
// The median of a few repetitions, as other work on the machine comes and goes.
constexpr int kRepetitions = 3;
constexpr const char* kShaderProfile = "glsl120";

std::string ContenderName(Contender contender, const char* baseline) {
  return contender == Contender::Library ? "library" : baseline;
}

void LoadWithLibrary(benchmark::State& state, const GeneratedModel& generated) {
  for (auto _ : state) {
    shadekit::Model model;
    std::string error;
    if (!shadekit::LoadModelFile(generated.metasequoiaPath, &model, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    if (model.counts.drawnTriangles != generated.triangles) {
      state.SkipWithError("the library drew another number of triangles");
      break;
    }
    benchmark::DoNotOptimize(model.vertices.data());
  }
}

void LoadWithAssimp(benchmark::State& state, const GeneratedModel& generated) {
  Assimp::Importer importer;
  importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, kSmoothingAngleDegrees);
  constexpr unsigned kSteps =
      aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_JoinIdenticalVertices;
  for (auto _ : state) {
    const aiScene* scene = importer.ReadFile(generated.objPath, kSteps);
    if (!scene) {
      state.SkipWithError(importer.GetErrorString());
      break;
    }
    std::int64_t triangles = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) triangles += scene->mMeshes[i]->mNumFaces;
    if (triangles != generated.triangles) {
      state.SkipWithError("assimp made another number of triangles");
      break;
    }
    benchmark::DoNotOptimize(scene);
    importer.FreeScene();
  }
}

// Numbers one to a line, as the readers need a byte after each that ends it.
struct NumberText {
  std::string text;
  std::size_t count = 0;
};

// What the loader does with a number: the short form inline, the rest
// through from_chars.
float ReadWithLibrary(const char* first, const char* last, const char** end) {
  float value = 0.0f;
  *end = shadekit::decimal_reader::ReadShortDecimal(first, &value);
  if (!*end) *end = std::from_chars(first, last, value).ptr;
  return value;
}

float ReadWithFastFloat(const char* first, const char* last, const char** end) {
  float value = 0.0f;
  *end = fast_float::from_chars(first, last, value).ptr;
  return value;
}

template <typename Read>
void ReadNumbers(benchmark::State& state, const NumberText& numbers, Read read) {
  const char* const last = numbers.text.data() + numbers.text.size();
  for (auto _ : state) {
    float sum = 0.0f;
    for (const char* at = numbers.text.data(); at != last; ++at) sum += read(at, last, &at);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(numbers.count));
}

// Both readers give the same float for every number, or the figures would
// compare different work.
bool ReadAlike(const NumberText& numbers) {
  const char* const last = numbers.text.data() + numbers.text.size();
  for (const char* at = numbers.text.data(); at != last; ++at) {
    const char* libraryEnd = nullptr;
    const char* fastFloatEnd = nullptr;
    const float library = ReadWithLibrary(at, last, &libraryEnd);
    const float fastFloat = ReadWithFastFloat(at, last, &fastFloatEnd);
    if (libraryEnd != fastFloatEnd || std::memcmp(&library, &fastFloat, sizeof(float)) != 0) {
      return false;
    }
    at = libraryEnd;
  }
  return true;
}

void TranslateWithLibrary(benchmark::State& state, const std::string& path,
                          shadekit::ShaderKind kind) {
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes;
    std::string source, error;
    if (!shadekit::LoadShaderFile(path, kind, kShaderVersion3, &bytes, nullptr, &error) ||
        !shadekit::TranslateShader(bytes, kShaderProfile, &source, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(source.data());
  }
}

void TranslateWithMojoShader(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    const MOJOSHADER_parseData* data =
        MOJOSHADER_parse(kShaderProfile, nullptr, bytes.data(), static_cast<unsigned>(bytes.size()),
                         nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    const bool failed = data->error_count > 0;
    benchmark::DoNotOptimize(data->output);
    MOJOSHADER_freeParseData(data);
    if (failed) {
      state.SkipWithError("MojoShader could not translate the shader");
      break;
    }
  }
}

class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // The registered name, without the settings Google Benchmark appends.
        repetitions_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                           static_cast<double>(run.iterations));
      }
    }
  }
  std::map<std::string, double> Medians() const {
    std::map<std::string, double> medians;
    for (const auto& [name, seconds] : repetitions_) medians[name] = *Median(seconds);
    return medians;
  }

 private:
  std::map<std::string, std::vector<double>> repetitions_;
};

}  // namespace

std::string ModelBenchmarkName(Contender contender, const std::string& label) {
  return "model_load/" + ContenderName(contender, "assimp") + "/" + label;
}

std::string NumberBenchmarkName(Contender contender) {
  return "number_read/" + ContenderName(contender, "fast_float");
}

bool RegisterNumberBenchmarks(const std::string& metasequoiaPath, std::size_t* numberCount,
                              std::string* error) {
  std::ifstream file(metasequoiaPath, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  if (!file) {
    *error = metasequoiaPath + ": cannot be read";
    return false;
  }
  // The decimals are the tokens with a point, found between blanks and
  // parentheses.
  NumberText numbers;
  const std::string text = contents.str();
  std::size_t at = 0;
  while ((at = text.find_first_of("-0123456789.", at)) != std::string::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t\r\n()", at), text.size());
    const std::string_view token(text.data() + at, end - at);
    if (token.find('.') != std::string_view::npos) {
      numbers.text.append(token).push_back('\n');
      ++numbers.count;
    }
    at = end;
  }
  *numberCount = numbers.count;
  const bool alike = ReadAlike(numbers);
  auto library = [numbers, alike](benchmark::State& state) {
    if (!alike) state.SkipWithError("the readers read a number differently");
    if (alike) ReadNumbers(state, numbers, ReadWithLibrary);
  };
  auto fastFloat = [numbers](benchmark::State& state) {
    ReadNumbers(state, numbers, ReadWithFastFloat);
  };
  benchmark::RegisterBenchmark(NumberBenchmarkName(Contender::Library).c_str(), library)
      ->UseRealTime()
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark(NumberBenchmarkName(Contender::Baseline).c_str(), fastFloat)
      ->UseRealTime()
      ->Repetitions(kRepetitions);
  return true;
}

std::string ShaderBenchmarkName(Contender contender, const std::string& label) {
  return "shader_translate/" + ContenderName(contender, "mojoshader") + "/" + label;
}

void RegisterModelBenchmarks(const std::string& label, const GeneratedModel& model) {
  benchmark::RegisterBenchmark(ModelBenchmarkName(Contender::Library, label).c_str(),
                               LoadWithLibrary, model)
      ->UseRealTime()
      ->MinTime(kModelMinimumSeconds)
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark(ModelBenchmarkName(Contender::Baseline, label).c_str(),
                               LoadWithAssimp, model)
      ->UseRealTime()
      ->MinTime(kModelMinimumSeconds)
      ->Repetitions(kRepetitions);
}

void RegisterShaderBenchmarks(const std::string& label, const std::string& path,
                              shadekit::ShaderKind kind) {
  benchmark::RegisterBenchmark(ShaderBenchmarkName(Contender::Library, label).c_str(),
                               TranslateWithLibrary, path, kind)
      ->UseRealTime()
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark(ShaderBenchmarkName(Contender::Baseline, label).c_str(),
                               TranslateWithMojoShader, path)
      ->UseRealTime()
      ->Repetitions(kRepetitions);
}

std::map<std::string, double> RunRegisteredBenchmarks() {
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return reporter.Medians();
}

}  // namespace bench
