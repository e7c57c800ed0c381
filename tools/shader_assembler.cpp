// shader-assembler INPUT OUTPUT: assembles Direct3D 9 shader assembly text
// into bytecode with MojoShader. The result must pass the same check the
// library makes on load, so a shader the library would refuse never reaches
// the output. Errors go to stderr as "INPUT:LINE: message", each on the line
// it is about; exit status 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/diagnostics.h"
#include "base/file_io.h"
#include "shader/shader_assembly.h"

namespace {

// Shader sources are a few KiB; the cap keeps a wrong argument from loading
// a huge file.
constexpr std::uintmax_t kMaxSourceBytes = 1u << 20;

bool ReadSource(const std::string& path, std::string* text, std::string* cause) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    *cause = std::filesystem::exists(path, error)
                 ? "cannot read: not a regular file"
                 : shadekit::FileErrorCause(
                       "cannot open", std::make_error_code(std::errc::no_such_file_or_directory));
    return false;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    *cause = error.message();
    return false;
  }
  if (size > kMaxSourceBytes) {
    *cause = "too large (" + std::to_string(size) + " bytes)";
    return false;
  }
  std::ifstream stream(path, std::ios::binary);
  text->assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  if (stream.bad() || !stream.is_open()) {
    *cause = "cannot be read";
    return false;
  }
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
