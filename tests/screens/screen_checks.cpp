#include "screen_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/png_file.h"
#include "image/screen_pixels.h"
#include "shadekit.h"

namespace screen_checks {
namespace {

#include "screen_check_shaders.inc"

using shadekit::FloatToHalf;
using shadekit::HalfToFloat;

std::string Text(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// The shader's bytecode written to the folder and loaded; negative when that fails.
Handle LoadShader(const std::string& folder, const char* name,
                  std::span<const std::uint8_t> bytecode) {
  const std::string path = folder + "/" + name + ".pso";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytecode.data()),
             static_cast<std::streamsize>(bytecode.size()));
  return LoadPixelShader(path.c_str());
}

std::vector<float> Read(int target, int width, int height, Failures* failures) {
  std::vector<float> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4,
                          -12345.0f);
  if (ReadScreenPixels(target, 0, 0, width, height, rgba.data()) != 0)
    failures->push_back("ReadScreenPixels failed");
  return rgba;
}

// Compares pixel by pixel; reports the first few that differ by more than
// the tolerance.
void ExpectPixels(const std::string& what, const std::vector<float>& actual,
                  const std::vector<float>& expected, int width, float tolerance,
                  Failures* failures) {
  int reported = 0;
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    const bool same = tolerance == 0.0f ? actual[i] == expected[i]
                                        : std::fabs(actual[i] - expected[i]) <= tolerance;
    if (same) continue;
    if (++reported > 4) break;
    const std::size_t pixel = i / 4;
    failures->push_back(what + ": pixel (" + std::to_string(pixel % static_cast<std::size_t>(width)) +
                        ", " + std::to_string(pixel / static_cast<std::size_t>(width)) +
                        ") channel " + std::to_string(i % 4) + " is " + Text(actual[i]) +
                        ", not " + Text(expected[i]));
  }
  if (actual.size() != expected.size()) failures->push_back(what + ": sizes differ");
}

void Expect(bool condition, const std::string& what, Failures* failures) {
  if (!condition) failures->push_back(what);
}

// A rectangle from (x1, y1) to (x2, y2) at z = 0 seen from both sides,
// written as a model and loaded.
Handle LoadSquare(const std::string& path, int x1, int y1, int x2, int y2) {
  std::ofstream(path) << "Metasequoia Document\nFormat Text Ver 1.0\n\nObject \"square\" {\n"
                      << "\tvertex 4 {\n\t\t" << x1 << ' ' << y1 << " 0\n\t\t" << x2 << ' ' << y1
                      << " 0\n\t\t" << x2 << ' ' << y2 << " 0\n\t\t" << x1 << ' ' << y2
                      << " 0\n\t}\n\tface 4 {\n\t\t3 V(0 1 2)\n\t\t3 V(0 2 1)\n"
                         "\t\t3 V(0 2 3)\n\t\t3 V(0 3 2)\n\t}\n}\nEof\n";
  return LoadModel(path.c_str());
}

constexpr int kPatternWidth = 7;  // odd and not a power of two, so half
constexpr int kPatternHeight = 5;  // a texel off shows

// A pattern in the format's layout and what ReadScreenPixels gives for it;
// the float formats carry values above 1 and below 0.
struct Pattern {
  std::vector<std::uint8_t> bytes;
  std::vector<float> rgba;
};

Pattern MakePattern(int format) {
  Pattern pattern;
  const int pixels = kPatternWidth * kPatternHeight;
  static constexpr float kFloats[] = {-2.5f, 0.0f, 0.25f, 1.0f, 1.5f, 3.75f, 100.0f, -0.125f,
                                      0.5f,  2.0f, 1e-3f, 65504.0f, -7.0f, 0.875f, 12.0f};
  auto append = [&](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    pattern.bytes.insert(pattern.bytes.end(), bytes, bytes + size);
  };
  for (int p = 0; p < pixels; ++p) {
    for (int c = 0; c < 4; ++c) {
      const auto index = static_cast<std::size_t>((p * 4 + c * 3) % 15);
      switch (format) {
        case kScreenFormatRgba8: {
          const auto byte = static_cast<std::uint8_t>((p * 37 + c * 85) % 256);
          append(&byte, 1);
          pattern.rgba.push_back(static_cast<float>(byte) / 255.0f);
          break;
        }
        case kScreenFormatRgba16F: {
          const std::uint16_t half = FloatToHalf(kFloats[index]);
          append(&half, 2);
          pattern.rgba.push_back(HalfToFloat(half));
          break;
        }
        case kScreenFormatRgba32F:
          append(&kFloats[index], 4);
          pattern.rgba.push_back(kFloats[index]);
          break;
        default:  // R32F: one float, read as (r, 0, 0, 1)
          if (c == 0) append(&kFloats[index], 4);
          pattern.rgba.push_back(c == 0 ? kFloats[index] : c == 3 ? 1.0f : 0.0f);
          break;
      }
    }
  }
  return pattern;
}

const char* FormatName(int format) {
  static constexpr const char* kNames[] = {"RGBA8", "RGBA16F", "RGBA32F", "R32F"};
  return kNames[format];
}

