// Runs every screen check on the library this program is linked with, each
// between its own InitializeLibrary and ShutdownLibrary; prints one line a
// check ("pass NAME", or "fail NAME: what" for each fault) and exits 0 when
// all passed. The Wine tests run its Windows build on Direct3D 9.
//
// With the argument "device-reset" it runs the device reset check alone
// instead, so that the line the library reports the reset with is the only
// one on stderr.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "screen_checks.h"
#include "shadekit.h"

#include <d3d9.h>

#include "d3d9_driver.h"
#include "library_state.h"

namespace {

// Wine never loses a windowed Direct3D 9 device by itself. A Reset asked for
// while the library's screens hold device memory is refused, and Direct3D 9
// then leaves the device lost until a Reset succeeds: the library's next
// present meets the device as it would after any other loss, and recovers it
// the same way.
bool LoseDevice(int screen, std::string* error) {
  const shadekit::TextureObject* object = shadekit::State().screens.Find(screen);
  if (!object) {
    *error = "no such screen";
    return false;
  }
  IDirect3DDevice9* device = nullptr;
  IDirect3DSwapChain9* swapChain = nullptr;
  D3DPRESENT_PARAMETERS presentation{};
  auto* texture = static_cast<shadekit::D3d9Texture*>(object->device.get());
  if (FAILED(texture->texture.Get()->GetDevice(&device))) {
    *error = "the screen's texture has no device";
    return false;
  }
  if (SUCCEEDED(device->GetSwapChain(0, &swapChain))) {
    swapChain->GetPresentParameters(&presentation);
    swapChain->Release();
  }
  const HRESULT reset = device->Reset(&presentation);
  const HRESULT state = device->TestCooperativeLevel();
  device->Release();
  if (SUCCEEDED(reset)) {
    *error = "Direct3D 9 reset the device with the screens alive";
    return false;
  }
  if (state != D3DERR_DEVICENOTRESET) {
    *error = "the refused reset left the device in state " + std::to_string(state);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path(error) / "shadekit-screen-checks";
  std::filesystem::create_directories(folder, error);
  int failed = 0;
  auto run = [&](const char* name, auto&& check) {
    screen_checks::Failures failures;
    if (InitializeLibrary() != 0) {
      failures.push_back("InitializeLibrary failed");
    } else {
      check(&failures);
      ShutdownLibrary();
    }
    for (const std::string& failure : failures) std::printf("fail %s: %s\n", name, failure.c_str());
    if (failures.empty()) std::printf("pass %s\n", name);
    failed += !failures.empty();
  };
  if (argc > 1 && std::strcmp(argv[1], "device-reset") == 0) {
    run("ScreensComeBackBlackAfterADeviceReset", [&](screen_checks::Failures* failures) {
      screen_checks::ScreensComeBackBlackAfterADeviceReset(folder.string(), LoseDevice, failures);
    });
  } else {
    for (const screen_checks::Check& check : screen_checks::AllChecks()) {
      run(check.name,
          [&](screen_checks::Failures* failures) { check.run(folder.string(), failures); });
    }
  }
  std::filesystem::remove_all(folder, error);
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}
