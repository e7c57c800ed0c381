// The library's own promises, checked through its public header on the null
// driver (no window, no device): handles that fail safely, screens that reset
// the camera, the rules before and after a run, failure lines, settings.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "child_process.h"
#include "image/png_file.h"
#include "null_driver.h"
#include "scoped_environment.h"
#include "shadekit.h"

namespace {

using test_support::ScopedEnvironment;

std::string Asset(const char* name) { return std::string(BIN_DIR) + "/" + name; }

// Runs the calls and returns what they wrote on stderr.
std::string ErrorsOf(const std::function<void()>& calls) {
  testing::internal::CaptureStderr();
  calls();
  return testing::internal::GetCapturedStderr();
}

class Library : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitializeLibrary(), 0); }
  void TearDown() override { EXPECT_EQ(ShutdownLibrary(), 0); }
};

struct Objects {
  Handle vertexShader, pixelShader, model, directionalLight, pointLight;
};

Objects LoadScene() {
  Objects objects{LoadVertexShader(Asset("NormalMesh_DirPointLightVS.vso").c_str()),
                  LoadPixelShader(Asset("NormalMesh_DirPointLightPS.pso").c_str()),
                  LoadModel(Asset("NormalBox.mqo").c_str()), CreateDirectionalLight({-1, 0, 0}),
                  CreatePointLight({0, 400, 0}, 7000, 1, 0.0001f, 0.00001f)};
  EXPECT_GE(objects.vertexShader, 0);
  EXPECT_GE(objects.pixelShader, 0);
  EXPECT_GE(objects.model, 0);
  EXPECT_GE(objects.directionalLight, 0);
  EXPECT_GE(objects.pointLight, 0);
  return objects;
}

// Every operation that takes a handle, as a call on one handle.
struct HandleOperation {
  const char* name;
  std::function<int(Handle)> call;
};

const std::vector<HandleOperation>& ModelOperations() {
  static const std::vector<HandleOperation> operations = {
      {"SetModelPosition",
       [](Handle h) {
         return SetModelPosition(h, {1, 2, 3});
       }},
      {"SetModelRotation",
       [](Handle h) {
         return SetModelRotation(h, {1, 2, 3});
       }},
      {"SetModelScale",
       [](Handle h) {
         return SetModelScale(h, {1, 2, 3});
       }},
      {"GetModelBounds",
       [](Handle h) {
         Vector low, high;
         return GetModelBounds(h, &low, &high);
       }},
      {"DrawModel", [](Handle h) { return DrawModel(h); }},
  };
  return operations;
}

const std::vector<HandleOperation>& LightOperations() {
  static const std::vector<HandleOperation> operations = {
      {"EnableLight", [](Handle h) { return EnableLight(h, false); }},
      {"SetLightAmbientColor",
       [](Handle h) {
         return SetLightAmbientColor(h, {1, 0, 0, 0});
       }},
      {"SetLightDiffuseColor",
       [](Handle h) {
         return SetLightDiffuseColor(h, {1, 0, 0, 0});
       }},
      {"SetLightSpecularColor",
       [](Handle h) {
         return SetLightSpecularColor(h, {1, 0, 0, 0});
       }},
      {"SetLightPosition",
       [](Handle h) {
         return SetLightPosition(h, {5, 5, 5});
       }},
      {"SetLightDirection",
       [](Handle h) {
         return SetLightDirection(h, {0, -1, 0});
       }},
  };
  return operations;
}

TEST_F(Library, EveryHandleOperationRefusesNegativeStaleAndForeignHandles) {
  UseUserShadersForModels(true);
  const Objects scene = LoadScene();
  ASSERT_EQ(SelectVertexShader(scene.vertexShader), 0);
  ASSERT_EQ(SelectPixelShader(scene.pixelShader), 0);

  // Released handles of each kind, whose slots are then taken by new objects.
  const Handle releasedModel = LoadModel(Asset("NormalBox.mqo").c_str());
  const Handle releasedLight = CreateDirectionalLight({0, -1, 0});
  const Handle releasedShader = LoadVertexShader(Asset("NormalMesh_DirPointLightVS.vso").c_str());
  ASSERT_EQ(ReleaseModel(releasedModel), 0);
  ASSERT_EQ(DeleteLight(releasedLight), 0);
  ASSERT_EQ(ReleaseShader(releasedShader), 0);
  const Handle newModel = LoadModel(Asset("NormalBox.mqo").c_str());
  const Handle newLight = CreatePointLight({0, 0, 0}, 10, 1, 0, 0);
  const Handle newShader = LoadVertexShader(Asset("NormalMesh_DirPointLightVS.vso").c_str());
  EXPECT_NE(newModel, releasedModel);
  EXPECT_NE(newLight, releasedLight);
  EXPECT_NE(newShader, releasedShader);

  struct Group {
    const std::vector<HandleOperation>* operations;
    std::vector<Handle> bad;
  };
  const Group groups[] = {
      {&ModelOperations(), {-1, -2, releasedModel, scene.pointLight, scene.vertexShader}},
      {&LightOperations(), {-1, -2, releasedLight, scene.model, scene.pixelShader}},
  };
  for (const Group& group : groups) {
    for (const HandleOperation& operation : *group.operations) {
      for (Handle bad : group.bad) {
        EXPECT_EQ(operation.call(bad), -1) << operation.name << "(" << bad << ")";
      }
    }
  }
  // Releases refuse the same, and a second release of a good handle.
  for (Handle bad : {-1, releasedShader, scene.model, scene.pointLight}) {
    EXPECT_EQ(ReleaseShader(bad), -1) << bad;
  }
  for (Handle bad : {-1, releasedModel, scene.vertexShader, scene.pointLight}) {
    EXPECT_EQ(ReleaseModel(bad), -1) << bad;
  }
  for (Handle bad : {-1, releasedLight, scene.model, scene.vertexShader}) {
    EXPECT_EQ(DeleteLight(bad), -1) << bad;
  }
  EXPECT_EQ(SelectVertexShader(scene.pixelShader), -1) << "a pixel shader as vertex shader";
  EXPECT_EQ(SelectPixelShader(scene.vertexShader), -1) << "a vertex shader as pixel shader";
  EXPECT_EQ(SelectPixelShader(scene.model), -1);

  // The new objects in the reused slots were not touched by any of that.
  EXPECT_EQ(SetModelPosition(newModel, {0, 0, 0}), 0);
  EXPECT_EQ(SetLightPosition(newLight, {0, 0, 0}), 0);
  EXPECT_EQ(ReleaseShader(newShader), 0);
  EXPECT_EQ(ReleaseShader(newShader), -1) << "released twice";
  EXPECT_EQ(ReleaseModel(newModel), 0);
  EXPECT_EQ(DeleteLight(newLight), 0);
}

