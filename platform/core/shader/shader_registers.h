// The constant registers the library fills before each draw, by name. This is
// the one place their numbers are written: docs/shader-constants.md documents
// the same layout for shader writers (a unit test holds the two together),
// and shader-assembler predefines the names below (RegisterNames) for shader
// sources, the built-in shaders' among them.
//
// Each stage has a range the library owns (filled or kept for later) and a
// range it never writes, which belongs to the program
// (SetVertexShaderConstants, SetPixelShaderConstants).
#pragma once

#include "shadekit.h"

#include <string>
#include <vector>

#include "shader/shader_bytecode.h"

namespace shadekit::registers {

// ---- Vertex shaders (vs_2_0 and vs_3_0: c0-c255) ----------------------------
inline constexpr int kWorldViewProjection = 0;  // 4 registers, transposed
inline constexpr int kWorld = 4;                // 4, transposed
inline constexpr int kView = 8;                 // 4, transposed
inline constexpr int kProjection = 12;          // 4, transposed
inline constexpr int kWorldView = 16;           // 4, transposed
inline constexpr int kVertexCameraPosition = 20;
inline constexpr int kVertexMaterial = 21;  // diffuse, ambient, specular, emissive, power
inline constexpr int kVertexGlobalAmbient = 26;
inline constexpr int kVertexLightCount = 27;
// The inverse of the world matrix, stored as its rows: m3x3 with these
// registers turns a model-space normal into world space under any scale.
inline constexpr int kWorldInverseTranspose = 28;  // 4 registers
inline constexpr int kVertexLights = 32;
inline constexpr int kVertexLightSlots = 8;

inline constexpr int kVertexRegisterCount = 256;
inline constexpr int kVertexLibraryRegisters = 128;  // c0-c127 are the library's
inline constexpr int kVertexFirstFree = kVertexLibraryRegisters;

// ---- Pixel shaders (ps_2_0: c0-c31, ps_3_0: c0-c223) ------------------------
inline constexpr int kPixelCameraPosition = 0;
inline constexpr int kPixelMaterial = 1;  // diffuse, ambient, specular, emissive, power
inline constexpr int kPixelGlobalAmbient = 6;
inline constexpr int kPixelLightCount = 7;
inline constexpr int kPixelLights = 8;
inline constexpr int kPixelLightSlots = 2;

inline constexpr int kPixelRegisterCount2 = 32;   // ps_2_0
inline constexpr int kPixelRegisterCount3 = 224;  // ps_3_0
inline constexpr int kPixelRegisterCount = kPixelRegisterCount3;
// The pixel registers a device of that shader version has, and so takes:
// the one place that is decided, for the library's checks and the drivers.
constexpr int PixelRegisterCount(int shaderVersion) {
  return shaderVersion >= kShaderVersion3 ? kPixelRegisterCount3 : kPixelRegisterCount2;
}
inline constexpr int kPixelLibraryRegisters = 24;  // c0-c23 are the library's
inline constexpr int kPixelFirstFree = kPixelLibraryRegisters;

// ---- Offsets within a material block and within one light --------------------
inline constexpr int kMaterialDiffuse = 0;
inline constexpr int kMaterialAmbient = 1;
inline constexpr int kMaterialSpecular = 2;
inline constexpr int kMaterialEmissive = 3;
inline constexpr int kMaterialPower = 4;
inline constexpr int kMaterialRegisters = 5;

inline constexpr int kLightType = 0;
inline constexpr int kLightPosition = 1;
inline constexpr int kLightDirection = 2;
inline constexpr int kLightDiffuse = 3;
inline constexpr int kLightSpecular = 4;
inline constexpr int kLightAmbient = 5;
inline constexpr int kLightRangeFalloffThetaPhi = 6;
inline constexpr int kLightAttenuation = 7;
inline constexpr int kLightRegisters = 8;

static_assert(kVertexLights + kVertexLightSlots * kLightRegisters <= kVertexLibraryRegisters);
static_assert(kPixelLights + kPixelLightSlots * kLightRegisters <= kPixelLibraryRegisters);
static_assert(kPixelLibraryRegisters < kPixelRegisterCount2, "ps_2_0 keeps free registers");

// A name for shader sources and the register it stands for
// ("SHADEKIT_WORLD" is c4 in a vertex shader); a block of registers is named
// by its first.
struct RegisterName {
  std::string name;
  int number;
};

// Every library register of the stage by name: the matrices, camera,
// material, global ambient and light count, and SHADEKIT_LIGHTi_FIELD for
// each field of each light slot.
std::vector<RegisterName> RegisterNames(ShaderKind kind);

}  // namespace shadekit::registers
