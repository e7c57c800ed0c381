// Hostile and broken asset files, one table for both the loaders' tests and
// the runs of the real demo that read them in place of its own assets.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace test_support {

enum class AssetKind { Model, VertexShader, PixelShader };

enum class FileForm {
  Missing,     // no file of that name
  Contents,    // a regular file holding `contents`
  Directory,   // a directory of that name
  Unreadable,  // `contents` with no read permission, read by a user who lacks it
};

struct BadInput {
  std::string name;
  AssetKind asset;
  FileForm form;
  std::string contents;
  // What the one failure line must say (besides naming the file).
  std::string cause;
  // The device's shader version to report (SHADEKIT_MAX_SHADER_VERSION), 0 for as it is.
  int shaderVersionCap = 0;
};

// For test names in failure messages.
inline void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

// The demo's file name for that asset.
const char* AssetFileName(AssetKind asset);

// Every case; shader cases are built from the demo's own compiled shaders in
// binDirectory, so they are real bytecode with one thing wrong.
std::vector<BadInput> BadInputs(const std::string& binDirectory);

}  // namespace test_support