TEST_F(Library, AHandleThatNamesNothingIsReportedAsWhatItIs) {
  const Objects scene = LoadScene();
  const Handle released = LoadModel(Asset("NormalBox.mqo").c_str());
  ASSERT_EQ(ReleaseModel(released), 0);
  // The slot and generation as the handle carries them (bits 0-15, 16-26).
  const auto readable = [](Handle handle, const char* kind) {
    return "handle " + std::to_string(handle) + " (" + kind + ", slot " +
           std::to_string(handle & 0xFFFF) + ", generation " +
           std::to_string((handle >> 16) & 0x7FF) + ")";
  };
  const struct {
    std::function<int()> call;
    std::string line;
  } cases[] = {
      {[&] { return DrawModel(released); },
       "DrawModel: " + readable(released, "model") + " was released"},
      {[&] { return ReleaseModel(released); },
       "ReleaseModel: " + readable(released, "model") + " was released"},
      {[&] { return DeleteLight(scene.model); },
       "DeleteLight: " + readable(scene.model, "model") + " names no light"},
      {[&] { return SelectVertexShader(scene.pointLight); },
       "SelectVertexShader: " + readable(scene.pointLight, "light") + " names no shader"},
      {[] { return DrawModel(7); }, "DrawModel: handle 7 names no model"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(test.call(), -1); }), test.line + "\n");
  }
  // Every handle goes stale at shutdown; the next run says so too.
  ShutdownLibrary();
  ASSERT_EQ(InitializeLibrary(), 0);
  EXPECT_EQ(ErrorsOf([&] { DrawModel(scene.model); }),
            "DrawModel: " + readable(scene.model, "model") + " was released\n");
}

TEST_F(Library, KindSpecificLightOperations) {
  const Handle directional = CreateDirectionalLight({0, -2, 0});
  const Handle point = CreatePointLight({0, 0, 0}, 100, 1, 0, 0);
  EXPECT_EQ(SetLightPosition(directional, {1, 1, 1}), -1) << "a directional light has no position";
  EXPECT_EQ(SetLightDirection(point, {1, 0, 0}), -1) << "a point light has no direction";
  EXPECT_EQ(SetLightDirection(directional, {0, 0, 0}), -1);
  EXPECT_LT(CreateDirectionalLight({0, 0, 0}), 0);
  EXPECT_LT(CreatePointLight({0, 0, 0}, -1, 1, 0, 0), 0);
  // Colours above 1 are kept, not clamped: red at twice full strength.
  EXPECT_EQ(SetLightDiffuseColor(point, {2, 0, 0, 0}), 0);
}

TEST_F(Library, SelectingADrawTargetResetsTheCamera) {
  const float distance = 240.0f / 0.57735026f;
  for (int target : {kDrawTargetBack, kDrawTargetFront}) {
    ASSERT_EQ(SetCameraPositionAndTarget({800, 400, -800}, {0, 0, 0}), 0);
    ASSERT_EQ(SelectDrawTarget(target), 0);
    Vector position{}, lookedAt{};
    ASSERT_EQ(GetCameraPosition(&position), 0);
    ASSERT_EQ(GetCameraTarget(&lookedAt), 0);
    EXPECT_FLOAT_EQ(position.x, 320.0f) << target;
    EXPECT_FLOAT_EQ(position.y, 240.0f) << target;
    EXPECT_FLOAT_EQ(position.z, -distance) << target;
    EXPECT_GT(lookedAt.z, position.z) << "looks along +Z";
  }
  // Anything else is refused and leaves the camera alone.
  ASSERT_EQ(SetCameraPositionAndTarget({1, 2, 3}, {0, 0, 0}), 0);
  for (int bad : {-1, 0, 2, -4}) EXPECT_EQ(SelectDrawTarget(bad), -1) << bad;
  Vector position{};
  ASSERT_EQ(GetCameraPosition(&position), 0);
  EXPECT_EQ(position.x, 1.0f);
  EXPECT_EQ(SetCameraPositionAndTarget({1, 1, 1}, {1, 1, 1}), -1) << "no direction to look in";
}

TEST_F(Library, ShaderLoadsCheckTheKindAndTheFile) {
  EXPECT_LT(LoadPixelShader(Asset("NormalMesh_DirPointLightVS.vso").c_str()), 0);
  EXPECT_LT(LoadVertexShader(Asset("NormalMesh_DirPointLightPS.pso").c_str()), 0);
  EXPECT_LT(LoadVertexShader(Asset("no-such-shader.vso").c_str()), 0);
  EXPECT_LT(LoadVertexShader(BIN_DIR), 0) << "a directory";
  EXPECT_LT(LoadVertexShader(nullptr), 0);
  EXPECT_LT(LoadModel(Asset("NormalMesh_DirPointLightVS.vso").c_str()), 0) << "not a model";
  EXPECT_LT(LoadModel(nullptr), 0);
}

TEST_F(Library, ShutdownTwiceIsHarmlessAndObjectsDoNotOutliveIt) {
  const Objects scene = LoadScene();
  ASSERT_EQ(ShutdownLibrary(), 0);
  EXPECT_EQ(ShutdownLibrary(), 0);
  // And the library starts again, with none of the old handles alive.
  ASSERT_EQ(InitializeLibrary(), 0);
  EXPECT_EQ(SetModelPosition(scene.model, {0, 0, 0}), -1);
  EXPECT_EQ(DeleteLight(scene.pointLight), -1);
  EXPECT_EQ(ProcessMessages(), 0);
}

