// The public operations: each one here runs its implementation (operations.h)
// inside what they all share, so that is written once:
// - the library must be running for all but ChangeWindowMode (a setting for
//   the next start), InitializeLibrary, ShutdownLibrary and GetPackedColor;
//   otherwise the operation fails with one line and its failure value;
// - the call trace: with SHADEKIT_TRACE=FILE every call appends one line to
//   FILE (truncated at the first call), written with a single write so a
//   process that ends abruptly loses no line:
//     Name arg arg ... -> result
//   Arguments in parameter order, one space apart; a Vector gives three and a
//   FloatColor four. Floats with "%a" (exact hexadecimal), bools as 0/1,
//   ints, handles and packed colours in decimal, strings as their bytes in
//   two lower-case hex digits each ("" when empty, null for a null pointer);
//   out-parameters and arrays are not logged; a double result is "%a" too.
//   Example:
//     SetLightPosition 104 0x1.fff742p+2 0x1.9p+8 0x1.8feb86p+8 -> 0
// - the operation observer (operation_observer.h).
// With neither trace nor observer, that costs an operation a few tests.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/diagnostics.h"
#include "base/settings.h"
#include "operation_observer.h"
#include "operations.h"
#include "shadekit.h"

namespace shadekit {
namespace {

OperationObserver* observer = nullptr;

class CallTrace {
 public:
  explicit CallTrace(int descriptor) : descriptor_(descriptor) {}

  template <typename Result, typename... Arguments>
  void Write(const char* name, Result result, Arguments... arguments) {
    line_ = name;
    (Append(arguments), ...);
    line_ += " -> ";
    AppendResult(result);
    line_ += '\n';
    std::size_t written = 0;
    while (written < line_.size()) {
#ifdef _WIN32
      const long count = _write(descriptor_, line_.data() + written,
                                static_cast<unsigned>(line_.size() - written));
#else
      const long count = write(descriptor_, line_.data() + written, line_.size() - written);
#endif
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return;  // a full disk loses the trace, not the program
      written += static_cast<std::size_t>(count);
    }
  }

 private:
  void Token(const char* text) {
    line_ += ' ';
    line_ += text;
  }
  void Append(int value) { Token(std::to_string(value).c_str()); }
  void Append(PackedColor value) { Token(std::to_string(value).c_str()); }
  void Append(bool value) { Token(value ? "1" : "0"); }
  void Append(float value) {
    char text[48];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    Token(text);
  }
  void Append(Vector vector) {
    Append(vector.x);
    Append(vector.y);
    Append(vector.z);
  }
  void Append(FloatColor color) {
    Append(color.r);
    Append(color.g);
    Append(color.b);
    Append(color.a);
  }
  void Append(const char* text) {
    if (!text) return Token("null");
    if (!*text) return Token("\"\"");
    static constexpr char kDigits[] = "0123456789abcdef";
    line_ += ' ';
    for (; *text; ++text) {
      const auto byte = static_cast<unsigned char>(*text);
      line_ += kDigits[byte >> 4];
      line_ += kDigits[byte & 0xF];
    }
  }
  // Out-parameters and arrays.
  template <typename Pointee>
  void Append(Pointee*) {}

  void AppendResult(int result) { line_ += std::to_string(result); }
  void AppendResult(PackedColor result) { line_ += std::to_string(result); }
  void AppendResult(double result) {
    char text[48];
    std::snprintf(text, sizeof text, "%a", result);
    line_ += text;
  }

