// The drivers a build holds, one row each; the first is the default and
// SHADEKIT_DRIVER=NAME picks another at run time. Compiled into each backend
// library with SHADEKIT_WITH_<DRIVER> set for the real driver it holds.
#include <string>

#include "driver.h"

namespace shadekit {
namespace {

constexpr DriverChoice kDrivers[] = {
#ifdef SHADEKIT_WITH_SDL_GL
    {"sdl_gl", CreateSdlGlDriver},
#endif
#ifdef SHADEKIT_WITH_D3D9
    {"d3d9", CreateD3d9Driver},
#endif
    {"null", CreateNullDriver},
};

}  // namespace

std::span<const DriverChoice> BuiltDrivers() { return kDrivers; }

std::unique_ptr<Driver> CreateDriver(std::string_view name, std::string* error) {
  if (name.empty()) return kDrivers[0].create();
  std::string names;
  for (const DriverChoice& driver : kDrivers) {
    if (driver.name == name) return driver.create();
    names += (names.empty() ? "" : ", ") + std::string(driver.name);
  }
  *error =
      "SHADEKIT_DRIVER: " + std::string(name) + ": no such driver in this build (" + names + ")";
  return nullptr;
}

}  // namespace shadekit
