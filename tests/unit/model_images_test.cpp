// Where the library finds the images a model names, and reading each once.
#include "model/model_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

TEST_F(ModelImageFiles, AnAbsolutePathThatExistsIsTakenAsItIs) {
  fs::path file;
  std::string cause;
  const std::string absolute = (folder_ / "Textures" / "Wood.PNG").string();
  ASSERT_TRUE(FindModelImage("/nonexistent", absolute, &file, &cause)) << cause;
  EXPECT_EQ(file, fs::path(absolute));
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
  } cases[] = {{"folder.png", "is a directory"}, {"broken.png", "cannot decode"}};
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
