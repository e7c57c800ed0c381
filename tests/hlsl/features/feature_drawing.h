// The feature table (feature_cases.h) and model pairs drawn through the
// public header from bytecode the compiler wrote into a folder: run by the
// OpenGL tests in their process and, built for Windows as
// hlsl-feature-checks.exe, on Direct3D 9 under Wine. One source, so both
// backends are held to the same hand-worked values.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace feature_drawing {

// What a check found wrong, one line each; empty when it passed.
using Failures = std::vector<std::string>;

// The files of one compiled shader in the shaders folder: its bytecode, and
// beside it NAME.PROFILE.registers, a line "uniform first-register" for each
// constant of its table (the Windows build reads no constant tables).
std::string ShaderFile(const std::string& name, const std::string& profile);

// The model pairs: a vertex shader NAME_vs and a pixel shader NAME_ps for each
// shader model. "lit" is the demo's own pair (assets/); "textured" samples an image.
struct ModelPair {
  const char* name;
  const char* vertexProfile;
  const char* pixelProfile;
};
const std::vector<ModelPair>& ModelPairs();

// The pixel shader that shows a vertex case's result, passed in TEXCOORD0.
inline constexpr const char* kShowName = "show";

struct Check {
  std::string name;
  // Runs on the initialised library, before or after other checks (each
  // sets every register and state it draws with), with the compiled
  // shaders in shaders; writes each drawn picture into pictures (a writable
  // folder) as NAME.PROFILE.rgba (see Picture).
  std::function<void(const std::string& shaders, const std::string& pictures, Failures*)> run;
};

// One check a case of the table, then one for the model pairs.
std::vector<Check> AllChecks();

// A drawn picture as its file holds it: width and height as 32-bit
// integers, then four floats a pixel, rows top first.
struct Picture {
  int width = 0, height = 0;
  std::vector<float> rgba;
};
bool ReadPicture(const std::string& path, Picture* picture);
// The files the checks write on a device with shader model 3.
std::vector<std::string> PictureNames();

}  // namespace feature_drawing