TEST_F(Library, CameraLooksStraightUpAndDown) {
  struct Case {
    Vector position, target;
  };
  const Case cases[] = {{{0, 500, 0}, {0, 0, 0}},
                        {{0, -500, 0}, {0, 0, 0}},
                        {{3, 1, -2}, {3, 900, -2}},
                        {{0, 0, 0}, {0, -1e-3f, 0}}};
  for (const Case& c : cases) {
    ASSERT_EQ(SetCameraPositionAndTarget(c.position, c.target), 0)
        << c.position.y << " to " << c.target.y;
    Vector position{}, target{};
    ASSERT_EQ(GetCameraPosition(&position), 0);
    ASSERT_EQ(GetCameraTarget(&target), 0);
    EXPECT_EQ(position.y, c.position.y);
    EXPECT_EQ(target.y, c.target.y);
  }
  EXPECT_EQ(SetCameraPositionAndTarget({0, 5, 0}, {0, 5, 0}), -1);
  EXPECT_EQ(SetCameraPositionAndTarget({0, NAN, 0}, {0, 0, 0}), -1);
}

// A stage emptied by a failed load (reported at the load) fails DrawModel
// quietly; a later good selection clears that, so a stage emptied by
// releasing its shader is reported.
TEST_F(Library, AnEmptyShaderStageIsReportedUnlessAFailedLoadEmptiedIt) {
  const Objects scene = LoadScene();
  ASSERT_EQ(UseUserShadersForModels(true), 0);
  ASSERT_EQ(SelectPixelShader(scene.pixelShader), 0);
  const Handle failedLoad = LoadVertexShader(Asset("no-such-shader.vso").c_str());
  ASSERT_LT(failedLoad, 0);
  EXPECT_EQ(SelectVertexShader(failedLoad), -1);
  std::string errors = ErrorsOf([&] { EXPECT_EQ(DrawModel(scene.model), -1); });
  EXPECT_EQ(errors, "");

  ASSERT_EQ(SelectVertexShader(scene.vertexShader), 0);
  const int drawsBefore = shadekit::NullDriverActivitySinceOpen().meshDraws;
  EXPECT_EQ(DrawModel(scene.model), 0);
  EXPECT_GT(shadekit::NullDriverActivitySinceOpen().meshDraws, drawsBefore);

  ASSERT_EQ(ReleaseShader(scene.vertexShader), 0);
  errors = ErrorsOf([&] { EXPECT_EQ(DrawModel(scene.model), -1); });
  EXPECT_EQ(errors, "DrawModel: user shaders are on but no vertex shader is selected\n");

  // The pixel stage keeps its own state: emptied by a failed load, quiet
  // again even with the vertex stage reported.
  ASSERT_EQ(SelectVertexShader(LoadVertexShader(Asset("NormalMesh_DirPointLightVS.vso").c_str())),
            0);
  EXPECT_EQ(SelectPixelShader(-1), -1);
  errors = ErrorsOf([&] { EXPECT_EQ(DrawModel(scene.model), -1); });
  EXPECT_EQ(errors, "");
}

TEST_F(Library, ALaterSeparateFailureIsReportedAgainAndARepeatIsCounted) {
  const std::string missing = Asset("no-such-model.mqo");
  const std::string line = "LoadModel: " + missing + ": cannot open: No such file or directory\n";
  const std::string otherLine = "ReleaseModel: handle 7 names no model\n";
  std::string errors = ErrorsOf([&] {
    LoadModel(missing.c_str());
    ReleaseModel(7);
    LoadModel(missing.c_str());
  });
  EXPECT_EQ(errors, line + otherLine + line);

  // Every frame's failure: one line, and the count when the run ends.
  errors = ErrorsOf([&] {
    for (int frame = 0; frame < 4; ++frame) LoadModel(missing.c_str());
    ShutdownLibrary();
  });
  const std::string repeated = line.substr(0, line.size() - 1) + " (repeated 4 more times)\n";
  EXPECT_EQ(errors, repeated) << "the line itself came just before";
  ASSERT_EQ(InitializeLibrary(), 0);
}

// Operations that need the running library, each with what it gives then.
struct NeedsLibrary {
  const char* name;
  std::function<int()> call;
  int failure;
};

const std::vector<NeedsLibrary>& OperationsThatNeedTheLibrary() {
  static Vector place;
  static const std::vector<NeedsLibrary> operations = {
      {"GetShaderVersion", [] { return GetShaderVersion(); }, 0},
      {"ProcessMessages", [] { return ProcessMessages(); }, -1},
      {"IsKeyDown", [] { return IsKeyDown(KeyEscape); }, 0},
      {"WaitForKey", [] { return WaitForKey(); }, -1},
      {"DrawTextString", [] { return DrawTextString(0, 0, "a", 0xFFFFFF, 0); }, -1},
      {"SelectDrawTarget", [] { return SelectDrawTarget(kDrawTargetBack); }, -1},
      {"ClearDrawTarget", [] { return ClearDrawTarget(); }, -1},
      {"PresentBackBuffer", [] { return PresentBackBuffer(); }, -1},
      {"LoadVertexShader",
       [] { return LoadVertexShader(Asset("NormalMesh_DirPointLightVS.vso").c_str()); }, -1},
      {"LoadPixelShader",
       [] { return LoadPixelShader(Asset("NormalMesh_DirPointLightPS.pso").c_str()); }, -1},
      {"ReleaseShader", [] { return ReleaseShader(1); }, -1},
      {"UseUserShadersForModels", [] { return UseUserShadersForModels(true); }, -1},
      {"SelectVertexShader", [] { return SelectVertexShader(-1); }, -1},
      {"SelectPixelShader", [] { return SelectPixelShader(1); }, -1},
      {"LoadModel", [] { return LoadModel(Asset("NormalBox.mqo").c_str()); }, -1},
      {"ReleaseModel", [] { return ReleaseModel(1); }, -1},
      {"SetModelPosition",
       [] {
         return SetModelPosition(1, {0, 0, 0});
       },
       -1},
      {"DrawModel", [] { return DrawModel(1); }, -1},
      {"SetCameraPositionAndTarget",
       [] {
         return SetCameraPositionAndTarget({1, 2, 3}, {0, 0, 0});
       },
       -1},
      {"GetCameraPosition", [] { return GetCameraPosition(&place); }, -1},
      {"GetCameraTarget", [] { return GetCameraTarget(&place); }, -1},
      {"SetCameraPerspective", [] { return SetCameraPerspective(1, 1, 100); }, -1},
      {"EnableDefaultLight", [] { return EnableDefaultLight(false); }, -1},
      {"CreateDirectionalLight",
       [] {
         return CreateDirectionalLight({0, -1, 0});
       },
       -1},
      {"CreatePointLight",
       [] {
         return CreatePointLight({0, 0, 0}, 100, 1, 0, 0);
       },
       -1},
      {"DeleteLight", [] { return DeleteLight(1); }, -1},
      {"EnableLight", [] { return EnableLight(1, true); }, -1},
      {"SetLightAmbientColor",
       [] {
         return SetLightAmbientColor(1, {1, 1, 1, 1});
       },
       -1},
      {"SetLightDiffuseColor",
       [] {
         return SetLightDiffuseColor(1, {1, 1, 1, 1});
       },
       -1},
      {"SetLightSpecularColor",
       [] {
         return SetLightSpecularColor(1, {1, 1, 1, 1});
       },
       -1},
      {"SetLightPosition",
       [] {
         return SetLightPosition(1, {0, 0, 0});
       },
       -1},
      {"SetLightDirection",
       [] {
         return SetLightDirection(1, {0, -1, 0});
       },
       -1},
  };
  return operations;
}

