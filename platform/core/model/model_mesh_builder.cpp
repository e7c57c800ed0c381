#include "model/model_mesh_builder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "base/huge_pages.h"

namespace shadekit {

// Space and winding. Metasequoia's space is right-handed (X right, Y up, Z out
// of the screen towards the viewer of its front view); the world is
// left-handed (+Z away from the default viewer). Z is negated on the way in,
// which turns the right-handed model into the same shape in the left-handed
// world, not its mirror image: the default camera sees what the modeller's
// front view shows, and +X stays on the right. The modeller lists a face's
// points clockwise as seen from its front, and negating one axis keeps that
// as seen on screen, so faces are drawn in the order written: clockwise seen
// from the front, which is what the renderer culls by, with cross(p1 - p0,
// p2 - p0) pointing out of the front. A mirrored copy made by an odd number
// of reflections is turned inside out by them and is drawn in reverse order
// (p0 kept first). The mirror planes x = 0, y = 0 and z = 0 are their own
// images under the negation, so the mirrored axes keep their bits.
//
// Normals: each face's normal is weighted by its area (Newell's method, which
// also handles non-planar quads). A corner's normal averages the faces around
// its vertex whose normals lie within the smoothing angle of its own face's.

namespace {

constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint32_t>::max() - 1;
// Corners of one vertex are welded by a linear scan up to this many, by sorting past it.
constexpr std::size_t kMaxLinearWeld = 32;
// Around one vertex the smoothing test is pairwise. Past this many faces, equal
// face directions are merged first; past this many distinct directions the
// vertex is shaded flat, so that no input can make the work quadratic.
constexpr std::size_t kMaxPairwiseSmoothing = 256;
constexpr std::array<double, 3> kFallbackNormal{0.0, 1.0, 0.0};
constexpr double kFacetTolerance = 1e-9;

static_assert(sizeof(MeshVertex) == 12 * sizeof(float), "MeshVertex compares as raw bytes");

double Dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Accumulate(std::array<double, 3>* sum, const std::array<double, 3>& value) {
  (*sum)[0] += value[0];
  (*sum)[1] += value[1];
  (*sum)[2] += value[2];
}

// Unit vector along v, or false when v has no usable direction.
bool Normalize(const std::array<double, 3>& v, std::array<double, 3>* unit) {
  const double length = std::sqrt(Dot(v, v));
  if (!(length > 0.0) || !std::isfinite(length)) return false;
  const double inverse = 1.0 / length;
  *unit = {v[0] * inverse, v[1] * inverse, v[2] * inverse};
  return true;
}

std::array<float, 3> ToFloat(const std::array<double, 3>& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// COL packs one byte per channel, red in the lowest byte, alpha in the highest.
std::array<float, 4> UnpackColor(std::uint32_t packed) {
  if (packed == 0xFFFFFFFFu) return {1.0f, 1.0f, 1.0f, 1.0f};  // faces without COL
  constexpr float kMaxChannel = 255.0f;
  return {static_cast<float>(packed & 0xFFu) / kMaxChannel,
          static_cast<float>((packed >> 8) & 0xFFu) / kMaxChannel,
          static_cast<float>((packed >> 16) & 0xFFu) / kMaxChannel,
          static_cast<float>(packed >> 24) / kMaxChannel};
}

bool IsReversed(int mirrorMask) {
  return std::popcount(static_cast<unsigned>(mirrorMask)) % 2 == 1;
}

}  // namespace

ModelMeshBuilder::ModelMeshBuilder(Model* model) : model_(model) {}

std::uint32_t ModelMeshBuilder::SourceCorner(const ObjectFace& face, std::uint32_t order,
                                             bool reversed) {
  if (!reversed || order == 0) return face.firstCorner + order;
  return face.firstCorner + (face.cornerCount - order);
}

std::array<double, 3> ModelMeshBuilder::CopyPosition(const ObjectGeometry& object,
                                                     const MirrorCopies& copies, int copy,
                                                     std::uint32_t v) const {
  const std::array<float, 3>& source = object.positions[v];
  // 0 - z rather than -z: a vertex at z = 0 stays +0, as written.
  std::array<double, 3> position{source[0], source[1], 0.0 - static_cast<double>(source[2])};
  if (copies.count == 1) return position;
  // Coordinates on the mirror plane stay as written (no -0).
  const int mask = copies.masks[copy] & ~axesOnMirrorPlane_[v];
  for (int axis = 0; axis < 3; ++axis) {
    if (mask & (1 << axis)) position[axis] = -position[axis];
  }
  return position;
}

std::uint32_t ModelMeshBuilder::CopyVertex(const ObjectGeometry& object, const MirrorCopies& copies,
                                           int copy, std::uint32_t v) const {
  if (copies.count == 1) return v;
  // A vertex on a mirror plane is its own image there: the copies share it, so
  // the two halves smooth across the seam as one surface.
  const int mask = copies.masks[copy] & ~axesOnMirrorPlane_[v];
  const auto vertexCount = static_cast<std::uint32_t>(object.positions.size());
  return static_cast<std::uint32_t>(copies.slotOfMask[mask]) * vertexCount + v;
}

bool ModelMeshBuilder::AddObject(const ObjectGeometry& object, std::uint64_t* drawnTriangles,
                                 std::string* cause) {
  *drawnTriangles = 0;
  MirrorCopies copies;
  const int axes = object.mirrorAxes & 7;
  // Every combination of the mirrored axes, as the modeller shows it.
  for (int mask = 0; mask < 8; ++mask) {
    if ((mask & ~axes) != 0) continue;
    copies.slotOfMask[mask] = copies.count;
    copies.masks[copies.count++] = mask;
  }
  const std::uint64_t limit = kMaxIndex;
  const auto copyCount = static_cast<std::uint64_t>(copies.count);
  if (object.positions.size() * copyCount > limit || object.corners.size() * copyCount > limit ||
      object.faces.size() * copyCount > limit) {
    *cause = "object too large to draw (more than 2^32 corners)";
    return false;
  }
  if (object.faces.empty()) return true;

  if (copies.count > 1) {
    axesOnMirrorPlane_.resize(object.positions.size());
    for (std::size_t v = 0; v < object.positions.size(); ++v) {
      std::uint8_t onPlane = 0;
      for (int axis = 0; axis < 3; ++axis) {
        if (object.positions[v][axis] == 0.0f) onPlane |= static_cast<std::uint8_t>(1 << axis);
      }
      axesOnMirrorPlane_[v] = onPlane;
    }
  }

  ComputeFaceNormals(object, copies);
  BuildAdjacency(object, copies);
  if (!AssignMeshVertices(object, copies, cause) || !EmitTriangles(object, copies, cause)) {
    return false;
  }

  std::uint64_t triangles = 0;
  for (const ObjectFace& face : object.faces) triangles += face.cornerCount - 2;
  *drawnTriangles = triangles * copyCount;
  return true;
}

void ModelMeshBuilder::ComputeFaceNormals(const ObjectGeometry& object,
                                          const MirrorCopies& copies) {
  const std::size_t faceCount = object.faces.size();
  ReserveOnHugePages(&faceNormals_, faceCount * static_cast<std::size_t>(copies.count));
  faceNormals_.resize(faceCount * static_cast<std::size_t>(copies.count));
  for (int copy = 0; copy < copies.count; ++copy) {
    const bool reversed = IsReversed(copies.masks[copy]);
    for (std::size_t f = 0; f < faceCount; ++f) {
      const ObjectFace& face = object.faces[f];
      std::array<double, 3> newell{0.0, 0.0, 0.0};
      std::array<double, 3> previous =
          CopyPosition(object, copies, copy,
                       object.corners[SourceCorner(face, face.cornerCount - 1, reversed)].vertex);
      for (std::uint32_t order = 0; order < face.cornerCount; ++order) {
        const std::array<double, 3> current = CopyPosition(
            object, copies, copy, object.corners[SourceCorner(face, order, reversed)].vertex);
        newell[0] += (previous[1] - current[1]) * (previous[2] + current[2]);
        newell[1] += (previous[2] - current[2]) * (previous[0] + current[0]);
        newell[2] += (previous[0] - current[0]) * (previous[1] + current[1]);
        previous = current;
      }
      const std::size_t combined = static_cast<std::size_t>(copy) * faceCount + f;
      std::array<double, 3> unit{0.0, 0.0, 0.0};
      if (!Normalize(newell, &unit)) newell = {0.0, 0.0, 0.0};
      faceNormals_[combined] = FaceNormal{unit, newell};
    }
  }
}

void ModelMeshBuilder::BuildAdjacency(const ObjectGeometry& object, const MirrorCopies& copies) {
  // Corners around each welded vertex, as compressed rows.
  const std::size_t faceCount = object.faces.size();
  const std::size_t cornerCount = object.corners.size();
  const std::size_t vertexCount = object.positions.size() * static_cast<std::size_t>(copies.count);
  adjacencyOffsets_.assign(vertexCount + 2, 0);
  for (int copy = 0; copy < copies.count; ++copy) {
    for (std::size_t c = 0; c < cornerCount; ++c) {
      ++adjacencyOffsets_[CopyVertex(object, copies, copy, object.corners[c].vertex) + 2];
    }
  }
  for (std::size_t v = 2; v < adjacencyOffsets_.size(); ++v) {
    adjacencyOffsets_[v] += adjacencyOffsets_[v - 1];
  }
  ReserveOnHugePages(&adjacency_, cornerCount * static_cast<std::size_t>(copies.count));
  adjacency_.resize(cornerCount * static_cast<std::size_t>(copies.count));
  for (int copy = 0; copy < copies.count; ++copy) {
    const bool reversed = IsReversed(copies.masks[copy]);
    for (std::size_t f = 0; f < faceCount; ++f) {
      const ObjectFace& face = object.faces[f];
      for (std::uint32_t order = 0; order < face.cornerCount; ++order) {
        const std::uint32_t source = SourceCorner(face, order, reversed);
        const std::uint32_t v = CopyVertex(object, copies, copy, object.corners[source].vertex);
        adjacency_[adjacencyOffsets_[v + 1]++] = Adjacent{
            static_cast<std::uint32_t>(static_cast<std::size_t>(copy) * cornerCount +
                                       face.firstCorner + order),
            static_cast<std::uint32_t>(static_cast<std::size_t>(copy) * faceCount + f), source};
      }
    }
  }
}

bool ModelMeshBuilder::AssignMeshVertices(const ObjectGeometry& object, const MirrorCopies& copies,
                                          std::string* cause) {
  // Vertex by vertex: the normals of the corners around it, then one mesh
  // vertex for each set of those corners that agree on normal, UV and
  // colour. Corners of different vertices never share one.
  ReserveOnHugePages(&cornerMeshVertices_, adjacency_.size());
  cornerMeshVertices_.resize(adjacency_.size());
  ReserveVertices(object, copies);
  const bool flat = !object.smooth || !(object.facetDegrees > 0.0f);
  const double cosFacet =
      object.facetDegrees >= 180.0f
          ? -2.0
          : std::cos(static_cast<double>(object.facetDegrees) * std::numbers::pi / 180.0);
  const std::span<const Adjacent> all(adjacency_);
  const std::size_t sourceCount = object.positions.size();
  for (int copy = 0; copy < copies.count; ++copy) {
    for (std::uint32_t source = 0; source < sourceCount; ++source) {
      const std::size_t v = static_cast<std::size_t>(copy) * sourceCount + source;
      const std::uint32_t begin = adjacencyOffsets_[v];
      const std::uint32_t end = adjacencyOffsets_[v + 1];
      if (begin == end) continue;
      if (model_->vertices.size() + (end - begin) > kMaxIndex) {
        *cause = "model too large to draw (more than 2^32 vertices)";
        return false;
      }
      const std::span<const Adjacent> around = all.subspan(begin, end - begin);
      if (rowNormals_.size() < around.size()) rowNormals_.resize(around.size());
      bool shared = false;
      if (flat) {
        for (std::size_t i = 0; i < around.size(); ++i) {
          const std::array<double, 3>& unit = faceNormals_[around[i].face].unit;
          rowNormals_[i] = ToFloat(Dot(unit, unit) > 0.0 ? unit : kFallbackNormal);
        }
      } else {
        shared = SmoothVertex(around, cosFacet);
      }
      const std::array<float, 3> position = ToFloat(CopyPosition(object, copies, copy, source));
      WeldCorners(around, position, shared, object);
      ExtendBounds(position);
    }
  }
  return true;
}

void ModelMeshBuilder::ReserveVertices(const ObjectGeometry& object, const MirrorCopies& copies) {
  // Mostly one vertex per position and copy in smooth objects (more where
  // UVs, colours or creases split one), one per corner in flat ones.
  std::vector<MeshVertex>& vertices = model_->vertices;
  const bool flat = !object.smooth || !(object.facetDegrees > 0.0f);
  const std::uint64_t likely =
      vertices.size() +
      (flat ? adjacency_.size() : object.positions.size() * static_cast<std::size_t>(copies.count));
  if (likely <= vertices.capacity()) return;
  ReserveOnHugePages(
      &vertices,
      static_cast<std::size_t>(std::min<std::uint64_t>(
          ProjectedRoom(object, likely, vertices.capacity(), sizeof(MeshVertex)), kMaxIndex)));
}

std::uint64_t ModelMeshBuilder::ProjectedRoom(const ObjectGeometry& object, std::uint64_t likely,
                                              std::uint64_t capacity, std::size_t elementBytes) {
  // The objects of one model are much alike: the text read so far, and what
  // it made, project what the whole model makes, with an eighth to spare.
  // Reserved once, storage is never moved; pages reserved but never written
  // cost nothing. The projection stays within one element per element-sized
  // piece of the text, and falling short, room grows geometrically.
  std::uint64_t room = std::max<std::uint64_t>(likely, capacity + capacity / 2);
  if (object.textBytes > 0 && object.textBytesRead > 0 && object.textBytesRead < object.textBytes) {
    const double projected = static_cast<double>(likely) * 1.125 *
                             static_cast<double>(object.textBytes) /
                             static_cast<double>(object.textBytesRead);
    const double cap = static_cast<double>(object.textBytes / elementBytes);
    room = std::max(room, static_cast<std::uint64_t>(std::min(projected, cap)));
  }
  return room;
}

bool ModelMeshBuilder::SmoothVertex(std::span<const Adjacent> around, double cosFacet) {
  const double threshold = cosFacet - kFacetTolerance;
  // The corner's own face normal when the faces it smooths with cancel out;
  // for a degenerate face, the average of all faces at the vertex.
  bool haveAverage = false;
  std::array<double, 3> average = kFallbackNormal;
  auto finish = [&](const std::array<double, 3>& sum, std::size_t i) {
    std::array<double, 3> unit;
    if (!Normalize(sum, &unit)) {
      unit = faceNormals_[around[i].face].unit;
      if (!(Dot(unit, unit) > 0.0)) {
        if (!haveAverage) {
          std::array<double, 3> total{0.0, 0.0, 0.0};
          for (const Adjacent& other : around) Accumulate(&total, faceNormals_[other.face].area);
          if (!Normalize(total, &average)) average = kFallbackNormal;
          haveAverage = true;
        }
        unit = average;
      }
    }
    rowNormals_[i] = ToFloat(unit);
  };

  // Most vertices sit inside a smooth patch, and with an angle of 180 degrees
  // all do: every face within the angle of every other, one normal for all.
  const bool everyFaceSmooths = cosFacet < -1.0;
  bool allWithinAngle = everyFaceSmooths || around.size() <= kMaxPairwiseSmoothing;
  std::array<double, 3> total{0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < around.size() && allWithinAngle; ++i) {
    Accumulate(&total, faceNormals_[around[i].face].area);
    if (everyFaceSmooths) continue;
    const std::array<double, 3>& own = faceNormals_[around[i].face].unit;
    for (std::size_t j = i + 1; j < around.size(); ++j) {
      if (Dot(own, faceNormals_[around[j].face].unit) < threshold) {
        allWithinAngle = false;
        break;
      }
    }
  }
  std::array<double, 3> shared;
  if (allWithinAngle && Normalize(total, &shared)) {
    rowNormals_[0] = ToFloat(shared);
    return true;
  }

  if (around.size() <= kMaxPairwiseSmoothing) {
    for (std::size_t i = 0; i < around.size(); ++i) {
      const std::array<double, 3>& own = faceNormals_[around[i].face].unit;
      std::array<double, 3> sum{0.0, 0.0, 0.0};
      for (const Adjacent& other : around) {
        if (Dot(own, faceNormals_[other.face].unit) >= threshold) {
          Accumulate(&sum, faceNormals_[other.face].area);
        }
      }
      finish(sum, i);
    }
    return false;
  }

  // Many faces meet here (a fan's hub): merge equal directions first.
  groupOrder_.resize(around.size());
  for (std::uint32_t i = 0; i < groupOrder_.size(); ++i) groupOrder_[i] = i;
  std::sort(groupOrder_.begin(), groupOrder_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return faceNormals_[around[a].face].unit < faceNormals_[around[b].face].unit;
  });
  groupUnits_.clear();
  groupSums_.clear();
  cornerGroup_.resize(around.size());
  for (std::uint32_t i : groupOrder_) {
    const std::array<double, 3>& unit = faceNormals_[around[i].face].unit;
    if (groupUnits_.empty() || groupUnits_.back() != unit) {
      groupUnits_.push_back(unit);
      groupSums_.push_back({0.0, 0.0, 0.0});
    }
    Accumulate(&groupSums_.back(), faceNormals_[around[i].face].area);
    cornerGroup_[i] = static_cast<std::uint32_t>(groupUnits_.size() - 1);
  }
  if (groupUnits_.size() > kMaxPairwiseSmoothing) {
    for (std::size_t i = 0; i < around.size(); ++i) finish(faceNormals_[around[i].face].area, i);
    return false;
  }
  groupSmoothed_.assign(groupUnits_.size(), {0.0, 0.0, 0.0});
  for (std::size_t g = 0; g < groupUnits_.size(); ++g) {
    for (std::size_t h = 0; h < groupUnits_.size(); ++h) {
      if (Dot(groupUnits_[g], groupUnits_[h]) >= threshold) {
        Accumulate(&groupSmoothed_[g], groupSums_[h]);
      }
    }
  }
  for (std::size_t i = 0; i < around.size(); ++i) finish(groupSmoothed_[cornerGroup_[i]], i);
  return false;
}

void ModelMeshBuilder::WeldCorners(std::span<const Adjacent> around,
                                   const std::array<float, 3>& position, bool sharedNormal,
                                   const ObjectGeometry& object) {
  std::vector<MeshVertex>& vertices = model_->vertices;
  auto normal = [&](std::size_t i) -> const std::array<float, 3>& {
    return rowNormals_[sharedNormal ? 0 : i];
  };
  auto makeVertex = [&](std::size_t i) {
    const ObjectCorner& corner = object.corners[around[i].source];
    MeshVertex vertex;
    vertex.position = position;
    vertex.normal = normal(i);
    vertex.uv = corner.uv;
    vertex.color = UnpackColor(corner.color);
    return vertex;
  };

  if (around.size() <= kMaxLinearWeld) {
    // Corners made into the same vertex agree on its bytes; with the position
    // shared and the colour unpacked one to one, comparing UV, packed colour
    // and (unless all share one) normal bits says the same at a fraction of
    // the cost.
    auto same = [&](std::size_t a, std::size_t b) {
      const ObjectCorner& first = object.corners[around[a].source];
      const ObjectCorner& second = object.corners[around[b].source];
      return std::memcmp(&first.uv, &second.uv, sizeof(first.uv)) == 0 &&
             first.color == second.color &&
             (sharedNormal ||
              std::memcmp(&rowNormals_[a], &rowNormals_[b], sizeof(rowNormals_[a])) == 0);
    };
    std::array<std::uint32_t, kMaxLinearWeld> made;  // row index of each vertex made here
    std::size_t madeCount = 0;
    const std::size_t first = vertices.size();
    for (std::size_t i = 0; i < around.size(); ++i) {
      std::size_t index = 0;
      while (index < madeCount && !same(made[index], i)) ++index;
      if (index == madeCount) {
        made[madeCount++] = static_cast<std::uint32_t>(i);
        vertices.push_back(makeVertex(i));
      }
      cornerMeshVertices_[around[i].corner] = static_cast<std::uint32_t>(first + index);
    }
    return;
  }
  auto same = [](const MeshVertex& a, const MeshVertex& b) {
    return std::memcmp(&a, &b, sizeof(MeshVertex)) == 0;
  };
  weldOrder_.clear();
  for (std::size_t i = 0; i < around.size(); ++i) {
    weldOrder_.emplace_back(makeVertex(i), around[i].corner);
  }
  std::sort(weldOrder_.begin(), weldOrder_.end(), [](const auto& a, const auto& b) {
    return std::memcmp(&a.first, &b.first, sizeof(MeshVertex)) < 0;
  });
  for (std::size_t i = 0; i < weldOrder_.size(); ++i) {
    if (i == 0 || !same(weldOrder_[i - 1].first, weldOrder_[i].first)) {
      vertices.push_back(weldOrder_[i].first);
    }
    cornerMeshVertices_[weldOrder_[i].second] = static_cast<std::uint32_t>(vertices.size() - 1);
  }
}

bool ModelMeshBuilder::EmitTriangles(const ObjectGeometry& object, const MirrorCopies& copies,
                                     std::string* cause) {
  // Counted first, so that each material the object uses gets one run of
  // just its size, all in one buffer: nothing is copied until Finish lays
  // the runs out.
  std::uint64_t objectIndices = 0;
  for (const ObjectFace& face : object.faces) {
    const auto bucket = static_cast<std::size_t>(face.material + 1);
    if (indexGrowth_.size() <= bucket) indexGrowth_.resize(bucket + 1, 0);
    const std::uint64_t indices =
        3ull * (face.cornerCount - 2) * static_cast<std::uint64_t>(copies.count);
    indexGrowth_[bucket] += indices;
    objectIndices += indices;
  }
  indexCount_ += objectIndices;
  if (indexCount_ > kMaxIndex) {
    *cause = "model too large to draw (more than 2^32 indices)";
    return false;
  }
  const std::size_t objectFirst = runIndices_.size();
  const auto objectEnd = objectFirst + static_cast<std::size_t>(objectIndices);
  if (objectEnd > runIndices_.capacity()) {
    ReserveOnHugePages(
        &runIndices_,
        static_cast<std::size_t>(std::min<std::uint64_t>(
            ProjectedRoom(object, objectEnd, runIndices_.capacity(), sizeof(std::uint32_t)),
            kMaxIndex)));
  }
  runIndices_.resize(objectEnd);
  runCursor_.resize(indexGrowth_.size());
  std::size_t next = objectFirst;
  for (std::size_t bucket = 0; bucket < indexGrowth_.size(); ++bucket) {
    if (indexGrowth_[bucket] == 0) continue;
    const auto count = static_cast<std::size_t>(indexGrowth_[bucket]);
    runs_.push_back(IndexRun{static_cast<int>(bucket) - 1, next, count});
    runCursor_[bucket] = next;
    next += count;
    indexGrowth_[bucket] = 0;
  }
  std::uint32_t* const indices = runIndices_.data();
  const std::size_t cornerCount = object.corners.size();
  for (int copy = 0; copy < copies.count; ++copy) {
    const std::uint32_t* meshVertices =
        cornerMeshVertices_.data() + static_cast<std::size_t>(copy) * cornerCount;
    for (const ObjectFace& face : object.faces) {
      std::size_t& cursor = runCursor_[static_cast<std::size_t>(face.material + 1)];
      const std::uint32_t* corners = meshVertices + face.firstCorner;
      for (std::uint32_t order = 1; order + 1 < face.cornerCount; ++order) {
        indices[cursor++] = corners[0];
        indices[cursor++] = corners[order];
        indices[cursor++] = corners[order + 1];
      }
    }
  }
  return true;
}

void ModelMeshBuilder::Finish() {
  std::vector<std::uint32_t>& indices = model_->indices;
  std::vector<MeshPart>& parts = model_->parts;
  indices.clear();
  parts.clear();
  // Material by material, the runs of each in the order they were made.
  std::stable_sort(runs_.begin(), runs_.end(),
                   [](const IndexRun& a, const IndexRun& b) { return a.material < b.material; });
  // Already in that order (one material, or objects that each keep to one
  // in turn), the buffer is the list.
  bool inOrder = true;
  for (std::size_t i = 1; i < runs_.size() && inOrder; ++i) {
    inOrder = runs_[i].first == runs_[i - 1].first + runs_[i - 1].count;
  }
  if (inOrder) indices.swap(runIndices_);
  std::uint32_t laidOut = 0;
  for (const IndexRun& run : runs_) {
    if (parts.empty() || parts.back().material != run.material) {
      parts.push_back(MeshPart{laidOut, 0, run.material});
    }
    parts.back().indexCount += static_cast<std::uint32_t>(run.count);
    laidOut += static_cast<std::uint32_t>(run.count);
    if (!inOrder) {
      if (indices.empty()) ReserveOnHugePages(&indices, static_cast<std::size_t>(indexCount_));
      const auto first = runIndices_.begin() + static_cast<std::ptrdiff_t>(run.first);
      indices.insert(indices.end(), first, first + static_cast<std::ptrdiff_t>(run.count));
    }
  }
  runs_.clear();
  runIndices_.clear();

  model_->boundsMin = haveBounds_ ? boundsMin_ : std::array<float, 3>{0, 0, 0};
  model_->boundsMax = haveBounds_ ? boundsMax_ : std::array<float, 3>{0, 0, 0};
}

void ModelMeshBuilder::ExtendBounds(const std::array<float, 3>& position) {
  if (!haveBounds_) {
    boundsMin_ = boundsMax_ = position;
    haveBounds_ = true;
  }
  for (int axis = 0; axis < 3; ++axis) {
    boundsMin_[axis] = std::min(boundsMin_[axis], position[axis]);
    boundsMax_[axis] = std::max(boundsMax_[axis], position[axis]);
  }
}

}  // namespace shadekit
