#include "math/vector_math.h"

#include <cmath>

namespace shadekit {

float Dot(Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector Cross(Vector a, Vector b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vector Subtract(Vector a, Vector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

float Length(Vector v) { return std::sqrt(Dot(v, v)); }

bool Normalize(Vector v, Vector* unit) {
  const float length = Length(v);
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  *unit = {v.x / length, v.y / length, v.z / length};
  return true;
}

Matrix IdentityMatrix() {
  Matrix result;
  for (int i = 0; i < 4; ++i) result.m[i][i] = 1.0f;
  return result;
}

Matrix TranslationMatrix(Vector offset) {
  Matrix result = IdentityMatrix();
  result.m[3] = {offset.x, offset.y, offset.z, 1.0f};
  return result;
}

Matrix RotationMatrix(Vector radians) {
  auto about = [](int first, int second, float angle) {
    Matrix result = IdentityMatrix();
    const float cosine = std::cos(angle), sine = std::sin(angle);
    result.m[first][first] = cosine;
    result.m[first][second] = sine;
    result.m[second][first] = -sine;
    result.m[second][second] = cosine;
    return result;
  };
  // About Y the pair is (Z, X): +Z turns towards +X.
  return Multiply(Multiply(about(1, 2, radians.x), about(2, 0, radians.y)), about(0, 1, radians.z));
}

Matrix ScalingMatrix(Vector scale) {
  Matrix result = IdentityMatrix();
  result.m[0][0] = scale.x;
  result.m[1][1] = scale.y;
  result.m[2][2] = scale.z;
  return result;
}

Matrix WorldMatrix(Vector scale, Vector rotation, Vector translation) {
  return Multiply(Multiply(ScalingMatrix(scale), RotationMatrix(rotation)),
                  TranslationMatrix(translation));
}

bool InvertAffine(const Matrix& matrix, Matrix* inverse) {
  const auto& a = matrix.m;
  // The 3 x 3 part by its adjugate; the translation row follows from it.
  const float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const float c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const float c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const float determinant = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  if (!std::isfinite(determinant) || determinant == 0.0f) return false;
  const float f = 1.0f / determinant;
  Matrix result;
  auto& r = result.m;
  r[0] = {c00 * f, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * f,
          (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * f, 0.0f};
  r[1] = {c01 * f, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * f,
          (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * f, 0.0f};
  r[2] = {c02 * f, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * f,
          (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * f, 0.0f};
  for (int column = 0; column < 3; ++column) {
    r[3][column] = -(a[3][0] * r[0][column] + a[3][1] * r[1][column] + a[3][2] * r[2][column]);
  }
  r[3][3] = 1.0f;
  *inverse = result;
  return true;
}

Matrix Multiply(const Matrix& left, const Matrix& right) {
  // Each row of the result is the right matrix's rows scaled and summed
  // (four elements at once where the compiler can), every element summed
  // in the order 0 + k0 + k1 + k2 + k3, as one sum per element would be.
  Matrix result;
  for (int row = 0; row < 4; ++row) {
    std::array<float, 4> sum{};
    auto add = [&](int k) {
      const float factor = left.m[row][k];
      for (int column = 0; column < 4; ++column) sum[column] += factor * right.m[k][column];
    };
    add(0);
    add(1);
    add(2);
    add(3);
    result.m[row] = sum;
  }
  return result;
}

Matrix Transpose(const Matrix& matrix) {
  Matrix result;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) result.m[row][column] = matrix.m[column][row];
  }
  return result;
}

std::array<float, 4> TransformPoint(const Matrix& matrix, Vector point) {
  const float in[4] = {point.x, point.y, point.z, 1.0f};
  std::array<float, 4> out{};
  for (int column = 0; column < 4; ++column) {
    for (int k = 0; k < 4; ++k) out[column] += in[k] * matrix.m[k][column];
  }
  return out;
}

}  // namespace shadekit
