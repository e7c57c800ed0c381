// Models for the loading benchmarks: a bumpy grid of quads split into
// several objects and material bands, written as the same mesh twice, as a
// Metasequoia text file for the library and as Wavefront OBJ for assimp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct GridModelShape {
  int objects = 8;
  int materials = 4;
  int columns = 1;  // quads along x in each object
  int rows = 1;     // quads along z in each object
};

// The shape whose Metasequoia text comes closest to targetBytes.
GridModelShape GridShapeForSize(std::size_t targetBytes);

struct GeneratedModel {
  std::string metasequoiaPath;
  std::string objPath;
  std::size_t metasequoiaBytes = 0;
  std::size_t objBytes = 0;
  std::int64_t triangles = 0;
};

// Writes DIRECTORY/NAME.mqo, DIRECTORY/NAME.obj and its NAME.mtl.
bool WriteGridModel(const GridModelShape& shape, const std::string& directory,
                    const std::string& name, GeneratedModel* model, std::string* error);

}  // namespace bench
