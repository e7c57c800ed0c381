// Textured, vertex-coloured and blended models drawn by the real library on a
// private Xvfb display, read back and checked against a CPU reference of the
// sampling the drivers promise: wrap addressing, bilinear filtering between
// texels, linear between mipmap levels.
//
// Under the default camera the plane z = 0 maps one to one onto the screen
// (world x = screen x, world y = 480 - screen y), and a pixel samples at its
// integer screen position, as in Direct3D 9.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/texture_image.h"
#include "library_fixture.h"
#include "model/model.h"
#include "shader/shader_assembly.h"
#include "textured_corpus.h"

namespace {

namespace fs = std::filesystem;

const fs::path kImages = fs::path(FIXTURES_DIR) / "images";

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(stream)),
                                   std::istreambuf_iterator<char>());
}

shadekit::DecodedImage Decode(const fs::path& path) {
  shadekit::DecodedImage decoded;
  std::string cause;
  EXPECT_TRUE(shadekit::DecodeImage(ReadBytes(path), &decoded, &cause)) << path << ": " << cause;
  return decoded;
}

// A rectangle on the screen at depth z, its image's top-left corner at
// (left, top), with texture coordinates u0..u1 across and v0..v1 down.
struct Quad {
  double left, top, width, height;
  double z = 0;
  int material = 0;
  double u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  std::string colors;  // COL(...) of its four points as written, or empty
};

Quad At(double left, double top, double width, double height, double z = 0, int material = 0) {
  Quad quad;
  quad.left = left;
  quad.top = top;
  quad.width = width;
  quad.height = height;
  quad.z = z;
  quad.material = material;
  return quad;
}

Quad WithUv(Quad quad, double u0, double v0, double u1, double v1) {
  quad.u0 = u0;
  quad.v0 = v0;
  quad.u1 = u1;
  quad.v1 = v1;
  return quad;
}

// Quads lit by their emissive colour alone, so the built-in shaders give
// texture x material colour. Written as the modeller writes them: its z runs
// towards the viewer, the negated world z, and faces list their points
// clockwise as seen from the front.
std::string QuadModel(const std::vector<std::string>& materials, const std::vector<Quad>& quads) {
  std::string text = "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial " +
                     std::to_string(materials.size()) + " {\n";
  for (std::size_t i = 0; i < materials.size(); ++i) {
    text += "\t\"m" + std::to_string(i) + "\" " + materials[i] + "\n";
  }
  text += "}\nObject \"quads\" {\n\tvertex " + std::to_string(quads.size() * 4) + " {\n";
  char line[256];
  for (const Quad& quad : quads) {
    const double x0 = quad.left, x1 = quad.left + quad.width;
    const double y0 = 480 - quad.top, y1 = 480 - quad.top - quad.height;
    for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
      std::snprintf(line, sizeof line, "\t\t%.4f %.4f %.4f\n", x, y, 0.0 - quad.z);
      text += line;
    }
  }
  text += "\t}\n\tface " + std::to_string(quads.size()) + " {\n";
  for (std::size_t i = 0; i < quads.size(); ++i) {
    const Quad& quad = quads[i];
    const std::size_t base = i * 4;
    // Top-left, top-right, bottom-right, bottom-left.
    std::snprintf(line, sizeof line,
                  "\t\t4 V(%zu %zu %zu %zu) M(%d) UV(%.6f %.6f %.6f %.6f %.6f %.6f %.6f %.6f)",
                  base, base + 1, base + 2, base + 3, quad.material, quad.u0, quad.v0, quad.u1,
                  quad.v0, quad.u1, quad.v1, quad.u0, quad.v1);
    text += line;
    if (!quad.colors.empty()) text += " COL(" + quad.colors + ")";
    text += "\n";
  }
  text += "\t}\n}\nEof\n";
  return text;
}

std::string Emissive(const std::string& image, double alpha = 1, const std::string& more = "") {
  char text[96];
  std::snprintf(text, sizeof text, "col(1 1 1 %.3f) dif(0) amb(0) emi(1) spc(0) power(5)", alpha);
  std::string material = text;
  if (!image.empty()) material += " tex(\"" + image + "\")";
  return material + more;
}

