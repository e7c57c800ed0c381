#include "lighting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform {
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
  const Camera camera = DefaultCamera(640, 480);
  Light directional, point;
  ASSERT_TRUE(MakeDirectionalLight({-1, 0, 0}, &directional));
  ASSERT_TRUE(MakePointLight({8, 400, 400}, 7000, 1.016523f, 0.0001f, 0.00001f, &point));
  point.diffuse = {2, 0, 0, 0};
  const Light* lights[] = {&directional, &point};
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
    const float dot = vertex[row][0] * 10 + vertex[row][1] * 20 + vertex[row][2] * 30 + vertex[row][3];
    EXPECT_NEAR(dot, clip[row], 1e-2f);
  }
  // World translation shows in the fourth column of the transposed rows.
  EXPECT_EQ(vertex[4][3], -512.0f);
  EXPECT_EQ(vertex[6][3], 512.0f);
  EXPECT_EQ(vertex[20][2], camera.eye.z);
  EXPECT_FLOAT_EQ(vertex[23][0], 0.3f);
  EXPECT_FLOAT_EQ(vertex[26][1], 0.2f);
  EXPECT_EQ(vertex[27][0], 2.0f);
  // Lights: type, position, direction, diffuse, specular, ambient, range, attenuation.
  EXPECT_EQ(vertex[32][0], 3.0f);
  EXPECT_EQ(vertex[34][0], -1.0f);
  EXPECT_EQ(vertex[40][0], 1.0f);
  EXPECT_EQ(vertex[41][1], 400.0f);
  EXPECT_EQ(vertex[43][0], 2.0f);
  EXPECT_EQ(vertex[44][2], 1.0f);
  EXPECT_EQ(vertex[46][0], 7000.0f);
  EXPECT_EQ(vertex[47][0], 1.016523f);
  EXPECT_EQ(vertex[47][2], 0.00001f);
  EXPECT_EQ(vertex[48][0], 0.0f);  // no third light

  EXPECT_EQ(pixel[0][0], camera.eye.x);
  EXPECT_EQ(pixel[1], vertex[21]);
  EXPECT_EQ(pixel[3], vertex[23]);
  EXPECT_EQ(pixel[5][0], modelMaterial.power);
  EXPECT_EQ(pixel[6], vertex[26]);
  EXPECT_EQ(pixel[7][0], 2.0f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pixel[8 + i], vertex[32 + i]) << i;
  EXPECT_EQ(pixel[24][0], 0.0f);
}

}  // namespace
}  // namespace platform
