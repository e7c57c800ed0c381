#include "generated_model.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>

namespace bench {
namespace {

constexpr float kSpacing = 10.0f;
constexpr float kBumpHeight = 8.0f;
// Bytes of Metasequoia text per quad, measured on the output of this writer.
constexpr double kMetasequoiaBytesPerQuad = 120.0;

class TextBuffer {
 public:
  TextBuffer& operator<<(std::string_view text) {
    text_.append(text);
    return *this;
  }
  TextBuffer& operator<<(int value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    text_.append(digits, end);
    return *this;
  }
  TextBuffer& operator<<(float value) {
    char digits[32];
    const auto end =
        std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::fixed, 4).ptr;
    text_.append(digits, end);
    return *this;
  }
  const std::string& Text() const { return text_; }
  void Reserve(std::size_t bytes) { text_.reserve(bytes); }

 private:
  std::string text_;
};

struct GridPoint {
  float x, y, z, u, v;
};

GridPoint PointAt(const GridModelShape& shape, int object, int column, int row) {
  const float left = static_cast<float>(object * (shape.columns + 2)) * kSpacing;
  const float height = kBumpHeight * std::sin(0.3f * static_cast<float>(column)) *
                       std::cos(0.2f * static_cast<float>(row));
  return {left + kSpacing * static_cast<float>(column), height, kSpacing * static_cast<float>(row),
          static_cast<float>(column) / static_cast<float>(shape.columns),
          static_cast<float>(row) / static_cast<float>(shape.rows)};
}

// Corners of quad (column, row) as grid vertex numbers, clockwise seen from above.
std::array<int, 4> QuadCorners(const GridModelShape& shape, int column, int row) {
  const int stride = shape.columns + 1;
  const int first = row * stride + column;
  return {first, first + stride, first + stride + 1, first + 1};
}

// Material bands run along z, so each object uses every material.
int MaterialOfRow(const GridModelShape& shape, int row) {
  return row * shape.materials / shape.rows;
}

float MaterialShade(int material, int channel) {
  return 0.3f + 0.6f * static_cast<float>((material + channel) % 3) / 2.0f;
}

std::string MetasequoiaText(const GridModelShape& shape) {
  TextBuffer out;
  out.Reserve(static_cast<std::size_t>(kMetasequoiaBytesPerQuad * shape.objects * shape.columns *
                                       shape.rows * 1.1));
  out << "Metasequoia Document\nFormat Text Ver 1.0\n\n";
  out << "Material " << shape.materials << " {\n";
  for (int material = 0; material < shape.materials; ++material) {
    out << "\t\"band" << material << "\" col(" << MaterialShade(material, 0) << " "
        << MaterialShade(material, 1) << " " << MaterialShade(material, 2)
        << " 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.300) power(10.00)\n";
  }
  out << "}\n";
  const int vertexCount = (shape.columns + 1) * (shape.rows + 1);
  for (int object = 0; object < shape.objects; ++object) {
    out << "Object \"grid" << object << "\" {\n\tvisible 15\n\tshading 1\n\tfacet 59.5\n";
    out << "\tvertex " << vertexCount << " {\n";
    for (int row = 0; row <= shape.rows; ++row) {
      for (int column = 0; column <= shape.columns; ++column) {
        const GridPoint point = PointAt(shape, object, column, row);
        out << "\t\t" << point.x << " " << point.y << " " << point.z << "\n";
      }
    }
    out << "\t}\n\tface " << shape.columns * shape.rows << " {\n";
    for (int row = 0; row < shape.rows; ++row) {
      for (int column = 0; column < shape.columns; ++column) {
        const auto corners = QuadCorners(shape, column, row);
        out << "\t\t4 V(" << corners[0] << " " << corners[1] << " " << corners[2] << " "
            << corners[3] << ") M(" << MaterialOfRow(shape, row) << ") UV(";
        for (int corner = 0; corner < 4; ++corner) {
          const int vertex = corners[corner];
          const GridPoint point =
              PointAt(shape, object, vertex % (shape.columns + 1), vertex / (shape.columns + 1));
          out << (corner ? " " : "") << point.u << " " << point.v;
        }
        out << ")\n";
      }
    }
    out << "\t}\n}\n";
  }
  out << "Eof\n";
  return out.Text();
}

std::string ObjText(const GridModelShape& shape, const std::string& materialFile) {
  TextBuffer out;
  out.Reserve(static_cast<std::size_t>(kMetasequoiaBytesPerQuad * shape.objects * shape.columns *
                                       shape.rows * 1.1));
  out << "mtllib " << materialFile << "\n";
  const int vertexCount = (shape.columns + 1) * (shape.rows + 1);
  for (int object = 0; object < shape.objects; ++object) {
    out << "o grid" << object << "\n";
    for (int row = 0; row <= shape.rows; ++row) {
      for (int column = 0; column <= shape.columns; ++column) {
        const GridPoint point = PointAt(shape, object, column, row);
        out << "v " << point.x << " " << point.y << " " << point.z << "\n";
      }
    }
    for (int row = 0; row <= shape.rows; ++row) {
      for (int column = 0; column <= shape.columns; ++column) {
        const GridPoint point = PointAt(shape, object, column, row);
        out << "vt " << point.u << " " << point.v << "\n";
      }
    }
    // OBJ numbers vertices from 1 across the whole file.
    const int base = object * vertexCount + 1;
    int material = -1;
    for (int row = 0; row < shape.rows; ++row) {
      if (MaterialOfRow(shape, row) != material) {
        material = MaterialOfRow(shape, row);
        out << "usemtl band" << material << "\n";
      }
      for (int column = 0; column < shape.columns; ++column) {
        out << "f";
        for (int corner : QuadCorners(shape, column, row)) {
          out << " " << base + corner << "/" << base + corner;
        }
        out << "\n";
      }
    }
  }
  return out.Text();
}

std::string MaterialLibraryText(const GridModelShape& shape) {
  TextBuffer out;
  for (int material = 0; material < shape.materials; ++material) {
    out << "newmtl band" << material << "\nKd " << MaterialShade(material, 0) << " "
        << MaterialShade(material, 1) << " " << MaterialShade(material, 2) << "\n";
  }
  return out.Text();
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) *error = path + ": cannot be written";
  return static_cast<bool>(file);
}

}  // namespace

GridModelShape GridShapeForSize(std::size_t targetBytes) {
  GridModelShape shape;
  const double quadsPerObject =
      static_cast<double>(targetBytes) / kMetasequoiaBytesPerQuad / shape.objects;
  const int side = std::max(1, static_cast<int>(std::lround(std::sqrt(quadsPerObject))));
  shape.columns = side;
  shape.rows = std::max(shape.materials, side);
  return shape;
}

bool WriteGridModel(const GridModelShape& shape, const std::string& directory,
                    const std::string& name, GeneratedModel* model, std::string* error) {
  const std::string base = directory + "/" + name;
  const std::string metasequoia = MetasequoiaText(shape);
  const std::string obj = ObjText(shape, name + ".mtl");
  if (!WriteText(base + ".mqo", metasequoia, error) || !WriteText(base + ".obj", obj, error) ||
      !WriteText(base + ".mtl", MaterialLibraryText(shape), error)) {
    return false;
  }
  model->metasequoiaPath = base + ".mqo";
  model->objPath = base + ".obj";
  model->metasequoiaBytes = metasequoia.size();
  model->objBytes = obj.size();
  model->triangles = static_cast<std::int64_t>(shape.objects) * shape.columns * shape.rows * 2;
  return true;
}

}  // namespace bench
