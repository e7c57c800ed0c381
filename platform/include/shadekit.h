// shadekit: a small game library. Window, device, input, text, shaders, models,
// camera and lights behind plain functions over integer handles.
//
// Conventions
// - Operations return 0 on success and -1 on failure.
// - Creating and loading operations return a handle: a non-negative integer on
//   success, a negative one on failure. Every operation that takes a handle
//   treats a negative, released or wrong-kind handle as a failed no-op (-1).
//   Handles carry a generation, so one that was released never reaches an
//   object created later in the same slot.
// - World space is left-handed with +Y up: +X right, +Z away from a default
//   viewer. Angles are in radians.
// - Keys are numbered by PC keyboard scan code (set 1); keys sent with the E0
//   prefix have 0x80 added. See KeyCode.
// - Every operation except ChangeWindowMode, InitializeLibrary,
//   ShutdownLibrary and GetPackedColor needs the running library: before
//   InitializeLibrary and after ShutdownLibrary it fails (-1, a negative
//   handle, 0 from GetShaderVersion, GetElapsedSeconds and the input queries
//   that return a state or a count) and reports one line.
// - Everything runs on the thread that called InitializeLibrary.
#pragma once

#include <cstdint>

// SHADEKIT_VERSION_MAJOR, _MINOR, _PATCH, SHADEKIT_VERSION_STRING ("0.1.0")
// and SHADEKIT_VERSION_NUMBER (100), from the build.
#include "shadekit_version.h"

// Three single-precision floats in world space.
struct Vector {
  float x;
  float y;
  float z;
};

// A colour of four floats in r, g, b, a order. Components may exceed 1;
// alpha is not used by lights.
struct FloatColor {
  float r;
  float g;
  float b;
  float a;
};

// A colour in the screen's pixel format, made by GetPackedColor. On every
// backend today this is 0x00RRGGBB (8 bits per channel); treat it as opaque.
using PackedColor = std::uint32_t;

// Names a shader, a model or a light; negative means failure or no object.
using Handle = int;

// Draw targets for SelectDrawTarget.
inline constexpr int kDrawTargetFront = -3;  // the visible screen
inline constexpr int kDrawTargetBack = -2;   // shown by PresentBackBuffer

// The default screen opened by InitializeLibrary.
inline constexpr int kDefaultScreenWidth = 640;
inline constexpr int kDefaultScreenHeight = 480;

// Shader versions reported by GetShaderVersion.
inline constexpr int kShaderVersionNone = 0;
inline constexpr int kShaderVersion2 = 200;
inline constexpr int kShaderVersion3 = 300;

