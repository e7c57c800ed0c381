// The SDL2 + OpenGL driver's drawing: the two screens, clearing, showing and
// reading them, images and meshes.
#include "sdl_gl_driver.h"

namespace shadekit {

void SdlGlDriver::SelectScreen(Screen screen) {
  screen_ = screen;
  targetCount_ = 0;
  BindTarget();
}

void SdlGlDriver::SelectScreens(std::span<DeviceTexture* const> screens) {
  targetCount_ = static_cast<int>(std::min<std::size_t>(screens.size(), targets_.size()));
  for (int i = 0; i < targetCount_; ++i)
    targets_[static_cast<std::size_t>(i)] =
        static_cast<GlTexture*>(screens[static_cast<std::size_t>(i)]);
  if (targetCount_ > 1) {
    if (!multipleTargets_) glGenFramebuffers(1, &multipleTargets_);
    glBindFramebuffer(GL_FRAMEBUFFER, multipleTargets_);
    std::array<GLenum, 4> buffers{};
    for (int i = 0; i < 4; ++i) {
      const auto index = static_cast<std::size_t>(i);
      const GLuint texture = i < targetCount_ ? targets_[index]->texture : 0;
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i),
                             GL_TEXTURE_2D, texture, 0);
      buffers[index] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              targets_[0]->depth);
    glDrawBuffers(targetCount_, buffers.data());
  }
  BindTarget();
}

void SdlGlDriver::BindTarget() {
  int width = width_, height = height_;
  if (targetCount_ > 0) {
    width = targets_[0]->width;
    height = targets_[0]->height;
    glBindFramebuffer(GL_FRAMEBUFFER,
                      targetCount_ > 1 ? multipleTargets_ : targets_[0]->framebuffer);
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, ScreenBuffer(screen_).framebuffer);
  }
  // Direct3D 9 samples pixels at their top-left corner, GL at their centre.
  // The adapted GLSL makes up the half pixel in the vertex stage
  // (SetPixelOffset), so the viewport, and the clip volume with it, is the
  // target's own. Other translations shift the viewport instead, which
  // draws the same pixels but for the last row and column.
  if (!bottomUpTextures_ && hasViewportArray_) {
    glViewportIndexedf(0, 0.5f, -0.5f, static_cast<float>(width), static_cast<float>(height));
  } else {
    glViewport(0, 0, width, height);
  }
}

void SdlGlDriver::SetPixelOffset(LinkedProgram& linked, int width, int height) {
  if (linked.offsetLocation == -2) {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    linked.offsetLocation =
        glGetUniformLocation(static_cast<GLuint>(program), "shadekit_pixelOffset");
  }
  if (linked.offsetLocation < 0 || (linked.offsetWidth == width && linked.offsetHeight == height))
    return;
  // Half a pixel right and half a pixel up (two clip units a side).
  glUniform2f(linked.offsetLocation, 1.0f / static_cast<float>(width),
              -1.0f / static_cast<float>(height));
  linked.offsetWidth = width;
  linked.offsetHeight = height;
}

void SdlGlDriver::Blit(const Framebuffer& from, const Framebuffer& to) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to.framebuffer);
  glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void SdlGlDriver::NoteDrawing() {
  if (targetCount_ > 0) return;
  if (screen_ == Screen::Front) PrepareFront();
  (screen_ == Screen::Back ? backDrawn_ : frontDrawn_) = true;
}

void SdlGlDriver::Clear() {
  if (targetCount_ > 0) {
    ClearSelected();
    return;
  }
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
  BindTarget();
}

void SdlGlDriver::ClearSelected() {
  meshState_.reset();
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
    StartJoysticks();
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
  BindTarget();
  StartJoysticks();
  return true;
}

bool SdlGlDriver::ReadScreen(Screen screen, RgbImage* image, std::string* error) {
  image->width = width_;
  image->height = height_;
  image->pixels.resize(static_cast<std::size_t>(width_) * height_ * 3);
  if (screen == Screen::Front) PrepareFront();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, ScreenBuffer(screen).framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, image->pixels.data());
  BindTarget();
  // GL rows run bottom to top.
  ReverseRows(image->pixels, height_);
  if (const GLenum failure = glGetError(); failure != GL_NO_ERROR) {
    *error = "OpenGL error " + std::to_string(failure);
    return false;
  }
  return true;
}