// An image of every format copied into a screen of its format and that
// screen into a second one, point sampled, then the RGBA8 ones linearly:
// read back exactly as made, so a pass covers each pixel once with texel
// centres on pixel centres and every format keeps its values.
void FormatsRoundTripThroughPasses(const std::string& folder, Failures* failures) {
  const Handle copy = LoadShader(folder, "copy", kCopyPixelShader);
  // The second copy goes through the library's vs_3_0 where the device has one.
  const Handle copy3 = GetShaderVersion() >= kShaderVersion3
                           ? LoadShader(folder, "copy3", kCopy3PixelShader)
                           : copy;
  Expect(copy >= 0 && copy3 >= 0, "the copy shaders do not load", failures);
  for (int format = kScreenFormatRgba8; format <= kScreenFormatR32F; ++format) {
    const std::string name = FormatName(format);
    const Pattern pattern = MakePattern(format);
    const Handle image = CreateImage(kPatternWidth, kPatternHeight, format, pattern.bytes.data());
    const Handle first = MakeScreen(kPatternWidth, kPatternHeight, format);
    const Handle second = MakeScreen(kPatternWidth, kPatternHeight, format);
    if (image < 0 || first < 0 || second < 0) {
      failures->push_back(name + ": the image or screens were not made");
      continue;
    }
    int width = 0, height = 0;
    Expect(GetImageSize(second, &width, &height) == 0 && width == kPatternWidth &&
               height == kPatternHeight,
           name + ": GetImageSize of the screen", failures);
    const std::vector<int> filters =
        format == kScreenFormatRgba8 ? std::vector<int>{kFilterPoint, kFilterLinear}
                                     : std::vector<int>{kFilterPoint};
    for (int filter : filters) {
      const std::string what = name + " filter " + std::to_string(filter);
      SetSamplerState(0, filter, kAddressClamp);
      Expect(SelectDrawTarget(first) == 0 && SetShaderTexture(0, image) == 0 &&
                 DrawScreenQuad(copy) == 0,
             what + ": the image was not copied", failures);
      ExpectPixels(what + ", image to screen", Read(first, kPatternWidth, kPatternHeight, failures),
                   pattern.rgba, kPatternWidth, 0.0f, failures);
      Expect(SelectDrawTarget(second) == 0 && SetShaderTexture(0, first) == 0 &&
                 DrawScreenQuad(copy3) == 0,
             what + ": the screen was not copied", failures);
      ExpectPixels(what + ", screen to screen",
                   Read(second, kPatternWidth, kPatternHeight, failures), pattern.rgba,
                   kPatternWidth, 0.0f, failures);
    }
    SetShaderTexture(0, -1);
    SelectDrawTarget(kDrawTargetBack);
    ReleaseImage(image);
    ReleaseScreen(first);
    ReleaseScreen(second);
  }
}

// The 4 x 4 image the sampler states are checked on: every texel and channel
// different, alpha too, so that the transparent border shows.
constexpr int kTexels = 4;
std::array<std::uint8_t, kTexels * kTexels * 4> SamplerImage() {
  std::array<std::uint8_t, kTexels * kTexels * 4> texels{};
  for (int y = 0; y < kTexels; ++y) {
    for (int x = 0; x < kTexels; ++x) {
      std::uint8_t* texel = &texels[static_cast<std::size_t>((y * kTexels + x) * 4)];
      texel[0] = static_cast<std::uint8_t>(40 + 60 * x);
      texel[1] = static_cast<std::uint8_t>(20 + 70 * y);
      texel[2] = static_cast<std::uint8_t>((x * 3 + y * 5) * 13);
      texel[3] = static_cast<std::uint8_t>(255 - 30 * (x + y));
    }
  }
  return texels;
}

// Which texel a whole texel coordinate addresses, or -1 for the border.
int Address(int i, int mode) {
  switch (mode) {
    case kAddressWrap: return ((i % kTexels) + kTexels) % kTexels;
    case kAddressClamp: return std::clamp(i, 0, kTexels - 1);
    case kAddressMirror: {
      const int period = ((i % (2 * kTexels)) + 2 * kTexels) % (2 * kTexels);
      return period < kTexels ? period : 2 * kTexels - 1 - period;
    }
    default: return i >= 0 && i < kTexels ? i : -1;
  }
}

// The sampler's result at (u, v) as Direct3D 9 defines it: point takes the
// texel the coordinate falls in, linear weighs the four around it by
// distance to their centres.
std::array<float, 4> Reference(const std::array<std::uint8_t, kTexels * kTexels * 4>& texels,
                               float u, float v, int filter, int mode) {
  auto texel = [&](int x, int y, int c) {
    const int ax = Address(x, mode), ay = Address(y, mode);
    if (ax < 0 || ay < 0) return 0.0f;
    return static_cast<float>(texels[static_cast<std::size_t>((ay * kTexels + ax) * 4 + c)]) /
           255.0f;
  };
  std::array<float, 4> result{};
  const float x = u * kTexels, y = v * kTexels;
  for (int c = 0; c < 4; ++c) {
    if (filter == kFilterPoint) {
      result[static_cast<std::size_t>(c)] =
          texel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), c);
      continue;
    }
    const float fx = x - 0.5f, fy = y - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
    result[static_cast<std::size_t>(c)] =
        (texel(x0, y0, c) * (1 - ax) + texel(x0 + 1, y0, c) * ax) * (1 - ay) +
        (texel(x0, y0 + 1, c) * (1 - ax) + texel(x0 + 1, y0 + 1, c) * ax) * ay;
  }
  return result;
}

