// A stand-in for the game library that records every call and plays a script,
// so a program built against it can be checked call by call without a window.
//
// Log (environment variable RECORDING_LOG names the file; unset: no log).
// The file is truncated at the first call; every call then appends one line,
// written with a single write() so nothing is lost when the process ends
// abruptly:
//   Name arg arg ... -> result
// Arguments are separated by one space, in parameter order; a Vector gives
// three and a FloatColor four arguments. Floats are printed with "%a" (exact
// hexadecimal), bools as 0/1, ints, handles and packed colours in decimal,
// strings as their bytes in two lower-case hex digits each ("" when empty,
// null for a null pointer). Example:
//   SetLightPosition 104 0x1.fff742p+2 0x1.9p+8 0x1.8feb86p+8 -> 0
//
// Script (environment variable RECORDING_SCRIPT): entries separated by ';',
// each key=value. A malformed script aborts the process.
//   init=ok|fail               InitializeLibrary returns 0 or -1 (default ok)
//   shader_version=N           GetShaderVersion returns N (default 300)
//   close_after_frames=N       ProcessMessages reports a closed window once N
//                              PresentBackBuffer calls were made, or on its
//                              own call N + 1 (so a loop that never presents
//                              ends too); default 100000, so a program that
//                              never stops ends
//   escape_frames=A-B,C-D      IsKeyDown(KeyEscape) is non-zero while the
//                              number of presents so far is in one of the
//                              inclusive ranges (default never)
//   wait_key=pressed|closed    WaitForKey returns 0, or -1 and closes the
//                              window (default pressed)
//   load_fail=PATH,PATH        loads of exactly these paths return -1; may
//                              be given more than once
//
// Objects follow the library's handle conventions: each created object gets a
// handle never used before; negative, released or wrong-kind handles make the
// operation a failed no-op (-1); objects, drawing and settings fail before
// InitializeLibrary and after ShutdownLibrary, which frees every object.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shadekit.h"

namespace {

constexpr long long kDefaultFrameCap = 100000;
constexpr int kDefaultShaderVersion = kShaderVersion3;
// Handles start well away from 0 and 1 so that a literal passed by mistake
// does not pass for a handle, and one counter serves every kind so that
// swapped handles show in the log.
constexpr Handle kFirstHandle = 100;

struct PresentRange {
  long long first;
  long long last;
};

struct Script {
  bool initializationFails = false;
  int shaderVersion = kDefaultShaderVersion;
  long long closeAfterPresents = kDefaultFrameCap;
  std::vector<PresentRange> escapeRanges;
  bool waitForKeyCloses = false;
  std::vector<std::string> failingLoads;
};

[[noreturn]] void RejectScript(std::string_view entry, const char* reason) {
  std::fprintf(stderr, "RECORDING_SCRIPT: %s in \"%.*s\"\n", reason,
               static_cast<int>(entry.size()), entry.data());
  std::abort();
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

long long ParseCount(std::string_view entry, std::string_view digits) {
  if (digits.empty() || digits.size() > 18) {
    RejectScript(entry, "expected a number");
  }
  long long value = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') {
      RejectScript(entry, "expected a number");
    }
    value = value * 10 + (digit - '0');
  }
  return value;
}

void ApplyScriptEntry(Script& script, std::string_view entry) {
  const std::size_t equals = entry.find('=');
  if (equals == std::string_view::npos) {
    RejectScript(entry, "expected key=value");
  }
  const std::string_view key = entry.substr(0, equals);
  const std::string_view value = entry.substr(equals + 1);
  if (key == "init") {
    if (value != "ok" && value != "fail") {
      RejectScript(entry, "expected ok or fail");
    }
    script.initializationFails = value == "fail";
  } else if (key == "shader_version") {
    script.shaderVersion = static_cast<int>(ParseCount(entry, value));
  } else if (key == "close_after_frames") {
    script.closeAfterPresents = ParseCount(entry, value);
  } else if (key == "escape_frames") {
    for (const std::string_view range : Split(value, ',')) {
      const std::size_t dash = range.find('-');
      if (dash == std::string_view::npos) {
        RejectScript(entry, "expected first-last");
      }
      const PresentRange parsed{ParseCount(entry, range.substr(0, dash)),
                                ParseCount(entry, range.substr(dash + 1))};
      if (parsed.last < parsed.first) {
        RejectScript(entry, "range ends before it starts");
      }
      script.escapeRanges.push_back(parsed);
    }
  } else if (key == "wait_key") {
    if (value != "pressed" && value != "closed") {
      RejectScript(entry, "expected pressed or closed");
    }
    script.waitForKeyCloses = value == "closed";
  } else if (key == "load_fail") {
    for (const std::string_view path : Split(value, ',')) {
      script.failingLoads.emplace_back(path);
    }
  } else {
    RejectScript(entry, "unknown key");
  }
}

