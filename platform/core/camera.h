// Camera and transformation maths in the Direct3D convention: left-handed,
// +Y up, row vectors (a point p maps to p * M), depth 0 at near, 1 at far.
#pragma once

#include <array>

#include "shadekit.h"

namespace platform {

struct Matrix {
  std::array<std::array<float, 4>, 4> m{};  // m[row][column]
};

Matrix IdentityMatrix();
Matrix TranslationMatrix(Vector offset);
// Direct3D's left-handed rotations, about X, then Y, then Z: a positive angle
// about Z turns +X towards +Y.
Matrix RotationMatrix(Vector radians);
Matrix ScalingMatrix(Vector scale);
// A model's world matrix: scale, then rotation, then translation.
Matrix WorldMatrix(Vector scale, Vector rotation, Vector translation);
// The inverse of a matrix whose last column is (0, 0, 0, 1); false (result
// untouched) when it has none.
bool InvertAffine(const Matrix& matrix, Matrix* inverse);
Matrix Multiply(const Matrix& left, const Matrix& right);  // left then right
Matrix Transpose(const Matrix& matrix);
std::array<float, 4> TransformPoint(const Matrix& matrix, Vector point);  // (x, y, z, 1) * M

// A left-handed look-at view; false (matrix untouched) when eye and target
// coincide or the view is parallel to up.
bool LookAtMatrix(Vector eye, Vector target, Vector up, Matrix* view);

// The camera's view from eye to target: up is +Y, or +Z when the view is
// parallel to Y (looking straight up or down); false (matrix untouched) only
// when the points coincide or are not finite.
bool CameraViewMatrix(Vector eye, Vector target, Matrix* view);

// A left-handed perspective projection; false for values that make none.
bool PerspectiveMatrix(float verticalFieldOfView, float aspect, float nearPlane, float farPlane,
                       Matrix* projection);

struct Camera {
  Vector eye{};
  Vector target{};
  float verticalFieldOfView = 0;
  float aspect = 1;
  float nearPlane = 0;
  float farPlane = 0;
  Matrix view = IdentityMatrix();
  Matrix projection = IdentityMatrix();
};

// The camera a screen of that size starts with: eye at (w/2, h/2, -d)
// looking along +Z, 60 degrees vertical field of view, near 0.1 d and far
// d + 20000, where d = (h/2 by integer division) / tan 30 degrees.
Camera DefaultCamera(int width, int height);

// Vector helpers shared by the camera and the lights.
float Dot(Vector a, Vector b);
Vector Cross(Vector a, Vector b);
Vector Subtract(Vector a, Vector b);
float Length(Vector v);
// false for a zero or non-finite vector.
bool Normalize(Vector v, Vector* unit);

}  // namespace platform
