// Runs the shader demo on the library's null driver, one scripted scenario per
// run, and checks every library call it makes, in order and with exact values,
// against the scene's definition, from the library's call trace. The calls go
// through the real library's checks; only the window and device are scripted.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shadekit.h"

extern char** environ;

namespace {

constexpr const char* kDemoPath = DEMO_PATH;
constexpr const char* kAssetsDirectory = BIN_DIR;
// Long enough for any scenario here; a demo that hangs fails instead of
// blocking the test run.
constexpr std::chrono::seconds kDemoTimeout{20};

constexpr const char* kVertexShaderFile = "NormalMesh_DirPointLightVS.vso";
constexpr const char* kPixelShaderFile = "NormalMesh_DirPointLightPS.pso";
constexpr const char* kModelFile = "NormalBox.mqo";

// ---- The log ----------------------------------------------------------------

// One line of the call trace: "Name argument ... -> result".
struct LoggedCall {
  std::string name;
  std::vector<std::string> arguments;
  std::string result;

  bool operator==(const LoggedCall&) const = default;
};

std::string ToLine(const LoggedCall& call) {
  std::string line = call.name;
  for (const std::string& argument : call.arguments) {
    line += ' ' + argument;
  }
  return line + " -> " + call.result;
}

LoggedCall ParseLogLine(const std::string& line) {
  std::istringstream tokens(line);
  LoggedCall call;
  std::string token;
  tokens >> call.name;
  while (tokens >> token && token != "->") {
    call.arguments.push_back(token);
  }
  std::string trailing;
  if (token != "->" || !(tokens >> call.result) || (tokens >> trailing)) {
    return LoggedCall{"<malformed: " + line + ">", {}, ""};
  }
  return call;
}

struct DemoRun {
  int exitStatus = -1;  // -1 unless the demo exited by itself in time
  std::vector<LoggedCall> calls;
};

std::vector<char*> EnvironmentWith(std::vector<std::string>& ownedEntries) {
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The library's own settings come from the scenario alone.
    if (!text.starts_with("SHADEKIT_") && !text.starts_with("PLATFORM_")) {
      environment.push_back(*entry);
    }
  }
  for (std::string& owned : ownedEntries) {
    environment.push_back(owned.data());
  }
  environment.push_back(nullptr);
  return environment;
}

// A working directory for one run holding the demo's asset files, less the
// missing ones; removed with everything in it.
class AssetDirectory {
 public:
  explicit AssetDirectory(std::string_view missing) {
    std::string pattern = testing::TempDir() + "demo_assets_XXXXXX";
    if (!mkdtemp(pattern.data())) {
      ADD_FAILURE() << "cannot create a directory in " << testing::TempDir();
      return;
    }
    path_ = pattern;
    for (const char* name : {kVertexShaderFile, kPixelShaderFile, kModelFile}) {
      if (missing.find(name) != std::string_view::npos) continue;
      std::error_code error;
      std::filesystem::create_symlink(std::filesystem::path(kAssetsDirectory) / name, path_ / name,
                                      error);
      if (error) ADD_FAILURE() << "cannot link " << name << ": " << error.message();
    }
  }
  ~AssetDirectory() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  AssetDirectory(const AssetDirectory&) = delete;
  AssetDirectory& operator=(const AssetDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the demo with the script, in a directory without the missing assets,
// and returns its exit status and call trace. makeTrace, when given, makes
// the file PLATFORM_TRACE names in that directory instead of a plain one.
DemoRun RunDemo(const std::string& script, std::string_view missingAssets = "",
                const std::function<void(const std::string&)>& makeTrace = {}) {
  DemoRun run;
  const AssetDirectory assets(missingAssets);
  if (assets.Path().empty()) return run;
  const std::string logPath = (assets.Path() / "calls.log").string();
  if (makeTrace) makeTrace(logPath);

  std::vector<std::string> ownedEntries = {"SHADEKIT_DRIVER=null", "SHADEKIT_TRACE=" + logPath,
                                           "SHADEKIT_NULL_SCRIPT=" + script};
  std::vector<char*> environment = EnvironmentWith(ownedEntries);
  std::string program = kDemoPath;
  char* arguments[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, assets.Path().c_str());
  pid_t child = 0;
  const int spawnError =
      posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawnError);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + kDemoTimeout;
  int status = 0;
  bool timedOut = false;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timedOut) {
    ADD_FAILURE() << "the demo did not end within " << kDemoTimeout.count() << " s with script \""
                  << script << "\"";
  } else if (WIFEXITED(status)) {
    run.exitStatus = WEXITSTATUS(status);
  } else {
    ADD_FAILURE() << "the demo was ended by signal " << WTERMSIG(status) << " with script \""
                  << script << "\"";
  }