// Point and linear filtering with each address mode, sampled across both
// edges of the image at coordinates off the texel boundaries, against the
// CPU's reference (linear within the device's 8-bit weights).
void SamplerStatesMatchCpuReferences(const std::string& folder, Failures* failures) {
  const Handle sampleAt = LoadShader(folder, "sample_at", kSampleAtPixelShader);
  const auto texels = SamplerImage();
  const Handle image = CreateImage(kTexels, kTexels, kScreenFormatRgba8, texels.data());
  constexpr int kWidth = 16, kHeight = 4;
  const Handle screen = MakeScreen(kWidth, kHeight, kScreenFormatRgba32F);
  if (sampleAt < 0 || image < 0 || screen < 0) {
    failures->push_back("the shader, image or screen was not made");
    return;
  }
  // u = t0.x * 4 - 1.3 and v = t0.y * 4 - 0.95: from below 0 to above 2.
  const float mapping[8] = {4.0f, 4.0f, 0, 0, -1.3f, -0.95f, 0, 0};
  SetPixelShaderConstants(0, mapping, 2);
  SelectDrawTarget(screen);
  SetShaderTexture(0, image);
  for (int filter : {kFilterPoint, kFilterLinear}) {
    for (int mode : {kAddressWrap, kAddressClamp, kAddressMirror, kAddressBorder}) {
      const std::string what =
          "filter " + std::to_string(filter) + " address " + std::to_string(mode);
      Expect(SetSamplerState(0, filter, mode) == 0 && DrawScreenQuad(sampleAt) == 0,
             what + ": not drawn", failures);
      std::vector<float> expected;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const float u = (static_cast<float>(x) + 0.5f) / kWidth * mapping[0] + mapping[4];
          const float v = (static_cast<float>(y) + 0.5f) / kHeight * mapping[1] + mapping[5];
          for (float channel : Reference(texels, u, v, filter, mode)) expected.push_back(channel);
        }
      }
      ExpectPixels(what, Read(screen, kWidth, kHeight, failures), expected, kWidth,
                   filter == kFilterPoint ? 1e-6f : 2.0f / 255.0f, failures);
    }
  }
  SetShaderTexture(0, -1);
  SelectDrawTarget(kDrawTargetBack);
}

// Anisotropic filtering, whose footprint is the device's own: an image of
// four flat quadrants copied 1:1 keeps each quadrant's colour away from the
// edges between them, so it samples where the other filters do.
void AnisotropicFilteringSamplesTheSamePlace(const std::string& folder, Failures* failures) {
  const Handle copy = LoadShader(folder, "copy", kCopyPixelShader);
  constexpr int kSize = 16;
  std::vector<std::uint8_t> quadrants;
  static constexpr std::uint8_t kColours[4][4] = {
      {255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 255}, {255, 255, 255, 0}};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const auto* colour = kColours[(y >= kSize / 2) * 2 + (x >= kSize / 2)];
      quadrants.insert(quadrants.end(), colour, colour + 4);
    }
  }
  const Handle image = CreateImage(kSize, kSize, kScreenFormatRgba8, quadrants.data());
  const Handle screen = MakeScreen(kSize, kSize, kScreenFormatRgba8);
  Expect(copy >= 0 && SelectDrawTarget(screen) == 0 && SetShaderTexture(0, image) == 0 &&
             SetSamplerState(0, kFilterAnisotropic, kAddressClamp) == 0 &&
             DrawScreenQuad(copy) == 0,
         "not drawn", failures);
  const std::vector<float> drawn = Read(screen, kSize, kSize, failures);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int inside = std::min({x, y, kSize - 1 - x, kSize - 1 - y, std::abs(2 * x + 1 - kSize) / 2,
                                   std::abs(2 * y + 1 - kSize) / 2});
      if (inside < 2) continue;  // within two texels of an edge the filter may blend
      for (int c = 0; c < 4; ++c) {
        const float expected =
            quadrants[static_cast<std::size_t>((y * kSize + x) * 4 + c)] / 255.0f;
        const float actual = drawn[static_cast<std::size_t>((y * kSize + x) * 4 + c)];
        if (std::fabs(actual - expected) > 1.0f / 255) {
          failures->push_back("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                              ") channel " + std::to_string(c) + " is " + Text(actual) + ", not " +
                              Text(expected));
          return;
        }
      }
    }
  }
  SelectDrawTarget(kDrawTargetBack);
}

// A ps_3_0 writing four colours into four screens at once, each read back,
// then a clear of all four.
void FourScreensFromOnePixelShader(const std::string& folder, Failures* failures) {
  if (GetShaderVersion() < kShaderVersion3) return;  // ps_3_0 only
  const Handle shader = LoadShader(folder, "four_targets", kFourTargetsPixelShader);
  std::array<Handle, 4> screens{};
  for (Handle& screen : screens) screen = MakeScreen(3, 2, kScreenFormatRgba32F);
  const float colours[16] = {1, 0, 0, 1, 0, 2.5f, 0, 1, 0, 0, -1.5f, 0.5f, 0.25f, 0.5f, 0.75f, 7};
  Expect(shader >= 0 && SelectDrawTargets(screens.data(), 4) == 0 &&
             SetPixelShaderConstants(0, colours, 4) == 0 && DrawScreenQuad(shader) == 0,
         "the four screens were not drawn", failures);
  for (std::size_t i = 0; i < screens.size(); ++i) {
    std::vector<float> expected;
    for (int pixel = 0; pixel < 6; ++pixel) expected.insert(expected.end(), colours + i * 4, colours + i * 4 + 4);
    ExpectPixels("oC" + std::to_string(i), Read(screens[i], 3, 2, failures), expected, 3, 0.0f,
                 failures);
  }
  Expect(ClearDrawTarget() == 0, "ClearDrawTarget failed", failures);
  for (std::size_t i = 0; i < screens.size(); ++i) {
    std::vector<float> black;
    for (int pixel = 0; pixel < 6; ++pixel) black.insert(black.end(), {0, 0, 0, 1});
    ExpectPixels("cleared screen " + std::to_string(i), Read(screens[i], 3, 2, failures), black,
                 3, 0.0f, failures);
  }
  SelectDrawTarget(kDrawTargetBack);
}