// Keys by PC scan code set 1 (0x80 added for E0-prefixed keys), covering the
// US 104-key and Japanese 109-key keyboards.
// clang-format off
enum KeyCode : int {
  KeyEscape = 0x01,
  Key1 = 0x02, Key2 = 0x03, Key3 = 0x04, Key4 = 0x05, Key5 = 0x06,
  Key6 = 0x07, Key7 = 0x08, Key8 = 0x09, Key9 = 0x0A, Key0 = 0x0B,
  KeyMinus = 0x0C,
  KeyEquals = 0x0D,  // US "=", Japanese "^"
  KeyBackspace = 0x0E,
  KeyTab = 0x0F,
  KeyQ = 0x10, KeyW = 0x11, KeyE = 0x12, KeyR = 0x13, KeyT = 0x14,
  KeyY = 0x15, KeyU = 0x16, KeyI = 0x17, KeyO = 0x18, KeyP = 0x19,
  KeyLeftBracket = 0x1A,   // US "[", Japanese "@"
  KeyRightBracket = 0x1B,  // US "]", Japanese "["
  KeyReturn = 0x1C,
  KeyLeftControl = 0x1D,
  KeyA = 0x1E, KeyS = 0x1F, KeyD = 0x20, KeyF = 0x21, KeyG = 0x22,
  KeyH = 0x23, KeyJ = 0x24, KeyK = 0x25, KeyL = 0x26,
  KeySemicolon = 0x27,
  KeyApostrophe = 0x28,  // US "'", Japanese ":"
  KeyGrave = 0x29,       // US "`"; the Japanese keyboard has Kanji here
  KeyLeftShift = 0x2A,
  KeyBackslash = 0x2B,   // US "\", Japanese "]"
  KeyZ = 0x2C, KeyX = 0x2D, KeyC = 0x2E, KeyV = 0x2F, KeyB = 0x30,
  KeyN = 0x31, KeyM = 0x32,
  KeyComma = 0x33,
  KeyPeriod = 0x34,
  KeySlash = 0x35,
  KeyRightShift = 0x36,
  KeyKeypadMultiply = 0x37,
  KeyLeftAlt = 0x38,
  KeySpace = 0x39,
  KeyCapsLock = 0x3A,
  KeyF1 = 0x3B, KeyF2 = 0x3C, KeyF3 = 0x3D, KeyF4 = 0x3E, KeyF5 = 0x3F,
  KeyF6 = 0x40, KeyF7 = 0x41, KeyF8 = 0x42, KeyF9 = 0x43, KeyF10 = 0x44,
  KeyNumLock = 0x45,
  KeyScrollLock = 0x46,
  KeyKeypad7 = 0x47, KeyKeypad8 = 0x48, KeyKeypad9 = 0x49,
  KeyKeypadMinus = 0x4A,
  KeyKeypad4 = 0x4B, KeyKeypad5 = 0x4C, KeyKeypad6 = 0x4D,
  KeyKeypadPlus = 0x4E,
  KeyKeypad1 = 0x4F, KeyKeypad2 = 0x50, KeyKeypad3 = 0x51,
  KeyKeypad0 = 0x52,
  KeyKeypadPeriod = 0x53,
  KeyNonUsBackslash = 0x56,  // the extra key left of Z on ISO keyboards
  KeyF11 = 0x57, KeyF12 = 0x58,
  KeyKana = 0x70,       // Japanese Katakana/Hiragana (a toggle)
  KeyRo = 0x73,         // Japanese "\" / "_" (Ro)
  KeyConvert = 0x79,    // Japanese Henkan
  KeyNoConvert = 0x7B,  // Japanese Muhenkan
  KeyYen = 0x7D,        // Japanese Yen / "|"
  KeyKanji = 0x94,      // Japanese Hankaku/Zenkaku (a toggle)
  KeyKeypadEnter = 0x9C,
  KeyRightControl = 0x9D,
  KeyKeypadDivide = 0xB5,
  KeyPrintScreen = 0xB7,
  KeyRightAlt = 0xB8,
  KeyPause = 0xC5,
  KeyHome = 0xC7, KeyUp = 0xC8, KeyPageUp = 0xC9,
  KeyLeft = 0xCB, KeyRight = 0xCD,
  KeyEnd = 0xCF, KeyDown = 0xD0, KeyPageDown = 0xD1,
  KeyInsert = 0xD2, KeyDelete = 0xD3,
  KeyLeftWindows = 0xDB, KeyRightWindows = 0xDC,
  KeyApplication = 0xDD,
};
// clang-format on

// ---- Start-up and shutdown --------------------------------------------------

// Chooses a window (true) or the desktop in full screen (false) for the next
// InitializeLibrary, or switches the open window; returns 0, or -1 on failure.
int ChangeWindowMode(bool windowed);

// Sets the window's title, UTF-8 text, for the next InitializeLibrary or the
// open window; by default it is the program's file name. Returns 0, or -1
// for a null title or when the window's cannot be changed.
int SetWindowTitle(const char* title);

// Opens the 640 x 480 window and the device, with the front screen as draw
// target and the default light on; returns 0, or -1 on failure.
int InitializeLibrary();

// Closes the window and device and frees every object; returns 0, and is a
// harmless 0 when the library is not running.
int ShutdownLibrary();

// Reports the shader model the device runs: 0 (none), 200 or 300. The
// environment variable SHADEKIT_MAX_SHADER_VERSION caps it at the highest of
// these not above its value (250 gives 200).
int GetShaderVersion();

// ---- Window and input -------------------------------------------------------

// Handles pending window messages; returns 0 while the program may go on,
// non-zero once the window was closed or the library is not running.
int ProcessMessages();

