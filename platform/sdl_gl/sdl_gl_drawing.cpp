// The SDL2 + OpenGL driver's drawing: the two screens, clearing, showing and
// reading them, images and meshes.
#include "sdl_gl_driver.h"

namespace shadekit {

void SdlGlDriver::SelectScreen(Screen screen) {
  screen_ = screen;
  glBindFramebuffer(GL_FRAMEBUFFER, ScreenBuffer(screen).framebuffer);
  if (hasViewportArray_) {
    // Direct3D 9 samples pixels at their top-left corner, GL at their centre:
    // shifting the viewport half a pixel right and up makes both rasterise
    // the same pixels, so shaders written for Direct3D 9 draw the same image.
    glViewportIndexedf(0, 0.5f, -0.5f, static_cast<float>(width_), static_cast<float>(height_));
  } else {
    glViewport(0, 0, width_, height_);
  }
}

void SdlGlDriver::Blit(const Framebuffer& from, const Framebuffer& to) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to.framebuffer);
  glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void SdlGlDriver::NoteDrawing() {
  if (screen_ == Screen::Front) PrepareFront();
  (screen_ == Screen::Back ? backDrawn_ : frontDrawn_) = true;
}

void SdlGlDriver::Clear() {
  if (screen_ == Screen::Front) {
    frontDrawn_ = false;
    frontClearPending_ = true;
    return;
  }
  backDrawn_ = true;
  ClearSelected();
}

void SdlGlDriver::PrepareFront() {
  if (!frontStored_) {
    StoreFramebuffer(front_, width_, height_);
    frontStored_ = true;
  }
  if (!frontClearPending_) return;
  frontClearPending_ = false;
  glBindFramebuffer(GL_FRAMEBUFFER, front_.framebuffer);
  ClearSelected();
  SelectScreen(screen_);
}