// Bilinear sampling with wrap addressing at (u, v) of one level, as 0..255.
std::array<double, 4> SampleLevel(const shadekit::TexelImage& image, double u, double v) {
  const double x = u * image.width - 0.5, y = v * image.height - 0.5;
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  const auto wrap = [](long i, int size) { return static_cast<int>(((i % size) + size) % size); };
  const long x0 = static_cast<long>(std::floor(x)), y0 = static_cast<long>(std::floor(y));
  std::array<double, 4> result{};
  for (int c = 0; c < 4; ++c) {
    double sum = 0;
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        const int tx = wrap(x0 + dx, image.width), ty = wrap(y0 + dy, image.height);
        const double weight = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
        sum += weight *
               image.pixels[(static_cast<std::size_t>(ty) * static_cast<std::size_t>(image.width) +
                             static_cast<std::size_t>(tx)) *
                                4 +
                            static_cast<std::size_t>(c)];
      }
    }
    result[static_cast<std::size_t>(c)] = sum;
  }
  return result;
}

class Textures : public Library {
 protected:
  void SetUp() override {
    // Every frame a test presents is captured.
    std::string frames = "1";
    for (int frame = 2; frame <= 32; ++frame) frames += "," + std::to_string(frame);
    captureFrames_.Set("SHADEKIT_CAPTURE_FRAMES", frames.c_str());
    presented_ = 0;
    Library::SetUp();
    ASSERT_EQ(SelectDrawTarget(kDrawTargetBack), 0);
    ASSERT_EQ(UseUserShadersForModels(false), 0);
  }