// VPOS of a ps_3_0 pass: each pixel's whole coordinates, as Direct3D 9 gives them.
void PixelPositionsAreWholeNumbers(const std::string& folder, Failures* failures) {
  if (GetShaderVersion() < kShaderVersion3) return;
  const Handle shader = LoadShader(folder, "position", kPositionPixelShader);
  const Handle screen = MakeScreen(5, 3, kScreenFormatRgba32F);
  const float blue[4] = {0, 0, 1, 1};
  Expect(shader >= 0 && SelectDrawTarget(screen) == 0 && SetPixelShaderConstants(0, blue, 1) == 0 &&
             DrawScreenQuad(shader) == 0,
         "not drawn", failures);
  std::vector<float> expected;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) expected.insert(expected.end(), {float(x), float(y), 1, 1});
  }
  ExpectPixels("VPOS", Read(screen, 5, 3, failures), expected, 5, 0.0f, failures);
  SelectDrawTarget(kDrawTargetBack);
}

// A pass on the back and the front screen, read back as 8-bit values.
void TheBackAndFrontScreensReadBack(const std::string& folder, Failures* failures) {
  const Handle shader = LoadShader(folder, "constant", kConstantPixelShader);
  const float colour[4] = {0.2f, 0.4f, 0.6f, 0.5f};
  for (int target : {kDrawTargetBack, kDrawTargetFront}) {
    const std::string what = target == kDrawTargetBack ? "back" : "front";
    Expect(SelectDrawTarget(target) == 0 && SetPixelShaderConstants(0, colour, 1) == 0 &&
               DrawScreenQuad(shader) == 0,
           what + ": not drawn", failures);
    std::vector<float> rgba(4 * 3 * 2);
    Expect(ReadScreenPixels(target, 637, 478, 3, 2, rgba.data()) == 0, what + ": not read",
           failures);
    std::vector<float> expected;
    for (int pixel = 0; pixel < 6; ++pixel) {
      for (int c = 0; c < 3; ++c) expected.push_back(std::round(colour[c] * 255) / 255);
      expected.push_back(1);
    }
    ExpectPixels(what, rgba, expected, 3, 0.5f / 255, failures);
  }
  SelectDrawTarget(kDrawTargetBack);
}

// Two triangles of opposite windings side by side: a model drawn
// into a screen of the window's size matches the back screen's picture
// pixel for pixel, so the screen keeps the rows, the culling and the
// viewport of the back screen.
void ModelsDrawIntoScreensAsOntoTheBackScreen(const std::string& folder, Failures* failures) {
  const std::string path = folder + "/two_windings.mqo";
  std::ofstream(path) << "Metasequoia Document\nFormat Text Ver 1.0\n\n"
                         "Object \"two\" {\n\tvertex 6 {\n"
                         "\t\t100 400 0\n\t\t300 400 0\n\t\t100 250 0\n"
                         "\t\t350 400 0\n\t\t550 400 0\n\t\t350 250 0\n\t}\n"
                         "\tface 2 {\n\t\t3 V(0 1 2)\n\t\t3 V(3 5 4)\n\t}\n}\nEof\n";
  const Handle model = LoadModel(path.c_str());
  const Handle screen = MakeScreen(kDefaultScreenWidth, kDefaultScreenHeight, kScreenFormatRgba8);
  std::vector<float> pictures[2];
  for (int i = 0; i < 2; ++i) {
    Expect(SelectDrawTarget(i == 0 ? screen : kDrawTargetBack) == 0 && ClearDrawTarget() == 0 &&
               DrawModel(model) == 0,
           "not drawn", failures);
    pictures[i] = Read(i == 0 ? screen : kDrawTargetBack, kDefaultScreenWidth,
                       kDefaultScreenHeight, failures);
    for (std::size_t p = 3; p < pictures[i].size(); p += 4) pictures[i][p] = 1;  // no alpha on the back screen
  }
  int lit = 0, litBelow = 0;
  for (std::size_t p = 0; p < pictures[1].size(); p += 4) {
    if (pictures[1][p] + pictures[1][p + 1] + pictures[1][p + 2] == 0) continue;
    ++lit;
    litBelow += p / 4 >= static_cast<std::size_t>(kDefaultScreenWidth * kDefaultScreenHeight / 2);
  }
  // One triangle of 15000 pixels is culled; both lie high in the world, so
  // in the top half of the picture.
  Expect(lit > 10000 && lit < 20000, "lit pixels on the back screen: " + std::to_string(lit),
         failures);
  Expect(litBelow == 0, "drawn upside down: " + std::to_string(litBelow) + " pixels", failures);
  ExpectPixels("screen against back screen", pictures[0], pictures[1], kDefaultScreenWidth, 0.0f,
               failures);
}