  if (makeTrace) return run;  // a file of the test's own, not read back
  std::ifstream log(logPath);
  for (std::string line; std::getline(log, line);) {
    run.calls.push_back(ParseLogLine(line));
  }
  return run;
}

// Reports the first call that differs, or the first missing or extra one.
void ExpectCalls(const std::vector<LoggedCall>& actual, const std::vector<LoggedCall>& expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  for (std::size_t index = 0; index < common; ++index) {
    if (actual[index] != expected[index]) {
      ADD_FAILURE() << "call " << index << " was\n  " << ToLine(actual[index]) << "\nexpected\n  "
                    << ToLine(expected[index]);
      return;
    }
  }
  if (actual.size() > common) {
    ADD_FAILURE() << "unexpected call " << common << ": " << ToLine(actual[common]) << " ("
                  << actual.size() << " calls, expected " << expected.size() << ")";
  } else if (expected.size() > common) {
    ADD_FAILURE() << "missing call " << common << ": " << ToLine(expected[common]) << " ("
                  << actual.size() << " calls, expected " << expected.size() << ")";
  }
}

// The result of the first call of that name; fails the test when there is none.
std::string ResultOf(const std::vector<LoggedCall>& calls, std::string_view name) {
  for (const LoggedCall& call : calls) {
    if (call.name == name) {
      return call.result;
    }
  }
  ADD_FAILURE() << "no call of " << name;
  return "<no " + std::string(name) + ">";
}

// ---- Expected calls ---------------------------------------------------------

// Builds a call in the log's notation. Floats use "%a", which is exact, so
// equal tokens mean equal bits.
class ExpectedCall {
 public:
  explicit ExpectedCall(std::string name) { call_.name = std::move(name); }

  ExpectedCall& Token(std::string token) {
    call_.arguments.push_back(std::move(token));
    return *this;
  }

  ExpectedCall& Integer(long long value) { return Token(std::to_string(value)); }

  ExpectedCall& Flag(bool value) { return Token(value ? "1" : "0"); }

  ExpectedCall& Real(float value) {
    char text[48];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return Token(text);
  }

  ExpectedCall& Point(Vector vector) { return Real(vector.x).Real(vector.y).Real(vector.z); }

  ExpectedCall& Color(FloatColor color) {
    return Real(color.r).Real(color.g).Real(color.b).Real(color.a);
  }

  ExpectedCall& Bytes(std::string_view bytes) {
    std::string hex;
    for (const char byte : bytes) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(byte));
      hex += pair;
    }
    return Token(hex);
  }

  LoggedCall Returns(std::string result) const {
    LoggedCall call = call_;
    call.result = std::move(result);
    return call;
  }

  LoggedCall Returns(long long result) const { return Returns(std::to_string(result)); }

 private:
  LoggedCall call_;
};

void Append(std::vector<LoggedCall>& calls, const std::vector<LoggedCall>& more) {
  calls.insert(calls.end(), more.begin(), more.end());
}

// What the library answers for an operation on a handle from a load.
int ResultFor(Handle handle) { return handle >= 0 ? 0 : -1; }

std::vector<LoggedCall> StartUpCalls(int shaderVersion) {
  return {
      ExpectedCall("ChangeWindowMode").Flag(true).Returns(0),
      ExpectedCall("InitializeLibrary").Returns(0),
      ExpectedCall("GetShaderVersion").Returns(shaderVersion),
  };
}

struct SceneHandles {
  Handle vertexShader;
  Handle pixelShader;
  Handle model;
  Handle directionalLight;
  Handle pointLight;
};

Handle HandleFrom(const std::string& token) {
  Handle handle = -1;
  std::istringstream stream(token);
  if (!(stream >> handle)) {
    ADD_FAILURE() << "not a handle: " << token;
  }
  return handle;
}

SceneHandles SceneHandlesFrom(const std::vector<LoggedCall>& calls) {
  return {HandleFrom(ResultOf(calls, "LoadVertexShader")),
          HandleFrom(ResultOf(calls, "LoadPixelShader")), HandleFrom(ResultOf(calls, "LoadModel")),
          HandleFrom(ResultOf(calls, "CreateDirectionalLight")),
          HandleFrom(ResultOf(calls, "CreatePointLight"))};
}

