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
//     --screenshot FILE             writes the last frame (the first unless
//                                   --frames says otherwise) to FILE as PNG
//
// Exit status 0, 1 when something does not load or draw (the library says
// why on stderr), 2 for a wrong command line: the argument at fault is named,
// and a constant register the shader does not have is one.
#include <shadekit.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Constant {
  int registerNumber;
  float values[4];
  const char* argument;  // as given, for messages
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
  const char* screenshot = nullptr;
};

constexpr char kUsage[] =
    "usage: shader-preview [--vertex-constant N=x,y,z,w] [--pixel-constant N=x,y,z,w] "
    "[--scale x,y,z] [--rotation x,y,z] [--frames N] [--screenshot FILE] "
    "MODEL VERTEX_SHADER PIXEL_SHADER\n";

bool Refuse(const std::string& message) {
  std::fprintf(stderr, "shader-preview: %s\n", message.c_str());
  return false;
}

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

// False, having said which argument is wrong and why.
bool ReadOptions(int argc, char** argv, Options* options) {
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--", 0) != 0) {
      files.push_back(argv[i]);
      continue;
    }
    const bool known = option == "--vertex-constant" || option == "--pixel-constant" ||
                       option == "--scale" || option == "--rotation" || option == "--frames" ||
                       option == "--screenshot";
    if (!known) return Refuse("unknown option " + option);
    if (i + 1 >= argc) return Refuse(option + " needs a value");
    const char* value = argv[++i];
    const std::string named = option + " " + value + ": ";
    Constant constant{};
    float numbers[3];
    if (option == "--vertex-constant" || option == "--pixel-constant") {
      if (!ReadConstant(value, &constant)) return Refuse(named + "expected N=x,y,z,w");
      constant.argument = value;
      (option == "--vertex-constant" ? options->vertexConstants : options->pixelConstants)
          .push_back(constant);
    } else if (option == "--scale" || option == "--rotation") {
      if (!ReadNumbers(value, numbers, 3)) return Refuse(named + "expected x,y,z");
      (option == "--scale" ? options->scale : options->rotation) = {numbers[0], numbers[1],
                                                                   numbers[2]};
    } else if (option == "--frames") {
      char* end = nullptr;
      errno = 0;
      const long frames = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || frames < 1 || errno == ERANGE)
        return Refuse(named + "expected a whole number of frames, 1 or more");
      options->frames = frames;
    } else {
      options->screenshot = value;
    }
  }
  if (files.size() != 3) {
    return Refuse("expected MODEL VERTEX_SHADER PIXEL_SHADER, got " +
                  std::to_string(files.size()) + " file" + (files.size() == 1 ? "" : "s"));
  }
  options->model = files[0];
  options->vertexShader = files[1];
  options->pixelShader = files[2];
  if (options->screenshot && options->frames < 0) options->frames = 1;
  return true;
}

// The constant registers of the shader file's version ("ps_2_0" and 32), from
// its version token; false when the file does not start with one (the load
// says why).
bool ShaderConstantRange(const char* path, std::string* version, int* count) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::uint8_t token[4] = {};
  const bool read = std::fread(token, 1, 4, file) == 4;
  std::fclose(file);
  const bool vertex = token[3] == 0xFF && token[2] == 0xFE;
  const bool pixel = token[3] == 0xFF && token[2] == 0xFF;
  if (!read || !(vertex || pixel) || token[0] != 0 || (token[1] != 2 && token[1] != 3))
    return false;
  *version = std::string(vertex ? "vs_" : "ps_") + std::to_string(token[1]) + "_0";
  *count = vertex ? 256 : token[1] == 3 ? 224 : 32;
  return true;
}

// Every constant given lies in the shader's registers (the library checks
// that it is one of the program's).
bool ConstantsInShaderRange(const Options& options) {
  const struct {
    const char* option;
    const char* shader;
    const std::vector<Constant>* constants;
  } stages[] = {{"--vertex-constant", options.vertexShader, &options.vertexConstants},
                {"--pixel-constant", options.pixelShader, &options.pixelConstants}};
  for (const auto& stage : stages) {
    std::string version;
    int count = 0;
    if (!ShaderConstantRange(stage.shader, &version, &count)) continue;
    for (const Constant& constant : *stage.constants) {
      if (constant.registerNumber < count) continue;
      return Refuse(std::string(stage.option) + " " + constant.argument + ": c" + std::to_string(constant.registerNumber) + " is outside " + version +
                    "'s constant registers c0-c" + std::to_string(count - 1) + " (" +
                    stage.shader + ")");
    }
  }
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
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!ConstantsInShaderRange(options)) return 2;
  if (InitializeLibrary() != 0) return 1;
  Handle model = -1;
  int status = Prepare(options, &model) ? 0 : 1;
  for (long frame = 0; status == 0 && frame != options.frames; ++frame) {
    if (ProcessMessages() != 0 || IsKeyDown(KeyEscape)) break;
    ClearDrawTarget();
    if (DrawModel(model) != 0) status = 1;
    // The back screen is read before it is shown.
    if (options.screenshot && frame + 1 == options.frames && SaveScreenShot(options.screenshot) != 0)
      status = 1;
    PresentBackBuffer();
  }
  ShutdownLibrary();
  return status;
}
