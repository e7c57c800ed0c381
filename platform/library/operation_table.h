// Every public operation of shadekit.h once, in the header's order:
//   SHADEKIT_OPERATION(result, name, when not running, (parameters), (arguments))
// "When not running" is kAnytime for the operations that run without the
// library (a setting for the next start, start and shutdown, a pure
// computation); for the rest it is what the caller gets, after one line,
// before InitializeLibrary or after ShutdownLibrary: kFails (-1 or a negative
// handle), kReportsNothing (0: no version, no key down, no press) or
// kReportsNoTime (0.0 seconds).
//
// An includer defines SHADEKIT_OPERATION, includes this file and undefines
// it; public_operations.cpp checks at compile time that each row is the
// header's declaration. The declarations themselves stay written out, with
// their documentation, in shadekit.h. No include guard: it is meant to be
// included more than once.

// Start-up and shutdown
SHADEKIT_OPERATION(int, ChangeWindowMode, kAnytime, (bool windowed), (windowed))
SHADEKIT_OPERATION(int, SetWindowTitle, kAnytime, (const char* title), (title))
SHADEKIT_OPERATION(int, InitializeLibrary, kAnytime, (), ())
SHADEKIT_OPERATION(int, ShutdownLibrary, kAnytime, (), ())
SHADEKIT_OPERATION(int, GetShaderVersion, kReportsNothing, (), ())

// Window and input
SHADEKIT_OPERATION(int, ProcessMessages, kFails, (), ())
SHADEKIT_OPERATION(int, IsKeyDown, kReportsNothing, (int key), (key))
SHADEKIT_OPERATION(int, GetKeyPressCount, kReportsNothing, (int key), (key))
SHADEKIT_OPERATION(int, GetMousePosition, kFails, (int* x, int* y), (x, y))
SHADEKIT_OPERATION(int, IsMouseButtonDown, kReportsNothing, (int button), (button))
SHADEKIT_OPERATION(int, GetMouseButtonPressCount, kReportsNothing, (int button), (button))
SHADEKIT_OPERATION(int, GetMouseWheelNotches, kReportsNothing, (), ())
SHADEKIT_OPERATION(double, GetElapsedSeconds, kReportsNoTime, (), ())
SHADEKIT_OPERATION(int, WaitForKey, kFails, (), ())

// Screens and 2D
SHADEKIT_OPERATION(PackedColor, GetPackedColor, kAnytime, (int red, int green, int blue),
                   (red, green, blue))
SHADEKIT_OPERATION(int, DrawTextString, kFails,
                   (int x, int y, const char* text, PackedColor color, PackedColor edgeColor),
                   (x, y, text, color, edgeColor))
SHADEKIT_OPERATION(int, DrawTextStringUtf8, kFails,
                   (int x, int y, const char* text, PackedColor color, PackedColor edgeColor),
                   (x, y, text, color, edgeColor))
SHADEKIT_OPERATION(int, SaveScreenShot, kFails, (const char* path), (path))
SHADEKIT_OPERATION(int, SelectDrawTarget, kFails, (int target), (target))
SHADEKIT_OPERATION(int, ClearDrawTarget, kFails, (), ())
SHADEKIT_OPERATION(int, PresentBackBuffer, kFails, (), ())

// Screens, images and passes
SHADEKIT_OPERATION(Handle, MakeScreen, kFails, (int width, int height, int format),
                   (width, height, format))
SHADEKIT_OPERATION(int, ReleaseScreen, kFails, (Handle screen), (screen))
SHADEKIT_OPERATION(int, SelectDrawTargets, kFails, (const Handle* screens, int count),
                   (screens, count))
SHADEKIT_OPERATION(Handle, LoadImage, kFails, (const char* path), (path))
SHADEKIT_OPERATION(Handle, CreateImage, kFails,
                   (int width, int height, int format, const void* pixels),
                   (width, height, format, pixels))
SHADEKIT_OPERATION(int, GetImageSize, kFails, (Handle imageOrScreen, int* width, int* height),
                   (imageOrScreen, width, height))
SHADEKIT_OPERATION(int, ReleaseImage, kFails, (Handle image), (image))
SHADEKIT_OPERATION(int, SetShaderTexture, kFails, (int sampler, Handle imageOrScreen),
                   (sampler, imageOrScreen))
SHADEKIT_OPERATION(int, SetSamplerState, kFails, (int sampler, int filter, int address),
                   (sampler, filter, address))
SHADEKIT_OPERATION(int, DrawScreenQuad, kFails, (Handle pixelShader), (pixelShader))
SHADEKIT_OPERATION(int, ReadScreenPixels, kFails,
                   (int target, int x, int y, int width, int height, float* rgba),
                   (target, x, y, width, height, rgba))

