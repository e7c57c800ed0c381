#include "scene/camera.h"

#include <cmath>

namespace shadekit {

namespace {
constexpr float kDefaultFieldOfView = 1.0471976f;  // 60 degrees
constexpr float kTanHalfDefaultFieldOfView = 0.57735026f;
constexpr float kDefaultFarBeyondScreen = 20000.0f;
}  // namespace

bool LookAtMatrix(Vector eye, Vector target, Vector up, Matrix* view) {
  Vector zAxis, xAxis;
  if (!Normalize(Subtract(target, eye), &zAxis)) return false;
  if (!Normalize(Cross(up, zAxis), &xAxis)) return false;
  const Vector yAxis = Cross(zAxis, xAxis);
  Matrix result;
  result.m[0] = {xAxis.x, yAxis.x, zAxis.x, 0.0f};
  result.m[1] = {xAxis.y, yAxis.y, zAxis.y, 0.0f};
  result.m[2] = {xAxis.z, yAxis.z, zAxis.z, 0.0f};
  result.m[3] = {-Dot(xAxis, eye), -Dot(yAxis, eye), -Dot(zAxis, eye), 1.0f};
  *view = result;
  return true;
}

bool CameraViewMatrix(Vector eye, Vector target, Matrix* view) {
  return LookAtMatrix(eye, target, {0.0f, 1.0f, 0.0f}, view) ||
         LookAtMatrix(eye, target, {0.0f, 0.0f, 1.0f}, view);
}

bool PerspectiveMatrix(float verticalFieldOfView, float aspect, float nearPlane, float farPlane,
                       Matrix* projection) {
  const bool valid = std::isfinite(verticalFieldOfView) && verticalFieldOfView > 0.0f &&
                     verticalFieldOfView < 3.1415926f && std::isfinite(aspect) && aspect > 0.0f &&
                     std::isfinite(nearPlane) && std::isfinite(farPlane) && nearPlane > 0.0f &&
                     farPlane > nearPlane;
  if (!valid) return false;
  const float yScale = 1.0f / std::tan(verticalFieldOfView / 2.0f);
  const float xScale = yScale / aspect;
  const float depthScale = farPlane / (farPlane - nearPlane);
  Matrix result;
  result.m[0][0] = xScale;
  result.m[1][1] = yScale;
  result.m[2][2] = depthScale;
  result.m[2][3] = 1.0f;
  result.m[3][2] = -nearPlane * depthScale;
  *projection = result;
  return true;
}

Camera DefaultCamera(int width, int height) {
  Camera camera;
  const float distance = static_cast<float>(height / 2) / kTanHalfDefaultFieldOfView;
  camera.eye = {static_cast<float>(width) / 2.0f, static_cast<float>(height) / 2.0f, -distance};
  camera.target = {camera.eye.x, camera.eye.y, 0.0f};
  camera.verticalFieldOfView = kDefaultFieldOfView;
  camera.aspect = static_cast<float>(width) / static_cast<float>(height);
  camera.nearPlane = 0.1f * distance;
  camera.farPlane = distance + kDefaultFarBeyondScreen;
  CameraViewMatrix(camera.eye, camera.target, &camera.view);
  PerspectiveMatrix(camera.verticalFieldOfView, camera.aspect, camera.nearPlane, camera.farPlane,
                    &camera.projection);
  return camera;
}

}  // namespace shadekit