TEST(LibraryNotRunning, EveryOperationThatNeedsItFailsWithOneLine) {
  // Not running now: never started, or stopped by an earlier test.
  ASSERT_EQ(ShutdownLibrary(), 0);
  for (const NeedsLibrary& operation : OperationsThatNeedTheLibrary()) {
    int result = 0;
    const std::string errors = ErrorsOf([&] { result = operation.call(); });
    EXPECT_EQ(result, operation.failure) << operation.name;
    EXPECT_EQ(errors, std::string(operation.name) + ": the library is not initialised\n");
  }
  // A second failure of the same operation is its own line again once
  // another came between.
  const std::string errors = ErrorsOf([] {
    ClearDrawTarget();
    PresentBackBuffer();
    ClearDrawTarget();
  });
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;

  // What needs no library still works: a setting for the next start, colours.
  EXPECT_EQ(ErrorsOf([] {
              EXPECT_EQ(ChangeWindowMode(true), 0);
              EXPECT_EQ(GetPackedColor(255, 0, 1), 0xFF0001u);
              EXPECT_EQ(ShutdownLibrary(), 0);
            }),
            "");

  // Nothing tried while stopped reached the next run.
  ASSERT_EQ(InitializeLibrary(), 0);
  Vector position{};
  ASSERT_EQ(GetCameraPosition(&position), 0);
  EXPECT_EQ(position.x, 320.0f) << "the default camera, not (1, 2, 3)";
  EXPECT_EQ(SetLightPosition(1, {0, 0, 0}), -1);
  EXPECT_EQ(ShutdownLibrary(), 0);
}

// A program's callback gets the lines stderr would get, repeats held back as
// there, until it restores stderr; the last line stays readable.
TEST(LogCallback, TakesTheLinesUntilStderrIsRestoredAndTheLastOneStays) {
  ASSERT_EQ(InitializeLibrary(), 0);
  std::vector<std::string> lines;
  const auto keep = [](const char* line, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
  };
  const std::string missing = Asset("no-such-model.mqo");
  const std::string missingLine =
      "LoadModel: " + missing + ": cannot open: No such file or directory";
  EXPECT_EQ(ErrorsOf([&] {
              SetLogCallback(keep, &lines);
              EXPECT_LT(LoadModel(missing.c_str()), 0);
              EXPECT_LT(LoadModel(missing.c_str()), 0);
              EXPECT_EQ(ReleaseModel(7), -1);
              EXPECT_LT(LoadModel(missing.c_str()), 0);
              EXPECT_STREQ(GetLastFailure(), missingLine.c_str());
              EXPECT_EQ(GetPackedColor(1, 2, 3), 0x010203u);
              EXPECT_EQ(SetCameraPerspective(1.0f, 1.0f, 100.0f), 0);
              EXPECT_STREQ(GetLastFailure(), missingLine.c_str()) << "success leaves it";
              EXPECT_LT(LoadModel(missing.c_str()), 0);
              SetLogCallback(nullptr, &lines);
            }),
            "");
  EXPECT_EQ(lines, (std::vector<std::string>{missingLine, missingLine + " (repeated 1 more time)",
                                             "ReleaseModel: handle 7 names no model", missingLine,
                                             missingLine + " (repeated 1 more time)"}));
  EXPECT_EQ(ErrorsOf([] { EXPECT_EQ(ReleaseModel(8), -1); }),
            "ReleaseModel: handle 8 names no model\n");
  EXPECT_EQ(lines.size(), 5u) << "nothing after stderr was restored";
  EXPECT_STREQ(GetLastFailure(), "ReleaseModel: handle 8 names no model");
  EXPECT_EQ(ShutdownLibrary(), 0);
}

// The driver is picked at start-up by name from those the build holds; this
// library holds the null driver alone.
TEST(LibraryDrivers, ANameTheBuildLacksFailsTheStartAndListsTheOnesItHas) {
  ASSERT_EQ(ShutdownLibrary(), 0);
  ScopedEnvironment environment;
  environment.Set("SHADEKIT_DRIVER", "sdl_gl");
  EXPECT_EQ(ErrorsOf([] { EXPECT_EQ(InitializeLibrary(), -1); }),
            "InitializeLibrary: SHADEKIT_DRIVER: sdl_gl: no such driver in this build (null)\n");
  EXPECT_EQ(GetShaderVersion(), 0) << "not running";
  environment.Set("SHADEKIT_DRIVER", "null");
  EXPECT_EQ(ErrorsOf([] { EXPECT_EQ(InitializeLibrary(), 0); }), "");
  EXPECT_EQ(GetShaderVersion(), kShaderVersion3) << "the null driver's default";
  EXPECT_EQ(ShutdownLibrary(), 0);
}

