// scene/: what a draw is seen through and lit by, as the library keeps it for
// the program: the camera (this file) and the lights and materials of the
// Direct3D 9 light model (lighting.h). shader/shader_constants.h writes both
// into the registers a shader reads.
//
// The camera in the Direct3D convention: left-handed, +Y up, depth 0 at near,
// 1 at far; its view and projection matrices and the default camera of a screen.
#pragma once

#include "math/vector_math.h"
#include "shadekit.h"

namespace shadekit {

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

}  // namespace shadekit
