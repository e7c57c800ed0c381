// Linked into bench-demo-scene beside the unchanged demo source. It watches
// the demo from inside the library (its operation observer): frames are timed
// as they are presented, the two shader loads are timed, and once the run has
// measured what it was asked to, the message pump reports the window as
// closed, so the demo leaves its loop and shuts down the way it always does.
#include <string_view>

#include "operation_observer.h"
#include "scene_report.h"

namespace {

class FrameLimit final : public shadekit::OperationObserver {
 public:
  void Starting(std::string_view operation) override {
    if (IsShaderLoad(operation)) loadStart_ = bench::MonotonicSeconds();
  }

  int Finished(std::string_view operation, int result) override {
    if (operation == "PresentBackBuffer") {
      recorder_.FramePresented();
    } else if (operation == "ProcessMessages" && recorder_.Finished()) {
      recorder_.WriteReport(stdout);
      return -1;
    } else if (IsShaderLoad(operation)) {
      recorder_.AddFigure(operation == "LoadVertexShader" ? "vertex_shader_load_seconds"
                                                          : "pixel_shader_load_seconds",
                          bench::MonotonicSeconds() - loadStart_);
    }
    return result;
  }

 private:
  static bool IsShaderLoad(std::string_view operation) {
    return operation == "LoadVertexShader" || operation == "LoadPixelShader";
  }

  bench::FrameRecorder recorder_;
  double loadStart_ = 0;
};

// Installed before the demo's main runs.
FrameLimit frameLimit;
[[maybe_unused]] const bool installed = (shadekit::SetOperationObserver(&frameLimit), true);

}  // namespace