void SdlGlDriver::ClearSelected() {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

bool SdlGlDriver::ShowScreen(Screen screen, std::string* error) {
  if (screen == Screen::Back && backIsWindow_) {
    SDL_GL_SwapWindow(window_);
    backDrawn_ = false;
    shown_ = screen;
    return true;
  }
  // Showing the front screen goes through the window's back buffer; when that
  // is the back screen with a frame in progress, the frame is kept aside.
  const bool keepBack = screen == Screen::Front && backIsWindow_ && backDrawn_;
  if (keepBack && !backCopy_.framebuffer && !CreateFramebuffer(&backCopy_, error)) {
    *error = "the frame in progress cannot be kept aside: " + *error;
    return false;
  }
  if (keepBack) Blit(back_, backCopy_);
  int drawableWidth = width_, drawableHeight = height_;
  SDL_GL_GetDrawableSize(window_, &drawableWidth, &drawableHeight);
  const ScreenArea shown = FitScreen(width_, height_, drawableWidth, drawableHeight);
  // Centred: the margin below is the one above.
  const int left = shown.left, bottom = shown.top;
  const int shownWidth = shown.width, shownHeight = shown.height;
  const bool scaled = shownWidth != width_ || shownHeight != height_;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, ScreenBuffer(screen).framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // A front screen that is only cleared is the black just drawn: no copy.
  if (screen == Screen::Back || frontDrawn_) {
    glBlitFramebuffer(0, 0, width_, height_, left, bottom, left + shownWidth, bottom + shownHeight,
                      GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
  }
  SDL_GL_SwapWindow(window_);
  if (keepBack) Blit(backCopy_, back_);
  if (screen == Screen::Back) backDrawn_ = false;
  shown_ = screen;
  SelectScreen(screen_);
  return true;
}

bool SdlGlDriver::Present(std::string* error) {
  const bool shown = ShowScreen(Screen::Back, error);
  StartJoysticks();
  return shown;
}

void SdlGlDriver::ShowFrontScreen() {
  std::string ignored;  // shown again at the next expose or draw
  ShowScreen(Screen::Front, &ignored);
  StartJoysticks();
}

bool SdlGlDriver::ReadScreen(Screen screen, RgbImage* image, std::string* error) {
  image->width = width_;
  image->height = height_;
  image->pixels.resize(static_cast<std::size_t>(width_) * height_ * 3);
  if (screen == Screen::Front) PrepareFront();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, ScreenBuffer(screen).framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, image->pixels.data());
  SelectScreen(screen_);
  // GL rows run bottom to top.
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
  std::vector<std::uint8_t> row(rowBytes);
  for (int top = 0, bottom = height_ - 1; top < bottom; ++top, --bottom) {
    std::uint8_t* a = image->pixels.data() + rowBytes * top;
    std::uint8_t* b = image->pixels.data() + rowBytes * bottom;
    std::memcpy(row.data(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, row.data(), rowBytes);
  }
  if (const GLenum failure = glGetError(); failure != GL_NO_ERROR) {
    *error = "OpenGL error " + std::to_string(failure);
    return false;
  }
  return true;
}

bool SdlGlDriver::DrawImage(const RgbaImage& image, std::string*) {
  NoteDrawing();
  MOJOSHADER_glBindProgram(nullptr);
  glUseProgram(0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Rows go top-down from the image's top edge.
  glWindowPos2i(image.x, height_ - image.y);
  glPixelZoom(1.0f, -1.0f);
  glDrawPixels(image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  glPixelZoom(1.0f, 1.0f);
  glDisable(GL_BLEND);
  return true;
}

bool SdlGlDriver::DrawMesh(DeviceMesh& deviceMesh, const MeshPart& part, DeviceShader& vertexShader,
                           DeviceShader& pixelShader, const ShaderConstants& constants,
                           const DrawSurface& surface, std::string* error) {
  auto& mesh = static_cast<GlMesh&>(deviceMesh);
  // The library links every pair before it draws with it, so this finds it.
  MOJOSHADER_glProgram* program =
      ProgramOf(static_cast<GlShader*>(&vertexShader), static_cast<GlShader*>(&pixelShader), error);
  if (!program) return false;
  NoteDrawing();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(surface.blended ? GL_FALSE : GL_TRUE);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glCullFace(GL_BACK);
  if (surface.blended) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  // MojoShader points sampler sN at texture unit N.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, static_cast<GlTexture*>(surface.bump)->texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GlTexture*>(surface.texture)->texture);

  MOJOSHADER_glBindProgram(program);
  const Preshader& vertexWork = static_cast<GlShader&>(vertexShader).preshader;
  const Preshader& pixelWork = static_cast<GlShader&>(pixelShader).preshader;
  if (!vertexWork.empty()) {
    liftedConstants_.vertex = constants.vertex;
    vertexWork.Run(liftedConstants_.vertex);
  }
  if (!pixelWork.empty()) {
    liftedConstants_.pixel = constants.pixel;
    pixelWork.Run(liftedConstants_.pixel);
  }
  const auto& vertexConstants = vertexWork.empty() ? constants.vertex : liftedConstants_.vertex;
  const auto& pixelConstants = pixelWork.empty() ? constants.pixel : liftedConstants_.pixel;
  MOJOSHADER_glSetVertexShaderUniformF(0, vertexConstants[0].data(), kVertexConstantCount);
  MOJOSHADER_glSetPixelShaderUniformF(0, pixelConstants[0].data(), kPixelConstantCount);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indexBuffer);
  constexpr auto stride = static_cast<unsigned>(sizeof(MeshVertex));
  auto offset = [](std::size_t bytes) { return reinterpret_cast<const void*>(bytes); };
  MOJOSHADER_glSetVertexAttribute(MOJOSHADER_USAGE_POSITION, 0, 3, MOJOSHADER_ATTRIBUTE_FLOAT, 0,
                                  stride, offset(offsetof(MeshVertex, position)));
  MOJOSHADER_glSetVertexAttribute(MOJOSHADER_USAGE_NORMAL, 0, 3, MOJOSHADER_ATTRIBUTE_FLOAT, 0,
                                  stride, offset(offsetof(MeshVertex, normal)));
  MOJOSHADER_glSetVertexAttribute(MOJOSHADER_USAGE_TEXCOORD, 0, 2, MOJOSHADER_ATTRIBUTE_FLOAT, 0,
                                  stride, offset(offsetof(MeshVertex, uv)));
  MOJOSHADER_glSetVertexAttribute(MOJOSHADER_USAGE_COLOR, 0, 4, MOJOSHADER_ATTRIBUTE_FLOAT, 0,
                                  stride, offset(offsetof(MeshVertex, color)));
  MOJOSHADER_glProgramReady();
  MOJOSHADER_glProgramViewportInfo(width_, height_, width_, height_, 1);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(TriangleCount(part) * 3), GL_UNSIGNED_INT,
                 offset(part.firstIndex * sizeof(std::uint32_t)));
  return true;
}

}  // namespace shadekit
