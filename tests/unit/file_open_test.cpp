// Every reader of files in the library and its tools opens them the one
// way (file_io.h): a FIFO is refused at once instead of blocking the open
// for ever, and a huge file is refused by its size before it is read.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "model/model.h"
#include "model/model_images.h"
#include "image/png_file.h"
#include "shader/shader_bytecode.h"

namespace shadekit {
namespace {

namespace fs = std::filesystem;

// Runs check in a child process and returns what it returned, or "hung"
// when it has not finished within the limit (the child is then killed): a
// reader blocked in open would otherwise block the test.
std::string InChild(const std::function<std::string()>& check) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(pipeEnds[0]);
    const std::string result = check();
    const ssize_t written = write(pipeEnds[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string result;
  pollfd readable{pipeEnds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool finished = false;
  while (!finished) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
    if (count <= 0) {
      finished = true;
    } else {
      result.append(buffer, static_cast<std::size_t>(count));
    }
  }
  close(pipeEnds[0]);
  if (!finished) kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return finished ? result : "hung";
}

class UnreadableFiles : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) / ("file_open_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    ASSERT_EQ(mkfifo(Fifo().c_str(), 0600), 0);
    // 3 GiB that take no disk: a reader that reads before it checks the
    // size takes gigabytes of memory and many seconds.
    std::ofstream(Sparse()).put('x');
    fs::resize_file(Sparse(), std::uintmax_t{3} << 30);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Fifo() const { return (folder_ / "fifo").string(); }
  // A model by its name, for asset-info.
  std::string Sparse() const { return (folder_ / "huge.mqo").string(); }

  fs::path folder_;
};

// Each reader's failure text for a file, or "read" when it took the file.
const struct Reader {
  const char* name;
  std::string (*read)(const std::string& path);
} kReaders[] = {
    {"model",
     [](const std::string& path) {
       Model model;
       std::string error;
       return LoadModelFile(path, &model, &error) ? std::string("read") : error;
     }},
    {"shader",
     [](const std::string& path) {
       std::vector<std::uint8_t> bytes;
       ShaderInfo info;
       std::string error;
       return LoadShaderFile(path, ShaderKind::Vertex, 300, &bytes, &info, &error)
                  ? std::string("read")
                  : error;
     }},
    {"texture image",
     [](const std::string& path) {
       ImageFileReader reader;
       MaterialImage image;
       image.file = path;
       return reader.Read(&image) ? std::string("read") : image.error;
     }},
    {"PNG",
     [](const std::string& path) {
       int width = 0, height = 0;
       std::vector<std::uint8_t> rgb;
       std::string error;
       return ReadPng(path, &width, &height, &rgb, &error) ? std::string("read") : error;
     }},
};

TEST_F(UnreadableFiles, AFifoIsRefusedWithoutWaitingForAWriter) {
  for (const Reader& reader : kReaders) {
    const std::string result = InChild([&] { return reader.read(Fifo()); });
    EXPECT_NE(result.find("cannot read: not a regular file"), std::string::npos)
        << reader.name << ": " << result;
  }
}

TEST_F(UnreadableFiles, AHugeFileIsRefusedByItsSizeBeforeItIsRead) {
  for (const Reader& reader : kReaders) {
    const auto start = std::chrono::steady_clock::now();
    const std::string result = InChild([&] { return reader.read(Sparse()); });
    EXPECT_NE(result.find("too large (3221225472 bytes, at most "), std::string::npos)
        << reader.name << ": " << result;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << reader.name;
  }
}

// The tools read their inputs the same way.
TEST_F(UnreadableFiles, TheToolsRefuseAFifoAndAHugeFile) {
  for (const char* tool : {"shader-assembler", "asset-info"}) {
    if (!fs::exists(fs::path(BIN_DIR) / tool)) GTEST_SKIP() << tool << " is not built";
  }
  const std::string errors = (folder_ / "errors.txt").string();
  const struct {
    std::string input;
    const char* cause;
  } cases[] = {{Fifo(), "cannot read: not a regular file"},
               {Sparse(), "too large (3221225472 bytes"}};
  for (const auto& bad : cases) {
    for (const std::string& command : {std::string(BIN_DIR "/shader-assembler '") + bad.input +
                                           "' '" + (folder_ / "out.vso").string() + "'",
                                       std::string(BIN_DIR "/asset-info '") + bad.input + "'"}) {
      const int status =
          std::system(("timeout 10 " + command + " >/dev/null 2>'" + errors + "'").c_str());
      ASSERT_TRUE(WIFEXITED(status)) << command;
      EXPECT_EQ(WEXITSTATUS(status), 1) << command;  // 124: it hung
      std::ifstream stream(errors);
      const std::string said((std::istreambuf_iterator<char>(stream)),
                             std::istreambuf_iterator<char>());
      EXPECT_NE(said.find(bad.cause), std::string::npos) << command << ": " << said;
    }
  }
}

}  // namespace
}  // namespace shadekit

namespace shadekit {
namespace {

// Files written whole (screenshots, assembled shaders) go through a
// temporary of a name no other file has.
class WrittenFiles : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) / ("file_write_" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string Contents(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  }

  fs::path folder_;
};

TEST_F(WrittenFiles, AFileNamedAsTheOldTemporaryIsNeverTouched) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  std::ofstream(folder_ / "shot.png.partial") << "someone else's";
  fs::create_directory(folder_ / "folder.png");
  std::ofstream(folder_ / "folder.png.partial") << "someone else's too";
  std::string error;
  ASSERT_TRUE(WriteFileWhole((folder_ / "shot.png").string(), bytes, &error)) << error;
  // A failed write (a folder is in the way) removes only its own temporary.
  EXPECT_FALSE(WriteFileWhole((folder_ / "folder.png").string(), bytes, &error));
  EXPECT_EQ(Contents(folder_ / "shot.png"), "\x01\x02\x03");
  EXPECT_EQ(Contents(folder_ / "shot.png.partial"), "someone else's");
  EXPECT_EQ(Contents(folder_ / "folder.png.partial"), "someone else's too");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 4) << "a temporary was left behind";
}

TEST_F(WrittenFiles, ALinkInTheWayIsReplacedAndWhatItNamesIsKept) {
  std::ofstream(folder_ / "target.png") << "kept";
  fs::create_symlink("target.png", folder_ / "shot.png");
  std::string error;
  ASSERT_TRUE(WriteFileWhole((folder_ / "shot.png").string(), std::vector<std::uint8_t>{7}, &error))
      << error;
  EXPECT_FALSE(fs::is_symlink(folder_ / "shot.png"));
  EXPECT_EQ(Contents(folder_ / "shot.png"), "\x07");
  EXPECT_EQ(Contents(folder_ / "target.png"), "kept");
}

}  // namespace
}  // namespace shadekit
