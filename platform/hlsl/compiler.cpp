// The compiler's entry points, and its one contact with the core: the
// listing goes through the core's bytecode writer and bytecode checks (the
// same bytes as the core's assembler makes of it, on every system).
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "hlsl_internal.h"
#include "shader/bytecode_writer.h"

namespace shadekit::hlsl {
namespace {

// Sources are a few KiB; the cap keeps a wrong path from loading a huge file.
constexpr std::size_t kMaxSourceBytes = 1u << 20;

// "no such file" lets #include go on to the next folder.
bool ReadWhole(const std::string& path, std::string* text, std::string* cause) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    *cause = "no such file";
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!shadekit::ReadFileBytes(path, kMaxSourceBytes, &bytes, cause)) {
    // The cause without the path, which the caller names.
    if (cause->rfind(path + ": ", 0) == 0) *cause = cause->substr(path.size() + 2);
    return false;
  }
  text->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

Result CompileSource(const std::string& name, const std::string& source, const Options& options,
                     const FileReader& reader) {
  Result result;
  Diagnostics d;
  Profile profile;
  if (!FindProfile(options.profile, &profile)) {
    d.files.push_back(name);
    d.Error({0, 1, 1}, "unknown profile '" + options.profile +
                           "' (vs_2_0 vs_2_a vs_3_0 ps_2_0 ps_2_a ps_2_b ps_3_0)");
    result.diagnostics = d.list;
    return result;
  }
  try {
    const std::vector<Token> tokens =
        Preprocess(name, source, options, reader ? reader : FileReader(ReadWhole), &d);
    if (d.errorCount == 0) {
      const Program program = Parse(tokens, options.rowMajorByDefault, &d);
      if (d.errorCount == 0) {
        GenerateAssembly(program, profile, options.entryPoint, &d, &result.listing,
                         &result.constants, &result.instructionSlots);
      }
    }
  } catch (const FatalError&) {
  }
  if (d.errorCount == 0) {
    std::vector<shadekit::AssemblyError> errors;
    if (!shadekit::WriteShaderBytecode(result.listing, &result.bytecode, &errors)) {
      // A listing the writer refuses is the compiler's fault; the cause
      // is still worth a line.
      for (const shadekit::AssemblyError& e : errors) {
        d.files.push_back(name);
        d.Error({static_cast<int>(d.files.size()) - 1, 1, 1},
                "internal error: the generated assembly is refused at its line " +
                    std::to_string(e.line) + ": " + e.message);
      }
      result.bytecode.clear();
    }
  }
  result.diagnostics = d.list;
  result.ok = d.errorCount == 0;
  if (!result.ok) {
    result.bytecode.clear();
    result.listing.clear();
  }
  return result;
}

int CountInstructionSlots(const std::string& assembly) {
  static const std::pair<const char*, int> weights[] = {
      {"nrm", 3}, {"pow", 3}, {"m4x4", 4}, {"m4x3", 3}, {"m3x4", 4}, {"m3x3", 3},
      {"m3x2", 2}, {"lrp", 2}, {"crs", 2}, {"sincos", 8}};
  std::size_t start = 0;
  int slots = 0;
  bool version = false;
  while (start < assembly.size()) {
    std::size_t end = assembly.find('\n', start);
    if (end == std::string::npos) end = assembly.size();
    std::string line = assembly.substr(start, end - start);
    start = end + 1;
    line = line.substr(0, std::min(line.find(';'), line.find("//")));
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    std::string op = line.substr(first, line.find_first_of(" \t\r", first) - first);
    op = op.substr(0, op.find('_'));
    if (!version) {  // vs_2_0, ps_3_0: the version line
      version = true;
      continue;
    }
    if (op.rfind("dcl", 0) == 0 || op == "def" || op == "defi" || op == "defb") continue;
    int weight = 1;
    for (const auto& [name, w] : weights)
      if (op == name) weight = w;
    slots += weight;
  }
  return slots;
}

Result CompileFile(const std::string& path, const Options& options, const FileReader& reader) {
  const FileReader read = reader ? reader : FileReader(ReadWhole);
  std::string text, cause;
  if (!read(path, &text, &cause)) {
    Result result;
    result.diagnostics.push_back({path, 1, 1, false, cause});
    return result;
  }
  return CompileSource(path, text, options, reader);
}

}  // namespace shadekit::hlsl
