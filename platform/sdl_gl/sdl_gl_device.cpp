// The SDL2 + OpenGL driver's device objects: the shader translation profile,
// framebuffers, shaders and their linked programs, meshes and textures.
#include "sdl_gl_driver.h"

namespace shadekit {

namespace {

// The textures live bottom row first, as GL draws into them, so MojoShader's
// GLSL goes to GL adapted to read them as Direct3D reads its own.
PFNGLSHADERSOURCEPROC realShaderSource = nullptr;
PFNGLSHADERSOURCEARBPROC realShaderSourceArb = nullptr;

// Follows glShaderSource's rules for its arguments: strings holds count pointers, and a null
// lengths array means each piece ends at its null byte. The pieces are joined before the
// adaptation, because text it looks for could be split across two of them.
std::string JoinedSource(GLsizei count, const GLchar* const* strings, const GLint* lengths) {
  std::string source;
  for (GLsizei i = 0; i < count; ++i) {
    if (!strings[i]) continue;
    // A negative length also means a null-terminated piece. A length of 0 or more is taken as
    // given, so such a piece need not be terminated.
    if (lengths && lengths[i] >= 0) {
      source.append(strings[i], static_cast<std::size_t>(lengths[i]));
    } else {
      source.append(strings[i]);
    }
  }
  return AdaptGlslToBottomUpTextures(source);
}

// Stands in for glShaderSource with the same signature and calling convention, so MojoShader calls
// it as if it were GL's own. The joined text goes on as one string with null lengths, which makes
// GL read up to the terminator. GL copies the source during the call, so the local string may end
// with this function.
void APIENTRY AdaptedShaderSource(GLuint shader, GLsizei count, const GLchar* const* strings,
                                  const GLint* lengths) {
  const std::string source = JoinedSource(count, strings, lengths);
  const GLchar* text = source.c_str();
  realShaderSource(shader, 1, &text, nullptr);
}

// The same for the ARB entry point, which has its own handle type and its own saved pointer.
// MojoShader may look up either one.
void APIENTRY AdaptedShaderSourceArb(GLhandleARB shader, GLsizei count, const GLcharARB** strings,
                                     const GLint* lengths) {
  const std::string source = JoinedSource(count, strings, lengths);
  const GLcharARB* text = source.c_str();
  realShaderSourceArb(shader, 1, &text, nullptr);
}

// The lookup callback handed to MojoShader. The real function is saved before the wrapper is
// returned, so a wrapper obtained here has its target set. A name GL does not know stays null
// rather than becoming a wrapper around nothing.
void* LookUpGlFunction(const char* name, void*) {
  void* function = SDL_GL_GetProcAddress(name);
  if (function && std::strcmp(name, "glShaderSource") == 0) {
    realShaderSource = reinterpret_cast<PFNGLSHADERSOURCEPROC>(function);
    return reinterpret_cast<void*>(&AdaptedShaderSource);
  }
  if (function && std::strcmp(name, "glShaderSourceARB") == 0) {
    realShaderSourceArb = reinterpret_cast<PFNGLSHADERSOURCEARBPROC>(function);
    return reinterpret_cast<void*>(&AdaptedShaderSourceArb);
  }
  return function;
}

}  // namespace

// The linked programs go first, since programs_ holds this pointer and each program was linked
// from the MojoShader shader deleted next. The driver must therefore outlive its shaders.
GlShader::~GlShader() {
  owner->ForgetShader(this);
  MOJOSHADER_glDeleteShader(shader);
}

// Picks a profile, creates MojoShader's context and raises shaderVersion_ step by step from 0.
// Without a usable profile or context it returns early and the version stays 0. A requested
// profile that cannot be used is reported and replaced by the default rather than being fatal.
void SdlGlDriver::DetermineShaderVersion(const std::string& requestedProfile) {
  shaderVersion_ = 0;
  const char* profiles[16] = {};
  // The minimum keeps the span below within the 16 slots, whatever count comes back.
  const int available = std::min(MOJOSHADER_glAvailableProfiles(LookUpGlFunction, nullptr, profiles,
                                                                16, nullptr, nullptr, nullptr),
                                 16);
  const std::span<const char*> availableProfiles(profiles, static_cast<std::size_t>(available));
  auto find = [&](std::string_view wanted) -> const char* {
    for (const char* profile : availableProfiles) {
      if (wanted == profile) return profile;
    }
    return nullptr;
  };
  // glsl120 keeps Direct3D's fixed varyings (gl_TexCoord) and runs on every
  // compatibility context; the newer glspirv path needs features Mesa's
  // software drivers only partly have.
  const char* chosen = nullptr;
  if (requestedProfile == MOJOSHADER_PROFILE_ARB1) {
    // MojoShader's ARB programs compile and link, but OpenGL refuses to draw
    // with them through this driver (GL_INVALID_OPERATION at each draw):
    // models would draw nothing while DrawModel succeeds.
    ReportFailure("SHADEKIT_SHADER_PROFILE",
                  requestedProfile + ": draws nothing through this driver, using the default");
  } else if (!requestedProfile.empty() && !(chosen = find(requestedProfile))) {
    std::string names;
    for (const char* profile : availableProfiles)
      names += std::string(names.empty() ? "" : ", ") + profile;
    ReportFailure("SHADEKIT_SHADER_PROFILE",
                  requestedProfile + ": not available here (" + names + "), using the default");
  }
  // An empty request, an unavailable one and arb1 all arrive here with chosen still null.
  if (!chosen) chosen = find(MOJOSHADER_PROFILE_GLSL120);
  if (!chosen) chosen = find(MOJOSHADER_PROFILE_GLSL);
  if (!chosen) return;
  // Only GLSL source passes through the wrappers above, so only under these two profiles can
  // textures be stored bottom row first. StoredRows, HasScreenFormat and CreateShader depend on
  // this flag, so it has to agree with the profile really in use.
  bottomUpTextures_ = std::strcmp(chosen, MOJOSHADER_PROFILE_GLSL120) == 0 ||
                      std::strcmp(chosen, MOJOSHADER_PROFILE_GLSL) == 0;
  shaderContext_ =
      MOJOSHADER_glCreateContext(chosen, LookUpGlFunction, nullptr, nullptr, nullptr, nullptr);
  if (!shaderContext_) return;
  // The glMaxUniforms queries below ask the current MojoShader context, so it must be made current
  // first.
  MOJOSHADER_glMakeContextCurrent(shaderContext_);
  // Shader model 2.0 needs 256 vertex and 32 pixel constants; 3.0 needs 224
  // pixel constants and texture reads in the vertex stage.
  const int vertexUniforms = MOJOSHADER_glMaxUniforms(MOJOSHADER_TYPE_VERTEX);
  const int pixelUniforms = MOJOSHADER_glMaxUniforms(MOJOSHADER_TYPE_PIXEL);
  GLint vertexTextureUnits = 0;
  glGetIntegerv(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, &vertexTextureUnits);
  if (vertexUniforms >= registers::kVertexRegisterCount &&
      pixelUniforms >= registers::PixelRegisterCount(kShaderVersion2)) {
    shaderVersion_ = kShaderVersion2;
  }
  // Version 3 builds on version 2, so the vertex constants are not tested again. With 256 vertex
  // and 200 pixel constants the first test passes and this one fails, which leaves version 2.
  if (shaderVersion_ && pixelUniforms >= registers::PixelRegisterCount(kShaderVersion3) &&
      vertexTextureUnits >= 4 && MOJOSHADER_maxShaderModel(chosen) >= 3) {
    shaderVersion_ = kShaderVersion3;
  }
}

// Gives both renderbuffers storage of the same size. Calling it again for the same names replaces
// their storage and loses what was drawn. The depth renderbuffer is left bound.
void StoreFramebuffer(const Framebuffer& target, int width, int height) {
  glBindRenderbuffer(GL_RENDERBUFFER, target.color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, target.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
}

// A width or height of 0 stands for the driver's own width_ or height_, each judged separately.
// The new framebuffer is left bound, so the caller has to restore the target, as UpdateBackScreen
// does with BindTarget.
bool SdlGlDriver::CreateFramebuffer(Framebuffer* target, std::string* error, int width,
                                    int height) {
  glGenFramebuffers(1, &target->framebuffer);
  glGenRenderbuffers(1, &target->color);
  glGenRenderbuffers(1, &target->depth);
  StoreFramebuffer(*target, width ? width : width_, height ? height : height_);
  glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target->color);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target->depth);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    *error =
        "no usable OpenGL: screen framebuffer incomplete (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

// Names of 0 are skipped and the struct is reset at the end, so calling this for a target that was
// never created, or twice in a row, does nothing.
void SdlGlDriver::DestroyFramebuffer(Framebuffer* target) {
  if (target->framebuffer) glDeleteFramebuffers(1, &target->framebuffer);
  if (target->color) glDeleteRenderbuffers(1, &target->color);
  if (target->depth) glDeleteRenderbuffers(1, &target->depth);
  *target = {};
}

// Chooses between drawing straight into the window and drawing into a framebuffer of width_ x
// height_. The window serves only when its drawable, measured in pixels, has exactly that size: a
// 640 x 480 screen in a window with a 1280 x 960 drawable gets its own framebuffer.
bool SdlGlDriver::UpdateBackScreen(std::string* error) {
  int drawableWidth = 0, drawableHeight = 0;
  SDL_GL_GetDrawableSize(window_, &drawableWidth, &drawableHeight);
  const bool fits = drawableWidth == width_ && drawableHeight == height_;
  // Nothing changes while the choice is the same, but when the window does not fit, the
  // framebuffer must also exist. Without that second test, a first call that finds backIsWindow_
  // already false would create nothing.
  if (fits == backIsWindow_ && (fits || back_.framebuffer)) return true;
  backIsWindow_ = fits;
  DestroyFramebuffer(&back_);
  const bool ready = fits || CreateFramebuffer(&back_, error);
  // Runs on failure as well, because CreateFramebuffer has changed the framebuffer binding by
  // then.
  BindTarget();
  return ready;
}

// Translates the bytecode, then records which registers and samplers the result uses. A null
// result comes with a message in error.
std::unique_ptr<DeviceShader> SdlGlDriver::CreateShader(ShaderKind kind,
                                                        std::span<const std::uint8_t> bytecode,
                                                        std::string* error) {
  if (!shaderContext_) {
    *error = "no shader translation on this device";
    return nullptr;
  }
  // A software rasteriser runs every instruction for every pixel, so the work
  // on constants alone is taken out and done once per draw.
  std::vector<std::uint8_t> lifted;
  Preshader preshader;
  // If nothing could be lifted, the original bytecode is compiled. Otherwise code only views
  // lifted, which must stay alive and unchanged until the compile call is done.
  const std::span<const std::uint8_t> code =
      LiftConstantWork(bytecode,
                       kind == ShaderKind::Vertex ? kVertexConstantCount : kPixelConstantCount,
                       &lifted, &preshader)
          ? std::span<const std::uint8_t>(lifted)
          : bytecode;
  MOJOSHADER_glShader* shader = MOJOSHADER_glCompileShader(
      code.data(), static_cast<unsigned>(code.size()), nullptr, 0, nullptr, 0);
  if (!shader) {
    *error = std::string("translation failed: ") + MOJOSHADER_glGetError();
    return nullptr;
  }
  const int registerCount = kind == ShaderKind::Vertex ? kVertexConstantCount : kPixelConstantCount;
  // These starting values apply when there is no parse data: the shader is then taken to use each
  // register of its stage and all 32 sampler units.
  int registers = registerCount;
  std::uint32_t samplers = ~0u;
  if (const MOJOSHADER_parseData* parsed = MOJOSHADER_glGetShaderParseData(shader)) {
    samplers = 0;
    for (int i = 0; i < parsed->sampler_count; ++i) {
      const int unit = parsed->samplers[i].index;
      // Bit N stands for sampler sN, so s0 and s2 give 5. The range check is needed because
      // shifting a 32-bit value by 32 or more, or by a negative amount, is undefined.
      if (unit >= 0 && unit < 32) samplers |= 1u << unit;
    }
    registers = 0;
    for (int i = 0; i < parsed->uniform_count; ++i) {
      const MOJOSHADER_uniform& uniform = parsed->uniforms[i];
      if (uniform.type != MOJOSHADER_UNIFORM_FLOAT) continue;
      // The result is one past the highest register used. A single register has an array_count of
      // 0 but still counts as one: c5 alone gives 6, and an array of 4 starting at c10 gives 14.
      registers = std::max(registers, uniform.index + std::max(uniform.array_count, 1));
    }
    registers = std::min(registers, registerCount);
  }
  // From here on the GlShader owns the MojoShader shader, and its destructor deletes it.
  auto created =
      std::make_unique<GlShader>(this, kind, shader, std::move(preshader), registers, samplers);
  // The layout is read from the generated GLSL text, so other profiles skip this.
  // TakeProgramInputs then declines their programs.
  if (bottomUpTextures_) ReadUniformLayout(created.get(), registerCount);
  return created;
}

// Works out which constant register each element of the shader's float uniform array holds:
// elements[i] is the register at position i. Every early return leaves floatLayoutKnown unset, and
// TakeProgramInputs then leaves the program's inputs to MojoShader.
void SdlGlDriver::ReadUniformLayout(GlShader* shader, int registerCount) {
  const MOJOSHADER_parseData* parsed = MOJOSHADER_glGetShaderParseData(shader->shader);
  if (!parsed || !parsed->output) return;
  std::vector<RegisterRange> ranges;
  for (int i = 0; i < parsed->uniform_count; ++i) {
    const MOJOSHADER_uniform& uniform = parsed->uniforms[i];
    // Only arrays, meaning relatively addressed ranges, are collected here. Single registers have
    // an array_count of 0.
    if (uniform.type == MOJOSHADER_UNIFORM_FLOAT && uniform.array_count > 0)
      ranges.push_back({uniform.index, uniform.array_count});
  }
  std::vector<int> elements;
  if (!ReadFloatUniformLayout(std::string_view(parsed->output, static_cast<std::size_t>(
                                                                   parsed->output_len)),
                              shader->kind == ShaderKind::Vertex, ranges, &elements) ||
      std::any_of(elements.begin(), elements.end(),
                  [&](int reg) { return reg >= std::min(registerCount, shader->registers); })) {
    return;
  }
  // A def inside a relatively addressed range is read from the array too.
  for (int i = 0; i < parsed->constant_count; ++i) {
    const MOJOSHADER_constant& constant = parsed->constants[i];
    if (constant.type != MOJOSHADER_UNIFORM_FLOAT) continue;
    for (const RegisterRange& range : ranges) {
      // The range is half open: first 10 with count 4 covers c10 to c13.
      if (constant.index < range.first || constant.index >= range.first + range.count) continue;
      // What gets stored is the position in the array, not the register number. With elements 4,
      // 10, 11, a def of c10 belongs to element 1.
      const auto element = std::find(elements.begin(), elements.end(), constant.index);
      if (element == elements.end()) return;
      shader->definedElements.push_back(
          {static_cast<int>(element - elements.begin()),
           {constant.value.f[0], constant.value.f[1], constant.value.f[2], constant.value.f[3]}});
    }
  }
  // resultElements runs parallel to ResultRegisters(), one entry for each register in the same
  // order. An entry of -1 marks a result the GLSL array has no element for, and dropping it
  // instead would shift the later ones.
  for (const int reg : shader->preshader.ResultRegisters()) {
    const auto element = std::find(elements.begin(), elements.end(), reg);
    shader->resultElements.push_back(
        element == elements.end() ? -1 : static_cast<int>(element - elements.begin()));
  }
  // Set last, once every check has passed, because the flag vouches for the element lists filled
  // above.
  shader->floatElements = std::move(elements);
  shader->floatLayoutKnown = true;
}

// The cached attribute state is dropped before the name is deleted, for the reason given at
// ForgetBuffer. The index buffer is not looked for there.
GlMesh::~GlMesh() {
  owner->ForgetBuffer(vertexBuffer);
  glDeleteBuffers(1, &vertexBuffer);
  glDeleteBuffers(1, &indexBuffer);
}

// GL may hand a deleted buffer's name to the next buffer created. A cached state still holding
// that name would then look current although it describes the old buffer, so it is reset.
void SdlGlDriver::ForgetBuffer(GLuint buffer) {
  for (AttributeState& state : attributeStates_) {
    if (state.buffer == buffer) state = {};
  }
}

// Deletes each program that uses the shader in either stage and removes its entry in the same
// pass. A pointer returned by ProgramOf must not be kept beyond this.
void SdlGlDriver::ForgetShader(GlShader* shader) {
  std::erase_if(programs_, [shader](const LinkedProgram& linked) {
    if (linked.vertex != shader && linked.pixel != shader) return false;
    MOJOSHADER_glDeleteProgram(linked.program);
    return true;
  });
}

std::unique_ptr<DeviceMesh> SdlGlDriver::CreateMesh(const Model& model, std::string* error) {
  // Created before its buffers, so that the error return below frees both names through the
  // destructor.
  auto mesh = std::make_unique<GlMesh>(this);
  glGenBuffers(1, &mesh->vertexBuffer);
  glGenBuffers(1, &mesh->indexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, mesh->vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(model.vertices.size() * sizeof(MeshVertex)),
               model.vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->indexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(model.indices.size() * sizeof(std::uint32_t)),
               model.indices.data(), GL_STATIC_DRAW);
  if (glGetError() != GL_NO_ERROR) {
    *error = "the device could not store the mesh";
    return nullptr;
  }
  return mesh;
}

// Links each pair of shaders once and finds it again by the two addresses. That is sound only
// because ForgetShader removes the entries of a dying shader, whose address a later one could
// receive.
SdlGlDriver::LinkedProgram* SdlGlDriver::ProgramOf(GlShader* vertex, GlShader* pixel,
                                                   std::string* error) {
  const auto linked = std::find_if(
      programs_.begin(), programs_.end(),
      [&](const LinkedProgram& entry) { return entry.vertex == vertex && entry.pixel == pixel; });
  if (linked != programs_.end()) return &*linked;
  MOJOSHADER_glProgram* program = MOJOSHADER_glLinkProgram(vertex->shader, pixel->shader);
  if (!program) {
    // GL's log runs over several lines; the failure is one.
    std::string cause = MOJOSHADER_glGetError();
    std::replace_if(
        cause.begin(), cause.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    while (!cause.empty() && cause.back() == ' ') cause.pop_back();
    *error = "the GLSL program does not link: " + cause;
    return nullptr;
  }
  // The entry is added only after linking succeeded, so a pair that failed is not remembered and
  // will be linked again at the next request.
  LinkedProgram& added = programs_.emplace_back();
  added.vertex = vertex;
  added.pixel = pixel;
  added.program = program;
  // True means the driver knows every input of the program and can set them itself. False leaves
  // them to MojoShader.
  added.ownInputs = TakeProgramInputs(added);
  return &added;
}

// Collects the locations of the program's uniforms, samplers and attributes, and returns false as
// soon as it meets something it cannot supply. The program stays bound afterwards.
bool SdlGlDriver::TakeProgramInputs(LinkedProgram& linked) {
  if (!linked.vertex->floatLayoutKnown || !linked.pixel->floatLayoutKnown) return false;
  // Binding comes first for two reasons: the GL name is then read back from GL_CURRENT_PROGRAM,
  // and glUniform1i below acts on the current program.
  BindProgram(linked.program);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  const auto program = static_cast<GLuint>(current);
  // Stored ahead of the refusals below, so it is also filled in for programs they leave to
  // MojoShader. The location is -1 if the program has no such uniform, and GL ignores uniform
  // calls for -1.
  linked.offsetLocation = glGetUniformLocation(program, "shadekit_pixelOffset");
  const MOJOSHADER_parseData* vertexParse = MOJOSHADER_glGetShaderParseData(linked.vertex->shader);
  const MOJOSHADER_parseData* pixelParse = MOJOSHADER_glGetShaderParseData(linked.pixel->shader);
  if (!vertexParse || !pixelParse || vertexParse->sampler_count > 0) return false;
  // Only uniforms whose values are known here: the float arrays, the pixel
  // samplers (unit N for sN, as BindProgramSamplers binds them), the pixel
  // offset and VPOS's flip, which MojoShader keeps setting. Integer and
  // boolean registers, vertex samplers or anything else leave the program
  // to MojoShader.
  GLint uniforms = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
  std::vector<std::pair<GLint, int>> samplerUnits;
  for (GLint i = 0; i < uniforms; ++i) {
    // A name of more than 63 characters arrives cut short. It then matches none of the shorter
    // names tested below, and the program is declined.
    std::array<char, 64> name{};
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), nullptr,
                       &size, &type, name.data());
    const std::string_view text(name.data());
    // Each array is tested under two spellings, with and without "[0]", as the name GL reports for
    // an array may carry that suffix.
    if (text == "vs_uniforms_vec4[0]" || text == "vs_uniforms_vec4" ||
        text == "ps_uniforms_vec4[0]" || text == "ps_uniforms_vec4" ||
        text == "shadekit_pixelOffset" || text == "vposFlip") {
      continue;
    }
    bool sampler = false;
    for (int s = 0; s < pixelParse->sampler_count && !sampler; ++s) {
      const int unit = pixelParse->samplers[s].index;
      // The unit is part of the name: sampler s3 appears as ps_s3 and is bound to unit 3.
      if (text != "ps_s" + std::to_string(unit)) continue;
      samplerUnits.push_back({glGetUniformLocation(program, name.data()), unit});
      sampler = true;
    }
    if (!sampler) return false;
  }
  // Done after the loop, so a program refused inside it keeps its sampler units untouched. The
  // units are program state and persist, so setting them once at link time is enough.
  for (const auto& [location, unit] : samplerUnits) glUniform1i(location, unit);
  // The bare array name gives the location of element 0, whichever spelling was reported above. A
  // stage that reads no float constants gets -1.
  linked.vertexFloats.location = glGetUniformLocation(program, "vs_uniforms_vec4");
  linked.pixelFloats.location = glGetUniformLocation(program, "ps_uniforms_vec4");
  for (int i = 0; i < vertexParse->attribute_count; ++i) {
    const MOJOSHADER_attribute& attribute = vertexParse->attributes[i];
    const GLint location = attribute.name ? glGetAttribLocation(program, attribute.name) : -1;
    if (location < 0) continue;  // not read
    // The location is used as an index into attributeStates_, so a program that needs a slot
    // beyond its end is declined.
    if (location >= static_cast<GLint>(attributeStates_.size())) return false;
    linked.attributes.push_back({location, attribute.usage, attribute.index});
  }
  return true;
}

