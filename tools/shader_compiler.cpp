// shader-compiler: HLSL to Direct3D 9 shader bytecode, with the Windows
// compiler's command line:
//   shader-compiler -T PROFILE [-E ENTRY] [-D NAME[=VALUE]]... [-I DIR]...
//                   [-Zpr | -Zpc] [-Fc LISTING] -o OUT IN.hlsl
// (also /T /E /D /I /Zpr /Zpc /Fc /Fo, and the value joined to its option:
// /Tps_2_0, -DNAME=1). Exit 0 and nothing printed on success; otherwise exit
// 1, nothing written, and each error and warning on one line as
// "FILE:LINE:COLUMN: error: MESSAGE".
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "hlsl_compiler.h"

namespace {

constexpr const char* kUsage =
    "usage: shader-compiler -T PROFILE [-E ENTRY] [-D NAME[=VALUE]]... [-I DIR]... "
    "[-Zpr | -Zpc] [-Fc LISTING] -o OUT IN.hlsl\n";

struct Arguments {
  shadekit::hlsl::Options options;
  std::string input, output, listing;
};

// An option's value: joined to it (-Tps_2_0) or the next argument.
bool Value(int argc, char** argv, int* i, const std::string& option, std::string* value) {
  const std::string arg = argv[*i];
  if (arg.size() > option.size() + 1) {
    *value = arg.substr(option.size() + 1);
    return true;
  }
  if (*i + 1 >= argc) return false;
  *value = argv[++*i];
  return true;
}

// An absolute path whose first folder exists (/opt/src/a.hlsl), which is the
// input however it starts, not a Windows option of the same letter (/o, /D).
bool IsExistingAbsolutePath(const std::string& arg) {
  if (arg.empty() || arg[0] != '/') return false;
  const std::size_t slash = arg.find('/', 1);
  std::error_code error;
  return slash == std::string::npos ? std::filesystem::is_regular_file(arg, error)
                                    : std::filesystem::is_directory(arg.substr(0, slash), error);
}

bool Parse(int argc, char** argv, Arguments* a, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/') || IsExistingAbsolutePath(arg)) {
      if (!a->input.empty()) {
        *error = "more than one input: " + a->input + ", " + arg;
        return false;
      }
      a->input = arg;
      continue;
    }
    const std::string name = arg.substr(1);
    std::string value;
    auto take = [&](const std::string& option) {
      if (!Value(argc, argv, &i, option, &value)) {
        *error = arg + " needs a value";
        return false;
      }
      return true;
    };
    if (name == "Zpr") {
      a->options.rowMajorByDefault = true;
    } else if (name == "Zpc") {
      a->options.rowMajorByDefault = false;
    } else if (name.rfind("Fc", 0) == 0) {
      if (!take("Fc")) return false;
      a->listing = value;
    } else if (name.rfind("Fo", 0) == 0) {
      if (!take("Fo")) return false;
      a->output = value;
    } else if (name[0] == 'o') {
      if (!take("o")) return false;
      a->output = value;
    } else if (name[0] == 'T') {
      if (!take("T")) return false;
      a->options.profile = value;
    } else if (name[0] == 'E') {
      if (!take("E")) return false;
      a->options.entryPoint = value;
    } else if (name[0] == 'D') {
      if (!take("D")) return false;
      const std::size_t equals = value.find('=');
      a->options.defines.push_back(equals == std::string::npos
                                       ? std::make_pair(value, std::string("1"))
                                       : std::make_pair(value.substr(0, equals), value.substr(equals + 1)));
    } else if (name[0] == 'I') {
      if (!take("I")) return false;
      a->options.includeDirs.push_back(value);
    } else if (arg[0] == '/' && a->input.empty() && arg.find('/', 1) != std::string::npos) {
      a->input = arg;  // an absolute path, not an option
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  if (a->options.profile.empty()) *error = "no profile (-T)";
  else if (a->output.empty()) *error = "no output (-o)";
  else if (a->input.empty()) *error = "no input file";
  return error->empty();
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return shadekit::WriteFileWhole(path, bytes, error);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  std::string error;
  if (!Parse(argc, argv, &arguments, &error)) {
    std::fprintf(stderr, "shader-compiler: %s\n%s", error.c_str(), kUsage);
    return 1;
  }
  const shadekit::hlsl::Result result =
      shadekit::hlsl::CompileFile(arguments.input, arguments.options);
  for (const shadekit::hlsl::Diagnostic& d : result.diagnostics)
    std::fprintf(stderr, "%s\n", shadekit::hlsl::FormatDiagnostic(d).c_str());
  if (!result.ok) return 1;
  // The listing first: a failure to write either leaves no new bytecode.
  if (!arguments.listing.empty() && !WriteText(arguments.listing, result.listing, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!shadekit::WriteFileWhole(arguments.output, result.bytecode, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