  int descriptor_;
  std::string line_;
};

CallTrace* OpenTrace() {
  const EnvironmentSetting setting = GetSetting("TRACE");
  const char* path = setting.value;
  if (!path || !*path) return nullptr;
#ifdef _WIN32
  const int descriptor = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND | _O_BINARY, 0644);
#else
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
#endif
  if (descriptor < 0) {
    ReportFailure(
        setting.name,
        std::string(path) + ": " +
            FileErrorCause("cannot open", std::error_code(errno, std::generic_category())));
    return nullptr;
  }
  return new CallTrace(descriptor);  // kept to the end of the process
}

CallTrace* Trace() {
  static CallTrace* const trace = OpenTrace();
  return trace;
}

// Runs the operation; notRunning is its result when it needs the library and
// the library is not running.
template <typename Result, typename... Parameters>
Result Run(const char* name, std::optional<Result> notRunning, Result (*operation)(Parameters...),
           std::type_identity_t<Parameters>... arguments) {
  OperationObserver* const watching = observer;
  CallTrace* const trace = Trace();
  if (watching) watching->Starting(name);
  Result result;
  if (notRunning && !operations::LibraryRunning()) {
    ReportFailure(name, "the library is not initialised");
    result = *notRunning;
  } else {
    result = operation(arguments...);
  }
  if (watching) {
    if constexpr (std::is_same_v<Result, int>) {
      result = watching->Finished(name, result);
    } else {
      watching->Finished(name, 0);
    }
  }
  if (trace) trace->Write(name, result, arguments...);
  return result;
}

// The failure values of operations that need the running library.
constexpr std::optional<int> kFails = -1;
constexpr std::optional<int> kReportsNothing = 0;  // queries: no version, no key down
constexpr std::optional<int> kAnytime = std::nullopt;

}  // namespace

void SetOperationObserver(OperationObserver* replacement) { observer = replacement; }

}  // namespace shadekit

namespace ops = shadekit::operations;
using shadekit::kAnytime;
using shadekit::kFails;
using shadekit::kReportsNothing;
using shadekit::Run;

int ChangeWindowMode(bool windowed) {
  return Run("ChangeWindowMode", kAnytime, ops::ChangeWindowMode, windowed);
}
int InitializeLibrary() { return Run("InitializeLibrary", kAnytime, ops::InitializeLibrary); }
int ShutdownLibrary() { return Run("ShutdownLibrary", kAnytime, ops::ShutdownLibrary); }
int GetShaderVersion() { return Run("GetShaderVersion", kReportsNothing, ops::GetShaderVersion); }

int ProcessMessages() { return Run("ProcessMessages", kFails, ops::ProcessMessages); }
int IsKeyDown(int key) { return Run("IsKeyDown", kReportsNothing, ops::IsKeyDown, key); }
int GetKeyPressCount(int key) {
  return Run("GetKeyPressCount", kReportsNothing, ops::GetKeyPressCount, key);
}
int GetMousePosition(int* x, int* y) {
  return Run("GetMousePosition", kFails, ops::GetMousePosition, x, y);
}
int IsMouseButtonDown(int button) {
  return Run("IsMouseButtonDown", kReportsNothing, ops::IsMouseButtonDown, button);
}
int GetMouseButtonPressCount(int button) {
  return Run("GetMouseButtonPressCount", kReportsNothing, ops::GetMouseButtonPressCount, button);
}
int GetMouseWheelNotches() {
  return Run("GetMouseWheelNotches", kReportsNothing, ops::GetMouseWheelNotches);
}
double GetElapsedSeconds() {
  return Run("GetElapsedSeconds", std::optional<double>(0.0), ops::GetElapsedSeconds);
}
int WaitForKey() { return Run("WaitForKey", kFails, ops::WaitForKey); }

PackedColor GetPackedColor(int red, int green, int blue) {
  return Run("GetPackedColor", std::optional<PackedColor>(), ops::GetPackedColor, red, green, blue);
}
int DrawTextString(int x, int y, const char* text, PackedColor color, PackedColor edgeColor) {
  return Run("DrawTextString", kFails, ops::DrawTextString, x, y, text, color, edgeColor);
}
int DrawTextStringUtf8(int x, int y, const char* text, PackedColor color, PackedColor edgeColor) {
  return Run("DrawTextStringUtf8", kFails, ops::DrawTextStringUtf8, x, y, text, color, edgeColor);
}
int SaveScreenShot(const char* path) {
  return Run("SaveScreenShot", kFails, ops::SaveScreenShot, path);
}
int SelectDrawTarget(int target) {
  return Run("SelectDrawTarget", kFails, ops::SelectDrawTarget, target);
}
int ClearDrawTarget() { return Run("ClearDrawTarget", kFails, ops::ClearDrawTarget); }
int PresentBackBuffer() { return Run("PresentBackBuffer", kFails, ops::PresentBackBuffer); }