// Returns non-zero while the key with that scan code (KeyCode) is held down.
int IsKeyDown(int key);

// Returns how many times the key (KeyCode) went down between the last two
// ProcessMessages calls, so a press shorter than a frame still counts; 0 for
// an unknown key or when the library is not running. Auto-repeat is not a press.
int GetKeyPressCount(int key);

// Mouse buttons for the mouse operations.
inline constexpr int kMouseButtonLeft = 0;
inline constexpr int kMouseButtonRight = 1;
inline constexpr int kMouseButtonMiddle = 2;

// Reads where the mouse pointer was at the last ProcessMessages, in screen
// pixels (0, 0 top left; outside the screen while a drag leaves the window);
// returns 0, or -1 for a null pointer or when the library is not running.
int GetMousePosition(int* x, int* y);

// Returns non-zero while the mouse button (kMouseButtonLeft...) is held down
// after being pressed over the window.
int IsMouseButtonDown(int button);

// Returns how many times the mouse button went down over the window between
// the last two ProcessMessages calls; 0 for an unknown button.
int GetMouseButtonPressCount(int button);

// Returns the whole wheel notches turned between the last two
// ProcessMessages calls: positive away from the user, negative towards.
int GetMouseWheelNotches();

// Returns the seconds since InitializeLibrary on a steady clock (not the time
// of day), or 0 when the library is not running.
double GetElapsedSeconds();

// Waits until every key, joypad button and mouse button is up, then until one
// is pressed (not Caps Lock, Kana or Kanji alone; a mouse button only over the
// window); returns 0 then, or -1 at once when the window is closed.
int WaitForKey();

// ---- Screens and 2D ---------------------------------------------------------

// Returns the packed colour of 8-bit red, green and blue for the screen format.
PackedColor GetPackedColor(int red, int green, int blue);

// Draws a Shift-JIS (code page 932) string with the default font at (x, y) in
// the colour, outlined one pixel in edgeColor unless it is 0; returns 0, or -1.
int DrawTextString(int x, int y, const char* text, PackedColor color, PackedColor edgeColor);

// Draws a UTF-8 string as DrawTextString does; bytes that are not UTF-8 draw
// as U+FFFD. Returns 0, or -1.
int DrawTextStringUtf8(int x, int y, const char* text, PackedColor color, PackedColor edgeColor);

// Writes what the draw target holds now to a PNG file (for the back screen:
// call it before PresentBackBuffer shows the frame); returns 0, or -1. The
// file is written beside path under a temporary name and renamed into place
// once whole; a symbolic link at path is replaced, its target left alone.
int SaveScreenShot(const char* path);

// Makes kDrawTargetFront, kDrawTargetBack or a screen of MakeScreen the draw
// target and resets the camera to the default for its size; returns 0, or -1
// for another value.
int SelectDrawTarget(int target);

// Clears the whole draw target (every selected screen): colour to opaque
// black, depth to the far value; returns 0, or -1.
int ClearDrawTarget();

// Shows the back screen, paced to the display (vsync or a 60 Hz timer);
// returns 0, or -1.
int PresentBackBuffer();

// ---- Screens, images and passes ---------------------------------------------

// Pixel formats of screens and of images made by CreateImage. In memory (for
// CreateImage): four bytes r, g, b, a; four IEEE half floats; four floats;
// one float.
inline constexpr int kScreenFormatRgba8 = 0;
inline constexpr int kScreenFormatRgba16F = 1;
inline constexpr int kScreenFormatRgba32F = 2;
inline constexpr int kScreenFormatR32F = 3;

// Makes a screen to draw into (SelectDrawTarget) and to sample
// (SetShaderTexture): width x height pixels of the format (1 to the device's
// largest texture size a side) with a depth buffer of its own, cleared to
// opaque black. Returns its handle, or -1 with one line (a size or format
// the device does not have).
Handle MakeScreen(int width, int height, int format);

// Frees a screen; when it is a draw target, the back screen becomes the draw
// target. Returns 0, or -1.
int ReleaseScreen(Handle screen);