Script ReadScript() {
  Script script;
  const char* text = std::getenv("RECORDING_SCRIPT");
  if (text == nullptr) {
    return script;
  }
  for (const std::string_view entry : Split(text, ';')) {
    if (!entry.empty()) {
      ApplyScriptEntry(script, entry);
    }
  }
  return script;
}

const Script& TheScript() {
  static const Script script = ReadScript();
  return script;
}

enum class ObjectKind { VertexShader, PixelShader, Model, DirectionalLight, PointLight };

struct LibraryState {
  bool running = false;
  bool windowClosed = false;
  long long presents = 0;
  long long messagePumps = 0;
  Handle nextHandle = kFirstHandle;
  std::map<Handle, ObjectKind> objects;
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

bool Running() { return State().running; }

bool IsObject(Handle handle, ObjectKind kind) {
  const auto found = State().objects.find(handle);
  return Running() && found != State().objects.end() && found->second == kind;
}

bool IsShader(Handle handle) {
  return IsObject(handle, ObjectKind::VertexShader) || IsObject(handle, ObjectKind::PixelShader);
}

bool IsLight(Handle handle) {
  return IsObject(handle, ObjectKind::DirectionalLight) ||
         IsObject(handle, ObjectKind::PointLight);
}

Handle Create(ObjectKind kind) {
  if (!Running()) {
    return -1;
  }
  const Handle handle = State().nextHandle++;
  State().objects.emplace(handle, kind);
  return handle;
}

Handle Load(const char* path, ObjectKind kind) {
  if (path == nullptr) {
    return -1;
  }
  for (const std::string& failing : TheScript().failingLoads) {
    if (failing == path) {
      return -1;
    }
  }
  return Create(kind);
}

int Release(Handle handle, bool isRightKind) {
  if (!isRightKind) {
    return -1;
  }
  State().objects.erase(handle);
  return 0;
}

int ResultWhen(bool succeeded) { return succeeded ? 0 : -1; }

bool IsZero(Vector vector) { return vector.x == 0.0f && vector.y == 0.0f && vector.z == 0.0f; }

int OpenLog() {
  const char* path = std::getenv("RECORDING_LOG");
  if (path == nullptr) {
    return -1;
  }
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    std::perror("RECORDING_LOG");
    std::abort();
  }
  return descriptor;
}

void WriteLogLine(const std::string& line) {
  static const int descriptor = OpenLog();
  if (descriptor < 0) {
    return;
  }
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t count = write(descriptor, line.data() + written, line.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      std::perror("RECORDING_LOG");
      std::abort();
    }
    written += static_cast<std::size_t>(count);
  }
}

// Builds one log line: the name, then each argument, then the result.
class Record {
 public:
  explicit Record(const char* name) : line_(name) {}

  Record& Integer(long long value) { return Token(std::to_string(value)); }

  Record& Flag(bool value) { return Token(value ? "1" : "0"); }

  Record& Real(float value) {
    char text[48];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return Token(text);
  }

  Record& Point(Vector vector) { return Real(vector.x).Real(vector.y).Real(vector.z); }

  Record& Color(FloatColor color) { return Real(color.r).Real(color.g).Real(color.b).Real(color.a); }

  Record& Text(const char* text) {
    if (text == nullptr) {
      return Token("null");
    }
    const std::string_view bytes(text);
    if (bytes.empty()) {
      return Token("\"\"");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
      const auto value = static_cast<unsigned char>(byte);
      hex += kDigits[value >> 4];
      hex += kDigits[value & 0xF];
    }
    return Token(hex);
  }

  // Writes the line and hands the result back to the caller.
  template <typename Result>
  Result Returns(Result result) {
    line_ += " -> " + std::to_string(result) + "\n";
    WriteLogLine(line_);
    return result;
  }

