#include "scene/camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace shadekit {
namespace {

constexpr float kTolerance = 1e-3f;

void ExpectPoint(const std::array<float, 4>& actual, float x, float y, float z, float w) {
  EXPECT_NEAR(actual[0], x, kTolerance);
  EXPECT_NEAR(actual[1], y, kTolerance);
  EXPECT_NEAR(actual[2], z, kTolerance);
  EXPECT_NEAR(actual[3], w, kTolerance);
}

TEST(DefaultCamera, MatchesTheScreenOf640By480) {
  const Camera camera = DefaultCamera(640, 480);
  // d = 240 / tan 30 degrees.
  const float distance = 415.69219f;
  EXPECT_NEAR(camera.eye.x, 320.0f, kTolerance);
  EXPECT_NEAR(camera.eye.y, 240.0f, kTolerance);
  EXPECT_NEAR(camera.eye.z, -distance, kTolerance);
  EXPECT_NEAR(camera.verticalFieldOfView, 1.0471976f, 1e-7f);
  EXPECT_NEAR(camera.nearPlane, 41.569219f, kTolerance);
  EXPECT_NEAR(camera.farPlane, 20415.692f, kTolerance);
  // Looking along +Z without turning: the view only moves the eye to the origin.
  ExpectPoint(TransformPoint(camera.view, {320, 240, 0}), 0, 0, distance, 1);
  ExpectPoint(TransformPoint(camera.view, {330, 250, -distance}), 10, 10, 0, 1);
  // The screen's plane at z = 0 fills the view exactly: its corners land on the clip edges.
  const Matrix viewProjection = Multiply(camera.view, camera.projection);
  const auto corner = TransformPoint(viewProjection, {640, 480, 0});
  EXPECT_NEAR(corner[0] / corner[3], 1.0f, 1e-4f);
  EXPECT_NEAR(corner[1] / corner[3], 1.0f, 1e-4f);
  const auto origin = TransformPoint(viewProjection, {0, 0, 0});
  EXPECT_NEAR(origin[0] / origin[3], -1.0f, 1e-4f);
  EXPECT_NEAR(origin[1] / origin[3], -1.0f, 1e-4f);
}

TEST(DefaultCamera, UsesIntegerHalfHeight) {
  // 481 / 2 is 240 in integer division, so the distance is that of 480.
  EXPECT_FLOAT_EQ(DefaultCamera(640, 481).eye.z, DefaultCamera(640, 480).eye.z);
}

TEST(LookAt, WorkedExampleFromAboveFrontRight) {
  Matrix view;
  ASSERT_TRUE(LookAtMatrix({800, 400, -800}, {0, 0, 0}, {0, 1, 0}, &view));
  const float s = 1.0f / std::sqrt(2.0f);
  // Columns are the camera's right, up and forward axes, worked out by hand.
  const float expected[4][4] = {{s, -s / 3, -2.0f / 3, 0},
                                {0, 4 * s / 3, -1.0f / 3, 0},
                                {s, s / 3, 2.0f / 3, 0},
                                {0, 0, 1200, 1}};
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_NEAR(view.m[row][column], expected[row][column], kTolerance) << row << "," << column;
    }
  }
  ExpectPoint(TransformPoint(view, {800, 400, -800}), 0, 0, 0, 1);
  // Left-handed: a point to the camera's right has positive x.
  EXPECT_GT(TransformPoint(view, {100, 0, 100})[0], 0.0f);
}

TEST(LookAt, RefusesDegenerateViews) {
  Matrix view = IdentityMatrix();
  EXPECT_FALSE(LookAtMatrix({1, 2, 3}, {1, 2, 3}, {0, 1, 0}, &view));
  EXPECT_FALSE(LookAtMatrix({0, 0, 0}, {0, 5, 0}, {0, 1, 0}, &view));
  EXPECT_FALSE(LookAtMatrix({0, 0, 0}, {NAN, 0, 1}, {0, 1, 0}, &view));
  EXPECT_EQ(view.m[3][3], 1.0f);  // untouched
}