std::vector<LoggedCall> SceneSetUpCalls(const SceneHandles& handles) {
  return {
      ExpectedCall("LoadVertexShader").Bytes(kVertexShaderFile).Returns(handles.vertexShader),
      ExpectedCall("LoadPixelShader").Bytes(kPixelShaderFile).Returns(handles.pixelShader),
      ExpectedCall("LoadModel").Bytes(kModelFile).Returns(handles.model),
      ExpectedCall("SelectDrawTarget").Integer(-2).Returns(0),
      ExpectedCall("UseUserShadersForModels").Flag(true).Returns(0),
      ExpectedCall("SelectVertexShader")
          .Integer(handles.vertexShader)
          .Returns(ResultFor(handles.vertexShader)),
      ExpectedCall("SelectPixelShader")
          .Integer(handles.pixelShader)
          .Returns(ResultFor(handles.pixelShader)),
      ExpectedCall("SetCameraPositionAndTarget")
          .Point({800.0f, 400.0f, -800.0f})
          .Point({0.0f, 0.0f, 0.0f})
          .Returns(0),
      ExpectedCall("EnableDefaultLight").Flag(false).Returns(0),
      ExpectedCall("CreateDirectionalLight")
          .Point({-1.0f, 0.0f, 0.0f})
          .Returns(handles.directionalLight),
      ExpectedCall("SetLightAmbientColor")
          .Integer(handles.directionalLight)
          .Color({0.0f, 0.1f, 0.0f, 0.0f})
          .Returns(0),
      ExpectedCall("SetLightDiffuseColor")
          .Integer(handles.directionalLight)
          .Color({0.0f, 1.0f, 0.0f, 0.0f})
          .Returns(0),
      ExpectedCall("CreatePointLight")
          .Point({0.0f, 0.0f, 0.0f})
          .Real(7000.0f)
          .Real(1.016523f)
          .Real(0.0001f)
          .Real(0.00001f)
          .Returns(handles.pointLight),
      ExpectedCall("SetLightAmbientColor")
          .Integer(handles.pointLight)
          .Color({0.0f, 0.0f, 0.0f, 0.0f})
          .Returns(0),
      ExpectedCall("SetLightDiffuseColor")
          .Integer(handles.pointLight)
          .Color({2.0f, 0.0f, 0.0f, 0.0f})
          .Returns(0),
  };
}

// The two tests at the top of every frame and what they report.
enum class LoopTest { Continue, WindowClosed, EscapeHeld };

std::vector<LoggedCall> LoopTestCalls(LoopTest outcome) {
  constexpr int kEscapeKey = 1;
  if (outcome == LoopTest::WindowClosed) {
    return {ExpectedCall("ProcessMessages").Returns(-1)};
  }
  return {
      ExpectedCall("ProcessMessages").Returns(0),
      ExpectedCall("IsKeyDown")
          .Integer(kEscapeKey)
          .Returns(outcome == LoopTest::EscapeHeld ? 1 : 0),
  };
}

std::vector<LoggedCall> FrameCalls(const SceneHandles& handles, Vector lightPosition) {
  constexpr float kGridCoordinates[] = {-512.0f, 0.0f, 512.0f};
  // User shaders are on, so a model draws only with both of them loaded.
  const int drawResult =
      handles.model >= 0 && handles.vertexShader >= 0 && handles.pixelShader >= 0 ? 0 : -1;
  std::vector<LoggedCall> calls = {
      ExpectedCall("ClearDrawTarget").Returns(0),
      ExpectedCall("SetLightPosition").Integer(handles.pointLight).Point(lightPosition).Returns(0),
  };
  for (const float z : kGridCoordinates) {
    for (const float x : kGridCoordinates) {
      calls.push_back(ExpectedCall("SetModelPosition")
                          .Integer(handles.model)
                          .Point({x, 0.0f, z})
                          .Returns(ResultFor(handles.model)));
      calls.push_back(ExpectedCall("DrawModel").Integer(handles.model).Returns(drawResult));
    }
  }
  calls.push_back(ExpectedCall("PresentBackBuffer").Returns(0));
  return calls;
}

std::vector<LoggedCall> ShutdownCalls(const SceneHandles& handles) {
  return {
      ExpectedCall("DeleteLight").Integer(handles.directionalLight).Returns(0),
      ExpectedCall("DeleteLight").Integer(handles.pointLight).Returns(0),
      ExpectedCall("ReleaseShader")
          .Integer(handles.vertexShader)
          .Returns(ResultFor(handles.vertexShader)),
      ExpectedCall("ReleaseShader")
          .Integer(handles.pixelShader)
          .Returns(ResultFor(handles.pixelShader)),
      ExpectedCall("ReleaseModel").Integer(handles.model).Returns(ResultFor(handles.model)),
      ExpectedCall("ShutdownLibrary").Returns(0),
  };
}