 private:
  Record& Token(const std::string& token) {
    line_ += ' ';
    line_ += token;
    return *this;
  }

  std::string line_;
};

}  // namespace

// ---- Start-up and shutdown --------------------------------------------------

int ChangeWindowMode(bool windowed) { return Record("ChangeWindowMode").Flag(windowed).Returns(0); }

int InitializeLibrary() {
  LibraryState& state = State();
  const bool succeeds = !state.running && !TheScript().initializationFails;
  if (succeeds) {
    state.running = true;
    state.windowClosed = false;
  }
  return Record("InitializeLibrary").Returns(ResultWhen(succeeds));
}

int ShutdownLibrary() {
  LibraryState& state = State();
  state.running = false;
  state.objects.clear();
  return Record("ShutdownLibrary").Returns(0);
}

int GetShaderVersion() {
  return Record("GetShaderVersion").Returns(Running() ? TheScript().shaderVersion : kShaderVersionNone);
}

// ---- Window and input -------------------------------------------------------

int ProcessMessages() {
  LibraryState& state = State();
  ++state.messagePumps;
  const long long closeAfter = TheScript().closeAfterPresents;
  if (state.presents >= closeAfter || state.messagePumps > closeAfter) {
    state.windowClosed = true;
  }
  return Record("ProcessMessages").Returns(ResultWhen(Running() && !state.windowClosed));
}

int IsKeyDown(int key) {
  bool held = false;
  if (Running() && key == KeyEscape) {
    for (const PresentRange& range : TheScript().escapeRanges) {
      held = held || (State().presents >= range.first && State().presents <= range.last);
    }
  }
  return Record("IsKeyDown").Integer(key).Returns(held ? 1 : 0);
}

int WaitForKey() {
  LibraryState& state = State();
  if (Running() && TheScript().waitForKeyCloses) {
    state.windowClosed = true;
  }
  return Record("WaitForKey").Returns(ResultWhen(Running() && !state.windowClosed));
}

// ---- Screens and 2D ---------------------------------------------------------

PackedColor GetPackedColor(int red, int green, int blue) {
  const auto channel = [](int value) {
    return static_cast<PackedColor>(value < 0 ? 0 : value > 255 ? 255 : value);
  };
  const PackedColor packed = channel(red) << 16 | channel(green) << 8 | channel(blue);
  return Record("GetPackedColor").Integer(red).Integer(green).Integer(blue).Returns(packed);
}

int DrawTextString(int x, int y, const char* text, PackedColor color, PackedColor edgeColor) {
  return Record("DrawTextString")
      .Integer(x)
      .Integer(y)
      .Text(text)
      .Integer(color)
      .Integer(edgeColor)
      .Returns(ResultWhen(Running() && text != nullptr));
}

int SelectDrawTarget(int target) {
  const bool known = target == kDrawTargetFront || target == kDrawTargetBack;
  return Record("SelectDrawTarget").Integer(target).Returns(ResultWhen(Running() && known));
}

int ClearDrawTarget() { return Record("ClearDrawTarget").Returns(ResultWhen(Running())); }

int PresentBackBuffer() {
  if (Running()) {
    ++State().presents;
  }
  return Record("PresentBackBuffer").Returns(ResultWhen(Running()));
}

// ---- Shaders ----------------------------------------------------------------

Handle LoadVertexShader(const char* path) {
  return Record("LoadVertexShader").Text(path).Returns(Load(path, ObjectKind::VertexShader));
}

Handle LoadPixelShader(const char* path) {
  return Record("LoadPixelShader").Text(path).Returns(Load(path, ObjectKind::PixelShader));
}

int ReleaseShader(Handle shader) {
  return Record("ReleaseShader").Integer(shader).Returns(Release(shader, IsShader(shader)));
}

int UseUserShadersForModels(bool enable) {
  return Record("UseUserShadersForModels").Flag(enable).Returns(ResultWhen(Running()));
}

int SelectVertexShader(Handle shader) {
  return Record("SelectVertexShader")
      .Integer(shader)
      .Returns(ResultWhen(IsObject(shader, ObjectKind::VertexShader)));
}