// Draws into count (1 to 4) screens of one size at once: oC0 of the pixel
// shader into screens[0], oC1 into screens[1] and so on, with the first
// screen's depth buffer. Screens of different bytes a pixel are refused.
// Resets the camera to the default for their size; returns 0, or -1.
int SelectDrawTargets(const Handle* screens, int count);

// windows.h makes LoadImage a macro for its LoadImageA or LoadImageW; after
// this header the name is the library's.
#ifdef LoadImage
#undef LoadImage
#endif

// Loads a PNG, JPEG, BMP or TGA image as model textures are loaded (one
// larger than the device's largest texture is scaled down, with one line);
// the image is RGBA8. Returns its handle, or -1.
Handle LoadImage(const char* path);

// Makes an image of width x height pixels of the format from the program's
// pixels (rows top first, the layout of kScreenFormatRgba8...); returns its
// handle, or -1.
Handle CreateImage(int width, int height, int format, const void* pixels);

// Reads the size of an image or a screen; returns 0, or -1.
int GetImageSize(Handle imageOrScreen, int* width, int* height);

// Frees an image; returns 0, or -1.
int ReleaseImage(Handle image);

// Sampler filters and addressing for SetSamplerState.
inline constexpr int kFilterPoint = 0;
inline constexpr int kFilterLinear = 1;
inline constexpr int kFilterAnisotropic = 2;
inline constexpr int kAddressWrap = 0;
inline constexpr int kAddressClamp = 1;
inline constexpr int kAddressMirror = 2;
inline constexpr int kAddressBorder = 3;  // transparent black outside

// Binds an image or a screen to sampler sN (0-15) of the pixel shader, or
// unbinds it with -1. Model draws take s2-s15 from here (s0 and s1 stay the
// model's own); screen passes take all sixteen. A draw with a sampler bound
// to a screen it draws into, or to a released object, is refused with one
// line. Returns 0, or -1.
int SetShaderTexture(int sampler, Handle imageOrScreen);

// Sets how sampler sN (0-15) filters (kFilterPoint...) and addresses
// (kAddressWrap...) what SetShaderTexture bound to it; every sampler starts
// linear and clamped. Returns 0, or -1.
int SetSamplerState(int sampler, int filter, int address);

// Draws the pixel shader over every pixel of the draw target (every selected
// screen) once, opaque, with no depth test: TEXCOORD0 (t0) runs from (0, 0)
// at the top-left corner to (1, 1) at the bottom-right, so sampling a screen
// of the target's size at it gives back each pixel exactly. A ps_2_0 runs
// with the library's vs_2_0, a ps_3_0 with its vs_3_0. Every constant
// register is the program's (SetPixelShaderConstants). Returns 0, or -1.
int DrawScreenQuad(Handle pixelShader);

// Reads a rectangle of kDrawTargetFront, kDrawTargetBack or a screen into
// rgba, rows top first, four floats a pixel: 8-bit formats divided by 255,
// front and back with alpha 1, R32F as (r, 0, 0, 1). The rectangle must lie
// on the screen. Returns 0, or -1.
int ReadScreenPixels(int target, int x, int y, int width, int height, float* rgba);

// ---- Drawing in 2D ----------------------------------------------------------

// Blend modes for SetDrawBlendMode: how a blended draw's colour s meets what
// the target holds, d.
inline constexpr int kBlendModeNone = 0;      // s
inline constexpr int kBlendModeAlpha = 1;     // s * s.a + d * (1 - s.a)
inline constexpr int kBlendModeAdd = 2;       // s + d
inline constexpr int kBlendModeMultiply = 3;  // s * d

// Sets the blend mode of 2D draws made with blended true, and of models:
// in kBlendModeAlpha (the default) a model's translucent parts blend and the
// rest is opaque; in the others every part of a model draws in the mode,
// without depth writes unless it is kBlendModeNone. Returns 0, or -1.
int SetDrawBlendMode(int mode);

// Makes 2D draws run the pixel shader selected with SelectPixelShader (true)
// or the library's own, which shows the image as it is (false, the
// default). The image is at s0, the program's samplers and constants as for
// DrawScreenQuad. Returns 0, or -1.
int UseUserShadersFor2D(bool enable);

