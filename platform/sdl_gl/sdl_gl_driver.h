// The SDL2 + OpenGL driver's classes, shared by its three files: the window
// and input (sdl_gl_window.cpp), the device objects (sdl_gl_device.cpp) and
// the drawing (sdl_gl_drawing.cpp).
//
// The driver on SDL2 (window, input, joypads) and OpenGL (device), running
// Direct3D 9 shader bytecode through MojoShader's GLSL translation.
//
// The front screen is a framebuffer object of the screen's size, copied to the
// window whenever something is drawn on it, so it keeps its content across
// exposes. The back screen is the window's own back buffer while the window
// is exactly the screen's size, so presenting is a plain swap; otherwise (a
// full-screen window) it is a framebuffer object scaled into the window.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>
#include <mojoshader.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "driver.h"
#include "input/key_table.h"
#include "model/draw_calls.h"
#include "shader/shader_preshader.h"
#include "x11_event_wait.h"

namespace shadekit {

class SdlGlDriver;

struct GlShader final : DeviceShader {
  GlShader(SdlGlDriver* owningDriver, ShaderKind shaderKind, MOJOSHADER_glShader* glShader,
           Preshader lifted, int readRegisters, std::uint32_t sampledUnits)
      : owner(owningDriver),
        kind(shaderKind),
        shader(glShader),
        preshader(std::move(lifted)),
        registers(readRegisters),
        samplers(sampledUnits) {}
  ~GlShader() override;
  SdlGlDriver* owner;
  ShaderKind kind;
  MOJOSHADER_glShader* shader;
  Preshader preshader;  // the work on constants alone, done here for each draw
  // The float constant registers below this are all the translation reads,
  // so a draw hands MojoShader these alone.
  int registers;
  // Bit N: the translation samples texture unit N, so a draw binds only
  // these (GL leaves what sits on the others out of the draw).
  std::uint32_t samplers;
  // The register each element of the GLSL's float uniform array holds, and
  // the shader's def values among them (relatively addressed ranges read
  // them from the array), when the translation says so (floatLayoutKnown):
  // the driver then uploads the array itself, only when it changed.
  bool floatLayoutKnown = false;
  std::vector<int> floatElements;
  std::vector<std::pair<int, std::array<float, 4>>> definedElements;
  std::vector<int> resultElements;  // the element of each preshader result, -1: none
};

// Where a vertex stream of a vertex layout sits in each vertex.
struct VertexField {
  MOJOSHADER_usage usage;
  int components;
  std::size_t offset;
};

struct GlMesh final : DeviceMesh {
  explicit GlMesh(SdlGlDriver* owningDriver) : owner(owningDriver) {}
  ~GlMesh() override;
  SdlGlDriver* owner;
  GLuint vertexBuffer = 0;
  GLuint indexBuffer = 0;
};

struct GlTexture final : DeviceTexture {
  ~GlTexture() override {
    glDeleteTextures(1, &texture);
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (depth) glDeleteRenderbuffers(1, &depth);
  }
  GLuint texture = 0;
  // Screens: the framebuffer that draws into the texture, with its depth.
  GLuint framebuffer = 0;
  GLuint depth = 0;
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::Rgba8;
};

// How GL stores and reads each PixelFormat.
struct GlFormat {
  GLint internalFormat;
  GLenum format;
  GLenum type;
};
inline GlFormat GlFormatOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::Rgba8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case PixelFormat::Rgba16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case PixelFormat::Rgba32F: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case PixelFormat::R32F: return {GL_R32F, GL_RED, GL_FLOAT};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

struct Framebuffer {
  GLuint framebuffer = 0;
  GLuint color = 0;
  GLuint depth = 0;
};

class SdlGlDriver final : public Driver {
 public:
  ~SdlGlDriver() override { Close(); }

  bool Open(const WindowSettings& settings, std::string* error) override;
  void Close() override;
  bool SetWindowed(bool windowed, std::string* error) override;
  bool SetTitle(const std::string& title, std::string* error) override;
  int ShaderVersion() override { return shaderVersion_; }
  PresentTiming Timing() override { return timing_; }

  bool PumpEvents() override;
  bool TakeRepaintRequest() override;
  void WaitForEvents(int milliseconds) override;
  bool IsAnyInputDown() override;
  InputState& Input() override;

  void SelectScreen(Screen screen) override;
  void SelectScreens(std::span<DeviceTexture* const> screens) override;
  void Clear() override;
  bool ShowScreen(Screen screen, std::string* error) override;
  bool ReadScreen(Screen screen, RgbImage* image, std::string* error) override;
  bool DrawImage(const RgbaImage& image, std::string* error) override;

