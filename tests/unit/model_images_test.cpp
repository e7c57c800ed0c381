// Where the library finds the images a model names, and reading each once.
#include "model/model_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "model/model.h"

namespace shadekit {
namespace {

namespace fs = std::filesystem;

class ModelImageFiles : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) / ("model-images-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "Textures");
    fs::create_directories(folder_ / "folder.png");
    for (const char* name : {"beside.png", "Textures/Wood.PNG", "\xE6\x9C\xA8.png"}) {  // 木.png
      fs::copy_file(fs::path(FIXTURES_DIR) / "images" / "rgb.png", folder_ / fs::path(name));
    }
    fs::copy_file(fs::path(FIXTURES_DIR) / "images" / "png-named.jpg", folder_ / "named.jpg");
    std::ofstream(folder_ / "broken.png") << "\x89PNG\r\n";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(ModelImageFiles, FindNamesAsTheModelWritesThem) {
  const struct {
    const char* written;
    const char* found;  // relative to the model's folder
  } cases[] = {
      {"beside.png", "beside.png"},
      {"Textures\\Wood.PNG", "Textures/Wood.PNG"},
      {"Textures/Wood.PNG", "Textures/Wood.PNG"},
      {"textures\\wood.png", "Textures/Wood.PNG"},  // case-insensitive match
      {"BESIDE.png", "beside.png"},
      {"C:\\Users\\someone\\models\\beside.png", "beside.png"},  // absolute: the file name beside
      {"/home/someone/beside.png", "beside.png"},
      {"\x96\xD8.png", "\xE6\x9C\xA8.png"},  // code page 932 "木" on a UTF-8 file system
  };
  for (const auto& name : cases) {
    fs::path file;
    std::string cause;
    ASSERT_TRUE(FindModelImage(folder_, name.written, &file, &cause))
        << name.written << ": " << cause;
    EXPECT_TRUE(fs::equivalent(file, folder_ / fs::path(name.found)))
        << name.written << " -> " << file;
  }
}

TEST_F(ModelImageFiles, NamesAreReadInTheCodePageTheModelDeclares) {
  const struct {
    const char* codePageLine;
    const char* written;
    bool found;
  } cases[] = {
      {"CodePage utf8\n", "\xE6\x9C\xA8.png", true},  // "木" saved as UTF-8
      {"CodePage UTF8\n", "\xE6\x9C\xA8.png", true},
      {"", "\xE6\x9C\xA8.png", false},  // the same bytes as code page 932
      {"CodePage 932\n", "\x96\xD8.png", true},
      {"", "\x96\xD8.png", true},
      {"CodePage utf8\n", "\x96\xD8.png", false},  // not UTF-8
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.codePageLine) + test.written);
    const std::string text = std::string("Metasequoia Document\nFormat Text Ver 1.1\n") +
                             test.codePageLine + "Material 1 {\n\t\"m\" tex(\"" + test.written +
                             "\")\n}\nEof\n";
    Model model;
    std::string error;
    ASSERT_TRUE(ParseModel(text, "named.mqo", &model, &error)) << error;
    const auto images = FindMaterialImages(model, (folder_ / "named.mqo").string());
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(images[0].size(), 1u);
    EXPECT_EQ(!images[0][0].file.empty(), test.found) << images[0][0].error;
    if (test.found) {
      EXPECT_TRUE(fs::equivalent(images[0][0].file, folder_ / "\xE6\x9C\xA8.png"));
    }
  }
}

// A model must not read outside its folder: a name that points elsewhere,
// absolute or through "..", is its file name beside the model, and says so.
TEST_F(ModelImageFiles, NamesOutsideTheModelsFolderAreTakenBesideIt) {
  const fs::path model = folder_ / "Textures";  // the model's folder, inside the test's
  fs::copy_file(folder_ / "beside.png", model / "beside.png");
  const std::string outsideFile = (folder_ / "beside.png").string();
  const struct {
    std::string written;
    bool found;  // as Textures/beside.png
    bool fallback;
  } cases[] = {
      {outsideFile, true, true},  // exists where it points, but outside
      {"..\\beside.png", true, true},
      {"../beside.png", true, true},
      {"Sub/../../beside.png", true, true},
      {"Sub\\..\\beside.png", true, false},  // ".." that stays inside
      {"../broken.png", false, true},        // exists outside only: not read
      {"/etc/passwd", false, true},
      {"../../../../../../etc/passwd", false, true},
  };
  for (const auto& name : cases) {
    fs::path file;
    std::string cause, fallback;
    const bool found = FindModelImage(model, name.written, &file, &cause, &fallback);
    ASSERT_EQ(found, name.found) << name.written << ": " << cause;
    if (found) {
      EXPECT_TRUE(fs::equivalent(file, model / "beside.png")) << name.written << " -> " << file;
      EXPECT_EQ(fallback.empty(), !name.fallback) << name.written << ": " << fallback;
    } else {
      EXPECT_NE(cause.find("outside the model's folder, and not beside it either (looked for " +
                           (model / fs::path(name.written).filename()).string() + ")"),
                std::string::npos)
          << name.written << ": " << cause;
    }
  }
}

