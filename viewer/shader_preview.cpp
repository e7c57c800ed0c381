// shader-preview: a model drawn through a vertex and pixel shader pair of
// one's own, with constants given on the command line, so a shader can be
// tried without writing a program around it. The model sits in the middle of
// the screen under the default camera, where the plane z = 0 maps one to one
// onto the screen. Escape or closing the window ends it.
//
//   shader-preview [options] MODEL VERTEX_SHADER PIXEL_SHADER
//     --vertex-constant N=x,y,z,w   sets vertex register cN (N from 128)
//     --pixel-constant N=x,y,z,w    sets pixel register cN (N from 24)
//     --scale x,y,z                 scales the model
//     --rotation x,y,z              turns the model (radians, X then Y then Z)
//     --frames N                    ends after N frames
//
// Exit status 0, 1 when something does not load or draw (the library says
// why on stderr), 2 for a wrong command line.
#include <shadekit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Constant {
  int registerNumber;
  float values[4];
};

struct Options {
  const char* model = nullptr;
  const char* vertexShader = nullptr;
  const char* pixelShader = nullptr;
  std::vector<Constant> vertexConstants;
  std::vector<Constant> pixelConstants;
  Vector scale{1, 1, 1};
  Vector rotation{0, 0, 0};
  long frames = -1;  // until closed
};

// Reads `count` comma-separated numbers; false unless the text is exactly that.
bool ReadNumbers(const char* text, float* numbers, int count) {
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    numbers[i] = std::strtof(text, &end);
    if (end == text || *end != (i + 1 < count ? ',' : '\0')) return false;
    text = end + 1;
  }
  return true;
}

bool ReadConstant(const char* text, Constant* constant) {
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || *end != '=' || number < 0 || number > 1000) return false;
  constant->registerNumber = static_cast<int>(number);
  return ReadNumbers(end + 1, constant->values, 4);
}

bool ReadOptions(int argc, char** argv, Options* options) {
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    const bool takesValue = option[0] == '-' && option[1] == '-';
    if (!takesValue) {
      files.push_back(option);
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    Constant constant{};
    float numbers[3];
    if (std::strcmp(option, "--vertex-constant") == 0 && ReadConstant(value, &constant)) {
      options->vertexConstants.push_back(constant);
    } else if (std::strcmp(option, "--pixel-constant") == 0 && ReadConstant(value, &constant)) {
      options->pixelConstants.push_back(constant);
    } else if (std::strcmp(option, "--scale") == 0 && ReadNumbers(value, numbers, 3)) {
      options->scale = {numbers[0], numbers[1], numbers[2]};
    } else if (std::strcmp(option, "--rotation") == 0 && ReadNumbers(value, numbers, 3)) {
      options->rotation = {numbers[0], numbers[1], numbers[2]};
    } else if (std::strcmp(option, "--frames") == 0 && std::atol(value) > 0) {
      options->frames = std::atol(value);
    } else {
      return false;
    }
  }
  if (files.size() != 3) return false;
  options->model = files[0];
  options->vertexShader = files[1];
  options->pixelShader = files[2];
  return true;
}

// Loads everything and sets it up; false once something failed (reported by
// the library).
bool Prepare(const Options& options, Handle* model) {
  *model = LoadModel(options.model);
  const Handle vertex = LoadVertexShader(options.vertexShader);
  const Handle pixel = LoadPixelShader(options.pixelShader);
  if (*model < 0 || vertex < 0 || pixel < 0) return false;
  bool ready =
      SelectVertexShader(vertex) == 0 && SelectPixelShader(pixel) == 0 &&
      UseUserShadersForModels(true) == 0 && SelectDrawTarget(kDrawTargetBack) == 0 &&
      SetModelPosition(*model, {kDefaultScreenWidth / 2.0f, kDefaultScreenHeight / 2.0f, 0}) == 0 &&
      SetModelScale(*model, options.scale) == 0 && SetModelRotation(*model, options.rotation) == 0;
  for (const Constant& constant : options.vertexConstants) {
    ready = ready && SetVertexShaderConstants(constant.registerNumber, constant.values, 1) == 0;
  }
  for (const Constant& constant : options.pixelConstants) {
    ready = ready && SetPixelShaderConstants(constant.registerNumber, constant.values, 1) == 0;
  }
  return ready;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ReadOptions(argc, argv, &options)) {
    std::fprintf(
        stderr,
        "usage: shader-preview [--vertex-constant N=x,y,z,w] [--pixel-constant N=x,y,z,w] "
        "[--scale x,y,z] [--rotation x,y,z] [--frames N] MODEL VERTEX_SHADER PIXEL_SHADER\n");
    return 2;
  }
  if (InitializeLibrary() != 0) return 1;
  Handle model = -1;
  int status = Prepare(options, &model) ? 0 : 1;
  for (long frame = 0; status == 0 && frame != options.frames; ++frame) {
    if (ProcessMessages() != 0 || IsKeyDown(KeyEscape)) break;
    ClearDrawTarget();
    if (DrawModel(model) != 0) status = 1;
    PresentBackBuffer();
  }
  ShutdownLibrary();
  return status;
}
