// Runs the demo's scene, built from the demo's own source, for a number of
// frames without presentation pacing, and checks that the frames after a
// warm-up allocate nothing through operator new and that resident memory
// stays flat.
//
//   soak [FRAMES] [ASSET_DIRECTORY]
//
// FRAMES defaults to 100000 and must exceed the 1000 warm-up frames; the
// assets default to the directory of this program. DISPLAY comes from the
// environment. Exit status: 0 when both hold, 1 when one does not, 2 for bad
// arguments, 3 when the scene did not run for all the frames.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "allocation_counter.h"
#include "operation_observer.h"

// The demo's entry, from demo/shader_demo.cpp.
int RunShaderDemo();

namespace {

constexpr int kWarmUpFrames = 1000;
constexpr int kDefaultFrames = 100000;
constexpr long kDefaultMaxRssGrowthKiB = 1024;

// SOAK_MAX_RSS_GROWTH_KIB overrides the bound, for short runs in which the GL
// driver's own arenas have not settled yet.
long MaxRssGrowthKiB() {
  const char* text = std::getenv("SOAK_MAX_RSS_GROWTH_KIB");
  if (!text) return kDefaultMaxRssGrowthKiB;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0 ? value : kDefaultMaxRssGrowthKiB;
}

struct SoakRun {
  int frames = kDefaultFrames;
  int presented = 0;
  long rssAtWarmUpKiB = -1;
  long rssAtEndKiB = -1;
  std::uint64_t allocations = 0;
};

SoakRun run;

// VmRSS of this process in KiB, -1 when unreadable; read without
// allocating, as it runs inside the counted frames.
long ResidentKiB() {
  char status[4096];
  const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  const ssize_t length = read(file, status, sizeof status - 1);
  close(file);
  if (length <= 0) return -1;
  status[length] = '\0';
  const char* line = std::strstr(status, "VmRSS:");
  if (!line) return -1;
  line += std::strlen("VmRSS:");
  while (*line == ' ' || *line == '\t') ++line;
  long kib = -1;
  std::from_chars(line, status + length, kib);
  return kib;
}

bool ParseFrames(std::string_view text, int* frames) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *frames);
  return error == std::errc{} && end == text.data() + text.size() && *frames > kWarmUpFrames;
}

}  // namespace

// In a sanitizer build, freed blocks would wait in a quarantine before
// reuse, which reads as growth of resident memory; ASAN_OPTIONS still wins.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "quarantine_size_mb=0";
}

// Watches the demo's frame loop from inside the library: takes the samples as
// frames are presented and ends the loop, as a closed window does, once all
// frames ran, without changing the demo.
class FrameWatch final : public shadekit::OperationObserver {
 public:
  void Starting(std::string_view) override {}
  int Finished(std::string_view operation, int result) override {
    if (operation == "ProcessMessages") return run.presented >= run.frames ? 1 : result;
    if (operation == "PresentBackBuffer") FramePresented();
    return result;
  }

 private:
  static void FramePresented() {
    ++run.presented;
    if (run.presented == kWarmUpFrames) {
      run.rssAtWarmUpKiB = ResidentKiB();
      soak::StartCountingAllocations();
    } else if (run.presented == run.frames) {
      run.allocations = soak::StopCountingAllocations();
      run.rssAtEndKiB = ResidentKiB();
    }
  }
};

int main(int argc, char** argv) {
  if (argc > 3 || (argc >= 2 && !ParseFrames(argv[1], &run.frames))) {
    std::fprintf(stderr, "usage: %s [FRAMES > %d] [ASSET_DIRECTORY]\n", argv[0], kWarmUpFrames);
    return 2;
  }
  std::error_code error;
  const std::filesystem::path assets =
      argc == 3 ? std::filesystem::path(argv[2])
                : std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  std::filesystem::current_path(assets, error);
  if (error) {
    std::fprintf(stderr, "soak: cannot work in %s: %s\n", assets.c_str(), error.message().c_str());
    return 2;
  }
  // Unpaced, so that a long soak takes minutes rather than hours.
  setenv("SHADEKIT_VSYNC", "0", 1);

  FrameWatch watch;
  shadekit::SetOperationObserver(&watch);
  const int demoResult = RunShaderDemo();
  shadekit::SetOperationObserver(nullptr);
  if (demoResult != 0 || run.presented < run.frames) {
    std::fprintf(stderr, "soak: the scene ended after %d of %d frames (demo returned %d)\n",
                 run.presented, run.frames, demoResult);
    return 3;
  }

  const int countedFrames = run.frames - kWarmUpFrames;
  const long growth = run.rssAtEndKiB - run.rssAtWarmUpKiB;
  std::printf(
      "soak: %d frames; frames %d to %d: %llu operator new calls (%.3f per frame); "
      "VmRSS %ld KiB at frame %d, %ld KiB at frame %d (%+ld KiB)\n",
      run.frames, kWarmUpFrames + 1, run.frames, static_cast<unsigned long long>(run.allocations),
      static_cast<double>(run.allocations) / countedFrames, run.rssAtWarmUpKiB, kWarmUpFrames,
      run.rssAtEndKiB, run.frames, growth);
  std::fflush(stdout);
  bool held = true;
  if (run.allocations != 0) {
    std::fprintf(stderr, "soak: frames after the warm-up allocated with operator new\n");
    soak::PrintCountedAllocationStacks();
    held = false;
  }
  if (run.rssAtWarmUpKiB < 0 || run.rssAtEndKiB < 0) {
    std::fprintf(stderr, "soak: VmRSS could not be read\n");
    held = false;
  } else if (growth > MaxRssGrowthKiB()) {
    std::fprintf(stderr, "soak: resident memory grew by %ld KiB, more than %ld KiB\n", growth,
                 MaxRssGrowthKiB());
    held = false;
  }
  return held ? 0 : 1;
}