// Links ahead of drawing, so that a failure is reported here, while a success is cached for
// ProgramOf to find. Both shaders must come from this driver, as the casts are unchecked.
bool SdlGlDriver::LinkShaders(DeviceShader& vertexShader, DeviceShader& pixelShader,
                              std::string* error) {
  return ProgramOf(static_cast<GlShader*>(&vertexShader), static_cast<GlShader*>(&pixelShader),
                   error) != nullptr;
}

int SdlGlDriver::MaxTextureSize() {
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return std::max(size, 64);  // GL promises at least 64
}

// A new texture bound to unit 0, ready for tightly packed rows.
static std::unique_ptr<GlTexture> StartTexture() {
  auto created = std::make_unique<GlTexture>();
  glGenTextures(1, &created->texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, created->texture);
  // GL's default alignment of 4 would take a tightly packed row of 6 bytes to be 8 bytes long,
  // slanting the image and reading past its end. A row length of 0 means the image's own width.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return created;
}

std::unique_ptr<DeviceTexture> SdlGlDriver::CreateTexture(const TextureLevels& texture,
                                                          std::string* error) {
  auto created = StartTexture();
  // One buffer serves all levels, because glTexImage2D has copied the rows by the time it returns.
  std::vector<std::uint8_t> rows;
  for (std::size_t level = 0; level < texture.levels.size(); ++level) {
    const TexelImage& image = texture.levels[level];
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA8, image.width, image.height, 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, StoredRows(image.pixels, image.height, &rows).data());
  }
  // Limits the chain to the levels supplied: three levels give a maximum of 2. GL's default
  // maximum is 1000, and with it a chain that stops short of 1 x 1 would be incomplete and could
  // not be sampled properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                  static_cast<GLint>(texture.levels.size()) - 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (const GLenum status = glGetError(); status != GL_NO_ERROR) {
    *error = "the device could not store the texture (GL error " + std::to_string(status) + ")";
    return nullptr;
  }
  return created;
}