// Draws an image or a screen with its top-left corner at pixel (x, y) of the
// draw target, one texel a pixel; opaque, or in the blend mode when blended.
// Consecutive 2D draws of one image are drawn together, as one draw call,
// before the next operation of any other kind. Returns 0, or -1.
int DrawImage(int x, int y, Handle image, bool blended);

// Draws an image stretched from corner (x1, y1) to corner (x2, y2) (x2 < x1
// or y2 < y1 mirrors it), filtered as sampler s0 is set. Returns 0, or -1.
int DrawImageScaled(int x1, int y1, int x2, int y2, Handle image, bool blended);

// Draws an image with its centre at (cx, cy), scaled and turned by angle
// radians clockwise on the screen. Returns 0, or -1.
int DrawImageRotated(float cx, float cy, float scale, float angle, Handle image, bool blended);

// ---- Shaders ----------------------------------------------------------------

// Loads compiled Direct3D 9 vertex shader bytecode (vs_2_0 or vs_3_0, not
// above GetShaderVersion); returns its handle, or -1.
Handle LoadVertexShader(const char* path);

// Loads compiled Direct3D 9 pixel shader bytecode (ps_2_0 or ps_3_0, not
// above GetShaderVersion); returns its handle, or -1.
Handle LoadPixelShader(const char* path);

// Compiles an HLSL file for a profile (vs_2_0, vs_2_a, vs_3_0; ps_2_0,
// ps_2_a, ps_2_b, ps_3_0; not above GetShaderVersion) from its entry point
// and creates the shader in one step; returns its handle, or -1 after one
// line with the first error as "FILE:LINE:COLUMN: error: MESSAGE". The same
// source compiles to the same bytecode on every system.
Handle CompileVertexShader(const char* path, const char* entryPoint, const char* profile);
Handle CompilePixelShader(const char* path, const char* entryPoint, const char* profile);

// The first register of a uniform, by name, from the shader's constant table
// (the table compiled and assembled shaders carry); -1 after one line when
// the table has no such name or the shader has no table.
int GetShaderConstantRegister(Handle shader, const char* name);

// Frees a shader, deselecting it where selected; returns 0, or -1.
int ReleaseShader(Handle shader);

// Makes models draw through the selected user shaders (true) or the
// library's built-in shaders (false: the same light model, per vertex, for
// the first four lights); returns 0, or -1.
int UseUserShadersForModels(bool enable);

// Selects the vertex shader that models use; a negative handle leaves none
// selected (models are then not drawn while user shaders are on). Returns 0
// for a valid handle, -1 otherwise.
int SelectVertexShader(Handle shader);

// Selects the pixel shader that models use, as SelectVertexShader does.
int SelectPixelShader(Handle shader);

// Sets constant registers of the user shaders, four floats a register
// (x, y, z, w) from values, starting at c firstRegister: any of c0-c255 of
// vertex shaders and, of pixel shaders, c0-c31 (c0-c223 when
// GetShaderVersion is 300). They keep their values until set again or
// ShutdownLibrary and apply to every later draw: screen passes see them all,
// model draws see the library's own values in the library's registers
// (c0-c127 of vertex shaders, c0-c23 of pixel shaders; see
// docs/shader-constants.md) and these everywhere else. Returns 0, or -1 for
// registers outside the profile or a null pointer.
int SetVertexShaderConstants(int firstRegister, const float* values, int registerCount);
int SetPixelShaderConstants(int firstRegister, const float* values, int registerCount);

// ---- Models -----------------------------------------------------------------

// Loads a model in the Metasequoia text format; returns its handle, or -1.
Handle LoadModel(const char* path);

// What a model's file holds, counted as written (before mirroring and
// hiding), for GetModelInfo.
struct ModelInfo {
  int objects;
  int vertices;
  int faces;
  // Image files the materials name (tex, aplane and bump, each file once): read and
  // in use, or missing or unreadable (each of those was reported at load).
  int texturesFound;
  int texturesMissing;
};

// Reads what the model's file holds; returns 0, or -1.
int GetModelInfo(Handle model, ModelInfo* info);