TEST(LibrarySettings, ShaderVersionCapIsTheHighestRealVersionNotAboveIt) {
  struct Case {
    const char* cap;  // null: unset
    int deviceVersion;
    int reported;
    bool reportsALine;
  };
  const Case cases[] = {
      {nullptr, 300, 300, false}, {"250", 300, 200, false}, {"200", 300, 200, false},
      {"199", 300, 0, false},     {"0", 300, 0, false},     {"1000", 200, 200, false},
      {"300", 300, 300, false},   {"abc", 300, 300, true},  {"-200", 200, 200, true},
      {"", 300, 300, true},
  };
  for (const Case& c : cases) {
    const std::string script = "shader_version=" + std::to_string(c.deviceVersion);
    ScopedEnvironment environment;
    environment.Set("SHADEKIT_MAX_SHADER_VERSION", c.cap)
        .Set("SHADEKIT_NULL_SCRIPT", script.c_str());
    const std::string errors = ErrorsOf([] { ASSERT_EQ(InitializeLibrary(), 0); });
    const char* cap = c.cap ? c.cap : "unset";
    EXPECT_EQ(GetShaderVersion(), c.reported) << cap;
    // vs_2_0 loads exactly when the reported version allows it.
    const Handle shader = LoadVertexShader(Asset("NormalMesh_DirPointLightVS.vso").c_str());
    EXPECT_EQ(shader >= 0, c.reported >= kShaderVersion2) << cap;
    ShutdownLibrary();
    if (c.reportsALine) {
      EXPECT_EQ(errors, "SHADEKIT_MAX_SHADER_VERSION: " + std::string(c.cap) +
                            ": not a whole number, ignored\n");
    } else {
      EXPECT_EQ(errors, "") << cap;
    }
  }
}

TEST(LibrarySettings, CaptureFramesWithoutADirectorySaySoAndWithOneAreWritten) {
  {
    ScopedEnvironment environment;
    environment.Set("SHADEKIT_CAPTURE_FRAMES", "1").Set("SHADEKIT_CAPTURE_DIR", nullptr);
    const std::string errors = ErrorsOf([] { ASSERT_EQ(InitializeLibrary(), 0); });
    EXPECT_EQ(
        errors,
        "SHADEKIT_CAPTURE_FRAMES: 1: no SHADEKIT_CAPTURE_DIR to write to, nothing is captured\n");
    ShutdownLibrary();
  }
  const std::string directory = test_support::MakeTemporaryDirectory();
  ScopedEnvironment environment;
  environment.Set("SHADEKIT_CAPTURE_FRAMES", "2").Set("SHADEKIT_CAPTURE_DIR", directory.c_str());
  ASSERT_EQ(InitializeLibrary(), 0);
  ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
  for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(PresentBackBuffer(), 0);
  ShutdownLibrary();
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::string error;
  EXPECT_TRUE(shadekit::ReadPng(directory + "/frame-2.png", &width, &height, &pixels, &error))
      << error;
  EXPECT_EQ(width, kDefaultScreenWidth);
  EXPECT_EQ(height, kDefaultScreenHeight);
  EXPECT_FALSE(shadekit::ReadPng(directory + "/frame-1.png", &width, &height, &pixels, &error));
  test_support::RemoveDirectory(directory);
}

TEST(NullDriver, ScriptedStartUpFailuresAreOneLineEach) {
  struct Case {
    const char* script;
    const char* line;
  };
  const Case cases[] = {
      {"init=fail", "InitializeLibrary: the script says the window does not open\n"},
      {"close_after_frames=x",
       "InitializeLibrary: SHADEKIT_NULL_SCRIPT: cannot use \"close_after_frames=x\"\n"},
      {"escape_frames=5-2",
       "InitializeLibrary: SHADEKIT_NULL_SCRIPT: cannot use \"escape_frames=5-2\"\n"},
      {"colour=red", "InitializeLibrary: SHADEKIT_NULL_SCRIPT: cannot use \"colour=red\"\n"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.Set("SHADEKIT_NULL_SCRIPT", c.script);
    const std::string errors = ErrorsOf([] { EXPECT_EQ(InitializeLibrary(), -1); });
    EXPECT_EQ(errors, c.line) << c.script;
    EXPECT_EQ(ProcessMessages(), -1) << "not running after a failed start";
  }
}

TEST(NullDriver, ADeviceThatRefusesObjectsOrRunsNoShadersFailsWithOneLineEach) {
  ScopedEnvironment environment;
  environment.Set("SHADEKIT_NULL_SCRIPT", "device_fail=vertex_shader,mesh");
  ASSERT_EQ(InitializeLibrary(), 0);
  const std::string vertexPath = Asset("NormalMesh_DirPointLightVS.vso");
  const std::string modelPath = Asset("NormalBox.mqo");
  const std::string refusal = ": the script says the device refuses it\n";
  EXPECT_EQ(ErrorsOf([&] { EXPECT_LT(LoadVertexShader(vertexPath.c_str()), 0); }),
            "LoadVertexShader: " + vertexPath + refusal);
  EXPECT_EQ(ErrorsOf([&] { EXPECT_LT(LoadModel(modelPath.c_str()), 0); }),
            "LoadModel: " + modelPath + refusal);
  EXPECT_GE(LoadPixelShader(Asset("NormalMesh_DirPointLightPS.pso").c_str()), 0);
  ShutdownLibrary();

  // Without the built-in shaders a model cannot be drawn: one line however
  // many frames try.
  environment.Set("SHADEKIT_NULL_SCRIPT", "device_fail=pixel_shader");
  ASSERT_EQ(InitializeLibrary(), 0);
  const Handle model = LoadModel(modelPath.c_str());
  ASSERT_GE(model, 0);
  const std::string errors = ErrorsOf([&] {
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(DrawModel(model), -1);
  });
  EXPECT_EQ(
      errors,
      "DrawModel: the built-in model shaders failed: the script says the device refuses it\n");
  EXPECT_EQ(shadekit::NullDriverActivitySinceOpen().meshDraws, 0);
  ShutdownLibrary();

  environment.Set("SHADEKIT_NULL_SCRIPT", "shader_version=0");
  ASSERT_EQ(InitializeLibrary(), 0);
  const Handle unshaded = LoadModel(modelPath.c_str());
  EXPECT_EQ(ErrorsOf([&] {
              EXPECT_EQ(DrawModel(unshaded), -1);
              EXPECT_EQ(DrawModel(unshaded), -1);
            }),
            "DrawModel: the device runs no shaders, so models cannot be drawn\n");
  ShutdownLibrary();
}

// A draw or a present the device drops is a failure with the device's cause,
// not a silent success; the frames are still counted and paced.
TEST(NullDriver, DroppedDrawsAndPresentsFailWithTheDevicesCause) {
  ScopedEnvironment environment;
  environment.Set("SHADEKIT_NULL_SCRIPT", "device_fail=draw,present");
  ASSERT_EQ(InitializeLibrary(), 0);
  const Handle model = LoadModel(Asset("NormalBox.mqo").c_str());
  ASSERT_GE(model, 0);
  const std::string refusal = "the script says the device refuses it\n";
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(DrawModel(model), -1); }),
            "DrawModel: the model was not wholly drawn: " + refusal);
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(DrawTextStringUtf8(0, 0, "text", 0xFFFFFF, 0), -1); }),
            "DrawTextStringUtf8: the text was not drawn: " + refusal);
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(PresentBackBuffer(), -1); }),
            "PresentBackBuffer: the frame was not shown: " + refusal);
  const shadekit::NullDriverActivity activity = shadekit::NullDriverActivitySinceOpen();
  EXPECT_EQ(activity.meshDraws, 0);
  EXPECT_EQ(activity.imageDraws, 0);
  EXPECT_EQ(activity.presents, 1);
  ShutdownLibrary();
}

