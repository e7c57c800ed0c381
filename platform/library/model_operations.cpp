// Models: loading with their textures, placing, querying, drawing.
#include <array>
#include <map>
#include <new>
#include <string>

#include "base/load_interruption.h"
#include "library_state.h"
#include "model/draw_calls.h"
#include "operations.h"

namespace shadekit {
namespace {

LoadedModel* FindModel(Handle handle) { return FindObject(State().models, handle, "model"); }

}  // namespace
}  // namespace shadekit

namespace shadekit::operations {

static Handle LoadModelOrThrow(const char* path);

Handle LoadModel(const char* path) {
  if (!path) return Fail("no file name given");
  const LoadInterruption interruptible;
  // Whatever was made for the model so far is freed on the way out.
  try {
    return LoadModelOrThrow(path);
  } catch (const std::bad_alloc&) {
    return Fail(std::string(path) + ": out of memory");
  }
}

static Handle LoadModelOrThrow(const char* path) {
  LibraryState& state = State();
  Model model;
  std::string error;
  if (!LoadModelFile(path, &model, &error)) return Fail(error);
  LoadedModel object;
  object.mesh = state.driver->CreateMesh(model, &error);
  if (!object.mesh) return Fail(std::string(path) + ": " + error);
  object.info = {model.counts.objects, model.counts.vertices, model.counts.faces, 0, 0};
  object.parts = model.parts;
  object.vertexColors = model.vertexColors;
  const std::vector<MaterialTextures> textures =
      state.textures.LoadMaterialTextures(*state.driver, model, path);
  {
    std::map<std::string, bool> images;  // file name as written -> in use
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
      const ModelMaterial& material = model.materials[i];
      if (!material.texture.empty()) images[material.texture] |= textures[i].texture != nullptr;
      if (!material.alphaPlane.empty()) {
        images[material.alphaPlane] |=
            textures[i].texture != nullptr && textures[i].texture->alphaPlaneApplied;
      }
      if (!material.bump.empty()) images[material.bump] |= textures[i].bump != nullptr;
    }
    for (const auto& [name, found] : images)
      ++(found ? object.info.texturesFound : object.info.texturesMissing);
  }
  for (const MeshPart& part : model.parts) {
    const bool known =
        part.material >= 0 && part.material < static_cast<int>(model.materials.size());
    const ModelMaterial* material =
        known ? &model.materials[static_cast<std::size_t>(part.material)] : nullptr;
    object.partMaterials.push_back(SurfaceMaterialFrom(material));
    PartSurface surface;
    if (known) surface.textures = textures[static_cast<std::size_t>(part.material)];
    surface.blended = object.partMaterials.back().diffuse.a < 1.0f ||
                      (surface.textures.texture && surface.textures.texture->translucent);
    object.partSurfaces.push_back(std::move(surface));
  }
  for (bool blended : {false, true}) {
    for (std::size_t i = 0; i < object.parts.size(); ++i) {
      if (object.partSurfaces[i].blended == blended && TriangleCount(object.parts[i]) > 0) {
        object.drawOrder.push_back(i);
      }
    }
  }
  object.boundsMin = {model.boundsMin[0], model.boundsMin[1], model.boundsMin[2]};
  object.boundsMax = {model.boundsMax[0], model.boundsMax[1], model.boundsMax[2]};
  const Handle handle = state.models.Add(std::move(object));
  if (handle < 0) return Fail(std::string(path) + ": too many models");
  return handle;
}

int GetModelInfo(Handle model, ModelInfo* info) {
  const LoadedModel* object = FindModel(model);
  if (!object) return -1;
  if (!info) return Fail("no place for the result given");
  *info = object->info;
  return 0;
}

int ReleaseModel(Handle model) {
  if (!State().models.Remove(model)) return FailHandle(model, "model");
  return 0;
}

int SetModelPosition(Handle model, Vector position) {
  LoadedModel* object = FindModel(model);
  if (!object) return -1;
  if (!IsFinite(position)) return Fail("the position is not finite");
  object->position = position;
  return 0;
}

int SetModelRotation(Handle model, Vector radians) {
  LoadedModel* object = FindModel(model);
  if (!object) return -1;
  if (!IsFinite(radians)) return Fail("the angles are not finite");
  object->rotation = radians;
  return 0;
}

