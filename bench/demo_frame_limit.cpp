// Linked into bench-demo-scene beside the unchanged demo source. The linker's
// --wrap sends the demo's calls of four library operations here first: frames
// are timed as they are presented, the shader loads are timed, and once the
// run has measured what it was asked to, the message pump reports the window
// as closed, so the demo leaves its loop and shuts down the way it always does.
#include "shadekit.h"
#include "scene_report.h"

namespace {

bench::FrameRecorder& Recorder() {
  static bench::FrameRecorder recorder;
  return recorder;
}

template <typename Operation>
Handle TimedLoad(const char* figure, Operation load) {
  const double start = bench::MonotonicSeconds();
  const Handle handle = load();
  Recorder().AddFigure(figure, bench::MonotonicSeconds() - start);
  return handle;
}

}  // namespace

// The names are the linker's: --wrap=SYMBOL turns the demo's references to
// SYMBOL into __wrap_SYMBOL, and __real_SYMBOL into the library's definition.
// The symbols are the mangled C++ names of the operations in shadekit.h.
extern "C" {
int __real__Z15ProcessMessagesv();
int __real__Z17PresentBackBufferv();
Handle __real__Z16LoadVertexShaderPKc(const char* path);
Handle __real__Z15LoadPixelShaderPKc(const char* path);

int __wrap__Z15ProcessMessagesv() {
  if (Recorder().Finished()) {
    Recorder().WriteReport(stdout);
    return -1;
  }
  return __real__Z15ProcessMessagesv();
}

int __wrap__Z17PresentBackBufferv() {
  const int result = __real__Z17PresentBackBufferv();
  Recorder().FramePresented();
  return result;
}

Handle __wrap__Z16LoadVertexShaderPKc(const char* path) {
  return TimedLoad("vertex_shader_load_seconds",
                   [path] { return __real__Z16LoadVertexShaderPKc(path); });
}

Handle __wrap__Z15LoadPixelShaderPKc(const char* path) {
  return TimedLoad("pixel_shader_load_seconds",
                   [path] { return __real__Z15LoadPixelShaderPKc(path); });
}
}