TEST_F(Library, TheFrontScreenIsShownOncePerPumpOrWaitHoweverMuchIsDrawnOnIt) {
  const Handle model = LoadModel(Asset("NormalBox.mqo").c_str());
  ASSERT_GE(model, 0);
  auto shows = [] { return shadekit::NullDriverActivitySinceOpen().frontScreenShows; };
  ASSERT_EQ(ProcessMessages(), 0);
  const int before = shows();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(ClearDrawTarget(), 0);
    ASSERT_EQ(DrawModel(model), 0);
  }
  EXPECT_EQ(shows(), before) << "shown at a draw";
  ASSERT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(shows(), before + 1);
  ASSERT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(shows(), before + 1) << "shown again with nothing new on it";

  // Drawn on the back screen: nothing for the front one to show.
  ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
  ASSERT_EQ(DrawModel(model), 0);
  ASSERT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(shows(), before + 1);
}

// A window that lost its pixels gets the front screen again, but only while
// that is what it shows: the back screen waits for the next present.
TEST(NullDriver, ARepaintShowsTheFrontScreenAgainWhileTheWindowShowsIt) {
  ScopedEnvironment environment;
  environment.Set("SHADEKIT_NULL_SCRIPT", "repaint_pumps=2-2,4-4,6-6");
  ASSERT_EQ(InitializeLibrary(), 0);
  auto shows = [] { return shadekit::NullDriverActivitySinceOpen().frontScreenShows; };
  ASSERT_EQ(ProcessMessages(), 0);
  const int before = shows();
  ASSERT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(shows(), before) << "repainted before anything was shown";
  ASSERT_EQ(ClearDrawTarget(), 0);
  ASSERT_EQ(ProcessMessages(), 0);
  ASSERT_EQ(shows(), before + 1);
  ASSERT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(shows(), before + 2) << "not shown again at the repaint";
  ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
  ASSERT_EQ(PresentBackBuffer(), 0);
  ASSERT_EQ(ProcessMessages(), 0);
  ASSERT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(shows(), before + 2) << "the front screen shown over the presented frame";
  ShutdownLibrary();
}

TEST_F(Library, KeysOutsideTheTableAreNeverDown) {
  for (int key : {-1, 0, 256, 100000}) EXPECT_EQ(IsKeyDown(key), 0) << key;
}

// The program's pixel registers end where the shader model's register file
// does: ps_2_0 has 32, ps_3_0 224. Its vertex registers are c128-c255 in both.
TEST(ProgramConstants, FollowTheRegisterFilesOfTheDevicesShaderModel) {
  const float values[4 * 200] = {};
  struct Case {
    int deviceVersion;
    int (*set)(int, const float*, int);
    int first, count;
    bool valid;
  };
  const Case cases[] = {
      {200, SetPixelShaderConstants, 24, 8, true},
      {200, SetPixelShaderConstants, 31, 2, false},
      {200, SetPixelShaderConstants, 32, 1, false},
      {300, SetPixelShaderConstants, 24, 200, true},
      {300, SetPixelShaderConstants, 224, 1, false},
      {200, SetVertexShaderConstants, 128, 128, true},
      {300, SetVertexShaderConstants, 255, 1, true},
      {300, SetVertexShaderConstants, 256, 1, false},
  };
  for (const Case& c : cases) {
    const std::string script = "shader_version=" + std::to_string(c.deviceVersion);
    ScopedEnvironment environment;
    environment.Set("SHADEKIT_NULL_SCRIPT", script.c_str());
    ASSERT_EQ(InitializeLibrary(), 0);
    int result = 0;
    const std::string errors = ErrorsOf([&] { result = c.set(c.first, values, c.count); });
    ShutdownLibrary();
    const std::string name = std::to_string(c.deviceVersion) + ": " + std::to_string(c.count) +
                             " from c" + std::to_string(c.first);
    EXPECT_EQ(result, c.valid ? 0 : -1) << name;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.valid ? 0 : 1)
        << name << ": " << errors;
  }
}

