// Shaders: loading, selecting and releasing the program's shaders, their
// constants, and the built-in pair that draws models by default.
#include <algorithm>
#include <array>
#include <string>

#include "base/load_interruption.h"
#include "builtin_shaders.h"
#include "library_state.h"
#include "operations.h"
#include "hlsl_compiler.h"
#include "shader/shader_registers.h"

namespace shadekit {
namespace {

// Checked bytecode to a device shader with its constant table.
Handle AddShader(ShaderObject shader, const std::vector<std::uint8_t>& bytes) {
  LibraryState& state = State();
  const std::string& path = shader.name;
  std::string error;
  if (!ReadConstantTable(bytes, &shader.constants, &shader.constantsError)) {
    shader.constantsError = path + ": " + shader.constantsError;
  }
  shader.device = state.driver->CreateShader(shader.kind, bytes, &error);
  if (!shader.device) return Fail(std::string(path) + ": " + error);
  const Handle handle = state.shaders.Add(std::move(shader));
  if (handle < 0) return Fail(path + ": too many shaders");
  return handle;
}

Handle LoadShader(const char* path, ShaderKind kind) {
  LibraryState& state = State();
  if (!path) return Fail("no file name given");
  const LoadInterruption interruptible;
  std::vector<std::uint8_t> bytes;
  ShaderObject shader{kind, {}, nullptr, path, {}, {}};
  std::string error;
  if (!LoadShaderFile(path, kind, state.shaderVersion, &bytes, &shader.info, &error)) {
    return Fail(error);
  }
  return AddShader(std::move(shader), bytes);
}

Handle CompileShader(const char* path, const char* entryPoint, const char* profile,
                     ShaderKind kind) {
  if (!path) return Fail("no file name given");
  if (!entryPoint || !profile) return Fail(std::string(path) + ": no entry point or profile given");
  const char expected = kind == ShaderKind::Vertex ? 'v' : 'p';
  if (profile[0] != expected) {
    return Fail(std::string(path) + ": the profile " + profile + " is not one of " +
                (kind == ShaderKind::Vertex ? "vertex" : "pixel") + " shaders");
  }
  LibraryState& state = State();
  const LoadInterruption interruptible;
  hlsl::Options options;
  options.profile = profile;
  options.entryPoint = entryPoint;
  const hlsl::Result result = hlsl::CompileFile(path, options);
  if (!result.ok) {
    for (const hlsl::Diagnostic& diagnostic : result.diagnostics) {
      if (!diagnostic.warning) return Fail(hlsl::FormatDiagnostic(diagnostic));
    }
    return Fail(std::string(path) + ": the compiler failed without a message");
  }
  // The compiler writes checked bytecode; this checks it against the device.
  ShaderObject shader{kind, {}, nullptr, path, {}, {}};
  std::string error;
  if (!CheckShaderBytecode(result.bytecode, kind, state.shaderVersion, &shader.info, &error)) {
    return Fail(std::string(path) + ": " + error);
  }
  return AddShader(std::move(shader), result.bytecode);
}

int SelectShader(Handle handle, ShaderKind kind, LibraryState::StageSelection* stage) {
  *stage = {-1, handle < 0};
  const ShaderObject* shader = State().shaders.Find(handle);
  if (!shader) return FailHandle(handle, "shader");
  if (shader->kind != kind) return Fail(HandleText(handle) + " is a shader of the other kind");
  stage->shader = handle;
  return 0;
}

// Model draws fill the library's registers of the first set over what the
// program put there; passes take the second as it is.
template <std::size_t kRegisters>
int SetProgramConstants(int firstRegister, const float* values, int registerCount, int end,
                        std::array<std::array<float, 4>, kRegisters>* drawConstants,
                        std::array<std::array<float, 4>, kRegisters>* programConstants) {
  if (!values) return Fail("no values given");
  if (registerCount < 1) {
    return Fail("the register count " + std::to_string(registerCount) + " is below 1");
  }
  if (firstRegister < 0 || firstRegister > end - registerCount) {
    return Fail(std::to_string(registerCount) + " registers from c" +
                               std::to_string(firstRegister) + " are outside c0-c" +
                               std::to_string(end - 1));
  }
  for (auto* constants : {drawConstants, programConstants}) {
    std::copy_n(values, static_cast<std::size_t>(registerCount) * 4,
                (*constants)[static_cast<std::size_t>(firstRegister)].data());
  }
  return 0;
}

}  // namespace

// The built-in pair is made on first use, so programs with their own shaders
// never pay for compiling it. false with the reason once they cannot be made.
bool PrepareBuiltinShaders(std::string_view* reason) {
  LibraryState& state = State();
  if (state.builtinVertexShader && state.builtinPixelShader) return true;
  if (state.shaderVersion < kShaderVersion2) {
    *reason = "the device runs no shaders, so models cannot be drawn";
    return false;
  }
  if (!state.builtinShadersError.empty()) {
    *reason = state.builtinShadersError;
    return false;
  }
  std::string error;
  state.builtinVertexShader =
      state.driver->CreateShader(ShaderKind::Vertex, BuiltinModelVertexShader(), &error);
  if (state.builtinVertexShader) {
    state.builtinPixelShader =
        state.driver->CreateShader(ShaderKind::Pixel, BuiltinModelPixelShader(), &error);
  }
  if (state.builtinVertexShader && state.builtinPixelShader &&
      !state.driver->LinkShaders(*state.builtinVertexShader, *state.builtinPixelShader, &error)) {
    state.builtinPixelShader.reset();
  }
  if (!state.builtinVertexShader || !state.builtinPixelShader) {
    state.builtinVertexShader.reset();
    state.builtinShadersError = "the built-in model shaders failed: " + error;
    *reason = state.builtinShadersError;
    return false;
  }
  return true;
}

}  // namespace shadekit