// Drawing in 2D (the DrawImage operations join the waiting batch of 2D draws)
SHADEKIT_OPERATION(int, SetDrawBlendMode, kFails, (int mode), (mode))
SHADEKIT_OPERATION(int, UseUserShadersFor2D, kFails, (bool enable), (enable))
SHADEKIT_OPERATION(int, DrawImage, kFails, (int x, int y, Handle image, bool blended),
                   (x, y, image, blended))
SHADEKIT_OPERATION(int, DrawImageScaled, kFails,
                   (int x1, int y1, int x2, int y2, Handle image, bool blended),
                   (x1, y1, x2, y2, image, blended))
SHADEKIT_OPERATION(int, DrawImageRotated, kFails,
                   (float cx, float cy, float scale, float angle, Handle image, bool blended),
                   (cx, cy, scale, angle, image, blended))

// Shaders
SHADEKIT_OPERATION(Handle, LoadVertexShader, kFails, (const char* path), (path))
SHADEKIT_OPERATION(Handle, LoadPixelShader, kFails, (const char* path), (path))
SHADEKIT_OPERATION(Handle, CompileVertexShader, kFails,
                   (const char* path, const char* entryPoint, const char* profile),
                   (path, entryPoint, profile))
SHADEKIT_OPERATION(Handle, CompilePixelShader, kFails,
                   (const char* path, const char* entryPoint, const char* profile),
                   (path, entryPoint, profile))
SHADEKIT_OPERATION(int, GetShaderConstantRegister, kFails, (Handle shader, const char* name),
                   (shader, name))
SHADEKIT_OPERATION(int, ReleaseShader, kFails, (Handle shader), (shader))
SHADEKIT_OPERATION(int, UseUserShadersForModels, kFails, (bool enable), (enable))
SHADEKIT_OPERATION(int, SelectVertexShader, kFails, (Handle shader), (shader))
SHADEKIT_OPERATION(int, SelectPixelShader, kFails, (Handle shader), (shader))
SHADEKIT_OPERATION(int, SetVertexShaderConstants, kFails,
                   (int firstRegister, const float* values, int registerCount),
                   (firstRegister, values, registerCount))
SHADEKIT_OPERATION(int, SetPixelShaderConstants, kFails,
                   (int firstRegister, const float* values, int registerCount),
                   (firstRegister, values, registerCount))

// Models
SHADEKIT_OPERATION(Handle, LoadModel, kFails, (const char* path), (path))
SHADEKIT_OPERATION(int, GetModelInfo, kFails, (Handle model, ModelInfo* info), (model, info))
SHADEKIT_OPERATION(int, ReleaseModel, kFails, (Handle model), (model))
SHADEKIT_OPERATION(int, SetModelPosition, kFails, (Handle model, Vector position),
                   (model, position))
SHADEKIT_OPERATION(int, SetModelRotation, kFails, (Handle model, Vector radians), (model, radians))
SHADEKIT_OPERATION(int, SetModelScale, kFails, (Handle model, Vector scale), (model, scale))
SHADEKIT_OPERATION(int, GetModelBounds, kFails, (Handle model, Vector* minimum, Vector* maximum),
                   (model, minimum, maximum))
SHADEKIT_OPERATION(int, DrawModel, kFails, (Handle model), (model))

// Camera
SHADEKIT_OPERATION(int, SetCameraPositionAndTarget, kFails, (Vector position, Vector target),
                   (position, target))
SHADEKIT_OPERATION(int, GetCameraPosition, kFails, (Vector * position), (position))
SHADEKIT_OPERATION(int, GetCameraTarget, kFails, (Vector * target), (target))
SHADEKIT_OPERATION(int, SetCameraPerspective, kFails,
                   (float verticalFieldOfView, float nearPlane, float farPlane),
                   (verticalFieldOfView, nearPlane, farPlane))

// Lights
SHADEKIT_OPERATION(int, EnableDefaultLight, kFails, (bool enable), (enable))
SHADEKIT_OPERATION(Handle, CreateDirectionalLight, kFails, (Vector direction), (direction))
SHADEKIT_OPERATION(Handle, CreatePointLight, kFails,
                   (Vector position, float range, float attenuation0, float attenuation1,
                    float attenuation2),
                   (position, range, attenuation0, attenuation1, attenuation2))
SHADEKIT_OPERATION(int, DeleteLight, kFails, (Handle light), (light))
SHADEKIT_OPERATION(int, EnableLight, kFails, (Handle light, bool enable), (light, enable))
SHADEKIT_OPERATION(int, SetLightAmbientColor, kFails, (Handle light, FloatColor color),
                   (light, color))
SHADEKIT_OPERATION(int, SetLightDiffuseColor, kFails, (Handle light, FloatColor color),
                   (light, color))
SHADEKIT_OPERATION(int, SetLightSpecularColor, kFails, (Handle light, FloatColor color),
                   (light, color))
SHADEKIT_OPERATION(int, SetLightPosition, kFails, (Handle light, Vector position),
                   (light, position))
SHADEKIT_OPERATION(int, SetLightDirection, kFails, (Handle light, Vector direction),
                   (light, direction))