// Each target needs both a draw buffer and a colour attachment, so the smaller limit counts.
// Limits of 8 and 8 still give 4, and the starting values of 1 stand if a query writes nothing.
int SdlGlDriver::MaxDrawTargets() {
  GLint buffers = 1, attachments = 1;
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &buffers);
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
  return std::clamp(std::min(buffers, attachments), 1, 4);
}

bool SdlGlDriver::HasScreenFormat(PixelFormat) {
  // Screens are sampled as drawn, bottom row first, which only the adapted
  // GLSL does; GL 3 has every format as a colour attachment.
  GLint major = 0;
  // GL_MAJOR_VERSION exists only from OpenGL 3.0 on. An older context rejects the query and leaves
  // major at 0, which gives the right answer, false.
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  return bottomUpTextures_ && major >= 3;
}

// Creates a texture with a single level. Empty pixels reserve storage without filling it, so the
// contents are undefined until something is drawn or cleared, as CreateScreen does.
std::unique_ptr<DeviceTexture> SdlGlDriver::CreateImage(int width, int height, PixelFormat format,
                                                        std::span<const std::uint8_t> pixels,
                                                        std::string* error) {
  auto created = StartTexture();
  created->width = width;
  created->height = height;
  created->format = format;
  const GlFormat gl = GlFormatOf(format);
  std::vector<std::uint8_t> rows;
  // An empty span skips StoredRows and becomes a null pointer below, which tells GL to allocate
  // only.
  const std::span<const std::uint8_t> stored =
      pixels.empty() ? pixels : StoredRows(pixels, height, &rows);
  glTexImage2D(GL_TEXTURE_2D, 0, gl.internalFormat, width, height, 0, gl.format, gl.type,
               stored.empty() ? nullptr : stored.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // With no further levels and a filter that uses no mipmaps, the single level makes a complete
  // texture.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (const GLenum status = glGetError(); status != GL_NO_ERROR) {
    *error = "the device could not store the " + std::to_string(width) + " x " +
             std::to_string(height) + " " + PixelFormatName(format) + " texture (GL error " +
             std::to_string(status) + ")";
    return nullptr;
  }
  return created;
}

