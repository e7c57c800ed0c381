// The shaders of the feature drawing checks, compiled by the project's HLSL
// compiler on the build machine into a folder that both backends' runs load,
// so both draw the same bytes.
#pragma once

#include <string>

#include "feature_cases.h"

namespace feature_shaders {

// What a case compiles from for drawing: a and b become uniforms, set by the
// runner; a vertex case passes its value on in TEXCOORD0 and puts the
// vertex where the library's world, view and projection registers say.
std::string DrawnSource(const feature_cases::Case& c, const std::string& profile);

// Compiles every shader the checks load into folder, each with its
// register file: the table's cases, the pixel shaders that show a vertex
// case, and the model pairs (the lit one from the demo's own shaders in
// demoShaders). includeDir holds shadekit.hlsli. False with the first
// error.
bool CompileAll(const std::string& folder, const std::string& demoShaders,
                const std::string& includeDir, std::string* error);

}  // namespace feature_shaders
