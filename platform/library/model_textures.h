// The device textures of models' materials: each image file decoded once and
// shared by every material and model that names it while any uses it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "model/model.h"

namespace shadekit {

struct SharedTexture {
  std::unique_ptr<DeviceTexture> device;
  bool translucent = false;  // some texel's alpha is below 1
  bool alphaPlaneApplied = false;  // an aplane image gave its alpha
};

// What a material samples: tex with its aplane at s0, bump at s1; null
// where it names none or the image cannot be used.
struct MaterialTextures {
  std::shared_ptr<SharedTexture> texture;
  std::shared_ptr<SharedTexture> bump;
};

class TextureStore {
 public:
  // The textures of each of the model's materials. An image that cannot be
  // used is reported in one line naming the model, the image and the cause,
  // and leaves its material untextured; it never fails the model.
  std::vector<MaterialTextures> LoadMaterialTextures(Driver& driver, const Model& model,
                                                     const std::string& modelPath);
  // 1 x 1 white: what untextured materials sample. Null when the device has
  // no room even for that.
  DeviceTexture* White(Driver& driver);
  // Forgets every texture; those still held by models stay until they go.
  void Clear();

 private:
  // By file identity (and the alpha plane's).
  std::map<std::string, std::weak_ptr<SharedTexture>> textures_;
  std::shared_ptr<SharedTexture> white_;
};

}  // namespace shadekit
