// hlsl-feature-checks SHADERS PICTURES: runs every feature drawing check on
// the library this program is linked with, with the compiled shaders in the
// folder SHADERS, writing its pictures into PICTURES. Prints one line a check
// ("pass NAME", or "fail NAME: what" for each fault) and exits 0 when all
// passed. The Wine tests run its Windows build on Direct3D 9 and this build
// on OpenGL, and compare the pictures. The checks share one initialisation
// of the library: starting Direct3D 9 under Wine takes seconds.
#include <cstdio>
#include <string>

#include "feature_drawing.h"
#include "shadekit.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SHADERS PICTURES\n", argv[0]);
    return 2;
  }
  if (InitializeLibrary() != 0) {
    std::printf("fail InitializeLibrary\n");
    return 1;
  }
  int failed = 0;
  for (const feature_drawing::Check& check : feature_drawing::AllChecks()) {
    feature_drawing::Failures failures;
    check.run(argv[1], argv[2], &failures);
    for (const std::string& failure : failures) std::printf("fail %s: %s\n", check.name.c_str(), failure.c_str());
    if (failures.empty()) std::printf("pass %s\n", check.name.c_str());
    failed += !failures.empty();
  }
  ShutdownLibrary();
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}
