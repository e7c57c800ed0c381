// The register layout the library fills is the one docs/shader-constants.md
// gives shader writers: every row of its tables is derived here from the
// named registers and looked up in the document.
#include "shader/shader_registers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace shadekit {
namespace {

using namespace registers;

// Table rows of the document by section title: first cell -> the other cells.
using Sections = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

Sections ReadDocumentTables(const std::string& path) {
  std::ifstream file(path);
  Sections sections;
  std::string section, line;
  while (std::getline(file, line)) {
    if (line.rfind("## ", 0) == 0) section = line.substr(3);
    if (line.size() < 2 || line[0] != '|' || line.rfind("|---", 0) == 0) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Trim(cell));
    if (cells.empty()) continue;
    const std::string key = cells.front();
    cells.erase(cells.begin());
    sections[section][key] = cells;
  }
  return sections;
}

std::string Range(int first, int count) {
  const std::string start = "c" + std::to_string(first);
  return count == 1 ? start : start + "–c" + std::to_string(first + count - 1);
}

std::string LightRow(int base) {
  return "c" + std::to_string(base) + " + " + std::to_string(kLightRegisters) + "·i";
}

struct Row {
  const char* section;
  std::string key;
  std::string meaning;  // what the row's value cell starts with
};

TEST(ShaderRegisters, AreTheOnesTheShaderDocumentGives) {
  const std::string path = std::string(DOCS_DIR) + "/shader-constants.md";
  const Sections sections = ReadDocumentTables(path);
  ASSERT_FALSE(sections.empty()) << path;
  const char* vertex = "Vertex shader constants";
  const char* pixel = "Pixel shader constants";
  const char* light = "One light: eight registers";
  auto offset = [](int value) { return "+" + std::to_string(value); };
  const Row rows[] = {
      {vertex, Range(kWorldViewProjection, 4), "world × view × projection, transposed"},
      {vertex, Range(kWorld, 4), "world, transposed"},
      {vertex, Range(kView, 4), "view, transposed"},
      {vertex, Range(kProjection, 4), "projection, transposed"},
      {vertex, Range(kWorldView, 4), "world × view, transposed"},
      {vertex, Range(kVertexCameraPosition, 1), "camera position"},
      {vertex, Range(kVertexMaterial + kMaterialDiffuse, 1), "material diffuse"},
      {vertex, Range(kVertexMaterial + kMaterialAmbient, 1), "material ambient"},
      {vertex, Range(kVertexMaterial + kMaterialSpecular, 1), "material specular"},
      {vertex, Range(kVertexMaterial + kMaterialEmissive, 1), "material emissive"},
      {vertex, Range(kVertexMaterial + kMaterialPower, 1), "material power"},
      {vertex, Range(kVertexGlobalAmbient, 1), "global ambient"},
      {vertex, Range(kVertexLightCount, 1), "number of lights"},
      {vertex, Range(kWorldInverseTranspose, 4), "inverse transpose of world, transposed"},
      {vertex, LightRow(kVertexLights),
       "light i, for i = 0 to " + std::to_string(kVertexLightSlots - 1)},
      {pixel, Range(kPixelCameraPosition, 1), "camera position"},
      {pixel, Range(kPixelMaterial + kMaterialDiffuse, 1), "material diffuse"},
      {pixel, Range(kPixelMaterial + kMaterialAmbient, 1), "material ambient"},
      {pixel, Range(kPixelMaterial + kMaterialSpecular, 1), "material specular"},
      {pixel, Range(kPixelMaterial + kMaterialEmissive, 1), "material emissive"},
      {pixel, Range(kPixelMaterial + kMaterialPower, 1), "material power"},
      {pixel, Range(kPixelGlobalAmbient, 1), "global ambient"},
      {pixel, Range(kPixelLightCount, 1), "number of lights"},
      {pixel, LightRow(kPixelLights),
       "light i, for i = 0 to " + std::to_string(kPixelLightSlots - 1)},
      {light, offset(kLightType), "type"},
      {light, offset(kLightPosition), "position"},
      {light, offset(kLightDirection), "direction"},
      {light, offset(kLightDiffuse), "diffuse"},
      {light, offset(kLightSpecular), "specular"},
      {light, offset(kLightAmbient), "ambient"},
      {light, offset(kLightRangeFalloffThetaPhi), "range, falloff, theta, phi"},
      {light, offset(kLightAttenuation), "attenuation"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.section) + ": " + row.key);
    ASSERT_EQ(sections.count(row.section), 1u);
    const auto& table = sections.at(row.section);
    const auto found = table.find(row.key);
    ASSERT_NE(found, table.end()) << "no such row in " << path;
    ASSERT_FALSE(found->second.empty());
    EXPECT_EQ(found->second[0].rfind(row.meaning, 0), 0u) << found->second[0];
  }
  // The library's rows and nothing else in the tables of the two stages.
  EXPECT_EQ(sections.at(vertex).size(), 16u);  // the header row and the 15 above
  EXPECT_EQ(sections.at(pixel).size(), 10u);

  // The names shader sources may use: each on the row of its register.
  struct Stage {
    ShaderKind kind;
    const char* section;
    int lights;
    int slots;
  };
  for (const Stage& stage : {Stage{ShaderKind::Vertex, vertex, kVertexLights, kVertexLightSlots},
                             Stage{ShaderKind::Pixel, pixel, kPixelLights, kPixelLightSlots}}) {
    std::size_t named = 0;
    for (const RegisterName& entry : RegisterNames(stage.kind)) {
      SCOPED_TRACE(entry.name);
      const std::string quoted = "`" + entry.name + "`";
      const int slotNumber = (entry.number - stage.lights) / kLightRegisters;
      if (entry.name.rfind("SHADEKIT_LIGHT", 0) == 0 &&
          entry.name.rfind("SHADEKIT_LIGHT_", 0) != 0) {
        ASSERT_GE(entry.number, stage.lights);
        ASSERT_LT(slotNumber, stage.slots);
        const std::string slot = "SHADEKIT_LIGHT" + std::to_string(slotNumber) + "_";
        ASSERT_EQ(entry.name.rfind(slot, 0), 0u) << "the slot of c" << entry.number;
        const auto& row = sections.at(light).at(
            offset(entry.number - stage.lights - slotNumber * kLightRegisters));
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(row[1], "`SHADEKIT_LIGHTi_" + entry.name.substr(slot.size()) + "`");
        continue;
      }
      ++named;
      bool found = false;
      for (const auto& [key, cells] : sections.at(stage.section)) {
        if (cells.size() < 2 || cells[1] != quoted) continue;
        found = true;
        EXPECT_TRUE(key == "c" + std::to_string(entry.number) ||
                    key.rfind("c" + std::to_string(entry.number) + "–", 0) == 0)
            << key;
      }
      EXPECT_TRUE(found) << "not in " << stage.section;
    }
    // Every row but the header and the light slots' has its name.
    EXPECT_EQ(named, sections.at(stage.section).size() - 2) << stage.section;
  }

  // Who owns which registers, by stage.
  struct Ownership {
    const char* stage;
    int end;  // registers of the stage's file
    int library;
  };
  const Ownership stages[] = {{"vs_2_0, vs_3_0", kVertexRegisterCount, kVertexLibraryRegisters},
                              {"ps_2_0", kPixelRegisterCount2, kPixelLibraryRegisters},
                              {"ps_3_0", kPixelRegisterCount3, kPixelLibraryRegisters}};
  const auto& ownership = sections.at("Registers of the program");
  for (const Ownership& stage : stages) {
    SCOPED_TRACE(stage.stage);
    ASSERT_EQ(ownership.count(stage.stage), 1u);
    const std::vector<std::string> expected = {Range(0, stage.library),
                                               Range(stage.library, stage.end - stage.library)};
    EXPECT_EQ(ownership.at(stage.stage), expected);
  }
}

}  // namespace
}  // namespace shadekit