namespace shadekit::operations {

Handle LoadVertexShader(const char* path) { return LoadShader(path, ShaderKind::Vertex); }

Handle LoadPixelShader(const char* path) { return LoadShader(path, ShaderKind::Pixel); }

Handle CompileVertexShader(const char* path, const char* entryPoint, const char* profile) {
  return CompileShader(path, entryPoint, profile, ShaderKind::Vertex);
}

Handle CompilePixelShader(const char* path, const char* entryPoint, const char* profile) {
  return CompileShader(path, entryPoint, profile, ShaderKind::Pixel);
}

int GetShaderConstantRegister(Handle shader, const char* name) {
  const ShaderObject* object = State().shaders.Find(shader);
  if (!object) return FailHandle(shader, "shader");
  if (!name) return Fail("no constant name given");
  if (!object->constantsError.empty()) return Fail(object->constantsError);
  for (const ShaderConstantSymbol& symbol : object->constants) {
    if (symbol.name == name) return symbol.registerIndex;
  }
  return Fail(object->name + ": the constant table has no " + name);
}

int ReleaseShader(Handle shader) {
  LibraryState& state = State();
  if (!state.shaders.Remove(shader)) return FailHandle(shader, "shader");
  for (LibraryState::StageSelection* stage : {&state.vertexStage, &state.pixelStage}) {
    if (stage->shader == shader) *stage = {};
  }
  return 0;
}

int UseUserShadersForModels(bool enable) {
  State().userShaders = enable;
  return 0;
}

int SelectVertexShader(Handle shader) {
  return SelectShader(shader, ShaderKind::Vertex, &State().vertexStage);
}

int SelectPixelShader(Handle shader) {
  return SelectShader(shader, ShaderKind::Pixel, &State().pixelStage);
}

int SetVertexShaderConstants(int firstRegister, const float* values, int registerCount) {
  LibraryState& state = State();
  return SetProgramConstants(firstRegister, values, registerCount, registers::kVertexRegisterCount, &state.constants.vertex,
                             &state.programConstants.vertex);
}

int SetPixelShaderConstants(int firstRegister, const float* values, int registerCount) {
  LibraryState& state = State();
  const int end = registers::PixelRegisterCount(state.shaderVersion);
  return SetProgramConstants(firstRegister, values, registerCount, end,
                             &state.constants.pixel, &state.programConstants.pixel);
}
}  // namespace shadekit::operations
