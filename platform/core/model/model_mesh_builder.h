// Turns parsed Metasequoia objects into the indexed triangle mesh of a Model:
// mirroring, smoothing-angle normals, vertex welding and grouping by material.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"

namespace shadekit {

// A face of three or more points: corners [firstCorner, firstCorner + cornerCount)
// in the order the file lists them.
struct ObjectFace {
  std::uint32_t firstCorner = 0;
  std::uint32_t cornerCount = 0;
  int material = -1;
};

// One point of a face.
struct ObjectCorner {
  std::uint32_t vertex = 0;
  std::uint32_t color = 0xFFFFFFFFu;  // packed as COL writes them; white without
  std::array<float, 2> uv{0.0f, 0.0f};
};

// One object as parsed, already validated (indices in range, numbers finite).
struct ObjectGeometry {
  std::span<const std::array<float, 3>> positions;
  std::span<const ObjectFace> faces;
  std::span<const ObjectCorner> corners;
  bool smooth = true;  // shading 1
  float facetDegrees = 59.5f;
  int mirrorAxes = 0;  // bits 1 X, 2 Y, 4 Z; 0 without mirroring
  // How many bytes of the model's text lie before this object's end, and in
  // all (0: not known). They size the mesh's vertex storage for the whole
  // model early, so that it is rarely moved.
  std::uint64_t textBytesRead = 0;
  std::uint64_t textBytes = 0;
};

class ModelMeshBuilder {
 public:
  explicit ModelMeshBuilder(Model* model);

  // Appends the object's triangles, mirrored copies included, and returns how
  // many it drew. Fails when the mesh would outgrow 32-bit indices.
  bool AddObject(const ObjectGeometry& object, std::uint64_t* drawnTriangles, std::string* cause);

  // Writes indices, parts and bounds into the model.
  void Finish();

 private:
  struct Adjacent {
    std::uint32_t corner;  // combined corner, in drawing order
    std::uint32_t face;    // combined face
    std::uint32_t source;  // corner as the file lists it
  };

  // A mirrored copy: mask of the axes it negates (0 is the object itself).
  struct MirrorCopies {
    std::array<int, 8> masks{};
    std::array<int, 8> slotOfMask{};
    int count = 0;
  };

  // Room in the model's vertices for this object's and, as far as the text
  // read so far tells, those of the objects after it.
  void ReserveVertices(const ObjectGeometry& object, const MirrorCopies& copies);
  // Room for `likely` elements of `elementBytes` in storage that holds
  // `capacity`, and for what the rest of the model will likely add.
  static std::uint64_t ProjectedRoom(const ObjectGeometry& object, std::uint64_t likely,
                                     std::uint64_t capacity, std::size_t elementBytes);
  void ComputeFaceNormals(const ObjectGeometry& object, const MirrorCopies& copies);
  void BuildAdjacency(const ObjectGeometry& object, const MirrorCopies& copies);
  bool AssignMeshVertices(const ObjectGeometry& object, const MirrorCopies& copies,
                          std::string* cause);
  // Normals of the corners around one vertex, into rowNormals_; true when
  // they all share one, which is then written first alone.
  bool SmoothVertex(std::span<const Adjacent> around, double cosFacet);
  void WeldCorners(std::span<const Adjacent> around, const std::array<float, 3>& position,
                   bool sharedNormal, const ObjectGeometry& object);
  bool EmitTriangles(const ObjectGeometry& object, const MirrorCopies& copies, std::string* cause);
  // Takes in the position of the vertices just made, in the order made: the
  // bounds come out as if taken over the vertices themselves.
  void ExtendBounds(const std::array<float, 3>& position);

  // Position and welded index of vertex v in copy `copy`.
  std::array<double, 3> CopyPosition(const ObjectGeometry& object, const MirrorCopies& copies,
                                     int copy, std::uint32_t v) const;
  std::uint32_t CopyVertex(const ObjectGeometry& object, const MirrorCopies& copies, int copy,
                           std::uint32_t v) const;
  // Source corner drawn at position `order` of a face in copy `copy`.
  static std::uint32_t SourceCorner(const ObjectFace& face, std::uint32_t order, bool reversed);

  Model* model_;
  // Triangles of one material from one object, in runIndices_.
  struct IndexRun {
    int material = -1;
    std::size_t first = 0;
    std::size_t count = 0;
  };
  std::vector<IndexRun> runs_;              // object by object
  std::vector<std::uint32_t> runIndices_;   // the runs' indices, one after another
  std::vector<std::uint64_t> indexGrowth_;  // [material + 1], while sizing an object's runs
  std::vector<std::size_t> runCursor_;      // [material + 1]: where the object's run goes on
  std::uint64_t indexCount_ = 0;
  bool haveBounds_ = false;
  std::array<float, 3> boundsMin_{};
  std::array<float, 3> boundsMax_{};

  // Scratch reused from object to object.
  std::vector<std::uint8_t> axesOnMirrorPlane_;  // per source vertex
  // Per combined face, side by side: the smoothing reads both of a face.
  struct FaceNormal {
    std::array<double, 3> unit;
    std::array<double, 3> area;  // length: twice the area
  };
  std::vector<FaceNormal> faceNormals_;
  std::vector<std::array<float, 3>> rowNormals_;  // per corner around the current vertex
  std::vector<std::uint32_t> adjacencyOffsets_;
  std::vector<Adjacent> adjacency_;
  std::vector<std::uint32_t> groupOrder_;
  std::vector<std::array<double, 3>> groupUnits_;
  std::vector<std::array<double, 3>> groupSums_;
  std::vector<std::array<double, 3>> groupSmoothed_;
  std::vector<std::uint32_t> cornerGroup_;
  std::vector<std::uint32_t> cornerMeshVertices_;  // per combined corner
  std::vector<std::pair<MeshVertex, std::uint32_t>> weldOrder_;
};

}  // namespace shadekit