bool SdlGlDriver::DrawImage(const RgbaImage& image, std::string*) {
  NoteDrawing();
  meshState_.reset();
  BindProgram(nullptr);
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
  LinkedProgram* linked =
      ProgramOf(static_cast<GlShader*>(&vertexShader), static_cast<GlShader*>(&pixelShader), error);
  if (!linked) return false;
  NoteDrawing();
  // The draws of a model, and of a frame's models, share this state: it is
  // set again only after another kind of drawing changed it.
  if (meshState_ != surface.blend) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(surface.blend != BlendMode::None ? GL_FALSE : GL_TRUE);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    SetBlend(surface.blend);
    meshState_ = surface.blend;
  }
  const std::uint32_t sampled = linked->vertex->samplers | linked->pixel->samplers;
  if (surface.program) BindProgramSamplers(*surface.program, 2, sampled);
  // The model's own textures filter as their parameters say. MojoShader
  // points sampler sN at texture unit N.
  if (sampled & 2u) {
    glBindSampler(1, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, static_cast<GlTexture*>(surface.bump)->texture);
    glActiveTexture(GL_TEXTURE0);
  }
  if (sampled & 1u) {
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GlTexture*>(surface.texture)->texture);
  }

  glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indexBuffer);
  static constexpr VertexField kMeshFields[] = {
      {MOJOSHADER_USAGE_POSITION, 3, offsetof(MeshVertex, position)},
      {MOJOSHADER_USAGE_NORMAL, 3, offsetof(MeshVertex, normal)},
      {MOJOSHADER_USAGE_TEXCOORD, 2, offsetof(MeshVertex, uv)},
      {MOJOSHADER_USAGE_COLOR, 4, offsetof(MeshVertex, color)},
  };
  ReadyProgram(*linked, constants, mesh.vertexBuffer, sizeof(MeshVertex), kMeshFields);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(TriangleCount(part) * 3), GL_UNSIGNED_INT,
                 reinterpret_cast<const void*>(part.firstIndex * sizeof(std::uint32_t)));
  return true;
}

bool SdlGlDriver::ReadScreenRectangle(DeviceTexture& deviceScreen, int x, int y, int width,
                                      int height, std::span<std::uint8_t> pixels,
                                      std::string* error) {
  auto& screen = static_cast<GlTexture&>(deviceScreen);
  const GlFormat gl = GlFormatOf(screen.format);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, screen.framebuffer);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // GL rows run bottom to top.
  glReadPixels(x, screen.height - y - height, width, height, gl.format, gl.type, pixels.data());
  BindTarget();
  ReverseRows(pixels, height);
  if (const GLenum failure = glGetError(); failure != GL_NO_ERROR) {
    *error = "OpenGL error " + std::to_string(failure);
    return false;
  }
  return true;
}

void SdlGlDriver::BindProgramSamplers(const SamplerBindings& samplers, int first,
                                      std::uint32_t sampled) {
  if (!(sampled >> first)) return;
  for (int unit = first; unit < kSamplerCount; ++unit) {
    if (!(sampled & (1u << unit))) continue;
    const auto index = static_cast<std::size_t>(unit);
    const auto* texture = static_cast<const GlTexture*>(samplers.textures[index]);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture ? texture->texture : 0);
    glBindSampler(static_cast<GLuint>(unit), texture ? SamplerObject(samplers.states[index]) : 0);
  }
  glActiveTexture(GL_TEXTURE0);
}

namespace {

// The float uniform array of one stage: its elements' registers from this
// draw's constants, with the shader's defs and its preshader's results in
// place, sent when they differ, bit for bit, from what the program holds.
void SendFloats(GlShader& shader, std::span<const std::array<float, 4>> constants,
                std::vector<std::array<float, 4>>* packed, GLint location,
                std::vector<std::array<float, 4>>* sent) {
  const std::vector<int>& elements = shader.floatElements;
  if (location < 0 || elements.empty()) return;
  packed->resize(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i)
    (*packed)[i] = constants[static_cast<std::size_t>(elements[i])];
  for (const auto& [element, value] : shader.definedElements)
    (*packed)[static_cast<std::size_t>(element)] = value;
  if (!shader.preshader.empty()) {
    const Preshader::Registers& results = shader.preshader.Results(constants);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (const int element = shader.resultElements[i]; element >= 0)
        (*packed)[static_cast<std::size_t>(element)] = results[i].second;
    }
  }
  const std::size_t bytes = packed->size() * sizeof(packed->front());
  if (sent->size() == packed->size() && std::memcmp(sent->data(), packed->data(), bytes) == 0)
    return;
  glUniform4fv(location, static_cast<GLsizei>(packed->size()), packed->front().data());
  *sent = *packed;
}

}  // namespace

void SdlGlDriver::BindProgram(MOJOSHADER_glProgram* program) {
  if (program == boundProgram_) return;
  MOJOSHADER_glBindProgram(program);
  boundProgram_ = program;
  // MojoShader may switch vertex streams off as it changes programs.
  attributeStates_ = {};
}

