// The in-process cases, run by Google Benchmark: model loading against
// assimp, the loader's number reading against fast_float, and shader
// checking and translation against MojoShader alone.
#pragma once

#include <map>
#include <string>

#include "generated_model.h"
#include "shader/shader_bytecode.h"

namespace bench {

enum class Contender { Library, Baseline };

std::string ModelBenchmarkName(Contender contender, const std::string& label);
std::string ShaderBenchmarkName(Contender contender, const std::string& label);
std::string NumberBenchmarkName(Contender contender);

// Library: shadekit::LoadModelFile on the .mqo. Baseline: assimp reading the
// .obj into the same kind of mesh (triangulated, welded, normals smoothed
// below the same angle).
void RegisterModelBenchmarks(const std::string& label, const GeneratedModel& model);

// The decimals of a model's text (its coordinates, UVs and material values),
// each read to a float. Library: the loader's decimal_reader, with
// from_chars behind it as in the loader. Baseline: fast_float::from_chars.
// False, with the cause, when the file cannot be read.
bool RegisterNumberBenchmarks(const std::string& metasequoiaPath, std::size_t* numberCount,
                              std::string* error);

// Library: shadekit::LoadShaderFile and TranslateShader (read, check,
// translate to glsl120). Baseline: reading the file and MOJOSHADER_parse.
void RegisterShaderBenchmarks(const std::string& label, const std::string& path,
                              shadekit::ShaderKind kind);

// Runs what was registered; wall seconds per iteration by name, the median
// of the repetitions. A case that failed is missing, its cause on stderr.
std::map<std::string, double> RunRegisteredBenchmarks();

}  // namespace bench