  // Model, shader and image files of a test go beside its captures.
  static std::string WriteModel(const std::string& name, const std::string& text) {
    const std::string path = captures_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The name a model written so gives a fixture image: in a subfolder of the
  // model's own, as a model may name nothing outside that.
  static std::string FixtureImage(const std::string& file) {
    const fs::path images = fs::path(captures_) / "images";
    std::error_code exists;
    if (!fs::exists(images, exists)) fs::create_directory_symlink(kImages, images);
    return "images/" + file;
  }

  test_support::Image DrawFrame(const std::vector<Handle>& models) {
    return DrawAndCapture(models, captures_, &presented_);
  }

  // The largest difference between the frame and expected(u, v) over the
  // pixels inside the quad (one pixel in from its edges), 0..255.
  template <typename Expected>
  static double WorstInside(const test_support::Image& frame, const Quad& quad, Expected expected) {
    double worst = 0;
    for (int y = static_cast<int>(std::ceil(quad.top)) + 1; y < quad.top + quad.height - 1; ++y) {
      for (int x = static_cast<int>(std::ceil(quad.left)) + 1; x < quad.left + quad.width - 1;
           ++x) {
        const double u = quad.u0 + (x - quad.left) / quad.width * (quad.u1 - quad.u0);
        const double v = quad.v0 + (y - quad.top) / quad.height * (quad.v1 - quad.v0);
        const std::array<double, 3> wanted = expected(u, v);
        for (int c = 0; c < 3; ++c) {
          worst =
              std::max(worst, std::abs(frame.Pixel(x, y)[c] - wanted[static_cast<std::size_t>(c)]));
        }
      }
    }
    return worst;
  }

  int presented_ = 0;                              // frames presented since initialisation
  test_support::ScopedEnvironment captureFrames_;  // the suite's setting after the test
};

// Every format at three scales: one texel a pixel, magnified 3 x across the
// texture's wrap (u and v from -0.25), and minified to level 1 of its mipmaps.
TEST_F(Textures, EveryFormatShowsItsTexelsAsTheReferenceSamplesThem) {
  const char* files[] = {"grey.png",  "rgb.png",      "rgba.png",        "paletted.png",
                         "rgb16.png", "baseline.jpg", "progressive.jpg", "paletted8.bmp",
                         "rgb24.bmp", "rgba32.bmp",   "rgba.tga"};
  for (const char* file : files) {
    const shadekit::DecodedImage decoded = Decode(kImages / file);
    bool scaled = false;
    const shadekit::TextureLevels levels =
        shadekit::BuildTextureLevels(decoded.image, 4096, &scaled);
    const Quad quads[] = {At(99.5, 99.5, 20, 12),
                          WithUv(At(199.5, 99.5, 60, 36), -0.25, -0.25, 0.75, 0.75),
                          At(99.5, 299.5, 10, 6)};
    const Handle model =
        LoadModel(WriteModel("formats.mqo", QuadModel({Emissive(FixtureImage(file))},
                                                      {quads[0], quads[1], quads[2]}))
                      .c_str());
    ASSERT_GE(model, 0) << file;
    const test_support::Image frame = DrawFrame({model});
    if (std::getenv("DEBUG_FRAME")) {
      for (int y = 98; y < 104; ++y) {
        for (int x = 98; x < 104; ++x)
          std::printf("(%d,%d,%d) ", frame.Pixel(x, y)[0], frame.Pixel(x, y)[1],
                      frame.Pixel(x, y)[2]);
        std::printf("\n");
      }
    }
    const std::size_t levelOf[] = {0, 0, 1};
    for (std::size_t q = 0; q < 3; ++q) {
      const shadekit::TexelImage& level = levels.levels[levelOf[q]];
      // Translucent texels blend over the black of the cleared screen.
      const double worst = WorstInside(frame, quads[q], [&](double u, double v) {
        const std::array<double, 4> texel = SampleLevel(level, u, v);
        const double alpha = texel[3] / 255;
        return std::array<double, 3>{texel[0] * alpha, texel[1] * alpha, texel[2] * alpha};
      });
      EXPECT_LE(worst, 2) << file << ", quad " << q;
    }
    ASSERT_EQ(ReleaseModel(model), 0);
  }
}

std::array<double, 3> Texel(const shadekit::TexelImage& image, double u, double v, double alpha) {
  const std::array<double, 4> texel = SampleLevel(image, u, v);
  return {texel[0] * alpha, texel[1] * alpha, texel[2] * alpha};
}

// The alpha plane's alpha, or its grey level where it has none, is the
// texture's alpha; blended over the cleared black screen.
TEST_F(Textures, AnAlphaPlaneGivesTheTexturesAlpha) {
  const std::string color = FixtureImage("rgb.png");
  const Quad grey = At(99.5, 99.5, 20, 12), withAlpha = At(199.5, 99.5, 20, 12, 0, 1),
             planeOnly = At(299.5, 99.5, 20, 12, 0, 2);
  const Handle model = LoadModel(
      WriteModel("plane.mqo",
                 QuadModel({Emissive(color, 1, " aplane(\"" + FixtureImage("grey.png") + "\")"),
                            Emissive(color, 1, " aplane(\"" + FixtureImage("rgba.png") + "\")"),
                            Emissive("", 1, " aplane(\"" + FixtureImage("grey.png") + "\")")},
                           {grey, withAlpha, planeOnly}))
          .c_str());
  ASSERT_GE(model, 0);
  // The planes count as images in use, as the texture does.
  ModelInfo info{};
  ASSERT_EQ(GetModelInfo(model, &info), 0);
  EXPECT_EQ(info.texturesFound, 3);
  EXPECT_EQ(info.texturesMissing, 0);
  const test_support::Image frame = DrawFrame({model});
  const shadekit::TexelImage rgb = Decode(kImages / "rgb.png").image;
  const shadekit::TexelImage greyLevels = Decode(kImages / "grey.png").image;
  const shadekit::TexelImage alphas = Decode(kImages / "rgba.png").image;
  EXPECT_LE(WorstInside(frame, grey,
                        [&](double u, double v) {
                          return Texel(rgb, u, v, SampleLevel(greyLevels, u, v)[0] / 255);
                        }),
            2);
  EXPECT_LE(WorstInside(frame, withAlpha,
                        [&](double u, double v) {
                          return Texel(rgb, u, v, SampleLevel(alphas, u, v)[3] / 255);
                        }),
            2);
  // Without tex the plane is the alpha of white.
  EXPECT_LE(WorstInside(frame, planeOnly,
                        [&](double u, double v) {
                          const double level = SampleLevel(greyLevels, u, v)[0];
                          return std::array<double, 3>{level, level, level};
                        }),
            2);
}

// A model's blended parts are drawn after its opaque ones, whatever the
// file's order, depth-tested but writing no depth.
TEST_F(Textures, BlendedPartsGoOverTheOpaqueOnesWithoutWritingDepth) {
  const std::string image = FixtureImage("rgb.png");
  // Listed front to back, translucent first: drawn in this order the red
  // quad behind would cover the others.
  // Away from z = 0 the perspective moves quads: those far behind cover the
  // whole screen.
  const Quad textured = At(99.5, 99.5, 40, 24, 0, 0);
  const Quad blue = At(119.5, 109.5, 40, 24, 0.5, 1);       // just behind the textured one
  const Quad hidden = At(-2000, -2000, 4640, 4480, 80, 2);  // behind the red one
  const Quad red = At(-1000, -1000, 2640, 2480, 50, 3);
  const Handle model =
      LoadModel(WriteModel("blend.mqo", QuadModel({Emissive(image, 0.5),
                                                   "col(0 0 1 0.25) dif(0) amb(0) emi(1) spc(0)",
                                                   "col(0 1 0 0.5) dif(0) amb(0) emi(1) spc(0)",
                                                   "col(1 0 0 1) dif(0) amb(0) emi(1) spc(0)"},
                                                  {textured, blue, hidden, red}))
                    .c_str());
  ASSERT_GE(model, 0);
  const test_support::Image frame = DrawFrame({model});
  const shadekit::TexelImage rgb = Decode(kImages / "rgb.png").image;
  const auto over = [](std::array<double, 3> top, double alpha, std::array<double, 3> under) {
    for (int c = 0; c < 3; ++c) {
      top[static_cast<std::size_t>(c)] = top[static_cast<std::size_t>(c)] * alpha +
                                         under[static_cast<std::size_t>(c)] * (1 - alpha);
    }
    return top;
  };
  const std::array<double, 3> redColour{255, 0, 0}, blueColour{0, 0, 255};
  // Where only the textured quad covers the red one.
  Quad texturedOnly = WithUv(At(99.5, 99.5, 20, 10), 0, 0, 0.5, 10.0 / 24);
  EXPECT_LE(
      WorstInside(frame, texturedOnly,
                  [&](double u, double v) { return over(Texel(rgb, u, v, 1), 0.5, redColour); }),
      2);
  // Where the blue quad, behind the textured one but drawn after it, blends
  // over both: the textured quad wrote no depth.
  Quad both = WithUv(At(119.5, 109.5, 20, 14), 0.5, 10.0 / 24, 1, 1);
  EXPECT_LE(WorstInside(frame, both,
                        [&](double u, double v) {
                          return over(blueColour, 0.25, over(Texel(rgb, u, v, 1), 0.5, redColour));
                        }),
            2);
  // The green quad behind the opaque red one stays hidden: depth is tested.
  EXPECT_LE(WorstInside(frame, At(299.5, 299.5, 40, 40), [&](double, double) { return redColour; }),
            1);
}

// Vertex colours replace the material's diffuse colour, as Direct3D 9's
// default material source does; without COL the material's stays.
TEST_F(Textures, VertexColoursReplaceTheDiffuseColour) {
  ASSERT_EQ(EnableDefaultLight(false), 0);
  const Handle light = CreateDirectionalLight({0, 0, 1});  // straight into the screen
  ASSERT_GE(light, 0);
  ASSERT_EQ(SetLightSpecularColor(light, {0, 0, 0, 0}), 0);
  Quad colored = At(99.5, 99.5, 40, 24);
  colored.colors =
      "4280303808 4280303808 4280303808 4280303808";  // 0xFF2040C0: red C0, green 40, blue 20
  const std::string blueMaterial = "col(0 0 1 1) dif(1) amb(0) emi(0) spc(0)";
  const Handle withColors =
      LoadModel(WriteModel("colored.mqo", QuadModel({blueMaterial}, {colored})).c_str());
  const Quad plain = At(199.5, 99.5, 40, 24);
  const Handle without =
      LoadModel(WriteModel("plain.mqo", QuadModel({blueMaterial}, {plain})).c_str());
  ASSERT_GE(withColors, 0);
  ASSERT_GE(without, 0);
  const test_support::Image frame = DrawFrame({withColors, without});
  EXPECT_LE(WorstInside(frame, colored,
                        [](double, double) {
                          return std::array<double, 3>{192, 64, 32};
                        }),
            1);
  EXPECT_LE(WorstInside(frame, plain,
                        [](double, double) {
                          return std::array<double, 3>{0, 0, 255};
                        }),
            1);
}

std::vector<std::uint8_t> Assemble(const std::string& source) {
  std::vector<std::uint8_t> bytes;
  std::vector<shadekit::AssemblyError> errors;
  if (!shadekit::AssembleShader("test", source, &bytes, &errors)) {
    ADD_FAILURE() << errors.front().line << ": " << errors.front().message;
  }
  return bytes;
}

// User shaders sample the material's texture at s0 (white without one) and
// its bump image at s1 (white without one).
TEST_F(Textures, UserShadersSampleTheTextureAtS0AndTheBumpAtS1) {
  const std::string vertex =
      "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nm4x4 oPos, v0, c0\nmov oT0, v1\n";
  const auto pixelSampling = [](int sampler) {
    return "ps_2_0\ndcl t0.xy\ndcl_2d s0\ndcl_2d s1\ntexld r0, t0, s" + std::to_string(sampler) +
           "\nmov oC0, r0\n";
  };
  const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = captures_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  const Handle vertexShader = LoadVertexShader(write("uv.vso", Assemble(vertex)).c_str());
  const Handle sampleS0 = LoadPixelShader(write("s0.pso", Assemble(pixelSampling(0))).c_str());
  const Handle sampleS1 = LoadPixelShader(write("s1.pso", Assemble(pixelSampling(1))).c_str());
  ASSERT_GE(vertexShader, 0);
  ASSERT_GE(sampleS0, 0);
  ASSERT_GE(sampleS1, 0);
  const std::string rgbFile = FixtureImage("rgb.png"), greyFile = FixtureImage("grey.png");
  const Quad withBoth = At(99.5, 99.5, 20, 12), bare = At(199.5, 99.5, 20, 12, 0, 1);
  const Handle model = LoadModel(
      WriteModel("samplers.mqo",
                 QuadModel({Emissive(rgbFile, 1, " bump(\"" + greyFile + "\")"), Emissive("")},
                           {withBoth, bare}))
          .c_str());
  ASSERT_GE(model, 0);
  ASSERT_EQ(UseUserShadersForModels(true), 0);
  ASSERT_EQ(SelectVertexShader(vertexShader), 0);
  const shadekit::TexelImage rgb = Decode(kImages / "rgb.png").image;
  const shadekit::TexelImage grey = Decode(kImages / "grey.png").image;
  const auto white = [](double, double) { return std::array<double, 3>{255, 255, 255}; };
  ASSERT_EQ(SelectPixelShader(sampleS0), 0);
  test_support::Image frame = DrawFrame({model});
  EXPECT_LE(WorstInside(frame, withBoth, [&](double u, double v) { return Texel(rgb, u, v, 1); }),
            2);
  EXPECT_LE(WorstInside(frame, bare, white), 0);
  ASSERT_EQ(SelectPixelShader(sampleS1), 0);
  frame = DrawFrame({model});
  EXPECT_LE(WorstInside(frame, withBoth, [&](double u, double v) { return Texel(grey, u, v, 1); }),
            2);
  EXPECT_LE(WorstInside(frame, bare, white), 0);
}

// What the library writes on stderr while call runs.
template <typename Call>
std::string StderrOf(Call call) {
  std::fflush(stderr);
  const std::string path = testing::TempDir() + "texture-test-stderr-" + std::to_string(getpid());
  const int saved = dup(2);
  const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  dup2(file, 2);
  close(file);
  call();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream stream(path);
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Images that cannot be used: one line each naming the model, the image and
// the cause; the model loads and draws those materials untextured.
TEST_F(Textures, HostileImagesGiveOneLineEachAndTheModelDraws) {
  const fs::path folder = fs::path(captures_) / "hostile";
  fs::create_directories(folder / "folder.png");
  const std::vector<std::uint8_t> png = ReadBytes(kImages / "rgb.png");
  const auto write = [&](const char* name, std::vector<std::uint8_t> bytes) {
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  const auto withSize = [&](std::uint8_t high, std::uint8_t low) {
    std::vector<std::uint8_t> bytes = png;
    for (std::size_t at : {16u, 20u}) {
      bytes[at] = 0, bytes[at + 1] = 0, bytes[at + 2] = high, bytes[at + 3] = low;
    }
    return bytes;
  };
  write("truncated.png", std::vector<std::uint8_t>(png.begin(), png.begin() + 60));
  write("empty.png", {});
  write("zero.png", withSize(0, 0));
  write("huge.png", withSize(0xFF, 0xFF));
  fs::copy_file(kImages / "png-named.jpg", folder / "named.jpg");
  const struct {
    const char* image;
    const char* cause;  // in its line; null: it textures
  } cases[] = {{"truncated.png", "cannot decode"},
               {"empty.png", "empty file"},
               {"zero.png", "cannot decode"},
               {"huge.png", "65535 x 65535"},
               {"folder.png", "cannot read: Is a directory"},
               {"missing.png", "not found"},
               {"named.jpg", nullptr}};
  std::vector<std::string> materials;
  std::vector<Quad> quads;
  for (const auto& hostile : cases) {
    materials.push_back(Emissive(hostile.image));
    quads.push_back(At(9.5 + 30.0 * static_cast<double>(quads.size()), 99.5, 20, 12, 0,
                       static_cast<int>(quads.size())));
  }
  const std::string path = (folder / "hostile.mqo").string();
  std::ofstream(path) << QuadModel(materials, quads);
  Handle model = -1;
  const std::vector<std::string> lines = Lines(StderrOf([&] { model = LoadModel(path.c_str()); }));
  ASSERT_GE(model, 0);
  ASSERT_EQ(lines.size(), std::size(cases)) << testing::PrintToString(lines);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& line = lines[i];
    const std::string start = "LoadModel: " + path + ": tex " + cases[i].image + ": ";
    EXPECT_EQ(line.rfind(start, 0), 0u) << line;
    EXPECT_NE(line.find(cases[i].cause ? cases[i].cause : "PNG data under a JPEG name"),
              std::string::npos)
        << line;
  }
  const test_support::Image frame = DrawFrame({model});
  const shadekit::TexelImage rgb = Decode(kImages / "rgb.png").image;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const double worst = WorstInside(frame, quads[i], [&](double u, double v) {
      return cases[i].cause ? std::array<double, 3>{255, 255, 255} : Texel(rgb, u, v, 1);
    });
    EXPECT_LE(worst, 2) << cases[i].image;
  }
}

// Every model of the textured corpus loads with its images found as the
// corpus README describes (a line for the one image that is not there, and
// one for the absolute name taken beside the model) and draws them: its frame differs from that of the same file away from
// its images.
TEST_F(Textures, EveryTexturedCorpusModelDrawsItsImages) {
  const fs::path corpus = fs::path(CORPUS_DIR) / "textured";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no textured corpus at " << corpus;
  const fs::path alone = fs::path(captures_) / "without-images";
  fs::create_directories(alone);
  int models = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() != ".mqo") continue;
    ++models;
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    shadekit::Model parsed;
    std::string error;
    ASSERT_TRUE(shadekit::LoadModelFile(path, &parsed, &error)) << error;
    // Looked at from the front, the whole model in view.
    const Vector center{(parsed.boundsMin[0] + parsed.boundsMax[0]) / 2,
                        (parsed.boundsMin[1] + parsed.boundsMax[1]) / 2,
                        (parsed.boundsMin[2] + parsed.boundsMax[2]) / 2};
    float radius = 0;
    for (int axis = 0; axis < 3; ++axis) {
      radius = std::max(radius, parsed.boundsMax[static_cast<std::size_t>(axis)] -
                                    parsed.boundsMin[static_cast<std::size_t>(axis)]);
    }
    ASSERT_EQ(
        SetCameraPositionAndTarget(
            {center.x + radius * 0.6f, center.y + radius * 0.5f, center.z - radius * 1.6f}, center),
        0);
    ASSERT_EQ(SetCameraPerspective(0.785f, radius * 0.05f, radius * 6), 0);
    Handle textured = -1;
    const std::string errors = StderrOf([&] { textured = LoadModel(path.c_str()); });
    ASSERT_GE(textured, 0) << name;
    EXPECT_EQ(errors, test_support::TexturedCorpusErrors(corpus.string(), name)) << name;
    fs::copy_file(path, alone / name, fs::copy_options::overwrite_existing);
    Handle untextured = -1;
    StderrOf([&] { untextured = LoadModel((alone / name).string().c_str()); });
    ASSERT_GE(untextured, 0) << name;
    const test_support::Image withImages = DrawFrame({textured});
    const test_support::Image withoutImages = DrawFrame({untextured});
    long drawn = 0, differing = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const std::uint8_t* a = withImages.Pixel(x, y);
        const std::uint8_t* b = withoutImages.Pixel(x, y);
        if (a[0] + a[1] + a[2] + b[0] + b[1] + b[2] == 0) continue;
        ++drawn;
        differing += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24;
      }
    }
    std::printf("%s: %ld of %ld drawn pixels differ with the images\n", name.c_str(), differing,
                drawn);
    EXPECT_GT(drawn, 2000) << name;
    EXPECT_GT(differing, drawn / 5) << name;
    ASSERT_EQ(ReleaseModel(textured), 0);
    ASSERT_EQ(ReleaseModel(untextured), 0);
  }
  EXPECT_EQ(models, 8);
}

}  // namespace
