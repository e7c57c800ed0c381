// A 3 x 3 grid of boxes drawn through a user vertex and pixel shader pair,
// lit by a green directional light and a red point light that circles above
// the grid. Without shader model 2.0 it shows one line of text and waits.
#include <cmath>
#include <filesystem>
#include <system_error>

#include "shadekit.h"

#ifdef _WIN32
#include <windows.h>
#endif

// The build sets it from the install layout; this is GNU's default.
#ifndef SHADEKIT_DEMO_DATA_FROM_BIN
#define SHADEKIT_DEMO_DATA_FROM_BIN "../share/shadekit/demo"
#endif

namespace {

constexpr int kRequiredShaderVersion = 200;

constexpr Vector kCameraPosition{800.0f, 400.0f, -800.0f};
constexpr Vector kCameraTarget{0.0f, 0.0f, 0.0f};

constexpr Vector kDirectionalLightDirection{-1.0f, 0.0f, 0.0f};
constexpr FloatColor kDirectionalLightAmbient{0.0f, 0.1f, 0.0f, 0.0f};
constexpr FloatColor kDirectionalLightDiffuse{0.0f, 1.0f, 0.0f, 0.0f};

constexpr Vector kPointLightStartPosition{0.0f, 0.0f, 0.0f};
constexpr float kPointLightRange = 7000.0f;
constexpr float kPointLightAttenuation0 = 1.016523f;
constexpr float kPointLightAttenuation1 = 0.0001f;
constexpr float kPointLightAttenuation2 = 0.00001f;
constexpr FloatColor kPointLightAmbient{0.0f, 0.0f, 0.0f, 0.0f};
constexpr FloatColor kPointLightDiffuse{2.0f, 0.0f, 0.0f, 0.0f};

constexpr float kOrbitStep = 0.02f;
constexpr float kOrbitRadius = 400.0f;
constexpr float kOrbitHeight = 400.0f;

constexpr float kGridStart = -512.0f;
constexpr float kGridStep = 512.0f;
constexpr int kGridSteps = 3;
constexpr float kModelHeight = 0.0f;

constexpr int kEscapeKey = 1;
constexpr int kBackBuffer = -2;

// "プログラマブルシェーダー２．０が使用できない環境のようです" in code page 932.
constexpr char kNoShaderMessage[] =
    "\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x7D\x83\x75\x83\x8B\x83\x56"
    "\x83\x46\x81\x5B\x83\x5F\x81\x5B\x82\x51\x81\x44\x82\x4F\x82\xAA"
    "\x8E\x67\x97\x70\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x8A\xC2\x8B\xAB"
    "\x82\xCC\x82\xE6\x82\xA4\x82\xC5\x82\xB7";

void ShowNoShaderMessage() {
  DrawTextString(0, 0, kNoShaderMessage, GetPackedColor(255, 255, 255), 0);
  WaitForKey();
  ShutdownLibrary();
}

constexpr const char* kAssetFiles[] = {"NormalMesh_DirPointLightVS.vso",
                                       "NormalMesh_DirPointLightPS.pso", "NormalBox.mqo"};

std::filesystem::path ProgramPath() {
  std::error_code error;
#ifdef _WIN32
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return {};
  return std::filesystem::path(std::wstring(path, length));
#else
  return std::filesystem::read_symlink("/proc/self/exe", error);
#endif
}

// How many of the three files the folder holds (anything of their names).
int AssetsIn(const std::filesystem::path& folder) {
  int present = 0;
  for (const char* name : kAssetFiles) {
    std::error_code error;
    present += std::filesystem::exists(folder / name, error) ? 1 : 0;
  }
  return present;
}

// The three files are read from the working directory. When it holds none
// of them and the installed data folder (SHADEKIT_DEMO_DATA_FROM_BIN,
// relative to the installed program) holds all three, the demo works there,
// so the installed program runs from anywhere. A working directory with some
// of them is kept, and the loads say what is missing.
void EnterAssetFolder() {
  if (AssetsIn(".") > 0) return;
  const std::filesystem::path program = ProgramPath();
  if (program.empty()) return;
  const std::filesystem::path data = program.parent_path() / SHADEKIT_DEMO_DATA_FROM_BIN;
  std::error_code error;
  if (AssetsIn(data) == 3) std::filesystem::current_path(data, error);
}

}  // namespace

int RunShaderDemo() {
  ChangeWindowMode(true);
  if (InitializeLibrary() < 0) {
    return -1;
  }
  if (GetShaderVersion() < kRequiredShaderVersion) {
    ShowNoShaderMessage();
    return 0;
  }

  const Handle vertexShader = LoadVertexShader("NormalMesh_DirPointLightVS.vso");
  const Handle pixelShader = LoadPixelShader("NormalMesh_DirPointLightPS.pso");
  const Handle model = LoadModel("NormalBox.mqo");

  SelectDrawTarget(kBackBuffer);

  UseUserShadersForModels(true);
  SelectVertexShader(vertexShader);
  SelectPixelShader(pixelShader);

  SetCameraPositionAndTarget(kCameraPosition, kCameraTarget);

  EnableDefaultLight(false);

  const Handle directionalLight = CreateDirectionalLight(kDirectionalLightDirection);
  SetLightAmbientColor(directionalLight, kDirectionalLightAmbient);
  SetLightDiffuseColor(directionalLight, kDirectionalLightDiffuse);

  const Handle pointLight =
      CreatePointLight(kPointLightStartPosition, kPointLightRange, kPointLightAttenuation0,
                       kPointLightAttenuation1, kPointLightAttenuation2);
  SetLightAmbientColor(pointLight, kPointLightAmbient);
  SetLightDiffuseColor(pointLight, kPointLightDiffuse);

  float orbitAngle = 0.0f;

  while (ProcessMessages() == 0 && IsKeyDown(kEscapeKey) == 0) {
    ClearDrawTarget();

    orbitAngle += kOrbitStep;
    const float sine = static_cast<float>(std::sin(static_cast<double>(orbitAngle)));
    const float cosine = static_cast<float>(std::cos(static_cast<double>(orbitAngle)));
    SetLightPosition(pointLight, Vector{kOrbitRadius * sine, kOrbitHeight, kOrbitRadius * cosine});

    for (int row = 0; row < kGridSteps; ++row) {
      const float z = kGridStart + kGridStep * static_cast<float>(row);
      for (int column = 0; column < kGridSteps; ++column) {
        const float x = kGridStart + kGridStep * static_cast<float>(column);
        SetModelPosition(model, Vector{x, kModelHeight, z});
        DrawModel(model);
      }
    }

    PresentBackBuffer();
  }

  DeleteLight(directionalLight);
  DeleteLight(pointLight);
  ReleaseShader(vertexShader);
  ReleaseShader(pixelShader);
  ReleaseModel(model);
  ShutdownLibrary();
  return 0;
}

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  EnterAssetFolder();
  return RunShaderDemo();
}
#else
int main() {
  EnterAssetFolder();
  return RunShaderDemo();
}
#endif