// Frees a model; returns 0, or -1.
int ReleaseModel(Handle model);

// Replaces the model's translation; returns 0, or -1.
int SetModelPosition(Handle model, Vector position);

// Replaces the model's rotation: about X, then Y, then Z, in radians, with
// Direct3D's left-handed rotations (a positive angle about Z turns +X towards
// +Y). Returns 0, or -1 for an angle that is not finite.
int SetModelRotation(Handle model, Vector radians);

// Replaces the model's scale along its own axes; the world matrix is scale,
// then rotation, then translation, and normals stay perpendicular to the
// surface under any scale. A negative factor mirrors the model and turns its
// front faces into back faces. Returns 0, or -1 for a zero or non-finite
// factor.
int SetModelScale(Handle model, Vector scale);

// Reads the corners of the box around the vertices the model draws, in model
// space (mirrored copies in, hidden objects out; zeros when it draws none);
// returns 0, or -1 for a null pointer.
int GetModelBounds(Handle model, Vector* minimum, Vector* maximum);

// Draws the model with the camera, the enabled lights and the shaders in use,
// depth-tested and back faces culled; returns 0, or -1.
int DrawModel(Handle model);

// ---- Camera -----------------------------------------------------------------

// Points the camera from position at target (left-handed look-at) with up +Y,
// or +Z when it looks straight up or down; the projection is kept. Returns 0,
// or -1 when the two points coincide.
int SetCameraPositionAndTarget(Vector position, Vector target);

// Reads where the camera is and what it looks at; returns 0, or -1 for a
// null pointer.
int GetCameraPosition(Vector* position);
int GetCameraTarget(Vector* target);

// Sets the perspective projection: vertical field of view in radians and the
// near and far planes; returns 0, or -1 for values that make no projection.
int SetCameraPerspective(float verticalFieldOfView, float nearPlane, float farPlane);

// ---- Lights (the Direct3D 9 light model) ------------------------------------

// Switches the library's default directional light on or off; returns 0, or
// -1.
int EnableDefaultLight(bool enable);

// Creates an enabled directional light shining along direction (normalised by
// the library), white diffuse and specular; returns its handle, or -1.
Handle CreateDirectionalLight(Vector direction);

// Creates an enabled point light: intensity 1 / (a0 + a1 d + a2 d^2) up to
// range, none beyond; white diffuse and specular. Returns its handle, or -1.
Handle CreatePointLight(Vector position, float range, float attenuation0, float attenuation1,
                        float attenuation2);

// Deletes a light; returns 0, or -1.
int DeleteLight(Handle light);

// Switches a light on or off; returns 0, or -1.
int EnableLight(Handle light, bool enable);

// Sets a light's ambient colour (alpha unused); returns 0, or -1.
int SetLightAmbientColor(Handle light, FloatColor color);

// Sets a light's diffuse colour (alpha unused); returns 0, or -1.
int SetLightDiffuseColor(Handle light, FloatColor color);

// Sets a light's specular colour (alpha unused); returns 0, or -1.
int SetLightSpecularColor(Handle light, FloatColor color);

// Moves a point light; returns 0, or -1 (also for a directional light).
int SetLightPosition(Handle light, Vector position);

// Turns a directional light (normalised by the library); returns 0, or -1
// (also for a point light or a zero vector).
int SetLightDirection(Handle light, Vector direction);

// ---- Failure lines ----------------------------------------------------------

// Sends every failure line (one line, without its newline) to callback with
// user, in place of stderr; a null callback restores stderr, the default.
// The lines are what stderr would get, repeats held back as there. Any line
// held back goes where the lines went before. Runs at any time, is not
// traced, and must not itself call the library; a callback given must stay
// callable until it is replaced or the process ends (the count of a repeated
// line may come at exit).
void SetLogCallback(void (*callback)(const char* line, void* user), void* user);

// The last failure line reported, without its newline; "" before the first.
// Success does not clear it: it tells why the last failure happened, not
// whether the last call failed (each call's result says that). Valid until
// the next failure; runs at any time and is not traced.
const char* GetLastFailure();
