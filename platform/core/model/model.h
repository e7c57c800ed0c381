// model/: Metasequoia text models (.mqo) from bytes to a drawable mesh: the
// model and its loading (this file); the parser (model_parser.cpp over
// mqo_parser.h), its line source, lexical rules and line readers (mqo_*);
// the mesh builder (model_mesh_builder.h), the images its materials name
// (model_images.h) and how a part's indices are drawn (draw_calls.h).
//
// Metasequoia text models (.mqo): parsing and the triangle mesh built from them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shadekit {

// How the file's names (materials, objects, images) are encoded: code page
// 932 unless a "CodePage utf8" line says UTF-8.
enum class ModelTextEncoding { kCodePage932, kUtf8 };

struct ModelMaterial {
  std::string name;                        // bytes as in the file (see ModelTextEncoding)
  std::array<float, 4> color{1, 1, 1, 1};  // col r g b a
  float diffuse = 0.8f;                    // dif
  float ambient = 0.6f;                    // amb
  float emissive = 0.0f;                   // emi
  float specular = 0.0f;                   // spc
  float power = 5.0f;                      // power
  // Image file names, kept as written: tex, aplane, bump.
  std::string texture;
  std::string alphaPlane;
  std::string bump;
};

// One vertex of the drawable mesh.
struct MeshVertex {
  std::array<float, 3> position;
  std::array<float, 3> normal;
  std::array<float, 2> uv;
  std::array<float, 4> color;  // per-face COL, else white
};

// A run of triangles drawn with one material (-1: the default material).
struct MeshPart {
  std::uint32_t firstIndex = 0;
  std::uint32_t indexCount = 0;
  int material = -1;
};

// What the file holds, counted as written: before mirroring and hiding.
struct ModelCounts {
  int objects = 0;
  int visibleObjects = 0;
  int materials = 0;
  int vertices = 0;
  int faces = 0;
  int triangles = 0;       // faces of n >= 3 points give n - 2 each
  int lines = 0;           // two-point faces
  int drawnTriangles = 0;  // in the mesh: after mirroring, hidden objects left out
};

// One Object chunk, counted as written (before mirroring).
struct ModelObject {
  std::string name;     // bytes as in the file
  bool visible = true;  // visible 0 hides it: nothing of it is drawn
  int mirrorAxes = 0;   // with mirroring on: bits 1 X, 2 Y, 4 Z; else 0
  int vertices = 0;
  int faces = 0;
  int triangles = 0;
  int lines = 0;
  int drawnTriangles = 0;  // its share of the mesh, mirrored copies included
};

struct Model {
  ModelTextEncoding textEncoding = ModelTextEncoding::kCodePage932;
  std::vector<ModelMaterial> materials;
  std::vector<ModelObject> objects;
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;  // triangle list, front faces clockwise
  std::vector<MeshPart> parts;
  ModelCounts counts;
  bool vertexColors = false;  // some face carries COL: vertex colours replace the diffuse
  std::array<float, 3> boundsMin{0, 0, 0};  // of the drawn vertices
  std::array<float, 3> boundsMax{0, 0, 0};
};

// Parses a whole file's text. fileName is used in the error only. On failure
// returns false and sets error to "FILE:LINE: cause" (no trailing newline).
bool ParseModel(std::string_view text, std::string_view fileName, Model* model, std::string* error);

// Reads and parses a file; errors as ParseModel, or "FILE: cause" when the
// file cannot be read.
bool LoadModelFile(const std::string& path, Model* model, std::string* error);

}  // namespace shadekit