TEST(NullDriver, APairTheDeviceCannotLinkIsNotDrawnAndSaysSoOnce) {
  ScopedEnvironment environment;
  environment.Set("SHADEKIT_NULL_SCRIPT", "device_fail=link");
  ASSERT_EQ(InitializeLibrary(), 0);
  const std::string vertexPath = Asset("NormalMesh_DirPointLightVS.vso");
  const std::string pixelPath = Asset("NormalMesh_DirPointLightPS.pso");
  const Handle model = LoadModel(Asset("NormalBox.mqo").c_str());
  ASSERT_EQ(SelectVertexShader(LoadVertexShader(vertexPath.c_str())), 0);
  ASSERT_EQ(SelectPixelShader(LoadPixelShader(pixelPath.c_str())), 0);
  ASSERT_EQ(UseUserShadersForModels(true), 0);
  std::string errors = ErrorsOf([&] {
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(DrawModel(model), -1);
  });
  EXPECT_EQ(errors, "DrawModel: " + vertexPath + " and " + pixelPath +
                        " cannot be drawn together: the script says the device refuses it\n");
  // The built-in pair is linked the same way.
  ASSERT_EQ(UseUserShadersForModels(false), 0);
  errors = ErrorsOf([&] { EXPECT_EQ(DrawModel(model), -1); });
  EXPECT_NE(
      errors.find(
          "DrawModel: the built-in model shaders failed: the script says the device refuses it\n"),
      std::string::npos)
      << errors;
  EXPECT_EQ(shadekit::NullDriverActivitySinceOpen().meshDraws, 0);
  ShutdownLibrary();
}

}  // namespace

namespace {

// What GetModelInfo reports: the file's counts as written and the images its
// materials name, found or not.
TEST_F(Library, ModelInfoCountsTheFileAndItsImagesFoundAndMissing) {
  struct Case {
    std::string path;
    ModelInfo expected;
  };
  const std::string corpus = std::string(CORPUS_DIR) + "/textured/";
  const Case cases[] = {
      {Asset("NormalBox.mqo"), {1, 8, 6, 0, 0}},
      {std::string(EXAMPLES_DIR) + "/crate.mqo", {1, 8, 6, 1, 0}},
      // steelface.bmp is named but absent; aro.png is tex and bump of one material.
      {corpus + "vastspace-defender.mqo", {8, 374, 407, 4, 1}},
      {corpus + "lsbattle-allosaurus.mqo", {2, 931, 750, 1, 0}},
  };
  for (const Case& c : cases) {
    if (c.path.rfind(corpus, 0) == 0 && !std::filesystem::exists(c.path)) {
      std::printf("skipped %s: the textured corpus is absent\n", c.path.c_str());
      continue;
    }
    Handle model = -1;
    ErrorsOf([&] { model = LoadModel(c.path.c_str()); });
    ASSERT_GE(model, 0) << c.path;
    ModelInfo info{};
    ASSERT_EQ(GetModelInfo(model, &info), 0) << c.path;
    EXPECT_EQ(info.objects, c.expected.objects) << c.path;
    EXPECT_EQ(info.vertices, c.expected.vertices) << c.path;
    EXPECT_EQ(info.faces, c.expected.faces) << c.path;
    EXPECT_EQ(info.texturesFound, c.expected.texturesFound) << c.path;
    EXPECT_EQ(info.texturesMissing, c.expected.texturesMissing) << c.path;
    EXPECT_EQ(GetModelInfo(model, nullptr), -1);
    ASSERT_EQ(ReleaseModel(model), 0);
    EXPECT_EQ(GetModelInfo(model, &info), -1) << "a released model has no info";
  }
}

}  // namespace