// Pixel c0 is the camera's position in model draws, whatever the program
// put there, and the program's in a pass.
void ModelDrawsKeepTheLibrarysRegisters(const std::string& folder, Failures* failures) {
  const Handle pixel = LoadShader(folder, "constant", kConstantPixelShader);
  const std::string vertexPath = folder + "/model_position.vso";
  std::ofstream(vertexPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(kModelPositionVertexShader),
             sizeof kModelPositionVertexShader);
  const Handle vertex = LoadVertexShader(vertexPath.c_str());
  const Handle model = LoadSquare(folder + "/square.mqo", 0, 0, 640, 480);
  const Handle screen = MakeScreen(kDefaultScreenWidth, kDefaultScreenHeight, kScreenFormatRgba32F);
  const float programs[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  Expect(pixel >= 0 && vertex >= 0 && model >= 0 && SelectDrawTarget(screen) == 0 &&
             SetPixelShaderConstants(0, programs, 1) == 0 && DrawScreenQuad(pixel) == 0,
         "the pass was not drawn", failures);
  std::vector<float> centre(4);
  ReadScreenPixels(screen, 320, 240, 1, 1, centre.data());
  ExpectPixels("the pass", centre, std::vector<float>(programs, programs + 4), 1, 0.0f, failures);
  Expect(UseUserShadersForModels(true) == 0 && SelectVertexShader(vertex) == 0 &&
             SelectPixelShader(pixel) == 0 && DrawModel(model) == 0,
         "the model was not drawn", failures);
  ReadScreenPixels(screen, 320, 240, 1, 1, centre.data());
  Vector eye{};
  GetCameraPosition(&eye);
  ExpectPixels("the model draw", {centre[0], centre[1], centre[2]}, {eye.x, eye.y, eye.z}, 1,
               1e-3f, failures);
  UseUserShadersForModels(false);
  SelectDrawTarget(kDrawTargetBack);
}

constexpr float kPi = 3.14159265358979f;

// What a point sampled image drawn as a quad shows at each pixel of a target:
// the texel under the pixel's centre mapped back into the image, the clear
// colour outside; -1 where the centre lies within a hundredth of a pixel of
// an edge, whose pixels the rasteriser may give either way.
std::vector<float> QuadReference(const Pattern& image, int targetWidth, int targetHeight,
                                 float cx, float cy, float scaleX, float scaleY, float angle) {
  std::vector<float> expected;
  const float cosine = std::cos(angle), sine = std::sin(angle);
  for (int y = 0; y < targetHeight; ++y) {
    for (int x = 0; x < targetWidth; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      const float u = (dx * cosine + dy * sine) / scaleX + kPatternWidth / 2.0f;
      const float v = (-dx * sine + dy * cosine) / scaleY + kPatternHeight / 2.0f;
      const bool nearEdge = std::min({std::fabs(u), std::fabs(v), std::fabs(u - kPatternWidth),
                                      std::fabs(v - kPatternHeight)}) * std::fabs(scaleX) < 0.01f;
      if (nearEdge) {
        expected.insert(expected.end(), {-1, -1, -1, -1});
      } else if (u < 0 || v < 0 || u >= kPatternWidth || v >= kPatternHeight) {
        expected.insert(expected.end(), {0, 0, 0, 1});
      } else {
        const auto texel = static_cast<std::size_t>(static_cast<int>(v) * kPatternWidth + static_cast<int>(u));
        expected.insert(expected.end(), image.rgba.begin() + static_cast<std::ptrdiff_t>(texel * 4),
                        image.rgba.begin() + static_cast<std::ptrdiff_t>(texel * 4 + 4));
      }
    }
  }
  return expected;
}

// The drawn pixels against a reference, leaving out those it marks -1.
void ExpectDrawn(const std::string& what, std::vector<float> drawn,
                 const std::vector<float>& expected, int width, Failures* failures) {
  for (std::size_t i = 0; i < drawn.size() && i < expected.size(); ++i)
    if (expected[i] == -1) drawn[i] = -1;
  ExpectPixels(what, drawn, expected, width, 0.0f, failures);
}

// 2D draws of an image at scale 1 (linear and point filtering alike),
// stretched, mirrored and turned (point filtering), against the CPU's
// picture of each, on a screen and on the back screen, and through a user
// pixel shader.
void ImagesDrawPixelForPixelScaledAndTurned(const std::string& folder, Failures* failures) {
  const Pattern pattern = MakePattern(kScreenFormatRgba8);
  const Handle image = CreateImage(kPatternWidth, kPatternHeight, kScreenFormatRgba8,
                                   pattern.bytes.data());
  constexpr int kWidth = 20, kHeight = 16;
  const Handle screen = MakeScreen(kWidth, kHeight, kScreenFormatRgba8);
  const float w = kPatternWidth, h = kPatternHeight;
  struct Case {
    const char* name;
    int filter;
    std::function<int()> draw;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"at scale 1, linear", kFilterLinear, [&] { return DrawImage(3, 2, image, false); },
       QuadReference(pattern, kWidth, kHeight, 3 + w / 2, 2 + h / 2, 1, 1, 0)},
      {"at scale 1, point", kFilterPoint, [&] { return DrawImage(12, 9, image, false); },
       QuadReference(pattern, kWidth, kHeight, 12 + w / 2, 9 + h / 2, 1, 1, 0)},
      {"stretched twice", kFilterPoint, [&] { return DrawImageScaled(1, 1, 15, 11, image, false); },
       QuadReference(pattern, kWidth, kHeight, 8, 6, 2, 2, 0)},
      {"mirrored", kFilterPoint, [&] { return DrawImageScaled(15, 1, 1, 11, image, false); },
       QuadReference(pattern, kWidth, kHeight, 8, 6, -2, 2, 0)},
      {"turned a quarter", kFilterPoint,
       [&] { return DrawImageRotated(10, 8, 2, kPi / 2, image, false); },
       QuadReference(pattern, kWidth, kHeight, 10, 8, 2, 2, kPi / 2)},
      {"turned a little", kFilterPoint,
       [&] { return DrawImageRotated(9.5f, 7.25f, 1.5f, 0.3f, image, false); },
       QuadReference(pattern, kWidth, kHeight, 9.5f, 7.25f, 1.5f, 1.5f, 0.3f)},
  };
  for (const Case& c : cases) {
    Expect(SelectDrawTarget(screen) == 0 && ClearDrawTarget() == 0 &&
               SetSamplerState(0, c.filter, kAddressClamp) == 0 && c.draw() == 0,
           std::string(c.name) + ": not drawn", failures);
    ExpectDrawn(c.name, Read(screen, kWidth, kHeight, failures), c.expected, kWidth, failures);
  }
  // The back screen, pixel for pixel.
  SetSamplerState(0, kFilterLinear, kAddressClamp);
  Expect(SelectDrawTarget(kDrawTargetBack) == 0 && ClearDrawTarget() == 0 &&
             DrawImage(600, 470, image, false) == 0,
         "not drawn on the back screen", failures);
  std::vector<float> back(static_cast<std::size_t>(kWidth * 10 * 4));
  Expect(ReadScreenPixels(kDrawTargetBack, 620 - kWidth, 470, kWidth, 10, back.data()) == 0,
         "the back screen not read", failures);
  // The back screen keeps no alpha.
  std::vector<float> onBack =
      QuadReference(pattern, kWidth, 10, 600 - (620 - kWidth) + w / 2, h / 2, 1, 1, 0);
  for (std::size_t i = 3; i < onBack.size(); i += 4) onBack[i] = onBack[i] == -1 ? -1 : 1;
  ExpectDrawn("on the back screen", back, onBack, kWidth, failures);
  // A user pixel shader fills the image's rectangle with c0.
  const Handle constant = LoadShader(folder, "constant", kConstantPixelShader);
  const float colour[4] = {0.2f, 0.6f, 1.0f, 1.0f};
  Expect(SelectDrawTarget(screen) == 0 && ClearDrawTarget() == 0 &&
             SetPixelShaderConstants(0, colour, 1) == 0 && SelectPixelShader(constant) == 0 &&
             UseUserShadersFor2D(true) == 0 && DrawImage(3, 2, image, false) == 0,
         "not drawn with the user shader", failures);
  UseUserShadersFor2D(false);
  const std::vector<float> filled = Read(screen, kWidth, kHeight, failures);
  int inside = 0, outside = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float* pixel = &filled[static_cast<std::size_t>((y * kWidth + x) * 4)];
      const bool in = x >= 3 && x < 3 + kPatternWidth && y >= 2 && y < 2 + kPatternHeight;
      const float expected[4] = {in ? std::round(colour[0] * 255) / 255 : 0,
                                 in ? std::round(colour[1] * 255) / 255 : 0, in ? 1.0f : 0, 1};
      bool same = true;
      for (int c = 0; c < 4; ++c) same &= std::fabs(pixel[c] - expected[c]) < 0.5f / 255;
      (same ? inside : outside) += 1;
    }
  }
  Expect(outside == 0, "user shader: " + std::to_string(outside) + " pixels wrong", failures);
  SelectDrawTarget(kDrawTargetBack);
}