void SdlGlDriver::SetConstants(LinkedProgram& linked, const ShaderConstants& constants) {
  GlShader& vertex = *linked.vertex;
  GlShader& pixel = *linked.pixel;
  if (linked.ownInputs) {
    SendFloats(vertex, constants.vertex, &packedConstants_, linked.vertexFloats.location,
               &linked.vertexFloats.sent);
    SendFloats(pixel, constants.pixel, &packedConstants_, linked.pixelFloats.location,
               &linked.pixelFloats.sent);
    return;
  }
  // MojoShader keeps its own copy of every register handed to it and uploads
  // those its program reads; the preshaders' results then go over the free
  // registers they were given.
  MOJOSHADER_glSetVertexShaderUniformF(0, constants.vertex[0].data(),
                                       static_cast<unsigned>(vertex.registers));
  MOJOSHADER_glSetPixelShaderUniformF(0, constants.pixel[0].data(),
                                      static_cast<unsigned>(pixel.registers));
  if (!vertex.preshader.empty()) {
    for (const auto& [index, value] : vertex.preshader.Results(constants.vertex))
      MOJOSHADER_glSetVertexShaderUniformF(static_cast<unsigned>(index), value.data(), 1);
  }
  if (!pixel.preshader.empty()) {
    for (const auto& [index, value] : pixel.preshader.Results(constants.pixel))
      MOJOSHADER_glSetPixelShaderUniformF(static_cast<unsigned>(index), value.data(), 1);
  }
}

void SdlGlDriver::SetVertexStreams(LinkedProgram& linked, GLuint buffer, GLsizei stride,
                                   std::span<const VertexField> fields) {
  if (!linked.ownInputs) {
    for (const VertexField& field : fields) {
      MOJOSHADER_glSetVertexAttribute(field.usage, 0, static_cast<unsigned>(field.components),
                                      MOJOSHADER_ATTRIBUTE_FLOAT, 0, static_cast<unsigned>(stride),
                                      reinterpret_cast<const void*>(field.offset));
    }
    MOJOSHADER_glProgramReady();
    attributeStates_ = {};  // MojoShader has pointed them as it likes
    return;
  }
  // Streams the program does not read stay as they are: GL fetches only
  // what the program reads, and one another program reads is pointed again
  // before it draws.
  for (const LinkedProgram::Attribute& attribute : linked.attributes) {
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const VertexField& f) {
      return f.usage == attribute.usage && attribute.index == 0;
    });
    AttributeState& state = attributeStates_[static_cast<std::size_t>(attribute.location)];
    const auto location = static_cast<GLuint>(attribute.location);
    if (field == fields.end()) {
      // Read but not in these vertices: GL's constant (0, 0, 0, 1), as in Direct3D 9.
      if (state.enabled) glDisableVertexAttribArray(location);
      state = {};
      continue;
    }
    if (!state.enabled) glEnableVertexAttribArray(location);
    const AttributeState wanted{true, buffer, field->components, stride, field->offset};
    if (state != wanted) {
      glVertexAttribPointer(location, field->components, GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<const void*>(field->offset));
    }
    state = wanted;
  }
}

void SdlGlDriver::ReadyProgram(LinkedProgram& linked, const ShaderConstants& constants,
                               GLuint buffer, GLsizei stride, std::span<const VertexField> fields) {
  BindProgram(linked.program);
  SetConstants(linked, constants);
  SetVertexStreams(linked, buffer, stride, fields);
  const int targetWidth = targetCount_ > 0 ? targets_[0]->width : width_;
  const int targetHeight = targetCount_ > 0 ? targets_[0]->height : height_;
  // Every target is drawn bottom row first, as the back buffer is: VPOS counts rows down.
  MOJOSHADER_glProgramViewportInfo(targetWidth, targetHeight, targetWidth, targetHeight, 0);
  SetPixelOffset(linked, targetWidth, targetHeight);
}

void SdlGlDriver::SetBlend(BlendMode blend) {
  if (blend == BlendMode::None) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  switch (blend) {
    case BlendMode::Alpha: glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
    case BlendMode::Add: glBlendFunc(GL_ONE, GL_ONE); break;
    case BlendMode::Multiply: glBlendFunc(GL_DST_COLOR, GL_ZERO); break;
    case BlendMode::None: break;
  }
}

bool SdlGlDriver::DrawPass(std::span<const PassVertex> vertices, DeviceShader& vertexShader,
                           DeviceShader& pixelShader, const ShaderConstants& constants,
                           const SamplerBindings& samplers, BlendMode blend, std::string* error) {
  // The library links every pair before it draws with it, so this finds it.
  LinkedProgram* linked =
      ProgramOf(static_cast<GlShader*>(&vertexShader), static_cast<GlShader*>(&pixelShader), error);
  if (!linked) return false;
  NoteDrawing();
  meshState_.reset();
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  SetBlend(blend);
  BindProgramSamplers(samplers, 0, linked->vertex->samplers | linked->pixel->samplers);
  if (!passBuffer_) glGenBuffers(1, &passBuffer_);
  glBindBuffer(GL_ARRAY_BUFFER, passBuffer_);
  // A fresh store each time, so a draw never waits for the one before.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size_bytes()), vertices.data(),
               GL_STREAM_DRAW);
  static constexpr VertexField kPassFields[] = {
      {MOJOSHADER_USAGE_POSITION, 4, offsetof(PassVertex, x)},
      {MOJOSHADER_USAGE_TEXCOORD, 2, offsetof(PassVertex, u)},
  };
  ReadyProgram(*linked, constants, passBuffer_, sizeof(PassVertex), kPassFields);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
  glDepthMask(GL_TRUE);
  return true;
}

}  // namespace shadekit
