// shader-assembler INPUT OUTPUT: assembles Direct3D 9 shader assembly text
// into bytecode with MojoShader. The result must pass the same check the
// library makes on load, so a shader the library would refuse never reaches
// the output. Errors go to stderr as "INPUT:LINE: message", each on the line
// it is about; exit status 1.
#include <cstdint>
#include <cstdio>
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

int Assemble(const std::string& inputPath, const std::string& outputPath) {
  std::string source;
  std::string cause;
  if (!ReadSource(inputPath, &source, &cause)) {
    std::fprintf(stderr, "%s: %s\n", inputPath.c_str(), cause.c_str());
    return 1;
  }
  std::vector<std::uint8_t> bytecode;
  std::vector<shadekit::AssemblyError> errors;
  if (!shadekit::AssembleShader(inputPath, source, &bytecode, &errors)) {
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: shader-assembler INPUT OUTPUT\n");
    return 2;
  }
  return Assemble(argv[1], argv[2]);
}