// Each folder is listed once for the names that differ only in case,
// however many a model has: 2000 missing names in a folder of 2000 files.
TEST_F(ModelImageFiles, ManyMissingNamesInALargeFolderListItOnce) {
  const fs::path large = folder_ / "large";
  fs::create_directories(large);
  for (int i = 0; i < 2000; ++i) std::ofstream(large / ("file" + std::to_string(i) + ".png"));
  Model model;
  model.materials.resize(2000);
  for (int i = 0; i < 2000; ++i)
    model.materials[static_cast<std::size_t>(i)].texture = "missing" + std::to_string(i) + ".png";
  model.materials[7].texture = "FILE7.PNG";
  const auto start = std::chrono::steady_clock::now();
  const auto materials = FindMaterialImages(model, (large / "model.mqo").string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(materials[7][0].file, large / "file7.png");
  EXPECT_TRUE(materials[8][0].file.empty());
}

TEST_F(ModelImageFiles, AMissingNameSaysWhereItWasLookedFor) {
  fs::path file;
  std::string cause;
  EXPECT_FALSE(FindModelImage(folder_, "Textures\\missing.png", &file, &cause));
  EXPECT_NE(cause.find("not found"), std::string::npos) << cause;
  EXPECT_NE(cause.find("Textures/missing.png"), std::string::npos) << cause;
}

TEST_F(ModelImageFiles, MaterialsListTheirImagesAndEachFileIsReadOnce) {
  Model model;
  model.materials.resize(3);
  model.materials[0].texture = "beside.png";
  model.materials[0].alphaPlane = "missing.png";
  model.materials[0].bump = "BESIDE.PNG";
  model.materials[2].texture = "beside.png";
  const auto materials = FindMaterialImages(model, (folder_ / "model.mqo").string());
  ASSERT_EQ(materials.size(), 3u);
  ASSERT_EQ(materials[0].size(), 3u);
  EXPECT_TRUE(materials[1].empty());
  EXPECT_EQ(materials[0][1].role, ImageRole::AlphaPlane);
  EXPECT_EQ(materials[0][1].written, "missing.png");
  EXPECT_TRUE(materials[0][1].file.empty());
  EXPECT_FALSE(materials[0][1].error.empty());

  ImageFileReader reader;
  auto records = materials;
  const auto texture = reader.Read(&records[0][0]);
  ASSERT_TRUE(texture);
  EXPECT_EQ(records[0][0].width, 20);
  EXPECT_EQ(records[0][0].height, 12);
  EXPECT_EQ(records[0][0].channels, 3);
  EXPECT_EQ(reader.Read(&records[2][0]), texture);  // the same file: one decode, shared
  EXPECT_EQ(reader.Read(&records[0][2]), texture);  // another spelling of it
  EXPECT_EQ(reader.Read(&records[0][1]), nullptr);
}

TEST_F(ModelImageFiles, UnusableFilesGiveOneCauseEach) {
  const struct {
    const char* name;
    const char* cause;
  } cases[] = {{"folder.png", "cannot read: Is a directory"}, {"broken.png", "cannot decode"}};
  ImageFileReader reader;
  for (const auto& bad : cases) {
    MaterialImage image;
    image.file = folder_ / bad.name;
    EXPECT_EQ(reader.Read(&image), nullptr) << bad.name;
    EXPECT_NE(image.error.find(bad.cause), std::string::npos) << bad.name << ": " << image.error;
    EXPECT_EQ(image.error.find('\n'), std::string::npos);
  }
}

TEST_F(ModelImageFiles, APngUnderAJpegNameIsReadAsPngWithANote) {
  ImageFileReader reader;
  MaterialImage image;
  image.file = folder_ / "named.jpg";
  EXPECT_TRUE(reader.Read(&image));
  EXPECT_TRUE(image.error.empty());
  EXPECT_NE(image.note.find("PNG data under a JPEG name"), std::string::npos) << image.note;
}

}  // namespace
}  // namespace shadekit

namespace shadekit {
namespace {

// A file reached by several names (links, "..", another case) is one file:
// decoded once, the same image for all of them.
TEST_F(ModelImageFiles, EveryNameOfOneFileIsDecodedOnce) {
  fs::create_hard_link(folder_ / "beside.png", folder_ / "hard.png");
  fs::create_symlink("beside.png", folder_ / "soft.png");
  ImageFileReader reader;
  std::shared_ptr<const DecodedImage> first;
  for (const char* name : {"beside.png", "hard.png", "soft.png", "Textures/../beside.png"}) {
    MaterialImage image;
    image.file = folder_ / name;
    const std::shared_ptr<const DecodedImage> decoded = reader.Read(&image);
    ASSERT_TRUE(decoded) << name << ": " << image.error;
    if (!first) first = decoded;
    EXPECT_EQ(decoded, first) << name;
  }
}

// A reader decodes at most its budget of pixels; what would pass it is
// refused by its header's size, before any decoding.
TEST_F(ModelImageFiles, ImagesPastTheBudgetAreRefusedBeforeDecoding) {
  ImageFileReader reader(300);  // one 20 x 12 image and 60 pixels more
  MaterialImage first, second, again;
  first.file = folder_ / "beside.png";
  second.file = folder_ / "Textures" / "Wood.PNG";  // the same pixels in another file
  again.file = folder_ / "beside.png";
  EXPECT_TRUE(reader.Read(&first)) << first.error;
  EXPECT_FALSE(reader.Read(&second));
  EXPECT_EQ(second.error, "20 x 12 image: more pixels than the 60 left to decode");
  EXPECT_TRUE(reader.Read(&again)) << "a file decoded already costs nothing more";
  EXPECT_EQ(kModelImagePixelBudget, 8192 * 8192);
}

}  // namespace
}  // namespace shadekit