int SelectPixelShader(Handle shader) {
  return Record("SelectPixelShader")
      .Integer(shader)
      .Returns(ResultWhen(IsObject(shader, ObjectKind::PixelShader)));
}

// ---- Models -----------------------------------------------------------------

Handle LoadModel(const char* path) {
  return Record("LoadModel").Text(path).Returns(Load(path, ObjectKind::Model));
}

int ReleaseModel(Handle model) {
  return Record("ReleaseModel")
      .Integer(model)
      .Returns(Release(model, IsObject(model, ObjectKind::Model)));
}

int SetModelPosition(Handle model, Vector position) {
  return Record("SetModelPosition")
      .Integer(model)
      .Point(position)
      .Returns(ResultWhen(IsObject(model, ObjectKind::Model)));
}

int DrawModel(Handle model) {
  return Record("DrawModel").Integer(model).Returns(ResultWhen(IsObject(model, ObjectKind::Model)));
}

// ---- Camera -----------------------------------------------------------------

int SetCameraPositionAndTarget(Vector position, Vector target) {
  const bool distinct = position.x != target.x || position.y != target.y || position.z != target.z;
  return Record("SetCameraPositionAndTarget")
      .Point(position)
      .Point(target)
      .Returns(ResultWhen(Running() && distinct));
}

int GetCameraPosition(Vector* position) {
  if (position) *position = Vector{0, 0, 0};
  return Record("GetCameraPosition").Returns(ResultWhen(position != nullptr));
}

int GetCameraTarget(Vector* target) {
  if (target) *target = Vector{0, 0, 0};
  return Record("GetCameraTarget").Returns(ResultWhen(target != nullptr));
}

int SetCameraPerspective(float verticalFieldOfView, float nearPlane, float farPlane) {
  constexpr float kHalfTurn = 3.14159265f;
  const bool valid = verticalFieldOfView > 0.0f && verticalFieldOfView < kHalfTurn &&
                     nearPlane > 0.0f && farPlane > nearPlane;
  return Record("SetCameraPerspective")
      .Real(verticalFieldOfView)
      .Real(nearPlane)
      .Real(farPlane)
      .Returns(ResultWhen(Running() && valid));
}

// ---- Lights -----------------------------------------------------------------

int EnableDefaultLight(bool enable) {
  return Record("EnableDefaultLight").Flag(enable).Returns(ResultWhen(Running()));
}

Handle CreateDirectionalLight(Vector direction) {
  const Handle light = IsZero(direction) ? -1 : Create(ObjectKind::DirectionalLight);
  return Record("CreateDirectionalLight").Point(direction).Returns(light);
}

Handle CreatePointLight(Vector position, float range, float attenuation0, float attenuation1,
                        float attenuation2) {
  return Record("CreatePointLight")
      .Point(position)
      .Real(range)
      .Real(attenuation0)
      .Real(attenuation1)
      .Real(attenuation2)
      .Returns(Create(ObjectKind::PointLight));
}

int DeleteLight(Handle light) {
  return Record("DeleteLight").Integer(light).Returns(Release(light, IsLight(light)));
}

int EnableLight(Handle light, bool enable) {
  return Record("EnableLight").Integer(light).Flag(enable).Returns(ResultWhen(IsLight(light)));
}

int SetLightAmbientColor(Handle light, FloatColor color) {
  return Record("SetLightAmbientColor")
      .Integer(light)
      .Color(color)
      .Returns(ResultWhen(IsLight(light)));
}

int SetLightDiffuseColor(Handle light, FloatColor color) {
  return Record("SetLightDiffuseColor")
      .Integer(light)
      .Color(color)
      .Returns(ResultWhen(IsLight(light)));
}

int SetLightSpecularColor(Handle light, FloatColor color) {
  return Record("SetLightSpecularColor")
      .Integer(light)
      .Color(color)
      .Returns(ResultWhen(IsLight(light)));
}

int SetLightPosition(Handle light, Vector position) {
  return Record("SetLightPosition")
      .Integer(light)
      .Point(position)
      .Returns(ResultWhen(IsObject(light, ObjectKind::PointLight)));
}

int SetLightDirection(Handle light, Vector direction) {
  return Record("SetLightDirection")
      .Integer(light)
      .Point(direction)
      .Returns(ResultWhen(IsObject(light, ObjectKind::DirectionalLight) && !IsZero(direction)));
}
