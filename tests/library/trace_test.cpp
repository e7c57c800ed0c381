// The call trace of the library (SHADEKIT_TRACE), read back line by line:
// its main turns the trace on before the first call of the process, as the
// library reads the setting once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "shadekit.h"

namespace {

std::string tracePath;

std::vector<std::string> TraceLines() {
  std::ifstream file(tracePath);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// The lines the calls added to the trace.
template <typename Calls>
std::vector<std::string> TracedBy(Calls calls) {
  const std::size_t before = TraceLines().size();
  calls();
  std::vector<std::string> lines = TraceLines();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  return lines;
}

// Whether the line is the expected one, where "<handle>" in it stands for any
// handle the library gave out.
bool Matches(const std::string& line, const std::string& expected) {
  const std::size_t handle = expected.find("<handle>");
  if (handle == std::string::npos) return line == expected;
  if (line.compare(0, handle, expected, 0, handle) != 0) return false;
  const std::string rest = line.substr(handle);
  return !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;
}

TEST(CallTrace, EveryArgumentKindAndResultInItsExactForm) {
  const std::vector<std::string> lines = TracedBy([] {
    ChangeWindowMode(false);
    ASSERT_EQ(InitializeLibrary(), 0);
    GetPackedColor(255, -3, 300);
    DrawTextString(-5, 7, "A\x82\xA0", 0xFFFFFF, 0);
    LoadModel(nullptr);
    LoadModel("");
    SetCameraPositionAndTarget({0.1f, -2.5f, 1024.0f}, {0, 0, 1});
    Vector position{};
    GetCameraPosition(&position);
    CreatePointLight({0, 0, 0}, 7000, 1.016523f, 0.0001f, 0.00001f);
    ShutdownLibrary();
    DrawModel(5);
  });
  const std::vector<std::string> expected = {
      "ChangeWindowMode 0 -> 0",
      "InitializeLibrary -> 0",
      "GetPackedColor 255 -3 300 -> 16711935",
      "DrawTextString -5 7 4182a0 16777215 0 -> 0",
      "LoadModel null -> -1",
      "LoadModel \"\" -> -1",
      "SetCameraPositionAndTarget 0x1.99999ap-4 -0x1.4p+1 0x1p+10 0x0p+0 0x0p+0 0x1p+0 -> 0",
      "GetCameraPosition -> 0",  // out-parameters are not traced
      "CreatePointLight 0x0p+0 0x0p+0 0x0p+0 0x1.b58p+12 0x1.043adap+0 0x1.a36e2ep-14 "
      "0x1.4f8b58p-17 -> <handle>",
      "ShutdownLibrary -> 0",
      "DrawModel 5 -> -1",  // refused while not running, and traced all the same
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(Matches(lines[i], expected[i])) << lines[i] << "\nexpected\n" << expected[i];
  }
}

TEST(CallTrace, ElapsedSecondsAsExactHexadecimal) {
  const std::vector<std::string> lines = TracedBy([] { GetElapsedSeconds(); });
  EXPECT_EQ(lines, std::vector<std::string>{"GetElapsedSeconds -> 0x0p+0"});
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  tracePath = testing::TempDir() + "call_trace_XXXXXX";
  const int descriptor = mkstemp(tracePath.data());
  if (descriptor < 0) return 1;
  close(descriptor);
  setenv("SHADEKIT_TRACE", tracePath.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  unlink(tracePath.c_str());
  return result;
}
