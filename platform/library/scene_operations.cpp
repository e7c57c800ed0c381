// The camera and the lights.
#include <algorithm>
#include <cmath>
#include <string>

#include "library_state.h"
#include "operations.h"

namespace shadekit {
namespace {

LightObject* FindLight(Handle handle) { return FindObject(State().lights, handle, "light"); }

int SetLightColor(Handle handle, FloatColor color, FloatColor Light::*member) {
  LightObject* light = FindLight(handle);
  if (!light) return -1;
  if (!std::isfinite(color.r) || !std::isfinite(color.g) || !std::isfinite(color.b) ||
      !std::isfinite(color.a)) {
    return Fail("the colour is not finite");
  }
  light->light.*member = color;
  return 0;
}

Handle AddLight(const Light& light) {
  LibraryState& state = State();
  if (static_cast<int>(state.lightsInCreationOrder.size()) >= 4096) {
    return Fail("too many lights");
  }
  const Handle handle = state.lights.Add(LightObject{light});
  if (handle < 0) return Fail("too many lights");
  state.lightsInCreationOrder.push_back(handle);
  return handle;
}

}  // namespace
}  // namespace shadekit

namespace shadekit::operations {

int SetCameraPositionAndTarget(Vector position, Vector target) {
  Camera& camera = State().camera;
  if (!IsFinite(position) || !IsFinite(target) ||
      !CameraViewMatrix(position, target, &camera.view)) {
    return Fail("position and target make no view");
  }
  camera.eye = position;
  camera.target = target;
  return 0;
}

int GetCameraPosition(Vector* position) {
  if (!position) return Fail("no place for the result given");
  *position = State().camera.eye;
  return 0;
}

int GetCameraTarget(Vector* target) {
  if (!target) return Fail("no place for the result given");
  *target = State().camera.target;
  return 0;
}

int SetCameraPerspective(float verticalFieldOfView, float nearPlane, float farPlane) {
  Camera& camera = State().camera;
  if (!PerspectiveMatrix(verticalFieldOfView, camera.aspect, nearPlane, farPlane,
                         &camera.projection)) {
    return Fail("the values make no projection");
  }
  camera.verticalFieldOfView = verticalFieldOfView;
  camera.nearPlane = nearPlane;
  camera.farPlane = farPlane;
  return 0;
}

int EnableDefaultLight(bool enable) {
  State().defaultLightEnabled = enable;
  return 0;
}

Handle CreateDirectionalLight(Vector direction) {
  Light light;
  if (!MakeDirectionalLight(direction, &light)) {
    return Fail("the direction is zero or not finite");
  }
  return AddLight(light);
}

Handle CreatePointLight(Vector position, float range, float attenuation0, float attenuation1,
                        float attenuation2) {
  Light light;
  if (!MakePointLight(position, range, attenuation0, attenuation1, attenuation2, &light)) {
    return Fail("position, range or attenuation out of range");
  }
  return AddLight(light);
}

int DeleteLight(Handle light) {
  LibraryState& state = State();
  if (!state.lights.Remove(light)) return FailHandle(light, "light");
  std::erase(state.lightsInCreationOrder, light);
  return 0;
}

int EnableLight(Handle light, bool enable) {
  LightObject* object = FindLight(light);
  if (!object) return -1;
  object->light.enabled = enable;
  return 0;
}

int SetLightAmbientColor(Handle light, FloatColor color) {
  return SetLightColor(light, color, &Light::ambient);
}

int SetLightDiffuseColor(Handle light, FloatColor color) {
  return SetLightColor(light, color, &Light::diffuse);
}

int SetLightSpecularColor(Handle light, FloatColor color) {
  return SetLightColor(light, color, &Light::specular);
}

int SetLightPosition(Handle light, Vector position) {
  LightObject* object = FindLight(light);
  if (!object) return -1;
  if (object->light.type == LightType::Directional) {
    return Fail(HandleText(light) + " is a directional light");
  }
  if (!IsFinite(position)) return Fail("the position is not finite");
  object->light.position = position;
  return 0;
}

int SetLightDirection(Handle light, Vector direction) {
  LightObject* object = FindLight(light);
  if (!object) return -1;
  if (object->light.type == LightType::Point) {
    return Fail(HandleText(light) + " is a point light");
  }
  if (!Normalize(direction, &object->light.direction)) {
    return Fail("the direction is zero or not finite");
  }
  return 0;
}

}  // namespace shadekit::operations
