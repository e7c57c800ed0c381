// Translation of checked bytecode to GLSL with MojoShader. Kept apart from
// the checks so that backends running the bytecode natively do without it.
#include <mojoshader.h>

#include <climits>
#include <memory>

#include "shader/shader_bytecode.h"

namespace shadekit {
namespace {

struct ParseDataDeleter {
  void operator()(const MOJOSHADER_parseData* data) const { MOJOSHADER_freeParseData(data); }
};

bool Fail(std::string* error, std::string cause) {
  if (error) *error = std::move(cause);
  return false;
}

}  // namespace

bool TranslateShader(std::span<const std::uint8_t> bytes, const char* profile, std::string* source,
                     std::string* error) {
  // MojoShader takes a size of zero as "find the end yourself", which would
  // read past the buffer.
  if (bytes.empty()) return Fail(error, "empty shader bytecode");
  if (bytes.size() > UINT_MAX) return Fail(error, "shader bytecode too large");
  if (!profile) return Fail(error, "no translation profile");
  const std::unique_ptr<const MOJOSHADER_parseData, ParseDataDeleter> data(
      MOJOSHADER_parse(profile, nullptr, bytes.data(), static_cast<unsigned>(bytes.size()), nullptr,
                       0, nullptr, 0, nullptr, nullptr, nullptr));
  if (data->error_count > 0) {
    const MOJOSHADER_error& first = data->errors[0];
    std::string cause = first.error ? first.error : "unknown error";
    if (first.error_position >= 0)
      cause += " (at byte " + std::to_string(first.error_position) + ")";
    return Fail(error, std::move(cause));
  }
  if (!data->output) return Fail(error, "the translation produced no output");
  if (source) source->assign(data->output, static_cast<std::size_t>(data->output_len));
  return true;
}

}  // namespace shadekit