namespace {

// A model from elsewhere reads nothing outside its folder: images it names
// there, by an absolute path or through "..", are neither read nor counted
// as found, and each says so in one line.
TEST_F(Library, AModelsImagesOutsideItsFolderAreNotRead) {
  namespace fs = std::filesystem;
  const fs::path root = test_support::MakeTemporaryDirectory();
  fs::create_directories(root / "model");
  fs::copy_file(fs::path(EXAMPLES_DIR) / "crate.png", root / "private.png");
  const std::string privateImage = (root / "private.png").string();
  const std::string materials[] = {"../private.png", privateImage, "/etc/passwd"};
  std::string text = "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 3 {\n";
  for (const std::string& name : materials) text += "\t\"m\" tex(\"" + name + "\")\n";
  text +=
      "}\nObject \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface 3 {\n"
      "\t\t3 V(0 1 2) M(0)\n\t\t3 V(0 1 2) M(1)\n\t\t3 V(0 1 2) M(2)\n\t}\n}\nEof\n";
  const std::string modelPath = (root / "model" / "model.mqo").string();
  std::ofstream(modelPath) << text;
  Handle model = -1;
  const std::string errors = ErrorsOf([&] { model = LoadModel(modelPath.c_str()); });
  ASSERT_GE(model, 0) << errors;
  ModelInfo info{};
  ASSERT_EQ(GetModelInfo(model, &info), 0);
  EXPECT_EQ(info.texturesFound, 0);
  EXPECT_EQ(info.texturesMissing, 3);
  for (const char* beside : {"private.png", "passwd"}) {
    EXPECT_NE(errors.find("outside the model's folder, and not beside it either (looked for " +
                          (root / "model" / beside).string() + ")\n"),
              std::string::npos)
        << errors;
  }
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;

  // The same file put beside the model is read in their place, saying so.
  fs::copy_file(root / "private.png", root / "model" / "private.png");
  ReleaseModel(model);
  const std::string found = ErrorsOf([&] { model = LoadModel(modelPath.c_str()); });
  ASSERT_EQ(GetModelInfo(model, &info), 0);
  EXPECT_EQ(info.texturesFound, 2);
  EXPECT_NE(found.find("tex ../private.png: outside the model's folder; read as " +
                       (root / "model" / "private.png").string() + " instead"),
            std::string::npos)
      << found;
  test_support::RemoveDirectory(root.string());
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A one-triangle model whose materials name these images, written to path.
void WriteModelNaming(const fs::path& path, const std::vector<std::string>& images) {
  std::string text = "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial " +
                     std::to_string(images.size()) + " {\n";
  for (const std::string& name : images) text += "\t\"m\" tex(\"" + name + "\")\n";
  text += "}\nObject \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface " +
          std::to_string(images.size()) + " {\n";
  for (std::size_t i = 0; i < images.size(); ++i)
    text += "\t\t3 V(0 1 2) M(" + std::to_string(i) + ")\n";
  text += "\t}\n}\nEof\n";
  std::ofstream(path) << text;
}

// One file named four ways by one model and again by a second: one texture.
TEST_F(Library, ATextureIsMadeOncePerFileHoweverItIsNamed) {
  const fs::path folder = test_support::MakeTemporaryDirectory();
  fs::copy_file(fs::path(EXAMPLES_DIR) / "crate.png", folder / "crate.png");
  fs::create_hard_link(folder / "crate.png", folder / "hard.png");
  fs::create_symlink("crate.png", folder / "soft.png");
  WriteModelNaming(folder / "one.mqo", {"crate.png", "hard.png", "soft.png", "CRATE.PNG"});
  WriteModelNaming(folder / "two.mqo", {"hard.png"});
  const int before = shadekit::NullDriverActivitySinceOpen().texturesMade;
  const Handle one = LoadModel((folder / "one.mqo").string().c_str());
  const Handle two = LoadModel((folder / "two.mqo").string().c_str());
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  EXPECT_EQ(shadekit::NullDriverActivitySinceOpen().texturesMade - before, 1);
  ModelInfo info{};
  ASSERT_EQ(GetModelInfo(one, &info), 0);
  EXPECT_EQ(info.texturesFound, 4);
  test_support::RemoveDirectory(folder.string());
}

}  // namespace

namespace {

// Address space in use by this process, in bytes.
std::uint64_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Under a memory limit an image that does not fit gives one line and the
// program runs on: the failed allocation never aborts it. In a child
// process, as the limit is for the whole process. The image takes 256 MiB
// as texels and as much again while it is made a texture.
TEST(LibraryUnderAMemoryLimit, AHugeImageThatDoesNotFitIsOneLineNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
  const fs::path folder = test_support::MakeTemporaryDirectory();
  fs::copy_file(fs::path(FIXTURES_DIR) / "images" / "huge-grey-8192.png", folder / "huge.png");
  WriteModelNaming(folder / "huge.mqo", {"huge.png"});
  const struct {
    int megabytes;  // above what the process takes before the load
    bool loads;
    std::string line;
  } cases[] = {
      // Too little to decode: the image is left out, the model loads.
      {256, true,
       "LoadModel: " + (folder / "huge.mqo").string() +
           ": tex huge.png: cannot decode: Out of memory\n"},
      // Decoded, but too little for the texture: the load fails.
      {448, false, "LoadModel: " + (folder / "huge.mqo").string() + ": out of memory\n"},
  };
  const std::string errorsPath = (folder / "errors.txt").string();
  for (const auto& limited : cases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::FILE* errors = std::freopen(errorsPath.c_str(), "w", stderr);
      if (!errors || InitializeLibrary() != 0) _exit(2);
      const rlim_t limit = AddressSpaceInUse() + (static_cast<rlim_t>(limited.megabytes) << 20);
      const rlimit memory{limit, limit};
      if (setrlimit(RLIMIT_AS, &memory) != 0) _exit(3);
      const Handle model = LoadModel((folder / "huge.mqo").string().c_str());
      if (model >= 0) ReleaseModel(model);
      ShutdownLibrary();
      std::fflush(stderr);
      _exit(model >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream stream(errorsPath);
    const std::string errors((std::istreambuf_iterator<char>(stream)),
                             std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status))
        << limited.megabytes << " MiB: ended by signal " << WTERMSIG(status) << ": " << errors;
    EXPECT_EQ(WEXITSTATUS(status), limited.loads ? 0 : 1)
        << limited.megabytes << " MiB: " << errors;
    EXPECT_EQ(errors, limited.line) << limited.megabytes << " MiB";
  }
  test_support::RemoveDirectory(folder.string());
}

}  // namespace

namespace {

// Light colours are checked as every other float argument is.
TEST_F(Library, ALightColourThatIsNotFiniteIsRefused) {
  const Handle light = CreateDirectionalLight({0, -1, 0});
  ASSERT_GE(light, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    int (*set)(Handle, FloatColor);
  } setters[] = {{"SetLightAmbientColor", SetLightAmbientColor},
                 {"SetLightDiffuseColor", SetLightDiffuseColor},
                 {"SetLightSpecularColor", SetLightSpecularColor}};
  for (const auto& setter : setters) {
    // The same line four times: once, then held back as a repeat (after the
    // count of the setter before).
    const std::string errors = ErrorsOf([&] {
      for (const FloatColor color : {FloatColor{nan, 0, 0, 1}, FloatColor{0, infinity, 0, 1},
                                     FloatColor{0, 0, -infinity, 1}, FloatColor{0, 0, 0, nan}}) {
        EXPECT_EQ(setter.set(light, color), -1) << setter.name;
      }
    });
    EXPECT_NE(errors.find(std::string(setter.name) + ": the colour is not finite\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(setter.set(light, {0.5f, 2, 0, 1}), 0) << setter.name;
  }
}

// Text placed anywhere in the range of int: drawn where it shows, and no
// sum of a position and a size overflows (the sanitizer build checks).
TEST_F(Library, TextAtTheEndsOfTheRangeOfIntDrawsNothing) {
  const int before = shadekit::NullDriverActivitySinceOpen().imageDraws;
  for (const int x : {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX}) {
    for (const int y : {INT_MIN, 0, INT_MAX}) {
      EXPECT_EQ(DrawTextString(x, y, "text", 0xFFFFFF, 0x000080), 0) << x << "," << y;
      EXPECT_EQ(DrawTextStringUtf8(y, x, "text", 0xFFFFFF, 0), 0) << y << "," << x;
    }
  }
  EXPECT_EQ(shadekit::NullDriverActivitySinceOpen().imageDraws, before);
  ASSERT_EQ(DrawTextString(-3, -3, "text", 0xFFFFFF, 0x000080), 0);
  EXPECT_EQ(shadekit::NullDriverActivitySinceOpen().imageDraws, before + 1);
}

}  // namespace
