// Counts calls of the global operator new (every form), on every thread,
// while counting is on. malloc is not counted: the GL driver allocates with
// it per frame inside itself, which is not the library's doing.
#pragma once

#include <cstdint>
#include <functional>

namespace soak {

// Starts counting from zero.
void StartCountingAllocations();
// Stops counting and returns how many calls were counted.
std::uint64_t StopCountingAllocations();
// Writes the call stacks of the first few counted calls to standard error.
void PrintCountedAllocationStacks();

// Runs frame(0) to frame(warmUpFrames - 1) uncounted, then countedFrames more,
// and returns the operator new calls of those (printing their stacks when
// there are any).
std::uint64_t AllocationsOfFrames(const std::function<void(int)>& frame, int warmUpFrames,
                                  int countedFrames);

}  // namespace soak