// Builds a texture that can also be drawn into, by adding a depth renderbuffer of the same size
// and a framebuffer that joins the two.
std::unique_ptr<DeviceTexture> SdlGlDriver::CreateScreen(int width, int height, PixelFormat format,
                                                         std::string* error) {
  std::unique_ptr<DeviceTexture> texture = CreateImage(width, height, format, {}, error);
  if (!texture) return nullptr;
  // The cast holds because CreateImage gets its object from StartTexture, which makes a GlTexture.
  auto* screen = static_cast<GlTexture*>(texture.get());
  glGenRenderbuffers(1, &screen->depth);
  glBindRenderbuffer(GL_RENDERBUFFER, screen->depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glGenFramebuffers(1, &screen->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, screen->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, screen->texture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, screen->depth);
  // Status and error are both read here, while the new framebuffer is still bound and before the
  // clear and BindTarget can affect either.
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  const GLenum failure = glGetError();
  if (status == GL_FRAMEBUFFER_COMPLETE && failure == GL_NO_ERROR) {
    // The colour and depth storage start out undefined, so the clear has to happen before
    // BindTarget switches away from this framebuffer.
    ClearSelected();
  }
  // Restores the selected target on success and failure alike, since this function has changed the
  // framebuffer binding.
  BindTarget();
  if (status != GL_FRAMEBUFFER_COMPLETE || failure != GL_NO_ERROR) {
    *error = std::string("the device cannot draw into ") + PixelFormatName(format) +
             " screens of " + std::to_string(width) + " x " + std::to_string(height) +
             " (framebuffer status " + std::to_string(status) + ", GL error " +
             std::to_string(failure) + ")";
    return nullptr;
  }
  return texture;
}

// Creates each combination of filter and address mode on first use and keeps it in
// samplerObjects_. With four address modes per filter, filter 2 and address 1 share slot 9. A
// fifth address mode would run into the next filter's slots.
GLuint SdlGlDriver::SamplerObject(const SamplerState& state) {
  const auto index = static_cast<std::size_t>(static_cast<int>(state.filter) * 4 +
                                              static_cast<int>(state.address));
  // A reference, so that glGenSamplers writes the new name straight into the table. A slot of 0
  // means not created yet.
  GLuint& sampler = samplerObjects_[index];
  if (sampler) return sampler;
  glGenSamplers(1, &sampler);
  const GLint filter = state.filter == TextureFilter::Point ? GL_NEAREST : GL_LINEAR;
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
  // Without the extension, anisotropic filtering falls back to the linear filter set above.
  if (state.filter == TextureFilter::Anisotropic && hasAnisotropy_) {
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, 16.0f);
  }
  const GLint address = state.address == TextureAddress::Wrap     ? GL_REPEAT
                        : state.address == TextureAddress::Clamp  ? GL_CLAMP_TO_EDGE
                        : state.address == TextureAddress::Mirror ? GL_MIRRORED_REPEAT
                                                                  : GL_CLAMP_TO_BORDER;
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, address);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, address);
  // Used only with GL_CLAMP_TO_BORDER, where reads outside the texture return this colour.
  const float transparentBlack[4] = {0, 0, 0, 0};
  glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, transparentBlack);
  return sampler;
}