  std::unique_ptr<DeviceShader> CreateShader(ShaderKind kind,
                                             std::span<const std::uint8_t> bytecode,
                                             std::string* error) override;
  std::unique_ptr<DeviceMesh> CreateMesh(const Model& model, std::string* error) override;
  bool LinkShaders(DeviceShader& vertexShader, DeviceShader& pixelShader,
                   std::string* error) override;
  int MaxTextureSize() override;
  std::unique_ptr<DeviceTexture> CreateTexture(const TextureLevels& texture,
                                               std::string* error) override;
  bool DrawMesh(DeviceMesh& mesh, const MeshPart& part, DeviceShader& vertexShader,
                DeviceShader& pixelShader, const ShaderConstants& constants,
                const DrawSurface& surface, std::string* error) override;
  int MaxDrawTargets() override;
  bool HasScreenFormat(PixelFormat format) override;
  std::unique_ptr<DeviceTexture> CreateScreen(int width, int height, PixelFormat format,
                                              std::string* error) override;
  std::unique_ptr<DeviceTexture> CreateImage(int width, int height, PixelFormat format,
                                             std::span<const std::uint8_t> pixels,
                                             std::string* error) override;
  bool ReadScreenRectangle(DeviceTexture& screen, int x, int y, int width, int height,
                           std::span<std::uint8_t> pixels, std::string* error) override;
  bool DrawPass(std::span<const PassVertex> vertices, DeviceShader& vertexShader,
                DeviceShader& pixelShader, const ShaderConstants& constants,
                const SamplerBindings& samplers, BlendMode blend, std::string* error) override;

  void ForgetShader(GlShader* shader);
  // A buffer about to be deleted: no vertex stream is taken to point at it
  // (GL unbinds it, and a new buffer may get its name).
  void ForgetBuffer(GLuint buffer);

 private:
  struct LinkedProgram {
    GlShader* vertex = nullptr;
    GlShader* pixel = nullptr;
    MOJOSHADER_glProgram* program = nullptr;
    // Where the program keeps shadekit_pixelOffset (-1: nowhere; -2: not
    // looked up yet) and the target size it was last set for: GL keeps a
    // program's uniforms, so it is set again only for another size.
    GLint offsetLocation = -2;
    int offsetWidth = 0;
    int offsetHeight = 0;
    // Set when the driver, not MojoShader, hands the program its constants
    // and vertex streams: the float arrays' locations, what each holds now
    // (GL keeps a program's uniforms, so an unchanged array is not sent
    // again) and the location of each attribute the vertex shader reads.
    bool ownInputs = false;
    struct Stage {
      GLint location = -1;
      std::vector<std::array<float, 4>> sent;  // empty: nothing sent yet
    };
    Stage vertexFloats, pixelFloats;
    struct Attribute {
      GLint location;
      MOJOSHADER_usage usage;
      int index;
    };
    std::vector<Attribute> attributes;
  };
  // The GL state of one vertex attribute as the driver last set it.
  struct AttributeState {
    bool enabled = false;
    GLuint buffer = 0;
    int components = 0;
    GLsizei stride = 0;
    std::size_t offset = 0;
    bool operator==(const AttributeState&) const = default;
  };
  // The linked program of the pair, linking it on first use; nullptr with
  // the cause when GL refuses.
  LinkedProgram* ProgramOf(GlShader* vertex, GlShader* pixel, std::string* error);

