// Direct3D 9 bytecode from the assembly listings the HLSL compiler writes
// (platform/hlsl/), with no other assembler: the same bytes as the core's
// assembler (shader_assembly.h) makes of the same listing, on every system.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "shader/shader_assembly.h"

namespace shadekit {

// Assembles a listing of exactly the compiler's syntax: the version line
// (vs_2_0, vs_3_0, ps_2_0, ps_3_0) first, one instruction a line (the
// arithmetic and texture instructions of shader models 2 and 3 with _sat and
// _pp, destinations with write masks, sources with -, _abs,
// swizzles and c[a0.x + N]), dcl with usages and sampler types,
// def/defi/defb, and "; ctab" lines for the constant table (ConstantTable
// Data); other comments after ; or //. No preprocessor, no includes, no flow
// control. The result is checked as CheckShaderBytecode does, up to shader
// model 3. On failure returns false with each error on its line.
bool WriteShaderBytecode(std::string_view listing, std::vector<std::uint8_t>* bytes,
                         std::vector<AssemblyError>* errors);

}  // namespace shadekit
