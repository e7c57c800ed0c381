#include "model_textures.h"

#include <utility>

#include "base/diagnostics.h"
#include "model/model_images.h"

namespace shadekit {
namespace {

constexpr std::string_view kOperation = "LoadModel";

void ReportImage(const std::string& modelPath, const MaterialImage& image,
                 const std::string& cause) {
  ReportFailure(kOperation, modelPath + ": " + std::string(ImageRoleName(image.role)) + " " +
                                ModelTextUtf8(image.written, image.encoding) + ": " + cause);
}

// Decodes an image, reporting what keeps it from use or what is odd about it.
std::shared_ptr<const DecodedImage> ReadReported(ImageFileReader& reader, MaterialImage* image,
                                                 const std::string& modelPath) {
  if (image->file.empty()) return nullptr;  // already reported as not found
  std::shared_ptr<const DecodedImage> decoded = reader.Read(image);
  if (!image->error.empty()) ReportImage(modelPath, *image, image->error);
  if (!image->note.empty()) ReportImage(modelPath, *image, image->note);
  return decoded;
}

TexelImage WhiteImage(int width, int height) {
  TexelImage image{width, height, {}};
  image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 255);
  return image;
}

}  // namespace

std::vector<MaterialTextures> TextureStore::LoadMaterialTextures(Driver& driver, const Model& model,
                                                                 const std::string& modelPath) {
  std::vector<std::vector<MaterialImage>> materials = FindMaterialImages(model, modelPath);
  std::vector<MaterialTextures> result(materials.size());
  ImageFileReader reader;
  const int maxSize = driver.MaxTextureSize();

  // The texture of a colour image (or none: white) with an alpha plane (or
  // none), made once while anything holds it.
  auto textureOf = [&](MaterialImage* color,
                       MaterialImage* plane) -> std::shared_ptr<SharedTexture> {
    // By the files themselves: two names of one file share its texture.
    const std::string key = (color ? ImageFileKey(color->file) : std::string()) + '\n' +
                            (plane ? ImageFileKey(plane->file) : std::string());
    if (auto shared = textures_[key].lock()) return shared;
    std::shared_ptr<const DecodedImage> colorImage =
        color ? ReadReported(reader, color, modelPath) : nullptr;
    std::shared_ptr<const DecodedImage> planeImage =
        plane ? ReadReported(reader, plane, modelPath) : nullptr;
    if (!colorImage && !planeImage) return nullptr;
    TexelImage image;
    if (colorImage) image = colorImage->image;
    if (planeImage) {
      image = ApplyAlphaPlane(
          colorImage ? image : WhiteImage(planeImage->image.width, planeImage->image.height),
          *planeImage);
    }
    const int width = image.width, height = image.height;
    bool scaledDown = false;
    const TextureLevels levels = BuildTextureLevels(std::move(image), maxSize, &scaledDown);
    MaterialImage& named = color && colorImage ? *color : *plane;
    if (scaledDown) {
      ReportImage(modelPath, named,
                  std::to_string(width) + " x " + std::to_string(height) +
                      " is above the device's largest texture size " + std::to_string(maxSize) +
                      "; scaled down to " + std::to_string(levels.levels[0].width) + " x " +
                      std::to_string(levels.levels[0].height));
    }
    auto shared = std::make_shared<SharedTexture>();
    std::string error;
    shared->device = driver.CreateTexture(levels, &error);
    if (!shared->device) {
      ReportImage(modelPath, named, error);
      return nullptr;
    }
    shared->translucent = levels.translucent;
    shared->alphaPlaneApplied = planeImage != nullptr;
    textures_[key] = shared;
    return shared;
  };

  for (std::size_t i = 0; i < materials.size(); ++i) {
    MaterialImage* color = nullptr;
    MaterialImage* plane = nullptr;
    MaterialImage* bump = nullptr;
    for (MaterialImage& image : materials[i]) {
      if (image.file.empty()) ReportImage(modelPath, image, image.error);
      if (!image.fallback.empty()) ReportImage(modelPath, image, image.fallback);
      MaterialImage** slot = image.role == ImageRole::Texture      ? &color
                             : image.role == ImageRole::AlphaPlane ? &plane
                                                                   : &bump;
      if (!image.file.empty()) *slot = &image;
    }
    if (color || plane) result[i].texture = textureOf(color, plane);
    if (bump) result[i].bump = textureOf(bump, nullptr);
  }
  // Entries of textures no longer held are dropped as models come and go.
  std::erase_if(textures_, [](const auto& entry) { return entry.second.expired(); });
  return result;
}

DeviceTexture* TextureStore::White(Driver& driver) {
  if (!white_) {
    bool scaledDown = false;
    std::string error;
    auto white = std::make_shared<SharedTexture>();
    white->device =
        driver.CreateTexture(BuildTextureLevels(WhiteImage(1, 1), 1, &scaledDown), &error);
    if (!white->device) return nullptr;
    white_ = std::move(white);
  }
  return white_->device.get();
}

void TextureStore::Clear() {
  textures_.clear();
  white_.reset();
}

}  // namespace shadekit