  // Storage of the screen's size unless given another.
  bool CreateFramebuffer(Framebuffer* target, std::string* error, int width = 0, int height = 0);
  void DestroyFramebuffer(Framebuffer* target);
  Framebuffer& ScreenBuffer(Screen screen) { return screen == Screen::Front ? front_ : back_; }
  // Binds the selected screen or screens again after other framebuffers
  // were bound, with the viewport of their size.
  void BindTarget();
  // Sampler objects of every state, made on first use.
  GLuint SamplerObject(const SamplerState& state);
  // Textures and sampler states of samplers first-15 as the program set them,
  // those of the units in `sampled` alone.
  void BindProgramSamplers(const SamplerBindings& samplers, int first, std::uint32_t sampled);
  void SetBlend(BlendMode blend);
  // Hands the pair the draw's constants, with what their preshaders compute.
  void SetConstants(LinkedProgram& linked, const ShaderConstants& constants);
  // Points the program's vertex streams at the vertices of the buffer bound
  // to GL_ARRAY_BUFFER, laid out as `fields` say, each `stride` bytes.
  void SetVertexStreams(LinkedProgram& linked, GLuint buffer, GLsizei stride,
                        std::span<const VertexField> fields);
  // Binds the program (nullptr: none) through MojoShader, if another is bound.
  void BindProgram(MOJOSHADER_glProgram* program);
  // Binds the program and hands it the draw's constants and vertex streams
  // and the target's size.
  void ReadyProgram(LinkedProgram& linked, const ShaderConstants& constants, GLuint buffer,
                    GLsizei stride, std::span<const VertexField> fields);
  // Whether the driver can hand the freshly linked program its inputs itself.
  bool TakeProgramInputs(LinkedProgram& linked);
  // Fills the shader's float uniform layout where its GLSL states it.
  void ReadUniformLayout(GlShader* shader, int registerCount);
  // Sets the bound program's shadekit_pixelOffset for a target of the size.
  void SetPixelOffset(LinkedProgram& linked, int width, int height);
  void DestroyScreenObjects();
  // Top-first rows as the shaders read them: bottom first where they are
  // adapted to (reversed into *rows), else as they are.
  std::span<const std::uint8_t> StoredRows(std::span<const std::uint8_t> pixels, int height,
                                           std::vector<std::uint8_t>* rows) const;
  bool UpdateBackScreen(std::string* error);
  void Blit(const Framebuffer& from, const Framebuffer& to);
  void NoteDrawing();
  void HandleEvent(const SDL_Event& event);
  void ClearSelected();
  void PrepareFront();
  void DetermineShaderVersion(const std::string& requestedProfile);
  void DetectKeyboardLayout();
  // Opens the joypads once a frame or the front screen has been shown, or
  // when a wait for input begins: joypad presses count only there.
  void StartJoysticks();
  void NoteMousePosition(int x, int y);

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  MOJOSHADER_glContext* shaderContext_ = nullptr;
  bool sdlStarted_ = false;
  X11EventWait x11Wait_;  // open while the window is on X
  bool closed_ = false;
  bool repaintRequested_ = false;
  int width_ = 0;
  int height_ = 0;
  int shaderVersion_ = 0;
  Screen screen_ = Screen::Front;
  Framebuffer front_;
  Framebuffer back_;  // framebuffer 0 (the window) while backIsWindow_
  bool backIsWindow_ = false;
  bool backDrawn_ = false;   // drawn since the last present
  bool frontDrawn_ = false;  // anything but black on the front screen
  // The front screen gets its storage, and a clear of it is done, only when
  // something is drawn on it or it is read: a program drawing on the back
  // screen alone never pays for the front one's pixels.
  bool frontStored_ = false;
  bool frontClearPending_ = false;
  Framebuffer backCopy_;  // keeps the back screen while the front one is shown
  PresentTiming timing_ = PresentTiming::NoWait;
  std::vector<LinkedProgram> programs_;
  std::vector<SDL_Joystick*> joysticks_;
  bool joysticksStarted_ = false;
  // For each HID usage (SDL scancode) held, the scan code it went down as.
  std::array<int, SDL_NUM_SCANCODES> heldAs_{};
  InputState input_;
  bool hasViewportArray_ = false;
  bool hasAnisotropy_ = false;
  // Whether the shaders read textures bottom row first (GLSL, adapted as it
  // goes to GL), so textures are stored that way and screens can be sampled.
  bool bottomUpTextures_ = false;
  // The screens drawn into (none: screen_).
  std::array<GlTexture*, 4> targets_{};
  int targetCount_ = 0;
  GLuint multipleTargets_ = 0;               // the framebuffer of several screens at once
  std::array<GLuint, 12> samplerObjects_{};  // filter * 4 + address
  GLuint passBuffer_ = 0;
  std::array<AttributeState, 16> attributeStates_{};
  MOJOSHADER_glProgram* boundProgram_ = nullptr;  // as last bound through BindProgram
  // The blend mode DrawMesh last set its depth, culling and blending for,
  // while no other drawing has changed them since.
  std::optional<BlendMode> meshState_;
  std::vector<std::array<float, 4>> packedConstants_;  // SetConstants' scratch
  KeyboardLayout layout_ = KeyboardLayout::Us104;
};

// Swaps the rows of an image of that many equal rows end for end.
void ReverseRows(std::span<std::uint8_t> pixels, int height);

// Gives the framebuffer's colour and depth storage of that size.
void StoreFramebuffer(const Framebuffer& target, int width, int height);

}  // namespace shadekit
