// Counts calls of the global operator new (every form), on every thread,
// while counting is on. malloc is not counted: the GL driver allocates with
// it per frame inside itself, which is not the library's doing.
#pragma once

#include <cstdint>

namespace soak {

// Starts counting from zero.
void StartCountingAllocations();
// Stops counting and returns how many calls were counted.
std::uint64_t StopCountingAllocations();
// Writes the call stacks of the first few counted calls to standard error.
void PrintCountedAllocationStacks();

}  // namespace soak
