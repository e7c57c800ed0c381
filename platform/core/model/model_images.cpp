#include "model/model_images.h"

#include <system_error>

#include "base/file_io.h"
#include "text/text.h"

namespace shadekit {
namespace {

namespace fs = std::filesystem;

char32_t LowerAscii(char32_t character) {
  return character >= U'A' && character <= U'Z' ? character - U'A' + U'a' : character;
}

std::u32string LowerAscii(std::u32string text) {
  for (char32_t& character : text) character = LowerAscii(character);
  return text;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Follows relative from folder one name at a time, taking the entry whose
// name differs only in case where the exact one is missing.
bool FindIgnoringCase(const fs::path& folder, const fs::path& relative, FolderIndex* index,
                      fs::path* found) {
  fs::path current = folder;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    fs::path exact = current / part;
    if (Exists(exact)) {
      current = std::move(exact);
      continue;
    }
    const fs::path name = index->Find(current, part.u32string());
    if (name.empty()) return false;
    current /= name;
  }
  *found = current;
  return true;
}

// "C:\..." or "\\server\..." or "/...": absolute on the system the model was made on.
bool IsAbsoluteName(const std::u32string& name) {
  if (!name.empty() && name[0] == U'/') return true;
  return name.size() >= 2 && name[1] == U':' &&
         ((name[0] >= U'A' && name[0] <= U'Z') || (name[0] >= U'a' && name[0] <= U'z'));
}

std::string Utf8Text(const std::u8string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

std::string_view ImageRoleName(ImageRole role) {
  switch (role) {
    case ImageRole::Texture: return "tex";
    case ImageRole::AlphaPlane: return "aplane";
    case ImageRole::Bump: return "bump";
  }
  return "tex";
}

std::u32string DecodeModelText(std::string_view written, ModelTextEncoding encoding) {
  return encoding == ModelTextEncoding::kUtf8 ? DecodeUtf8(written) : DecodeShiftJis(written);
}

std::string PathText(const fs::path& path) {
  // The generic form: the same '/' on Windows as elsewhere, whichever the
  // path was joined with.
  return Utf8Text(path.generic_u8string());
}

std::string ModelTextUtf8(std::string_view written, ModelTextEncoding encoding) {
  return Utf8Text(fs::path(DecodeModelText(written, encoding)).u8string());
}

fs::path FolderIndex::Find(const fs::path& folder, const std::u32string& name) {
  auto [place, inserted] = folders_.try_emplace(folder);
  std::map<std::u32string, fs::path>& entries = place->second;
  if (inserted) {
    std::error_code error;
    fs::directory_iterator listing(folder.empty() ? fs::path(".") : folder, error);
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
      fs::path entry = listing->path().filename();
      entries.try_emplace(LowerAscii(entry.u32string()), std::move(entry));
    }
  }
  const auto match = entries.find(LowerAscii(name));
  return match == entries.end() ? fs::path() : match->second;
}

bool FindModelImage(const fs::path& modelFolder, std::string_view written, fs::path* file,
                    std::string* cause, std::string* fallback, FolderIndex* index,
                    ModelTextEncoding encoding) {
  if (written.empty()) {
    *cause = "empty file name";
    return false;
  }
  // Decoded before the separators are replaced: 0x5C is also a trail byte.
  std::u32string name = DecodeModelText(written, encoding);
  for (char32_t& character : name) {
    if (character == U'\\') character = U'/';
  }
  // Lexically, so "a/../b.png" stays inside and "../b.png" does not.
  fs::path relative = IsAbsoluteName(name) ? fs::path() : PathInsideFolder(fs::path(name));
  const bool outside = relative.empty();
  if (outside) relative = fs::path(name).filename();
  const fs::path beside = modelFolder / relative;
  FolderIndex ownIndex;
  bool found = Exists(beside);
  if (found) {
    *file = beside;
  } else if (!relative.empty()) {
    found = FindIgnoringCase(modelFolder, relative, index ? index : &ownIndex, file);
  }
  if (found) {
    if (outside && fallback) {
      *fallback = "outside the model's folder; read as " + PathText(*file) + " instead";
    }
    return true;
  }
  *cause = outside ? "outside the model's folder, and not beside it either (looked for " +
                         PathText(beside) + ")"
                   : "not found (looked for " + PathText(beside) + ")";
  return false;
}

std::vector<std::vector<MaterialImage>> FindMaterialImages(const Model& model,
                                                           const std::string& modelPath) {
  const fs::path folder = fs::path(modelPath).parent_path();
  FolderIndex index;
  std::vector<std::vector<MaterialImage>> result(model.materials.size());
  for (std::size_t i = 0; i < model.materials.size(); ++i) {
    const ModelMaterial& material = model.materials[i];
    const std::pair<ImageRole, const std::string*> named[] = {
        {ImageRole::Texture, &material.texture},
        {ImageRole::AlphaPlane, &material.alphaPlane},
        {ImageRole::Bump, &material.bump}};
    for (const auto& [role, written] : named) {
      if (written->empty()) continue;
      MaterialImage image;
      image.role = role;
      image.written = *written;
      image.encoding = model.textEncoding;
      if (!FindModelImage(folder, image.written, &image.file, &image.error, &image.fallback, &index,
                          image.encoding)) {
        image.file.clear();
      }
      result[i].push_back(std::move(image));
    }
  }
  return result;
}

std::string ImageFileKey(const fs::path& file) {
  std::string identity = FileIdentity(file);
  return identity.empty() ? "path:" + PathText(file) : identity;
}

std::shared_ptr<const DecodedImage> ImageFileReader::Read(MaterialImage* image) {
  if (image->file.empty()) return nullptr;
  auto [place, inserted] = files_.try_emplace(ImageFileKey(image->file));
  Entry& entry = place->second;
  if (inserted) {
    std::vector<std::uint8_t> bytes;
    auto decoded = std::make_shared<DecodedImage>();
    if (ReadWholeFile(image->file, kMaxImageFileBytes, &bytes, &entry.error) &&
        DecodeImage(bytes, decoded.get(), &entry.error, pixelsLeft_)) {
      pixelsLeft_ -= static_cast<std::int64_t>(decoded->image.width) * decoded->image.height;
      entry.decoded = std::move(decoded);
      const std::string_view content = ImageFormatOfContent(bytes);
      const std::string_view named = ImageFormatOfName(PathText(image->file.filename()));
      if (!content.empty() && !named.empty() && content != named) {
        entry.note = std::string(content) + " data under a " + std::string(named) +
                     " name; read as " + std::string(content);
      }
    }
  }
  image->error = entry.error;
  image->note = entry.note;
  if (entry.decoded) {
    image->width = entry.decoded->image.width;
    image->height = entry.decoded->image.height;
    image->channels = entry.decoded->channels;
  }
  return entry.decoded;
}

}  // namespace shadekit
