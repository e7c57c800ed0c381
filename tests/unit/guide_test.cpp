// The user's guide against the code it describes: every operation of the
// header listed under the header's own group, and the default camera and
// light as the library makes them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scene/camera.h"
#include "scene/lighting.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Operation name -> the group heading it comes under ("---- Models ----" in
// the header, "### Models" in the guide).
std::map<std::string, std::string> OperationsByGroup(const std::string& text,
                                                     const std::regex& heading,
                                                     const std::regex& operation) {
  std::map<std::string, std::string> groups;
  std::string group;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, heading)) {
      group = match[1];
    } else if (!group.empty()) {
      for (auto it = std::sregex_iterator(line.begin(), line.end(), operation);
           it != std::sregex_iterator(); ++it) {
        groups.emplace((*it)[1], group);
      }
    }
  }
  return groups;
}

TEST(Guide, ListsEveryOperationUnderItsGroupInTheHeader) {
  const std::string guide = ReadText(std::string(DOCS_DIR) + "/guide.md");
  ASSERT_FALSE(guide.empty());
  const std::string operations = guide.substr(guide.find("## The operations"));
  const auto inHeader = OperationsByGroup(
      ReadText(std::string(HEADER_DIR) + "/shadekit.h"), std::regex(R"(^// ---- (.+?) -+$)"),
      std::regex(R"(^(?:int|Handle|double|PackedColor) (\w+)\()"));
  const auto inGuide =
      OperationsByGroup(operations, std::regex(R"(^### (.+)$)"), std::regex(R"(`(\w+)[(`])"));
  ASSERT_GT(inHeader.size(), 40u);
  for (const auto& [name, group] : inHeader) {
    const auto listed = inGuide.find(name);
    ASSERT_NE(listed, inGuide.end()) << name << " is not in the guide";
    EXPECT_EQ(listed->second, group) << name;
  }
}

// The words of a bash array as scripts/common.sh writes it: NAME=(a b
//   c) over any number of lines, comments after #.
std::set<std::string> BashArray(const std::string& script, const std::string& name) {
  const std::size_t start = script.find("\n" + name + "=(");
  EXPECT_NE(start, std::string::npos) << name;
  if (start == std::string::npos) return {};
  const std::size_t open = start + name.size() + 3;
  std::istringstream words(script.substr(open, script.find(')', open) - open));
  std::set<std::string> packages;
  for (std::string word; words >> word;) packages.insert(word);
  return packages;
}

// The words of the code spans (`...`) of a text, each span apart.
std::vector<std::set<std::string>> CodeSpans(const std::string& text) {
  std::vector<std::set<std::string>> spans;
  const std::string flat = std::regex_replace(text, std::regex(R"(\s+)"), " ");
  for (std::size_t open = flat.find('`'); open != std::string::npos;) {
    const std::size_t close = flat.find('`', open + 1);
    if (close == std::string::npos) break;
    std::istringstream words(flat.substr(open + 1, close - open - 1));
    spans.emplace_back();
    for (std::string word; words >> word;) spans.back().insert(word);
    open = flat.find('`', close + 1);
  }
  return spans;
}

// What the guide tells a user to install is what the build's own scripts
// install: the first code span of the section the packages to build and run,
// the first after "tests" those the tests add.
TEST(Guide, ListsThePackagesTheBuildScriptsInstall) {
  const std::string guide = ReadText(std::string(DOCS_DIR) + "/guide.md");
  const std::string script = ReadText(std::string(DOCS_DIR) + "/../scripts/common.sh");
  ASSERT_FALSE(script.empty());
  const std::size_t start = guide.find("### What the system needs");
  ASSERT_NE(start, std::string::npos);
  const std::string section = guide.substr(start, guide.find("\n#", start + 4) - start);
  const std::vector<std::set<std::string>> spans = CodeSpans(section);
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(spans[0], BashArray(script, "RUN_PACKAGES"));
  const std::vector<std::set<std::string>> afterTests =
      CodeSpans(section.substr(section.find("tests need")));
  ASSERT_FALSE(afterTests.empty());
  EXPECT_EQ(afterTests[0], BashArray(script, "TEST_PACKAGES"));
}

// "| eye | (320, 240, −415.692) ..." -> the numbers of that table row.
std::vector<double> RowNumbers(const std::string& guide, const std::string& row) {
  const std::size_t start = guide.find("| " + row + " |");
  EXPECT_NE(start, std::string::npos) << row;
  if (start == std::string::npos) return {};
  const std::size_t value = start + row.size() + 5;  // after "| row | "
  std::string line = guide.substr(value, guide.find('\n', start) - value);
  line = std::regex_replace(line, std::regex("\u2212"), "-");
  line = line.substr(0, line.find(" ("));  // numbers in parentheses after the value explain it
  std::vector<double> numbers;
  const std::regex number(R"(-?\d+(\.\d+)?)");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), number);
       it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stod(it->str()));
  }
  return numbers;
}

TEST(Guide, GivesTheDefaultCameraAndLightTheLibraryMakes) {
  const std::string guide = ReadText(std::string(DOCS_DIR) + "/guide.md");
  const shadekit::Camera camera = shadekit::DefaultCamera(640, 480);
  const auto near = [](double a, double b) { return std::abs(a - b) < 1e-3; };
  const std::vector<double> eye = RowNumbers(guide, "eye");
  ASSERT_EQ(eye.size(), 3u);
  EXPECT_TRUE(near(eye[0], camera.eye.x) && near(eye[1], camera.eye.y) &&
              near(eye[2], camera.eye.z))
      << camera.eye.x << " " << camera.eye.y << " " << camera.eye.z;
  const std::vector<double> target = RowNumbers(guide, "target");
  ASSERT_EQ(target.size(), 3u);
  EXPECT_TRUE(near(target[0], camera.target.x) && near(target[1], camera.target.y) &&
              near(target[2], camera.target.z));
  const std::vector<double> nearPlane = RowNumbers(guide, "near plane");
  ASSERT_EQ(nearPlane.size(), 1u);
  EXPECT_TRUE(near(nearPlane[0], camera.nearPlane)) << camera.nearPlane;
  const std::vector<double> farPlane = RowNumbers(guide, "far plane");
  ASSERT_EQ(farPlane.size(), 1u);
  EXPECT_TRUE(near(farPlane[0], camera.farPlane)) << camera.farPlane;
  const std::vector<double> fieldOfView = RowNumbers(guide, "vertical field of view");
  ASSERT_EQ(fieldOfView.size(), 1u);
  EXPECT_TRUE(near(fieldOfView[0], camera.verticalFieldOfView * 180 / 3.14159265358979))
      << camera.verticalFieldOfView;

  const shadekit::Light light = shadekit::DefaultLight();
  const float root3 = std::sqrt(3.0f);
  EXPECT_TRUE(near(light.direction.x, 1 / root3) && near(light.direction.y, -1 / root3) &&
              near(light.direction.z, 1 / root3));
  // Sentences wrap anywhere in the file.
  const std::string flat = std::regex_replace(guide, std::regex(R"(\s+)"), " ");
  EXPECT_NE(flat.find("shining along (1, −1, 1) normalised"), std::string::npos);
  std::ostringstream colours;
  colours << "diffuse (" << light.diffuse.r << ", " << light.diffuse.g << ", " << light.diffuse.b
          << "), specular (" << light.specular.r << ", " << light.specular.g << ", "
          << light.specular.b << "), ambient (" << light.ambient.r << ", " << light.ambient.g
          << ", " << light.ambient.b << ")";
  EXPECT_NE(flat.find(colours.str()), std::string::npos) << colours.str();
}

}  // namespace
