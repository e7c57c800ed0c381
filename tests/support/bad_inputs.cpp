#include "bad_inputs.h"

#include <mojoshader.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace test_support {
namespace {

// A small model that loads; each model case breaks one thing of it.
const std::string kGoodModel =
    "Metasequoia Document\r\n"
    "Format Text Ver 1.0\r\n"
    "\r\n"
    "Scene {\r\n"
    "\tpos 0.0000 0.0000 1500.0000\r\n"
    "\tdirlights 1 {\r\n"
    "\t\tlight {\r\n"
    "\t\t\tdir 0.408 0.408 0.816\r\n"
    "\t\t}\r\n"
    "\t}\r\n"
    "}\r\n"
    "Material 1 {\r\n"
    "\t\"white\" col(1.000 1.000 1.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.300) "
    "power(10.00)\r\n"
    "}\r\n"
    "Object \"quad\" {\r\n"
    "\tvisible 15\r\n"
    "\tfacet 59.5\r\n"
    "\tvertex 4 {\r\n"
    "\t\t0.0000 0.0000 0.0000\r\n"
    "\t\t100.0000 0.0000 0.0000\r\n"
    "\t\t100.0000 100.0000 0.0000\r\n"
    "\t\t0.0000 100.0000 0.0000\r\n"
    "\t}\r\n"
    "\tface 1 {\r\n"
    "\t\t4 V(0 1 2 3) M(0)\r\n"
    "\t}\r\n"
    "}\r\n"
    "Eof\r\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The text up to (not including) the first occurrence of marker.
std::string CutBefore(const std::string& text, const std::string& marker) {
  return text.substr(0, text.find(marker));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::uint32_t Token(const std::string& bytes, std::size_t index) {
  std::uint32_t token = 0;
  std::memcpy(&token, bytes.data() + index * 4, 4);
  return token;
}

void SetToken(std::string* bytes, std::size_t index, std::uint32_t token) {
  std::memcpy(bytes->data() + index * 4, &token, 4);
}

// The index of the first instruction token with at least one parameter.
std::size_t FirstInstructionWithParameters(const std::string& bytes) {
  for (std::size_t index = 1; index < bytes.size() / 4;) {
    const std::uint32_t token = Token(bytes, index);
    const std::uint32_t length = (token >> 24) & 0x0F;
    if ((token & 0xFFFF) == 0xFFFE) {
      index += 1 + (token >> 16);
      continue;
    }
    if (length >= 1) return index;
    index += 1 + length;
  }
  return 1;
}

std::string Assemble(const char* source) {
  const MOJOSHADER_parseData* data =
      MOJOSHADER_assemble("bad-input", source, static_cast<unsigned>(std::strlen(source)), nullptr,
                          0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string bytes;
  if (data->error_count == 0)
    bytes.assign(data->output, static_cast<std::size_t>(data->output_len));
  MOJOSHADER_freeParseData(data);
  return bytes;
}

}  // namespace

const char* AssetFileName(AssetKind asset) {
  switch (asset) {
    case AssetKind::Model: return "NormalBox.mqo";
    case AssetKind::VertexShader: return "NormalMesh_DirPointLightVS.vso";
    case AssetKind::PixelShader: return "NormalMesh_DirPointLightPS.pso";
  }
  return "";
}

std::vector<BadInput> BadInputs(const std::string& binDirectory) {
  using enum AssetKind;
  using enum FileForm;
  const std::string vertex = ReadBytes(binDirectory + "/NormalMesh_DirPointLightVS.vso");
  const std::string pixel = ReadBytes(binDirectory + "/NormalMesh_DirPointLightPS.pso");

  std::string cutInsideInstruction =
      vertex.substr(0, (FirstInstructionWithParameters(vertex) + 1) * 4);
  std::string withoutEnd = vertex.substr(0, vertex.size() - 4);
  std::string unknownOpcode = vertex;
  {
    const std::size_t index = FirstInstructionWithParameters(vertex);
    SetToken(&unknownOpcode, index, (Token(vertex, index) & 0xFFFF0000u) | 0x0077u);
  }
  std::string unalignedSize = pixel + "\x01";
  const std::string pixelShader3 = Assemble("ps_3_0\nmov oC0, c0\n");
  // The ways a vertex shader can assemble and still be unusable.
  const std::string withoutPosition = Assemble("vs_2_0\ndcl_position v0\nmov oT0, v0\n");
  const std::string partialPosition = Assemble("vs_2_0\ndcl_position v0\nmov oPos.xyz, v0\n");
  const std::string openRep =
      Assemble("vs_2_0\ndefi i0, 2, 0, 0, 0\ndcl_position v0\nrep i0\nmov oPos, v0\n");
  std::string nanDefinition = Assemble("vs_2_0\ndef c0, 1, 2, 3, 4\nmov oPos, c0\n");
  {
    // The assembler reads no NaN; the def's second value becomes one.
    const std::size_t value = nanDefinition.find(std::string("\x00\x00\x00\x40", 4));
    if (value != std::string::npos) nanDefinition.replace(value, 4, "\x00\x00\xC0\x7F", 4);
  }
  const std::string assemblySource =
      "; the demo's pixel shader, as written\nps_2_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n";

  const std::string longLine = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n" +
                               std::string(3 * 1024 * 1024, 'a') + "\r\nEof\r\n";
  std::string withNul = kGoodModel;
  withNul[withNul.find("quad")] = '\0';

  return {
      {"ModelMissing", Model, Missing, "", "cannot open: No such file or directory"},
      {"ModelEmpty", Model, Contents, "", "empty"},
      {"ModelIsADirectory", Model, Directory, "", "directory"},
      {"ModelUnreadable", Model, Unreadable, kGoodModel, "permission denied"},
      {"ModelWrongHeader", Model, Contents,
       Replace(kGoodModel, "Metasequoia Document", "Wavefront OBJ"), "Metasequoia Document"},
      {"ModelBinaryFormat", Model, Contents, Replace(kGoodModel, "Format Text", "Format Binary"),
       "format"},
      {"ModelUnknownVersion", Model, Contents, Replace(kGoodModel, "Ver 1.0", "Ver 2.0"),
       "version"},
      {"ModelTruncatedInScene", Model, Contents, CutBefore(kGoodModel, "\t\t\tdir"), "Scene"},
      {"ModelTruncatedInMaterial", Model, Contents, CutBefore(kGoodModel, "\t\"white\""),
       "Material"},
      {"ModelTruncatedInObject", Model, Contents, CutBefore(kGoodModel, "\tvisible"), "Object"},
      {"ModelTruncatedInVertex", Model, Contents, CutBefore(kGoodModel, "\t\t100.0000 100.0000"),
       "vertex"},
      {"ModelTruncatedInFace", Model, Contents, CutBefore(kGoodModel, "\t\t4 V("), "face"},
      {"ModelUnbalancedBraces", Model, Contents, Replace(kGoodModel, "Eof", "}\r\nEof"), "'}'"},
      {"ModelMoreVerticesDeclaredThanGiven", Model, Contents,
       Replace(kGoodModel, "vertex 4 {", "vertex 40 {"), "vertex"},
      {"ModelCountNear2To31", Model, Contents,
       Replace(kGoodModel, "vertex 4 {", "vertex 2147483647 {"), "vertex"},
      {"ModelCountBeyond2To31", Model, Contents,
       Replace(kGoodModel, "face 1 {", "face 2147483648 {"), "out of range"},
      {"ModelNegativeVertexIndex", Model, Contents,
       Replace(kGoodModel, "V(0 1 2 3)", "V(0 1 2 -1)"), "out of range"},
      {"ModelVertexIndexOutOfRange", Model, Contents,
       Replace(kGoodModel, "V(0 1 2 3)", "V(0 1 2 4)"), "out of range"},
      {"ModelMaterialIndexOutOfRange", Model, Contents, Replace(kGoodModel, "M(0)", "M(1)"),
       "out of range"},
      {"ModelNegativeMaterialIndex", Model, Contents, Replace(kGoodModel, "M(0)", "M(-2)"),
       "out of range"},
      {"ModelFaceOfZeroPoints", Model, Contents, Replace(kGoodModel, "4 V(0 1 2 3) M(0)", "0"),
       "point"},
      {"ModelFaceOfOnePoint", Model, Contents, Replace(kGoodModel, "4 V(0 1 2 3)", "1 V(0)"),
       "point"},
      {"ModelNotANumberVertex", Model, Contents,
       Replace(kGoodModel, "100.0000 0.0000 0.0000", "nan 0 0"), "finite"},
      {"ModelInfiniteVertex", Model, Contents,
       Replace(kGoodModel, "100.0000 0.0000 0.0000", "inf 0 0"), "finite"},
      {"ModelNumberBeyondFloat", Model, Contents,
       Replace(kGoodModel, "100.0000 0.0000 0.0000", "1e999 0 0"), "out of range"},
      {"ModelNonNumber", Model, Contents, Replace(kGoodModel, "100.0000 0.0000 0.0000", "abc 0 0"),
       "expected"},
      {"ModelLineOfSeveralMegabytes", Model, Contents, longLine, "line longer"},
      {"ModelNulByte", Model, Contents, withNul, "NUL"},
      {"VertexShaderMissing", VertexShader, Missing, "", "cannot open: No such file or directory"},
      {"VertexShaderEmpty", VertexShader, Contents, "", "empty"},
      {"VertexShaderIsADirectory", VertexShader, Directory, "", "directory"},
      {"VertexShaderUnreadable", VertexShader, Unreadable, vertex, "ermission"},
      {"VertexShaderOfTheOtherKind", VertexShader, Contents, pixel, "expected a vertex shader"},
      {"VertexShaderCutInsideAnInstruction", VertexShader, Contents, cutInsideInstruction, "end"},
      {"VertexShaderWithoutEndToken", VertexShader, Contents, withoutEnd, "end token"},
      {"VertexShaderUnknownOpcode", VertexShader, Contents, unknownOpcode, "opcode"},
      {"PixelShaderNotWholeTokens", PixelShader, Contents, unalignedSize, "32-bit"},
      {"PixelShaderOfTheOtherKind", PixelShader, Contents, vertex, "expected a pixel shader"},
      {"PixelShader3OnADeviceOf200", PixelShader, Contents, pixelShader3, "ps_3_0", 200},
      {"PixelShaderAssemblySource", PixelShader, Contents, assemblySource,
       "is ps_2_0 assembly source, not bytecode: assemble it first"},
      {"VertexShaderWithoutPosition", VertexShader, Contents, withoutPosition,
       "never writes a position to oPos"},
      {"VertexShaderWritingPartOfThePosition", VertexShader, Contents, partialPosition,
       "writes only part of oPos"},
      {"VertexShaderRepNeverClosed", VertexShader, Contents, openRep, "a rep block is never ended"},
      {"VertexShaderDefOfNaN", VertexShader, Contents, nanDefinition, "c0 is defined as NaN"},
  };
}

}  // namespace test_support
