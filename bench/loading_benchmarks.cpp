#include "loading_benchmarks.h"

#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <mojoshader.h>

#include <assimp/Importer.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "median.h"
#include "model.h"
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
    platform::Model model;
    std::string error;
    if (!platform::LoadModelFile(generated.metasequoiaPath, &model, &error)) {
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

void TranslateWithLibrary(benchmark::State& state, const std::string& path,
                          platform::ShaderKind kind) {
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes;
    std::string source, error;
    if (!platform::LoadShaderFile(path, kind, kShaderVersion3, &bytes, nullptr, &error) ||
        !platform::TranslateShader(bytes, kShaderProfile, &source, &error)) {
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
                              platform::ShaderKind kind) {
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