// Each blend mode of a 2D draw and of a model over a known background, on
// a float screen, against the CPU's formula.
void BlendModesMatchCpuReferences(const std::string& folder, Failures* failures) {
  const Handle constant = LoadShader(folder, "constant", kConstantPixelShader);
  const float background[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  const float texels[8] = {0.5f, 0.25f, 1.0f, 0.5f, 1.5f, 0.0f, 0.75f, 0.25f};
  const Handle image = CreateImage(2, 1, kScreenFormatRgba32F, texels);
  const Handle screen = MakeScreen(2, 1, kScreenFormatRgba32F);
  auto paintBackground = [&] {
    return SelectDrawTarget(screen) == 0 && SetPixelShaderConstants(0, background, 1) == 0 &&
           DrawScreenQuad(constant) == 0;
  };
  for (int mode = kBlendModeNone; mode <= kBlendModeMultiply; ++mode) {
    for (bool blended : {false, true}) {
      const std::string what = "mode " + std::to_string(mode) + (blended ? " blended" : " opaque");
      Expect(paintBackground() && SetDrawBlendMode(mode) == 0 &&
                 DrawImage(0, 0, image, blended) == 0,
             what + ": not drawn", failures);
      std::vector<float> expected;
      for (int pixel = 0; pixel < 2; ++pixel) {
        const float* s = texels + pixel * 4;
        for (int c = 0; c < 4; ++c) {
          const float d = background[c];
          const int effective = blended ? mode : kBlendModeNone;
          expected.push_back(effective == kBlendModeNone    ? s[c]
                             : effective == kBlendModeAlpha ? s[c] * s[3] + d * (1 - s[3])
                             : effective == kBlendModeAdd   ? s[c] + d
                                                            : s[c] * d);
        }
      }
      ExpectPixels(what, Read(screen, 2, 1, failures), expected, 2, 1e-6f, failures);
    }
  }
  // A model drawn added over the background: its own colour plus it.
  const Handle model = LoadSquare(folder + "/cover.mqo", -1000, -1000, 1000, 1000);
  Expect(SetDrawBlendMode(kBlendModeNone) == 0 && SelectDrawTarget(screen) == 0 &&
             ClearDrawTarget() == 0 && DrawModel(model) == 0,
         "the model was not drawn", failures);
  const std::vector<float> alone = Read(screen, 2, 1, failures);
  Expect(paintBackground() && SetDrawBlendMode(kBlendModeAdd) == 0 && DrawModel(model) == 0,
         "the model was not drawn added", failures);
  std::vector<float> added = alone;
  for (std::size_t i = 0; i < added.size(); ++i) added[i] += background[i % 4];
  ExpectPixels("model added", Read(screen, 2, 1, failures), added, 2, 1e-5f, failures);
  Expect(alone[0] + alone[1] + alone[2] > 0.1f, "the model is black", failures);
  SetDrawBlendMode(kBlendModeAlpha);
  SelectDrawTarget(kDrawTargetBack);
}

// SaveScreenShot with a screen selected writes that screen, each channel
// clamped to 0-1 and rounded to 8 bits.
void ScreenShotsOfScreensClampToEightBits(const std::string& folder, Failures* failures) {
  const Handle constant = LoadShader(folder, "constant", kConstantPixelShader);
  const Handle screen = MakeScreen(4, 2, kScreenFormatRgba16F);
  const float colour[4] = {0.2f, 1.5f, -0.5f, 1};
  const std::string path = folder + "/shot.png";
  Expect(SelectDrawTarget(screen) == 0 && SetPixelShaderConstants(0, colour, 1) == 0 &&
             DrawScreenQuad(constant) == 0 && SaveScreenShot(path.c_str()) == 0,
         "not drawn and saved", failures);
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::string error;
  if (!shadekit::ReadPng(path, &width, &height, &rgb, &error)) {
    failures->push_back("the screenshot does not read: " + error);
    return;
  }
  Expect(width == 4 && height == 2, "the screenshot is not 4 x 2", failures);
  // 0.2 as a half float is 0.199951..., 51 of 255 either way.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (rgb[i] != 51 || rgb[i + 1] != 255 || rgb[i + 2] != 0) {
      failures->push_back("pixel " + std::to_string(i / 3) + " is " + std::to_string(rgb[i]) +
                          ", " + std::to_string(rgb[i + 1]) + ", " + std::to_string(rgb[i + 2]));
      break;
    }
  }
  SelectDrawTarget(kDrawTargetBack);
}

