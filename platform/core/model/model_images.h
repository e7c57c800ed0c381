// The image files a model's materials name (tex, aplane, bump): where the
// library finds them and what they hold.
#pragma once

#include <cstdint>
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

// A name from a model file as code points, decoded as the file says.
std::u32string DecodeModelText(std::string_view written, ModelTextEncoding encoding);

// One image a material names.
struct MaterialImage {
  ImageRole role = ImageRole::Texture;
  std::string written;  // the name as in the file, in `encoding`
  ModelTextEncoding encoding = ModelTextEncoding::kCodePage932;
  std::filesystem::path file;  // where it was found; empty when it was not
  int width = 0;               // of the decoded image; 0 until decoded
  int height = 0;
  int channels = 0;   // as stored in the file
  std::string error;  // why it cannot be used; empty when it can
  std::string note;   // something odd about a usable image, else empty
  // Where a name that points outside the model's folder was taken instead,
  // when it was found so; else empty.
  std::string fallback;
};

// A path as UTF-8 text with '/' between folders on every system, for
// messages and JSON.
std::string PathText(const std::filesystem::path& path);

// Text the model writes (a name, in the code page it declares) as UTF-8, a
// file name's separators as written.
std::string ModelTextUtf8(std::string_view written, ModelTextEncoding encoding);

// The entries of folders, each folder listed once, for names that differ
// from an entry only in ASCII case: a model naming many missing files in a
// large folder lists it once, not once a name.
class FolderIndex {
 public:
  // The entry of folder whose name equals name but for ASCII case, or an
  // empty path. Where several do, the first listed.
  std::filesystem::path Find(const std::filesystem::path& folder, const std::u32string& name);

 private:
  // Per folder: each entry's name in lower case -> the entry's name.
  std::map<std::filesystem::path, std::map<std::u32string, std::filesystem::path>> folders_;
};

// Finds the file a model names, inside the model's folder and its
// subfolders only: a model from elsewhere must not read other files on the
// disk. The name is in the model's encoding with '\' or '/' between
// folders, taken from the model's folder. An absolute name, or one whose
// ".." lead out of the folder, is taken as its file name beside the model, and *fallback says so
// when that is found. Where the exact name is missing, a case-insensitive
// match is taken (through index when given). False with a cause when
// nothing matches.
bool FindModelImage(const std::filesystem::path& modelFolder, std::string_view written,
                    std::filesystem::path* file, std::string* cause,
                    std::string* fallback = nullptr, FolderIndex* index = nullptr,
                    ModelTextEncoding encoding = ModelTextEncoding::kCodePage932);

// The images of each material, in the model's order of materials and in the
// order tex, aplane, bump within one; resolved, not yet decoded.
std::vector<std::vector<MaterialImage>> FindMaterialImages(const Model& model,
                                                           const std::string& modelPath);

// What tells image files apart: the file itself (FileIdentity), or its path
// when that cannot be had.
std::string ImageFileKey(const std::filesystem::path& file);

// What one model load may decode in all, in pixels (4 bytes each): 256 MiB,
// an 8192 x 8192 image or sixteen of 2048 x 2048. Images past it are refused
// before they are decoded, so a small file of many huge images cannot take
// gigabytes.
inline constexpr std::int64_t kModelImagePixelBudget = std::int64_t{64} << 20;

// Reads and decodes image files, each file once per reader however many
// names reach it (links, other spellings), within a budget of pixels.
class ImageFileReader {
 public:
  explicit ImageFileReader(std::int64_t pixelBudget = kModelImagePixelBudget)
      : pixelsLeft_(pixelBudget) {}

  // Decodes image.file into the record's size and channels, or sets its
  // error; nullptr when it cannot be used.
  std::shared_ptr<const DecodedImage> Read(MaterialImage* image);

 private:
  struct Entry {
    std::shared_ptr<const DecodedImage> decoded;
    std::string error;
    std::string note;
  };
  std::map<std::string, Entry> files_;  // by ImageFileKey
  std::int64_t pixelsLeft_;
};

}  // namespace shadekit
