// The Metasequoia parser: one pass over the lines of a LineSource into a
// Model. Its general and its plain line readers live in files of their own
// (mqo_face_lines.cpp, mqo_plain_lines.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "model/model_mesh_builder.h"
#include "model/mqo_line_source.h"
#include "model/mqo_scanner.h"

namespace shadekit::mqo {

class ModelParser {
 public:
  ModelParser(LineSource* source, std::string_view fileName, Model* model)
      : source_(source), fileName_(fileName), model_(model), builder_(model) {}

  bool Parse();
  const std::string& error() const { return error_; }

 private:
  struct ObjectSettings {
    bool visible = true;
    bool smooth = true;
    float facetDegrees = kDefaultFacetDegrees;
    std::int64_t mirror = 0;
    std::int64_t mirrorAxis = 0;
    bool mirrorAxisGiven = false;
  };

  bool ReadLine(std::string_view* line);
  bool Fail(std::string_view cause);
  bool FailAtLine(std::uint64_t line, std::string_view cause);
  bool UnexpectedEnd(std::string_view chunk, std::uint64_t openedAt);

  bool ReadHeader();
  bool SkipChunk(std::string name, std::uint64_t openedAt);
  bool ParseMaterials(LineScanner& header);
  bool ParseMaterialLine(LineScanner& line);
  bool ParseObject(LineScanner& header);
  bool ParseObjectSetting(std::string_view key, LineScanner& line, ObjectSettings* settings,
                          bool* known);
  bool ParseVertices(LineScanner& header);
  bool ParseFaces(LineScanner& header);
  bool ParseFaceLine(LineScanner& line);
  // The lines of nearly every file, in one pass: see model_parser.cpp.
  bool ReadPlainVertexLine(const LineScanner& line, std::array<float, 3>* position) const;
  bool ReadPlainFaceLine(const LineScanner& line);
  bool ParseFaceList(LineScanner& line, std::string_view name, FaceAttribute attribute,
                     std::size_t pointCount, std::size_t base);
  // Exactly valueCount values up to ')', each read by readValue(its index).
  template <typename ReadValue>
  bool ReadList(LineScanner& line, std::string_view name, std::size_t valueCount,
                ReadValue readValue);
  bool FailLongList(LineScanner& line, std::string_view name, std::size_t valueCount);
  bool FailShortList(std::string_view name, std::size_t read, std::size_t valueCount);

  bool ReadFloat(LineScanner& line, std::string_view what, float* value);
  bool ReadInteger(LineScanner& line, std::string_view what, std::int64_t* value);
  bool ReadAnyFloat(LineScanner& line, std::string_view what, float* value);
  bool ReadAnyInteger(LineScanner& line, std::string_view what, std::int64_t* value);
  bool ReadCount(LineScanner& line, std::string_view chunk, std::int64_t* count);
  bool ReadQuoted(LineScanner& line, std::string_view what, std::string_view* text);
  bool ExpectOpenBrace(LineScanner& line, std::string_view chunk);
  bool ExpectLineEnd(LineScanner& line, std::string_view after);
  bool ExpectClosingParenthesis(LineScanner& line, std::string_view attribute);
  bool SkipAttribute(LineScanner& line, std::string_view attribute);
  bool CheckTotals();

  std::size_t RemainingBytes() const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        source_->RemainingBytes(), std::numeric_limits<std::size_t>::max()));
  }

  LineSource* source_;
  std::string_view fileName_;
  Model* model_;
  ModelMeshBuilder builder_;
  std::uint64_t lineNumber_ = 0;
  std::string error_;

  // The object being read.
  std::vector<std::array<float, 3>> positions_;
  std::vector<ObjectFace> faces_;
  std::vector<ObjectCorner> corners_;
  std::int64_t objectFaces_ = 0;
  std::int64_t objectTriangles_ = 0;
  std::int64_t objectLines_ = 0;

  // Whole-file totals, kept wide so no count can wrap before it is checked.
  std::int64_t totalVertices_ = 0;
  std::int64_t totalFaces_ = 0;
  std::int64_t totalTriangles_ = 0;
  std::int64_t totalLines_ = 0;
  std::uint64_t totalDrawnTriangles_ = 0;
};

inline bool ModelParser::ReadLine(std::string_view* line) {
  if (source_->Next(line)) {
    ++lineNumber_;
    // A line that closes a chunk holds nothing else: text after the '}' (a
    // line break written as a lone CR, say) would be dropped unread.
    const auto firstNonBlank = [&](std::size_t from) {
      while (from < line->size() && IsBlank((*line)[from])) ++from;
      return from;
    };
    const std::size_t first = firstNonBlank(0);
    if (first < line->size() && (*line)[first] == '}') {
      const std::size_t after = firstNonBlank(first + 1);
      if (after < line->size()) {
        const bool loneReturn = line->find('\r', first + 1) < after;
        Fail(std::string("text after '}'") +
             (loneReturn ? " past a carriage return (CR) that ends no line" : "") + ": " +
             Quote(line->substr(after)));
        return false;
      }
    }
    return true;
  }
  if (source_->LineTooLong()) {
    ++lineNumber_;
    Fail("line longer than 1 MiB (1048576 bytes)");
  }
  return false;
}

// The short forms inline, for the lists of numbers that make up most files;
// the rest, and every error, through from_chars.
inline bool ModelParser::ReadFloat(LineScanner& line, std::string_view what, float* value) {
  const char* end = decimal_reader::ReadShortDecimal(line.Cursor(), value);
  if (end && line.EndNumber(end)) return true;
  return ReadAnyFloat(line, what, value);
}

inline bool ModelParser::ReadInteger(LineScanner& line, std::string_view what,
                                     std::int64_t* value) {
  const char* end = decimal_reader::ReadShortInteger(line.Cursor(), value);
  if (end && line.EndNumber(end)) return true;
  return ReadAnyInteger(line, what, value);
}

}  // namespace shadekit::mqo
