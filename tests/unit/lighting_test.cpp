#include "scene/lighting.h"
#include "shader/shader_constants.h"

#include <gtest/gtest.h>

#include <cmath>

namespace shadekit {
namespace {

TEST(Lights, DirectionalLightIsNormalisedAndWhiteSpecular) {
  Light light;
  ASSERT_TRUE(MakeDirectionalLight({-3, 0, 4}, &light));
  EXPECT_EQ(light.type, LightType::Directional);
  EXPECT_FLOAT_EQ(light.direction.x, -0.6f);
  EXPECT_FLOAT_EQ(light.direction.z, 0.8f);
  EXPECT_FLOAT_EQ(light.specular.r, 1.0f);
  EXPECT_FLOAT_EQ(light.specular.g, 1.0f);
  EXPECT_FLOAT_EQ(light.specular.b, 1.0f);
  EXPECT_TRUE(light.enabled);
  EXPECT_FALSE(MakeDirectionalLight({0, 0, 0}, &light));
  EXPECT_FALSE(MakeDirectionalLight({INFINITY, 0, 0}, &light));
}

TEST(Lights, PointLightKeepsRangeAndAttenuation) {
  Light light;
  ASSERT_TRUE(MakePointLight({1, 2, 3}, 7000.0f, 1.016523f, 0.0001f, 0.00001f, &light));
  EXPECT_EQ(light.type, LightType::Point);
  EXPECT_EQ(light.range, 7000.0f);
  EXPECT_EQ(light.attenuation0, 1.016523f);
  EXPECT_EQ(light.attenuation2, 0.00001f);
  struct Case {
    float range, a0, a1, a2;
  };
  // Negative or non-finite values, and no attenuation at all (a division by zero).
  for (const Case& bad : {Case{-1, 1, 0, 0}, Case{10, -1, 0, 0}, Case{10, 0, 0, 0},
                          Case{NAN, 1, 0, 0}, Case{10, 1, INFINITY, 0}}) {
    EXPECT_FALSE(MakePointLight({0, 0, 0}, bad.range, bad.a0, bad.a1, bad.a2, &light));
  }
}

TEST(Materials, ScaleTheColourByEachFactor) {
  ModelMaterial material;
  material.color = {0.5f, 1.0f, 0.25f, 0.75f};
  material.diffuse = 0.8f;
  material.ambient = 0.4f;
  material.emissive = 0.2f;
  material.specular = 0.3f;
  material.power = 12.0f;
  const SurfaceMaterial surface = SurfaceMaterialFrom(&material);
  EXPECT_FLOAT_EQ(surface.diffuse.r, 0.4f);
  EXPECT_FLOAT_EQ(surface.diffuse.g, 0.8f);
  EXPECT_FLOAT_EQ(surface.diffuse.a, 0.75f);
  EXPECT_FLOAT_EQ(surface.ambient.b, 0.1f);
  EXPECT_FLOAT_EQ(surface.emissive.g, 0.2f);
  EXPECT_FLOAT_EQ(surface.specular.r, 0.3f);
  EXPECT_FLOAT_EQ(surface.power, 12.0f);
  const SurfaceMaterial fallback = SurfaceMaterialFrom(nullptr);
  EXPECT_FLOAT_EQ(fallback.diffuse.r, 0.8f);
  EXPECT_FLOAT_EQ(fallback.ambient.r, 0.6f);
}

TEST(ShaderConstants, FollowTheDocumentedRegisters) {
  using namespace registers;
  const Camera camera = DefaultCamera(640, 480);
  Light directional, point;
  ASSERT_TRUE(MakeDirectionalLight({-1, 0, 0}, &directional));
  ASSERT_TRUE(MakePointLight({8, 400, 400}, 7000, 1.016523f, 0.0001f, 0.00001f, &point));
  point.diffuse = {2, 0, 0, 0};
  const Light* lights[] = {&directional, &point, &directional};
  ModelMaterial modelMaterial;
  modelMaterial.specular = 0.3f;
  DrawInputs inputs{TranslationMatrix({-512, 0, 512}), &camera, SurfaceMaterialFrom(&modelMaterial),
                    FloatColor{0.1f, 0.2f, 0.3f, 0}, lights};
  ShaderConstants constants;
  FillShaderConstants(inputs, &constants);
  const auto& vertex = constants.vertex;
  const auto& pixel = constants.pixel;

  // c0-c3 transform a row vector by world * view * projection: dp4 with each register.
  const Matrix expected = Multiply(Multiply(inputs.world, camera.view), camera.projection);
  const auto clip = TransformPoint(expected, {10, 20, 30});
  for (int row = 0; row < 4; ++row) {
    const auto& r = vertex[kWorldViewProjection + row];
    EXPECT_NEAR(r[0] * 10 + r[1] * 20 + r[2] * 30 + r[3], clip[row], 1e-2f);
  }
  // World translation shows in the fourth column of the transposed rows.
  EXPECT_EQ(vertex[kWorld + 0][3], -512.0f);
  EXPECT_EQ(vertex[kWorld + 2][3], 512.0f);
  EXPECT_EQ(vertex[kVertexCameraPosition][2], camera.eye.z);
  EXPECT_FLOAT_EQ(vertex[kVertexMaterial + kMaterialSpecular][0], 0.3f);
  EXPECT_FLOAT_EQ(vertex[kVertexGlobalAmbient][1], 0.2f);
  EXPECT_EQ(vertex[kVertexLightCount][0], 3.0f);
  const auto* light1 = &vertex[kVertexLights + kLightRegisters];
  EXPECT_EQ(vertex[kVertexLights + kLightType][0], 3.0f);
  EXPECT_EQ(vertex[kVertexLights + kLightDirection][0], -1.0f);
  EXPECT_EQ(light1[kLightType][0], 1.0f);
  EXPECT_EQ(light1[kLightPosition][1], 400.0f);
  EXPECT_EQ(light1[kLightDiffuse][0], 2.0f);
  EXPECT_EQ(light1[kLightSpecular][2], 1.0f);
  EXPECT_EQ(light1[kLightRangeFalloffThetaPhi][0], 7000.0f);
  EXPECT_EQ(light1[kLightAttenuation][0], 1.016523f);
  EXPECT_EQ(light1[kLightAttenuation][2], 0.00001f);
  EXPECT_EQ(vertex[kVertexLights + 3 * kLightRegisters][0], 0.0f);  // no fourth light

  EXPECT_EQ(pixel[kPixelCameraPosition][0], camera.eye.x);
  for (int i = 0; i < kMaterialRegisters; ++i) {
    EXPECT_EQ(pixel[kPixelMaterial + i], vertex[kVertexMaterial + i]) << i;
  }
  EXPECT_EQ(pixel[kPixelGlobalAmbient], vertex[kVertexGlobalAmbient]);
  EXPECT_EQ(pixel[kPixelLightCount][0], 3.0f);
  for (int i = 0; i < kPixelLightSlots * kLightRegisters; ++i) {
    EXPECT_EQ(pixel[kPixelLights + i], vertex[kVertexLights + i]) << i;
  }
  // The third light has no pixel slot: it would reach into the program's registers.
  EXPECT_EQ(pixel[kPixelFirstFree][0], 0.0f);
}

TEST(ShaderConstants, LeaveTheProgramsRegistersAsSetAndClearTheRest) {
  using namespace registers;
  const Camera camera = DefaultCamera(640, 480);
  ShaderConstants constants;
  constexpr float kMark = 42.0f;
  for (auto& r : constants.vertex) r = {kMark, kMark, kMark, kMark};
  for (auto& r : constants.pixel) r = {kMark, kMark, kMark, kMark};
  DrawInputs inputs{IdentityMatrix(), &camera, SurfaceMaterialFrom(nullptr), {}, {}};
  FillShaderConstants(inputs, &constants);
  for (int i = 0; i < kVertexRegisterCount; ++i) {
    const bool programs = i >= kVertexFirstFree;
    // A reserved register (no lights: the light slots too) reads as zero.
    if (programs || i >= kVertexLights) {
      EXPECT_EQ(constants.vertex[i][0], programs ? kMark : 0.0f) << "c" << i;
    }
  }
  for (int i = kPixelLights; i < kPixelRegisterCount; ++i) {
    EXPECT_EQ(constants.pixel[i][0], i >= kPixelFirstFree ? kMark : 0.0f) << "c" << i;
  }
}

// The next part of a model changes only the material: its registers written
// alone over the first part's give what filling everything for it gives.
TEST(ShaderConstants, AMaterialAloneOverwritesWhatAFullFillForItWrites) {
  const Camera camera = DefaultCamera(640, 480);
  Light point;
  ASSERT_TRUE(MakePointLight({8, 40, 4}, 700, 1, 0.1f, 0, &point));
  const Light* lights[] = {&point};
  ModelMaterial first, second;
  first.color = {0.9f, 0.1f, 0.2f, 1};
  second.color = {0.3f, 0.6f, 0.7f, 0.5f};
  second.specular = 0.8f;
  second.power = 12;
  DrawInputs inputs{TranslationMatrix({5, -3, 40}), &camera, SurfaceMaterialFrom(&first),
                    FloatColor{0.1f, 0.2f, 0.3f, 0}, lights};
  ShaderConstants partByPart;
  FillShaderConstants(inputs, &partByPart);
  FillMaterialConstants(SurfaceMaterialFrom(&second), &partByPart);
  inputs.material = SurfaceMaterialFrom(&second);
  ShaderConstants whole;
  FillShaderConstants(inputs, &whole);
  EXPECT_EQ(partByPart.vertex, whole.vertex);
  EXPECT_EQ(partByPart.pixel, whole.pixel);
  EXPECT_FLOAT_EQ(whole.pixel[registers::kPixelMaterial + registers::kMaterialPower][0], 12.0f);
}

TEST(ShaderConstants, NormalRegistersKeepNormalsPerpendicularUnderAnyScale) {
  using namespace registers;
  const Camera camera = DefaultCamera(640, 480);
  // A surface along the diagonal of the XY plane: tangent (1, -1, 0), normal (1, 1, 0).
  const Vector tangent{1, -1, 0}, normal{1, 1, 0};
  struct Case {
    Vector scale, rotation;
  };
  const Case cases[] = {{{1, 1, 1}, {0, 0, 0}},
                        {{4, 1, 1}, {0, 0, 0}},
                        {{0.5f, 3, -2}, {0.3f, -1.1f, 2.0f}},
                        {{2, 2, 2}, {0, 0.7f, 0}}};
  for (const Case& c : cases) {
    const Matrix world = WorldMatrix(c.scale, c.rotation, {100, -50, 7});
    DrawInputs inputs{world, &camera, SurfaceMaterialFrom(nullptr), {}, {}};
    ShaderConstants constants;
    FillShaderConstants(inputs, &constants);
    // m3x3 n, v, c28: three dp3 with c28, c29, c30.
    auto dp3 = [&](int reg, Vector v) {
      const auto& r = constants.vertex[kWorldInverseTranspose + reg];
      return r[0] * v.x + r[1] * v.y + r[2] * v.z;
    };
    const Vector worldNormal{dp3(0, normal), dp3(1, normal), dp3(2, normal)};
    const auto origin = TransformPoint(world, {0, 0, 0});
    const auto along = TransformPoint(world, tangent);
    const Vector worldTangent{along[0] - origin[0], along[1] - origin[1], along[2] - origin[2]};
    EXPECT_NEAR(Dot(worldNormal, worldTangent), 0.0f,
                1e-4f * Length(worldNormal) * Length(worldTangent))
        << c.scale.x << " " << c.scale.y << " " << c.scale.z;
    // And it still points to the same side of the surface as before.
    Vector unit;
    ASSERT_TRUE(Normalize(worldNormal, &unit));
    const auto outside = TransformPoint(world, normal);
    const Vector offset{outside[0] - origin[0], outside[1] - origin[1], outside[2] - origin[2]};
    EXPECT_GT(Dot(unit, offset), 0.0f);
  }
}

}  // namespace
}  // namespace shadekit
