// Large buffers that are filled as soon as they are made: on Linux with
// transparent huge pages offered on request, backed by 2 MiB pages, so that
// filling one takes a page fault per 2 MiB rather than per 4 KiB. A model's
// mesh and the loader's scratch run to tens of MiB, and faulting in 4 KiB
// pages costs as much as parsing the text. Elsewhere this changes nothing.
#pragma once

#include <cstddef>
#include <vector>

namespace shadekit {

// Advises the whole 2 MiB pages within [data, data + bytes); smaller
// buffers are left alone.
void PreferHugePages(void* data, std::size_t bytes);

// reserve(), with new storage advised before anything is written to it.
template <typename T>
void ReserveOnHugePages(std::vector<T>* buffer, std::size_t count) {
  if (count <= buffer->capacity()) return;
  buffer->reserve(count);
  PreferHugePages(buffer->data(), buffer->capacity() * sizeof(T));
}

}  // namespace shadekit
