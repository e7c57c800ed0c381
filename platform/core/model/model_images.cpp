#include "model/model_images.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "text/text.h"

namespace shadekit {
namespace {

namespace fs = std::filesystem;

char32_t LowerAscii(char32_t character) {
  return character >= U'A' && character <= U'Z' ? character - U'A' + U'a' : character;
}

bool EqualsIgnoringAsciiCase(const std::u32string& a, const std::u32string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Follows relative from folder one name at a time, taking the entry whose
// name differs only in case where the exact one is missing.
bool FindIgnoringCase(const fs::path& folder, const fs::path& relative, fs::path* found) {
  fs::path current = folder;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    fs::path exact = current / part;
    if (part == ".." || Exists(exact)) {
      current = std::move(exact);
      continue;
    }
    const std::u32string wanted = part.u32string();
    std::error_code error;
    fs::directory_iterator entries(current.empty() ? fs::path(".") : current, error);
    bool matched = false;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::path name = entries->path().filename();
      if (EqualsIgnoringAsciiCase(name.u32string(), wanted)) {
        current /= name;
        matched = true;
        break;
      }
    }
    if (!matched) return false;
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

}  // namespace

std::string_view ImageRoleName(ImageRole role) {
  switch (role) {
    case ImageRole::Texture: return "tex";
    case ImageRole::AlphaPlane: return "aplane";
    case ImageRole::Bump: return "bump";
  }
  return "tex";
}

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool FindModelImage(const fs::path& modelFolder, std::string_view written, fs::path* file,
                    std::string* cause) {
  if (written.empty()) {
    *cause = "empty file name";
    return false;
  }
  // Decoded before the separators are replaced: 0x5C is also a trail byte.
  std::u32string name = DecodeShiftJis(written);
  for (char32_t& character : name) {
    if (character == U'\\') character = U'/';
  }
  fs::path relative(name);
  if (IsAbsoluteName(name)) {
    const fs::path absolute(name);
    if (absolute.is_absolute() && Exists(absolute)) {
      *file = absolute;
      return true;
    }
    relative = absolute.filename();
  }
  const fs::path beside = modelFolder / relative;
  if (Exists(beside)) {
    *file = beside;
    return true;
  }
  if (!relative.empty() && FindIgnoringCase(modelFolder, relative, file)) return true;
  *cause = "not found (looked for " + PathText(beside) + ")";
  return false;
}

std::vector<std::vector<MaterialImage>> FindMaterialImages(const Model& model,
                                                           const std::string& modelPath) {
  const fs::path folder = fs::path(modelPath).parent_path();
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
      if (!FindModelImage(folder, image.written, &image.file, &image.error)) image.file.clear();
      result[i].push_back(std::move(image));
    }
  }
  return result;
}

std::shared_ptr<const DecodedImage> ImageFileReader::Read(MaterialImage* image) {
  if (image->file.empty()) return nullptr;
  auto [place, inserted] = files_.try_emplace(image->file);
  Entry& entry = place->second;
  if (inserted) {
    std::error_code error;
    if (fs::is_directory(image->file, error)) {
      entry.error = "is a directory";
    } else if (std::ifstream stream(image->file, std::ios::binary); !stream) {
      entry.error = std::string("cannot open: ") + std::strerror(errno);
    } else {
      // Read whole by size: byte by byte through a stream iterator is
      // several times slower.
      std::vector<std::uint8_t> bytes;
      stream.seekg(0, std::ios::end);
      const std::streamoff size = stream.tellg();
      stream.seekg(0, std::ios::beg);
      if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
      }
      auto decoded = std::make_shared<DecodedImage>();
      if (!stream) {
        entry.error = "cannot read";
      } else if (DecodeImage(bytes, decoded.get(), &entry.error)) {
        entry.decoded = std::move(decoded);
        const std::string_view content = ImageFormatOfContent(bytes);
        const std::string_view named = ImageFormatOfName(PathText(image->file.filename()));
        if (!content.empty() && !named.empty() && content != named) {
          entry.note = std::string(content) + " data under a " + std::string(named) +
                       " name; read as " + std::string(content);
        }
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
