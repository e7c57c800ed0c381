// The image files a model's materials name (tex, aplane, bump): where the
// library finds them and what they hold.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/texture_image.h"
#include "model/model.h"

namespace shadekit {

enum class ImageRole { Texture, AlphaPlane, Bump };

// The material attribute that names an image of this role: "tex", "aplane", "bump".
std::string_view ImageRoleName(ImageRole role);

// One image a material names.
struct MaterialImage {
  ImageRole role = ImageRole::Texture;
  std::string written;         // the name as in the file (code page 932 bytes)
  std::filesystem::path file;  // where it was found; empty when it was not
  int width = 0;               // of the decoded image; 0 until decoded
  int height = 0;
  int channels = 0;   // as stored in the file
  std::string error;  // why it cannot be used; empty when it can
  std::string note;   // something odd about a usable image, else empty
};

// A path as UTF-8 text, for messages and JSON.
std::string PathText(const std::filesystem::path& path);

// Finds the file a model names. The name is code page 932 with '\' or '/'
// between folders; a relative one is taken from the model's folder; an
// absolute one that does not exist falls back to its file name in the
// model's folder. Where the exact name is missing, a case-insensitive match
// is taken. False with a cause when nothing matches.
bool FindModelImage(const std::filesystem::path& modelFolder, std::string_view written,
                    std::filesystem::path* file, std::string* cause);

// The images of each material, in the model's order of materials and in the
// order tex, aplane, bump within one; resolved, not yet decoded.
std::vector<std::vector<MaterialImage>> FindMaterialImages(const Model& model,
                                                           const std::string& modelPath);

// Reads and decodes image files, each file once per reader.
class ImageFileReader {
 public:
  // Decodes image.file into the record's size and channels, or sets its
  // error; nullptr when it cannot be used.
  std::shared_ptr<const DecodedImage> Read(MaterialImage* image);

 private:
  struct Entry {
    std::shared_ptr<const DecodedImage> decoded;
    std::string error;
    std::string note;
  };
  std::map<std::filesystem::path, Entry> files_;
};

}  // namespace shadekit