// HLSL compiled by the library on this backend: a pass and a model drawn
// with their uniforms set at the registers the constant tables name, and a
// wrong source refused on one line with its place.
void CompiledShadersDrawWithTheirUniformsFoundByName(const std::string& folder,
                                                      Failures* failures) {
  const std::string passPath = folder + "/pass.hlsl";
  std::ofstream(passPath) << "float4 scale;\n"
                             "float4 offset : register(c5);\n"
                             "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
                             "  return float4(uv, 0, 1) * scale + offset;\n"
                             "}\n";
  for (const std::string profile : {"ps_2_0", "ps_3_0"}) {
    if (profile == "ps_3_0" && GetShaderVersion() < kShaderVersion3) continue;
    const Handle pass = CompilePixelShader(passPath.c_str(), "main", profile.c_str());
    const int scale = GetShaderConstantRegister(pass, "scale");
    const int offset = GetShaderConstantRegister(pass, "offset");
    Expect(pass >= 0 && scale == 0 && offset == 5,
           profile + ": not compiled with scale at c0 and offset at c5", failures);
    const Handle screen = MakeScreen(4, 4, kScreenFormatRgba32F);
    const float scaleValue[4] = {1, 1, 0, 0};
    // The same program drawn again with other constants, then the first
    // again: each draw sees its own.
    const std::array<std::array<float, 4>, 3> offsets = {
        {{0, 0, 0.25f, 0.5f}, {0, 0, 0.75f, -2}, {0, 0, 0.25f, 0.5f}}};
    for (const auto& offsetValue : offsets) {
      Expect(SetPixelShaderConstants(scale, scaleValue, 1) == 0 &&
                 SetPixelShaderConstants(offset, offsetValue.data(), 1) == 0 &&
                 SelectDrawTarget(screen) == 0 && DrawScreenQuad(pass) == 0,
             profile + ": the pass was not drawn", failures);
      std::vector<float> expected;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          expected.insert(expected.end(), {(static_cast<float>(x) + 0.5f) / 4,
                                           (static_cast<float>(y) + 0.5f) / 4, offsetValue[2],
                                           offsetValue[3]});
        }
      }
      ExpectPixels(profile + " pass with offset z " + std::to_string(offsetValue[2]),
                   Read(screen, 4, 4, failures), expected, 4, 1e-3f, failures);
    }
    SelectDrawTarget(kDrawTargetBack);
    ReleaseScreen(screen);
    ReleaseShader(pass);
  }

  const std::string vertexPath = folder + "/model.vs.hlsl";
  const std::string pixelPath = folder + "/model.ps.hlsl";
  std::ofstream(vertexPath) << "float4x4 worldViewProjection : register(c0);\n"
                               "float4 colour : register(c130);\n"
                               "void main(float4 p : POSITION, out float4 position : POSITION,\n"
                               "          out float4 shade : TEXCOORD0) {\n"
                               "  position = mul(p, worldViewProjection);\n"
                               "  shade = colour;\n"
                               "}\n";
  std::ofstream(pixelPath) << "float4 main(float4 shade : TEXCOORD0) : COLOR { return shade; }\n";
  const Handle vertex = CompileVertexShader(vertexPath.c_str(), "main", "vs_2_0");
  const Handle pixel = CompilePixelShader(pixelPath.c_str(), "main", "ps_2_0");
  const int colour = GetShaderConstantRegister(vertex, "colour");
  Expect(vertex >= 0 && pixel >= 0 && colour == 130 &&
             GetShaderConstantRegister(vertex, "worldViewProjection") == 0,
         "the model's pair was not compiled with colour at c130", failures);
  const Handle model = LoadSquare(folder + "/square.mqo", 0, 0, 640, 480);
  const Handle screen = MakeScreen(kDefaultScreenWidth, kDefaultScreenHeight, kScreenFormatRgba32F);
  const float colourValue[4] = {0.125f, 2.5f, -0.75f, 1};
  Expect(model >= 0 && SetVertexShaderConstants(colour, colourValue, 1) == 0 &&
             SelectDrawTarget(screen) == 0 && UseUserShadersForModels(true) == 0 &&
             SelectVertexShader(vertex) == 0 && SelectPixelShader(pixel) == 0 &&
             DrawModel(model) == 0,
         "the model was not drawn", failures);
  std::vector<float> centre(4);
  ReadScreenPixels(screen, 320, 240, 1, 1, centre.data());
  ExpectPixels("the model draw", centre, std::vector<float>(colourValue, colourValue + 4), 1, 1e-4f,
               failures);
  // A model loaded after another was released may be given its storage's
  // names: it draws from its own vertices.
  ReleaseModel(model);
  const Handle again = LoadSquare(folder + "/square-again.mqo", 0, 0, 640, 480);
  const float otherColour[4] = {0.5f, 0.25f, 1, 1};
  Expect(again >= 0 && SetVertexShaderConstants(colour, otherColour, 1) == 0 &&
             ClearDrawTarget() == 0 && DrawModel(again) == 0,
         "the model loaded after the released one was not drawn", failures);
  ReadScreenPixels(screen, 320, 240, 1, 1, centre.data());
  ExpectPixels("the model loaded after the released one", centre,
               std::vector<float>(otherColour, otherColour + 4), 1, 1e-4f, failures);
  ReleaseModel(again);
  UseUserShadersForModels(false);
  SelectDrawTarget(kDrawTargetBack);

  const std::string badPath = folder + "/bad.hlsl";
  std::ofstream(badPath) << "float4 main() : COLOR {\n"
                            "  float4 x = undefinedName;\n"
                            "  return x;\n"
                            "}\n";
  Expect(CompilePixelShader(badPath.c_str(), "main", "ps_2_0") < 0, "the wrong source compiled",
         failures);
  const std::string line = GetLastFailure();
  const std::string expected =
      "CompilePixelShader: " + badPath + ":2:14: error: undeclared identifier 'undefinedName'";
  Expect(line == expected, "the wrong source's line is \"" + line + "\", not \"" + expected + "\"",
         failures);
  Expect(GetShaderConstantRegister(pixel, "colour") == -1 &&
             std::string(GetLastFailure()).find("model.ps.hlsl: the constant table has no colour") !=
                 std::string::npos,
         "a name the table does not hold was found", failures);
}

