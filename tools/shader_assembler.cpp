// shader-assembler INPUT OUTPUT: assembles Direct3D 9 shader assembly text
// into bytecode with MojoShader. The result must pass the same check the
// library makes on load, so a shader the library would refuse never reaches
// the output. Errors go to stderr as "INPUT:LINE: message", each on the line
// it is about; exit status 1. -I FOLDER adds a folder #include searches
// after the including file's own (AssembleShader says how).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "shader/shader_assembly.h"

namespace {

// Shader sources are a few KiB; the cap keeps a wrong argument from loading
// a huge file.
constexpr std::uintmax_t kMaxSourceBytes = 1u << 20;

bool ReadSource(const std::string& path, std::string* text, std::string* cause) {
  std::vector<std::uint8_t> bytes;
  if (!shadekit::ReadWholeFile(path, kMaxSourceBytes, &bytes, cause)) return false;
  text->assign(bytes.begin(), bytes.end());
  return true;
}

int Assemble(const std::string& inputPath, const std::string& outputPath,
             const std::vector<std::filesystem::path>& includeFolders) {
  std::string source;
  std::string cause;
  if (!ReadSource(inputPath, &source, &cause)) {
    std::fprintf(stderr, "%s: %s\n", inputPath.c_str(), cause.c_str());
    return 1;
  }
  std::vector<std::uint8_t> bytecode;
  std::vector<shadekit::AssemblyError> errors;
  if (!shadekit::AssembleShader(inputPath, source, &bytecode, &errors, includeFolders)) {
    for (const shadekit::AssemblyError& error : errors) {
      std::fprintf(stderr, "%s:%d: %s\n", inputPath.c_str(), error.line, error.message.c_str());
    }
    return 1;
  }
  // Through a temporary name, so a failed write leaves no partial file.
  if (!shadekit::WriteFileWhole(outputPath, bytecode, &cause)) {
    std::fprintf(stderr, "%s\n", cause.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> includeFolders;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-I" && i + 1 < argc) {
      includeFolders.emplace_back(argv[++i]);
    } else if (argument.size() > 2 && argument.rfind("-I", 0) == 0) {
      includeFolders.emplace_back(argument.substr(2));
    } else {
      files.push_back(argument);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: shader-assembler [-I FOLDER]... INPUT OUTPUT\n");
    return 2;
  }
  return Assemble(files[0], files[1], includeFolders);
}