TEST(CameraView, LooksStraightUpOrDownWithPlusZUp) {
  struct Case {
    Vector eye, target;
    float rightX;  // world x of the camera's right: down +X, up -X (left-handed)
  };
  const Case cases[] = {{{0, 500, 0}, {0, 0, 0}, 1.0f}, {{2, -3, 4}, {2, 700, 4}, -1.0f}};
  for (const Case& c : cases) {
    Matrix view;
    ASSERT_TRUE(CameraViewMatrix(c.eye, c.target, &view)) << c.eye.y;
    ExpectPoint(TransformPoint(view, c.eye), 0, 0, 0, 1);
    // The target straight ahead, world +Z up on the screen.
    const auto ahead = TransformPoint(view, c.target);
    EXPECT_NEAR(ahead[0], 0, kTolerance);
    EXPECT_NEAR(ahead[1], 0, kTolerance);
    EXPECT_GT(ahead[2], 0);
    const auto up = TransformPoint(view, {c.target.x, c.target.y, c.target.z + 1});
    EXPECT_NEAR(up[0], 0, kTolerance);
    EXPECT_NEAR(up[1], 1, kTolerance);
    const auto right = TransformPoint(view, {c.target.x + c.rightX, c.target.y, c.target.z});
    EXPECT_NEAR(right[0], 1, kTolerance);
  }
  // Any other view keeps +Y up, the same as the plain look-at.
  Matrix view, lookAt;
  ASSERT_TRUE(CameraViewMatrix({800, 400, -800}, {0, 0, 0}, &view));
  ASSERT_TRUE(LookAtMatrix({800, 400, -800}, {0, 0, 0}, {0, 1, 0}, &lookAt));
  EXPECT_EQ(view.m, lookAt.m);
  view = IdentityMatrix();
  EXPECT_FALSE(CameraViewMatrix({1, 2, 3}, {1, 2, 3}, &view));
  EXPECT_FALSE(CameraViewMatrix({0, 0, 0}, {0, NAN, 0}, &view));
  EXPECT_EQ(view.m, IdentityMatrix().m) << "untouched";
}

TEST(Perspective, MapsNearToZeroAndFarToOne) {
  Matrix projection;
  ASSERT_TRUE(PerspectiveMatrix(1.0471976f, 4.0f / 3.0f, 10.0f, 1000.0f, &projection));
  auto depth = [&](float z) {
    const auto clip = TransformPoint(projection, {0, 0, z});
    return clip[2] / clip[3];
  };
  EXPECT_NEAR(depth(10.0f), 0.0f, 1e-5f);
  EXPECT_NEAR(depth(1000.0f), 1.0f, 1e-5f);
  // At 60 degrees, a point tan 30 above the axis per unit of depth is on the top edge.
  const auto top = TransformPoint(projection, {0, 0.57735026f * 100.0f, 100.0f});
  EXPECT_NEAR(top[1] / top[3], 1.0f, 1e-5f);
  const auto right = TransformPoint(projection, {0.57735026f * 100.0f * 4.0f / 3.0f, 0, 100.0f});
  EXPECT_NEAR(right[0] / right[3], 1.0f, 1e-5f);
}

TEST(Perspective, RefusesValuesThatMakeNoProjection) {
  struct Case {
    float fov, aspect, nearPlane, farPlane;
  };
  const Case cases[] = {{0, 1, 1, 10},  {3.2f, 1, 1, 10}, {1, 0, 1, 10},   {1, 1, 0, 10},
                        {1, 1, 10, 10}, {1, 1, 10, 5},    {NAN, 1, 1, 10}, {1, 1, 1, INFINITY}};
  for (const Case& c : cases) {
    Matrix projection;
    EXPECT_FALSE(PerspectiveMatrix(c.fov, c.aspect, c.nearPlane, c.farPlane, &projection))
        << c.fov << " " << c.aspect << " " << c.nearPlane << " " << c.farPlane;
  }
}

