// math/: the vector and matrix maths of the whole library, in one place.
//
// Vectors and 4 x 4 matrices in the Direct3D convention: left-handed, +Y up,
// row vectors (a point p maps to p * M), in single precision: what the
// camera, the lights and the shader constants compute with.
#pragma once

#include <array>

#include "shadekit.h"

namespace shadekit {

// Vector helpers.
float Dot(Vector a, Vector b);
Vector Cross(Vector a, Vector b);
Vector Subtract(Vector a, Vector b);
float Length(Vector v);
// false for a zero or non-finite vector.
bool Normalize(Vector v, Vector* unit);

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

}  // namespace shadekit