constexpr Check kChecks[] = {
    {"FormatsRoundTripThroughPasses", FormatsRoundTripThroughPasses},
    {"SamplerStatesMatchCpuReferences", SamplerStatesMatchCpuReferences},
    {"AnisotropicFilteringSamplesTheSamePlace", AnisotropicFilteringSamplesTheSamePlace},
    {"FourScreensFromOnePixelShader", FourScreensFromOnePixelShader},
    {"PixelPositionsAreWholeNumbers", PixelPositionsAreWholeNumbers},
    {"TheBackAndFrontScreensReadBack", TheBackAndFrontScreensReadBack},
    {"ModelsDrawIntoScreensAsOntoTheBackScreen", ModelsDrawIntoScreensAsOntoTheBackScreen},
    {"ModelDrawsKeepTheLibrarysRegisters", ModelDrawsKeepTheLibrarysRegisters},
    {"ImagesDrawPixelForPixelScaledAndTurned", ImagesDrawPixelForPixelScaledAndTurned},
    {"BlendModesMatchCpuReferences", BlendModesMatchCpuReferences},
    {"ScreenShotsOfScreensClampToEightBits", ScreenShotsOfScreensClampToEightBits},
    {"CompiledShadersDrawWithTheirUniformsFoundByName", CompiledShadersDrawWithTheirUniformsFoundByName},
};

}  // namespace

std::span<const Check> AllChecks() { return kChecks; }

void ScreensComeBackBlackAfterADeviceReset(const std::string& folder, LoseDevice loseDevice,
                                           Failures* failures) {
  const Handle copy = LoadShader(folder, "copy", kCopyPixelShader);
  constexpr int kFormats[] = {kScreenFormatRgba8, kScreenFormatRgba16F};
  Handle images[2] = {}, screens[2] = {};
  Pattern patterns[2];
  for (std::size_t i = 0; i < 2; ++i) {
    patterns[i] = MakePattern(kFormats[i]);
    images[i] = CreateImage(kPatternWidth, kPatternHeight, kFormats[i], patterns[i].bytes.data());
    screens[i] = MakeScreen(kPatternWidth, kPatternHeight, kFormats[i]);
  }
  if (copy < 0 || images[0] < 0 || images[1] < 0 || screens[0] < 0 || screens[1] < 0) {
    failures->push_back("the shader, images or screens were not made");
    return;
  }
  SetSamplerState(0, kFilterPoint, kAddressClamp);
  // Each screen a copy of its image; the last stays selected through the reset.
  auto copyImages = [&](const std::string& when) {
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string what = std::string(FormatName(kFormats[i])) + " " + when;
      Expect(SelectDrawTarget(screens[i]) == 0 && SetShaderTexture(0, images[i]) == 0 &&
                 DrawScreenQuad(copy) == 0,
             what + ": the image was not copied", failures);
      ExpectPixels(what, Read(screens[i], kPatternWidth, kPatternHeight, failures),
                   patterns[i].rgba, kPatternWidth, 0.0f, failures);
    }
  };
  copyImages("before the reset");
  std::string error;
  if (!loseDevice(screens[1], &error)) {
    failures->push_back("the device was not made to lose its screens: " + error);
    return;
  }
  // The present meets the lost device and has it reset: the frame is gone,
  // not the program's drawing.
  Expect(PresentBackBuffer() == 0, "the present across the reset failed", failures);
  const std::vector<float> black = [] {
    std::vector<float> rgba;
    for (int p = 0; p < kPatternWidth * kPatternHeight; ++p) rgba.insert(rgba.end(), {0, 0, 0, 1});
    return rgba;
  }();
  for (std::size_t i = 0; i < 2; ++i) {
    ExpectPixels(std::string(FormatName(kFormats[i])) + " screen after the reset",
                 Read(screens[i], kPatternWidth, kPatternHeight, failures), black, kPatternWidth,
                 0.0f, failures);
  }
  // Still selected: a pass draws into it without selecting it again.
  Expect(SetShaderTexture(0, images[0]) == 0 && DrawScreenQuad(copy) == 0,
         "no pass into the screen selected across the reset", failures);
  ExpectPixels("the screen selected across the reset",
               Read(screens[1], kPatternWidth, kPatternHeight, failures), patterns[0].rgba,
               kPatternWidth, 1e-3f, failures);  // the RGBA8 image's values as halves
  copyImages("after the reset");
  SetShaderTexture(0, -1);
  Expect(
      SelectDrawTarget(kDrawTargetBack) == 0 && ClearDrawTarget() == 0 && PresentBackBuffer() == 0,
      "frames after the reset are not presented", failures);
  for (std::size_t i = 0; i < 2; ++i) {
    ReleaseImage(images[i]);
    ReleaseScreen(screens[i]);
  }
}

}  // namespace screen_checks