// Accumulates the orbit angle in Angle and maps each frame's angle to the
// point light's position.
template <typename Angle, typename PositionAt>
std::vector<Vector> OrbitPositions(int frames, Angle step, PositionAt positionAt) {
  std::vector<Vector> positions;
  Angle angle = 0;
  for (int frame = 0; frame < frames; ++frame) {
    angle = angle + step;
    positions.push_back(positionAt(angle));
  }
  return positions;
}

// The orbit as the scene defines it: the angle summed in single precision,
// sine and cosine in double, each rounded to float, then scaled in float.
std::vector<Vector> ExpectedOrbit(int frames) {
  return OrbitPositions(frames, 0.02f, [](float angle) {
    const float sine = static_cast<float>(std::sin(static_cast<double>(angle)));
    const float cosine = static_cast<float>(std::cos(static_cast<double>(angle)));
    return Vector{400.0f * sine, 400.0f, 400.0f * cosine};
  });
}

std::vector<LoggedCall> SceneRunCalls(int shaderVersion, const SceneHandles& handles, int frames,
                                      LoopTest ending) {
  std::vector<LoggedCall> calls = StartUpCalls(shaderVersion);
  Append(calls, SceneSetUpCalls(handles));
  const std::vector<Vector> orbit = ExpectedOrbit(frames);
  for (const Vector& lightPosition : orbit) {
    Append(calls, LoopTestCalls(LoopTest::Continue));
    Append(calls, FrameCalls(handles, lightPosition));
  }
  Append(calls, LoopTestCalls(ending));
  Append(calls, ShutdownCalls(handles));
  return calls;
}

// ---- Start-up failure -------------------------------------------------------

TEST(DemoStartUp, FailedInitializationReturnsMinusOneWithoutShutdown) {
  const DemoRun run = RunDemo("init=fail");

  EXPECT_EQ(run.exitStatus, 255);  // -1 as an exit status
  ExpectCalls(run.calls, {
                             ExpectedCall("ChangeWindowMode").Flag(true).Returns(0),
                             ExpectedCall("InitializeLibrary").Returns(-1),
                         });
}

// ---- Fallback without shader model 2.0 --------------------------------------

// Code page 932 of each character of the fallback message.
struct ShiftJisCharacter {
  std::string_view utf8;
  std::uint16_t code;
};

constexpr ShiftJisCharacter kShiftJisCharacters[] = {
    {"プ", 0x8376}, {"ロ", 0x838D}, {"グ", 0x834F}, {"ラ", 0x8389}, {"マ", 0x837D}, {"ブ", 0x8375},
    {"ル", 0x838B}, {"シ", 0x8356}, {"ェ", 0x8346}, {"ー", 0x815B}, {"ダ", 0x835F}, {"２", 0x8251},
    {"．", 0x8144}, {"０", 0x824F}, {"が", 0x82AA}, {"使", 0x8E67}, {"用", 0x9770}, {"で", 0x82C5},
    {"き", 0x82AB}, {"な", 0x82C8}, {"い", 0x82A2}, {"環", 0x8AC2}, {"境", 0x8BAB}, {"の", 0x82CC},
    {"よ", 0x82E6}, {"う", 0x82A4}, {"す", 0x82B7},
};

std::string ToShiftJis(std::string_view utf8) {
  std::string encoded;
  while (!utf8.empty()) {
    const auto character =
        std::find_if(std::begin(kShiftJisCharacters), std::end(kShiftJisCharacters),
                     [&](const ShiftJisCharacter& entry) { return utf8.starts_with(entry.utf8); });
    if (character == std::end(kShiftJisCharacters)) {
      ADD_FAILURE() << "no Shift-JIS code for the text at " << utf8;
      return encoded;
    }
    encoded += static_cast<char>(character->code >> 8);
    encoded += static_cast<char>(character->code & 0xFF);
    utf8.remove_prefix(character->utf8.size());
  }
  return encoded;
}

struct FallbackCase {
  const char* name;
  int shaderVersion;
  const char* waitKey;  // what WaitForKey sees
  int waitResult;
};

void PrintTo(const FallbackCase& scenario, std::ostream* out) { *out << scenario.name; }

class DemoFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(DemoFallback, ShowsMessageWaitsAndShutsDownWithoutLoading) {
  const FallbackCase& scenario = GetParam();
  const DemoRun run = RunDemo("shader_version=" + std::to_string(scenario.shaderVersion) +
                              ";wait_key=" + scenario.waitKey);

  const std::string white = ResultOf(run.calls, "GetPackedColor");
  std::vector<LoggedCall> expected = StartUpCalls(scenario.shaderVersion);
  Append(expected,
         {
             ExpectedCall("GetPackedColor").Integer(255).Integer(255).Integer(255).Returns(white),
             ExpectedCall("DrawTextString")
                 .Integer(0)
                 .Integer(0)
                 .Bytes(ToShiftJis("プログラマブルシェーダー２．０が使用できない環境のようです"))
                 .Token(white)
                 .Integer(0)
                 .Returns(0),
             ExpectedCall("WaitForKey").Returns(scenario.waitResult),
             ExpectedCall("ShutdownLibrary").Returns(0),
         });
  ExpectCalls(run.calls, expected);
  EXPECT_EQ(run.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(BelowShaderModel2, DemoFallback,
                         testing::Values(FallbackCase{"NoShadersKeyPressed", 0, "pressed", 0},
                                         FallbackCase{"NoShadersWindowClosed", 0, "closed", -1},
                                         FallbackCase{"Version199KeyPressed", 199, "pressed", 0},
                                         FallbackCase{"Version199WindowClosed", 199, "closed", -1}),
                         [](const testing::TestParamInfo<FallbackCase>& testInfo) {
                           return testInfo.param.name;
                         });

// ---- The scene: set-up, frames, shutdown ------------------------------------

struct SceneCase {
  const char* name;
  const char* script;
  int shaderVersion;          // as the script reports it
  const char* missingAssets;  // files left out of the demo's working directory
  int frames;
  LoopTest ending;
};

void PrintTo(const SceneCase& scenario, std::ostream* out) { *out << scenario.name; }

class DemoScene : public testing::TestWithParam<SceneCase> {};

TEST_P(DemoScene, SetsUpDrawsEachFrameAndReleasesInOrder) {
  const SceneCase& scenario = GetParam();
  const DemoRun run = RunDemo(scenario.script, scenario.missingAssets);

  const SceneHandles handles = SceneHandlesFrom(run.calls);
  const std::string_view failing = scenario.missingAssets;
  EXPECT_EQ(handles.vertexShader < 0, failing.find(kVertexShaderFile) != failing.npos);
  EXPECT_EQ(handles.pixelShader < 0, failing.find(kPixelShaderFile) != failing.npos);
  EXPECT_EQ(handles.model < 0, failing.find(kModelFile) != failing.npos);
  ExpectCalls(run.calls,
              SceneRunCalls(scenario.shaderVersion, handles, scenario.frames, scenario.ending));
  EXPECT_EQ(run.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DemoScene,
    testing::Values(
        SceneCase{"ShaderModel2ClosedBeforeFirstFrame", "shader_version=200;close_after_frames=0",
                  200, "", 0, LoopTest::WindowClosed},
        SceneCase{"ShaderModel3ClosedBeforeFirstFrame", "shader_version=300;close_after_frames=0",
                  300, "", 0, LoopTest::WindowClosed},
        SceneCase{"EscapeHeldAtSetUp", "escape_frames=0-0", 300, "", 0, LoopTest::EscapeHeld},
        SceneCase{"ClosedAfterOneFrame", "close_after_frames=1", 300, "", 1,
                  LoopTest::WindowClosed},
        SceneCase{"ClosedAfterTwoFrames", "close_after_frames=2", 300, "", 2,
                  LoopTest::WindowClosed},
        SceneCase{"ClosedAfterSevenFrames", "shader_version=200;close_after_frames=7", 200, "", 7,
                  LoopTest::WindowClosed},
        SceneCase{"EscapeAtFrameOne", "escape_frames=1-1", 300, "", 1, LoopTest::EscapeHeld},
        SceneCase{"EscapeHeldFromFrameFive", "escape_frames=5-9", 300, "", 5, LoopTest::EscapeHeld},
        // The pump is tested first, so a closed window ends the loop before
        // Escape is looked at.
        SceneCase{"ClosedWhileEscapeHeld", "close_after_frames=3;escape_frames=3-3", 300, "", 3,
                  LoopTest::WindowClosed},
        SceneCase{"ModelMissing", "close_after_frames=2", 300, "NormalBox.mqo", 2,
                  LoopTest::WindowClosed},
        SceneCase{"VertexShaderMissing", "close_after_frames=2", 300,
                  "NormalMesh_DirPointLightVS.vso", 2, LoopTest::WindowClosed},
        SceneCase{"PixelShaderMissing", "escape_frames=2-2", 300, "NormalMesh_DirPointLightPS.pso",
                  2, LoopTest::EscapeHeld},
        SceneCase{"AllAssetsMissing", "close_after_frames=3", 300,
                  "NormalMesh_DirPointLightVS.vso,NormalMesh_DirPointLightPS.pso,NormalBox.mqo", 3,
                  LoopTest::WindowClosed}),
    [](const testing::TestParamInfo<SceneCase>& testInfo) { return testInfo.param.name; });

// ---- The orbiting point light -----------------------------------------------

bool SameBits(const std::vector<Vector>& first, const std::vector<Vector>& second) {
  return std::equal(
      first.begin(), first.end(), second.begin(), second.end(),
      [](const Vector& a, const Vector& b) {
        return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
               std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
               std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
      });
}

float FloatFrom(const std::string& token) {
  char* end = nullptr;
  const float value = std::strtof(token.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "not a float: " << token;
  return value;
}

// A trace file that is a FIFO no one reads would block the open of the
// first call for ever: it is refused, and the program runs on untraced.
TEST(DemoTrace, AFifoAsTheTraceFileIsRefusedAndTheDemoRunsOn) {
  const DemoRun run = RunDemo("close_after_frames=3", "", [](const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  });
  EXPECT_EQ(run.exitStatus, 0);
}

constexpr int kOrbitFrames = 1000;

TEST(DemoOrbit, PointLightFollowsSinglePrecisionOrbitFromAngleOneStepIn) {
  const DemoRun run = RunDemo("close_after_frames=" + std::to_string(kOrbitFrames));
  const Handle pointLight = HandleFrom(ResultOf(run.calls, "CreatePointLight"));

  std::vector<LoggedCall> lightMoves;
  std::copy_if(run.calls.begin(), run.calls.end(), std::back_inserter(lightMoves),
               [](const LoggedCall& call) { return call.name == "SetLightPosition"; });
  std::vector<LoggedCall> expected;
  for (const Vector& position : ExpectedOrbit(kOrbitFrames)) {
    expected.push_back(
        ExpectedCall("SetLightPosition").Integer(pointLight).Point(position).Returns(0));
  }
  ExpectCalls(lightMoves, expected);

  // The first frame already uses angle 0.02, not 0.
  ASSERT_FALSE(lightMoves.empty());
  ASSERT_EQ(lightMoves.front().arguments.size(), 4u);
  EXPECT_NEAR(FloatFrom(lightMoves.front().arguments[1]), 7.9995f, 0.001f);
  EXPECT_EQ(FloatFrom(lightMoves.front().arguments[2]), 400.0f);
  EXPECT_NEAR(FloatFrom(lightMoves.front().arguments[3]), 399.92f, 0.001f);
}

// The reference orbit must tell apart the roundings a slip in the demo would
// change, or the test above could not catch them.
TEST(DemoOrbit, ReferenceOrbitDiffersFromOtherRoundings) {
  struct Variant {
    const char* description;
    std::vector<Vector> positions;
  };
  const Variant variants[] = {
      {"angle summed in double",
       OrbitPositions(kOrbitFrames, static_cast<double>(0.02f),
                      [](double angle) {
                        return Vector{400.0f * static_cast<float>(std::sin(angle)), 400.0f,
                                      400.0f * static_cast<float>(std::cos(angle))};
                      })},
      {"sine and cosine in float",
       OrbitPositions(kOrbitFrames, 0.02f,
                      [](float angle) {
                        return Vector{400.0f * std::sin(angle), 400.0f, 400.0f * std::cos(angle)};
                      })},
      {"sine and cosine scaled before rounding to float",
       OrbitPositions(
           kOrbitFrames, 0.02f,
           [](float angle) {
             return Vector{static_cast<float>(400.0 * std::sin(static_cast<double>(angle))), 400.0f,
                           static_cast<float>(400.0 * std::cos(static_cast<double>(angle)))};
           })},
  };
  const std::vector<Vector> expected = ExpectedOrbit(kOrbitFrames);
  for (const Variant& variant : variants) {
    EXPECT_FALSE(SameBits(variant.positions, expected)) << variant.description;
  }
}

}  // namespace