// Swaps rows in place from the outside in: of 5 rows, 0 and 4 trade places, then 1 and 3, and row
// 2 stays. Rows must be tightly packed, as their size is taken from the total.
void ReverseRows(std::span<std::uint8_t> pixels, int height) {
  // Also keeps a height of 0 away from the division below.
  if (height < 2) return;
  const std::size_t rowBytes = pixels.size() / static_cast<std::size_t>(height);
  for (std::size_t top = 0, bottom = static_cast<std::size_t>(height) - 1; top < bottom;
       ++top, --bottom) {
    std::swap_ranges(pixels.begin() + static_cast<std::ptrdiff_t>(top * rowBytes),
                     pixels.begin() + static_cast<std::ptrdiff_t>((top + 1) * rowBytes),
                     pixels.begin() + static_cast<std::ptrdiff_t>(bottom * rowBytes));
  }
}

// The result views either the caller's pixels or *rows, so it is valid only as long as both stay
// unchanged. The next call with the same vector overwrites it.
std::span<const std::uint8_t> SdlGlDriver::StoredRows(std::span<const std::uint8_t> pixels,
                                                      int height,
                                                      std::vector<std::uint8_t>* rows) const {
  if (!bottomUpTextures_) return pixels;
  rows->assign(pixels.begin(), pixels.end());
  ReverseRows(*rows, height);
  return *rows;
}

// Needs the GL context still current. Each name is set back to 0 after deletion, so a second call
// does nothing and SamplerObject creates its samplers afresh.
void SdlGlDriver::DestroyScreenObjects() {
  targetCount_ = 0;
  if (multipleTargets_) glDeleteFramebuffers(1, &multipleTargets_);
  multipleTargets_ = 0;
  for (GLuint& sampler : samplerObjects_) {
    if (sampler) glDeleteSamplers(1, &sampler);
    sampler = 0;
  }
  if (passBuffer_) {
    // As in ~GlMesh, the cached attribute state must go before the name can be reused.
    ForgetBuffer(passBuffer_);
    glDeleteBuffers(1, &passBuffer_);
  }
  passBuffer_ = 0;
}

}  // namespace shadekit