Handle LoadVertexShader(const char* path) {
  return Run("LoadVertexShader", kFails, ops::LoadVertexShader, path);
}
Handle LoadPixelShader(const char* path) {
  return Run("LoadPixelShader", kFails, ops::LoadPixelShader, path);
}
int ReleaseShader(Handle shader) {
  return Run("ReleaseShader", kFails, ops::ReleaseShader, shader);
}
int UseUserShadersForModels(bool enable) {
  return Run("UseUserShadersForModels", kFails, ops::UseUserShadersForModels, enable);
}
int SelectVertexShader(Handle shader) {
  return Run("SelectVertexShader", kFails, ops::SelectVertexShader, shader);
}
int SelectPixelShader(Handle shader) {
  return Run("SelectPixelShader", kFails, ops::SelectPixelShader, shader);
}
int SetVertexShaderConstants(int firstRegister, const float* values, int registerCount) {
  return Run("SetVertexShaderConstants", kFails, ops::SetVertexShaderConstants, firstRegister,
             values, registerCount);
}
int SetPixelShaderConstants(int firstRegister, const float* values, int registerCount) {
  return Run("SetPixelShaderConstants", kFails, ops::SetPixelShaderConstants, firstRegister, values,
             registerCount);
}

Handle LoadModel(const char* path) { return Run("LoadModel", kFails, ops::LoadModel, path); }
int ReleaseModel(Handle model) { return Run("ReleaseModel", kFails, ops::ReleaseModel, model); }
int SetModelPosition(Handle model, Vector position) {
  return Run("SetModelPosition", kFails, ops::SetModelPosition, model, position);
}
int SetModelRotation(Handle model, Vector radians) {
  return Run("SetModelRotation", kFails, ops::SetModelRotation, model, radians);
}
int SetModelScale(Handle model, Vector scale) {
  return Run("SetModelScale", kFails, ops::SetModelScale, model, scale);
}
int GetModelBounds(Handle model, Vector* minimum, Vector* maximum) {
  return Run("GetModelBounds", kFails, ops::GetModelBounds, model, minimum, maximum);
}
int GetModelInfo(Handle model, ModelInfo* info) {
  return Run("GetModelInfo", kFails, ops::GetModelInfo, model, info);
}
int DrawModel(Handle model) { return Run("DrawModel", kFails, ops::DrawModel, model); }

int SetCameraPositionAndTarget(Vector position, Vector target) {
  return Run("SetCameraPositionAndTarget", kFails, ops::SetCameraPositionAndTarget, position,
             target);
}
int GetCameraPosition(Vector* position) {
  return Run("GetCameraPosition", kFails, ops::GetCameraPosition, position);
}
int GetCameraTarget(Vector* target) {
  return Run("GetCameraTarget", kFails, ops::GetCameraTarget, target);
}
int SetCameraPerspective(float verticalFieldOfView, float nearPlane, float farPlane) {
  return Run("SetCameraPerspective", kFails, ops::SetCameraPerspective, verticalFieldOfView,
             nearPlane, farPlane);
}

int EnableDefaultLight(bool enable) {
  return Run("EnableDefaultLight", kFails, ops::EnableDefaultLight, enable);
}
Handle CreateDirectionalLight(Vector direction) {
  return Run("CreateDirectionalLight", kFails, ops::CreateDirectionalLight, direction);
}
Handle CreatePointLight(Vector position, float range, float attenuation0, float attenuation1,
                        float attenuation2) {
  return Run("CreatePointLight", kFails, ops::CreatePointLight, position, range, attenuation0,
             attenuation1, attenuation2);
}
int DeleteLight(Handle light) { return Run("DeleteLight", kFails, ops::DeleteLight, light); }
int EnableLight(Handle light, bool enable) {
  return Run("EnableLight", kFails, ops::EnableLight, light, enable);
}
int SetLightAmbientColor(Handle light, FloatColor color) {
  return Run("SetLightAmbientColor", kFails, ops::SetLightAmbientColor, light, color);
}
int SetLightDiffuseColor(Handle light, FloatColor color) {
  return Run("SetLightDiffuseColor", kFails, ops::SetLightDiffuseColor, light, color);
}
int SetLightSpecularColor(Handle light, FloatColor color) {
  return Run("SetLightSpecularColor", kFails, ops::SetLightSpecularColor, light, color);
}
int SetLightPosition(Handle light, Vector position) {
  return Run("SetLightPosition", kFails, ops::SetLightPosition, light, position);
}
int SetLightDirection(Handle light, Vector direction) {
  return Run("SetLightDirection", kFails, ops::SetLightDirection, light, direction);
}