int SetModelScale(Handle model, Vector scale) {
  LoadedModel* object = FindModel(model);
  if (!object) return -1;
  if (!IsFinite(scale) || scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) {
    return Fail("the scale is zero or not finite");
  }
  object->scale = scale;
  return 0;
}

int GetModelBounds(Handle model, Vector* minimum, Vector* maximum) {
  const LoadedModel* object = FindModel(model);
  if (!object) return -1;
  if (!minimum || !maximum) return Fail("no place for the result given");
  *minimum = object->boundsMin;
  *maximum = object->boundsMax;
  return 0;
}

int DrawModel(Handle model) {
  LibraryState& state = State();
  LoadedModel* object = FindModel(model);
  if (!object) return -1;
  DeviceShader* vertexShader = nullptr;
  DeviceShader* pixelShader = nullptr;
  if (state.userShaders) {
    ShaderObject* userVertex = state.shaders.Find(state.vertexStage.shader);
    ShaderObject* userPixel = state.shaders.Find(state.pixelStage.shader);
    if ((!userVertex && state.vertexStage.emptiedByFailedLoad) ||
        (!userPixel && state.pixelStage.emptiedByFailedLoad)) {
      return -1;
    }
    if (!userVertex || !userPixel) {
      return Fail(std::string("user shaders are on but no ") + (userVertex ? "pixel" : "vertex") +
                  " shader is selected");
    }
    std::string linkError;
    if (!CheckShaderLink(userVertex->info, userPixel->info, &linkError) ||
        !state.driver->LinkShaders(*userVertex->device, *userPixel->device, &linkError)) {
      return Fail(userVertex->name + " and " + userPixel->name +
                  " cannot be drawn together: " + linkError);
    }
    vertexShader = userVertex->device.get();
    pixelShader = userPixel->device.get();
  } else if (std::string_view reason; PrepareBuiltinShaders(&reason)) {
    vertexShader = state.builtinVertexShader.get();
    pixelShader = state.builtinPixelShader.get();
  } else {
    return Fail(reason);
  }

  std::array<const Light*, kMaxLights> enabled{};
  std::size_t count = 0;
  if (state.defaultLightEnabled) enabled[count++] = &state.defaultLight;
  for (Handle handle : state.lightsInCreationOrder) {
    if (count == enabled.size()) break;
    const LightObject* light = state.lights.Find(handle);
    if (light && light->light.enabled) enabled[count++] = &light->light;
  }

  DrawInputs inputs{WorldMatrix(object->scale, object->rotation, object->position),
                    &state.camera,
                    {},
                    state.globalAmbient,
                    std::span<const Light* const>(enabled.data(), count)};
  inputs.vertexColors = object->vertexColors;
  DeviceTexture* white = state.textures.White(*state.driver);
  if (!white) return Fail("the device could not store a 1 x 1 texture");
  if (!ResolveSamplers(2)) return -1;
  std::string error;  // why the first part that was not drawn was not
  bool drawn = false;
  bool failed = false;
  for (std::size_t i : object->drawOrder) {
    // The matrices and lights are the model's; only the material changes
    // from one part to the next.
    if (i == object->drawOrder.front()) {
      inputs.material = object->partMaterials[i];
      FillShaderConstants(inputs, &state.constants);
    } else {
      FillMaterialConstants(object->partMaterials[i], &state.constants);
    }
    const MaterialTextures& textures = object->partSurfaces[i].textures;
    const DrawSurface surface{textures.texture ? textures.texture->device.get() : white,
                              textures.bump ? textures.bump->device.get() : white,
                              ModelPartBlend(object->partSurfaces[i].blended), &state.samplers};
    std::string partError;
    if (state.driver->DrawMesh(*object->mesh, object->parts[i], *vertexShader, *pixelShader,
                               state.constants, surface, &partError)) {
      drawn = true;
    } else if (!failed) {
      failed = true;
      error = std::move(partError);
    }
  }
  if (drawn) NoteDrawing();
  if (failed) return Fail("the model was not wholly drawn: " + error);
  return 0;
}

}  // namespace shadekit::operations
