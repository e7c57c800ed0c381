#include "allocation_counter.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace soak {
namespace {

constexpr int kRecordedStacks = 4;
constexpr int kStackDepth = 32;

struct Recorded {
  void* frames[kStackDepth];
  int depth;
};

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> counted{0};
Recorded recorded[kRecordedStacks];
// Set while a stack is taken: backtrace may allocate the first time it runs.
thread_local bool recording = false;

void NoteAllocation() {
  if (!counting.load(std::memory_order_relaxed) || recording) return;
  const std::uint64_t number = counted.fetch_add(1);
  if (number < kRecordedStacks) {
    recording = true;
    Recorded& stack = recorded[number];
    stack.depth = backtrace(stack.frames, kStackDepth);
    recording = false;
  }
}

void* Allocate(std::size_t size) {
  NoteAllocation();
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  NoteAllocation();
  void* block = nullptr;
  const std::size_t bytes = static_cast<std::size_t>(alignment);
  if (posix_memalign(&block, bytes < sizeof(void*) ? sizeof(void*) : bytes, size ? size : 1) == 0) {
    return block;
  }
  throw std::bad_alloc();
}

}  // namespace

void StartCountingAllocations() {
  // Loads the unwinder now, so that its first use allocates outside the count.
  void* warmUp[1];
  backtrace(warmUp, 1);
  counted.store(0);
  counting.store(true);
}

std::uint64_t StopCountingAllocations() {
  counting.store(false);
  return counted.load();
}

void PrintCountedAllocationStacks() {
  for (std::uint64_t i = 0; i < counted.load() && i < kRecordedStacks; ++i) {
    std::fprintf(stderr, "operator new call %llu while counting:\n",
                 static_cast<unsigned long long>(i + 1));
    std::fflush(stderr);
    backtrace_symbols_fd(recorded[i].frames, recorded[i].depth, STDERR_FILENO);
  }
}

std::uint64_t AllocationsOfFrames(const std::function<void(int)>& frame, int warmUpFrames,
                                  int countedFrames) {
  for (int number = 0; number < warmUpFrames; ++number) frame(number);
  StartCountingAllocations();
  for (int number = 0; number < countedFrames; ++number) frame(number);
  const std::uint64_t allocations = StopCountingAllocations();
  if (allocations != 0) PrintCountedAllocationStacks();
  return allocations;
}

}  // namespace soak

// Replacements of every global allocation function, so that no block comes
// from one allocator and goes back to another (a sanitizer runtime brings
// its own of each).
void* operator new(std::size_t size) { return soak::Allocate(size); }
void* operator new[](std::size_t size) { return soak::Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return soak::AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return soak::AllocateAligned(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return soak::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return soak::AllocateAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