TEST(ModelTransform, RotatesTheDirect3DWayInTheOrderXYZ) {
  constexpr float kQuarter = 1.5707964f;
  struct Case {
    Vector radians, point, expected;
  };
  const Case cases[] = {
      {{0, 0, kQuarter}, {1, 0, 0}, {0, 1, 0}},         // about Z: +X towards +Y
      {{kQuarter, 0, 0}, {0, 1, 0}, {0, 0, 1}},         // about X: +Y towards +Z
      {{0, kQuarter, 0}, {0, 0, 1}, {1, 0, 0}},         // about Y: +Z towards +X
      {{kQuarter, kQuarter, 0}, {0, 1, 0}, {1, 0, 0}},  // X first (+Y to +Z), then Y (+Z to +X)
      {{0, kQuarter, kQuarter}, {0, 0, 1}, {0, 1, 0}},  // Y first (+Z to +X), then Z (+X to +Y)
      {{kQuarter, 0, kQuarter}, {1, 0, 0}, {0, 1, 0}},  // X leaves +X alone, Z turns it
  };
  for (const Case& c : cases) {
    const auto out = TransformPoint(RotationMatrix(c.radians), c.point);
    EXPECT_NEAR(out[0], c.expected.x, 1e-6f);
    EXPECT_NEAR(out[1], c.expected.y, 1e-6f);
    EXPECT_NEAR(out[2], c.expected.z, 1e-6f);
  }
  // A general angle against Direct3D's matrix for Z: rows (c, s), (-s, c).
  const float angle = 0.4f;
  const auto turned = TransformPoint(RotationMatrix({0, 0, angle}), {2, 3, 5});
  EXPECT_NEAR(turned[0], 2 * std::cos(angle) - 3 * std::sin(angle), 1e-5f);
  EXPECT_NEAR(turned[1], 2 * std::sin(angle) + 3 * std::cos(angle), 1e-5f);
  EXPECT_NEAR(turned[2], 5.0f, 1e-6f);
}

TEST(ModelTransform, ScalesThenRotatesThenTranslates) {
  const Matrix world = WorldMatrix({2, 3, 1}, {0, 0, 1.5707964f}, {10, 20, 30});
  // (1, 1, 0) scaled to (2, 3, 0), turned to (-3, 2, 0), moved.
  const auto out = TransformPoint(world, {1, 1, 0});
  EXPECT_NEAR(out[0], 7.0f, 1e-5f);
  EXPECT_NEAR(out[1], 22.0f, 1e-5f);
  EXPECT_NEAR(out[2], 30.0f, 1e-5f);
  EXPECT_NEAR(out[3], 1.0f, 1e-6f);
}

TEST(ModelTransform, InvertsAffineMatricesAndRefusesSingularOnes) {
  const Matrix matrices[] = {IdentityMatrix(),
                             WorldMatrix({2, 3, -4}, {0.3f, -1.2f, 2.5f}, {10, -20, 30}),
                             WorldMatrix({0.01f, 1, 100}, {1, 2, 3}, {0, 0, 0})};
  for (const Matrix& matrix : matrices) {
    Matrix inverse;
    ASSERT_TRUE(InvertAffine(matrix, &inverse));
    const Matrix product = Multiply(matrix, inverse);
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        EXPECT_NEAR(product.m[row][column], row == column ? 1.0f : 0.0f, 1e-4f) << row << column;
      }
    }
  }
  Matrix untouched = IdentityMatrix();
  EXPECT_FALSE(InvertAffine(ScalingMatrix({1, 0, 1}), &untouched));
  EXPECT_EQ(untouched.m[1][1], 1.0f);
}

}  // namespace
}  // namespace shadekit
