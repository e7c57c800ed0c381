// The library's own promises, checked through its public header with a real
// window and device: handles that fail safely, screens that reset the camera,
// and a shutdown that can be repeated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "camera.h"
#include "library_fixture.h"
#include "png_writer.h"
#include "x11_display.h"

namespace {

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
      {"SetModelPosition", [](Handle h) { return SetModelPosition(h, {1, 2, 3}); }},
      {"SetModelRotation", [](Handle h) { return SetModelRotation(h, {1, 2, 3}); }},
      {"SetModelScale", [](Handle h) { return SetModelScale(h, {1, 2, 3}); }},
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
      {"SetLightAmbientColor", [](Handle h) { return SetLightAmbientColor(h, {1, 0, 0, 0}); }},
      {"SetLightDiffuseColor", [](Handle h) { return SetLightDiffuseColor(h, {1, 0, 0, 0}); }},
      {"SetLightSpecularColor", [](Handle h) { return SetLightSpecularColor(h, {1, 0, 0, 0}); }},
      {"SetLightPosition", [](Handle h) { return SetLightPosition(h, {5, 5, 5}); }},
      {"SetLightDirection", [](Handle h) { return SetLightDirection(h, {0, -1, 0}); }},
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

TEST_F(Library, ShutdownTwiceAndCallsAfterItAreHarmless) {
  const Objects scene = LoadScene();
  ASSERT_EQ(ShutdownLibrary(), 0);
  EXPECT_EQ(ShutdownLibrary(), 0);
  EXPECT_NE(ProcessMessages(), 0);
  EXPECT_EQ(IsKeyDown(KeyEscape), 0);
  EXPECT_EQ(DrawModel(scene.model), -1);
  EXPECT_EQ(ClearDrawTarget(), -1);
  EXPECT_EQ(PresentBackBuffer(), -1);
  EXPECT_EQ(WaitForKey(), -1);
  EXPECT_LT(LoadModel(Asset("NormalBox.mqo").c_str()), 0);
  // And the library starts again, with none of the old handles alive.
  ASSERT_EQ(InitializeLibrary(), 0);
  EXPECT_EQ(SetModelPosition(scene.model, {0, 0, 0}), -1);
  EXPECT_EQ(DeleteLight(scene.pointLight), -1);
  EXPECT_EQ(ProcessMessages(), 0);
}

// Where a world point lands on the 640 x 480 screen through this camera.
std::pair<int, int> ScreenPoint(Vector eye, Vector point) {
  platform::Camera camera = platform::DefaultCamera(640, 480);
  platform::LookAtMatrix(eye, {0, 0, 0}, {0, 1, 0}, &camera.view);
  const auto clip = platform::TransformPoint(platform::Multiply(camera.view, camera.projection), point);
  return {static_cast<int>((clip[0] / clip[3] + 1) * 320), static_cast<int>((1 - clip[1] / clip[3]) * 240)};
}

TEST_F(Library, BuiltInShadersLightModelsWithoutUserShaders) {
  const Vector eye{800, 400, -800};
  ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
  ASSERT_EQ(SetCameraPositionAndTarget(eye, {0, 0, 0}), 0);
  ASSERT_EQ(EnableDefaultLight(false), 0);
  // Green light along -X without a highlight: a flat face is lit evenly,
  // even per vertex, so its colour is exact.
  const Handle light = CreateDirectionalLight({-1, 0, 0});
  ASSERT_EQ(SetLightDiffuseColor(light, {0, 1, 0, 0}), 0);
  ASSERT_EQ(SetLightSpecularColor(light, {0, 0, 0, 0}), 0);
  const Handle model = LoadModel(Asset("NormalBox.mqo").c_str());
  ASSERT_GE(model, 0);
  ASSERT_EQ(UseUserShadersForModels(false), 0);
  ASSERT_EQ(ClearDrawTarget(), 0);
  ASSERT_EQ(DrawModel(model), 0);
  ASSERT_EQ(PresentBackBuffer(), 0);

  test_support::Image frame;
  std::string error;
  ASSERT_TRUE(platform::ReadPng(captures_ + "/frame-1.png", &frame.width, &frame.height, &frame.rgb, &error))
      << error;
  struct Probe {
    const char* face;
    Vector point;
    int red, green, blue;
  };
  // The box's material: white, diffuse 0.8, so the +X face is 0.8 green.
  const Probe probes[] = {{"+X face", {100, 0, 0}, 0, 204, 0},
                          {"top face (light parallel)", {0, 100, 0}, 0, 0, 0},
                          {"background", {0, 400, 0}, 0, 0, 0}};
  for (const Probe& probe : probes) {
    const auto [x, y] = ScreenPoint(eye, probe.point);
    ASSERT_TRUE(x >= 0 && x < 640 && y >= 0 && y < 480) << probe.face;
    const std::uint8_t* pixel = frame.Pixel(x, y);
    EXPECT_NEAR(pixel[0], probe.red, 2) << probe.face;
    EXPECT_NEAR(pixel[1], probe.green, 2) << probe.face;
    EXPECT_NEAR(pixel[2], probe.blue, 2) << probe.face;
  }
}

TEST_F(Library, KeysOutsideTheTableAreNeverDown) {
  for (int key : {-1, 0, 256, 100000}) EXPECT_EQ(IsKeyDown(key), 0) << key;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
