#include "results_table.h"

#include <algorithm>
#include <array>

namespace bench {
namespace {

constexpr std::size_t kColumns = 6;

// Columns are padded by characters shown, not bytes: "≥" is three bytes.
std::size_t ShownWidth(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string FormatNumber(std::optional<double> value, int decimals) {
  if (!value) return "n/a";
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, *value);
  return text;
}

std::optional<double> Ratio(std::optional<double> library, std::optional<double> baseline) {
  if (!library || !baseline || *baseline == 0) return std::nullopt;
  return *library / *baseline;
}

std::string FormatRatio(std::optional<double> library, std::optional<double> baseline) {
  return FormatNumber(Ratio(library, baseline), 2);
}

void ResultsTable::Print(std::FILE* stream) const {
  using Cells = std::array<std::string, kColumns>;
  std::vector<Cells> lines{{"measure", "library", "baseline", "ratio", "target", "met"}};
  for (const ResultRow& row : rows_) {
    const std::string met = !row.met ? "" : *row.met ? "yes" : "NO";
    lines.push_back({row.measure, row.library, row.baseline, row.ratio, row.target, met});
  }
  std::array<std::size_t, kColumns> widths{};
  for (const Cells& cells : lines) {
    for (std::size_t i = 0; i < kColumns; ++i)
      widths[i] = std::max(widths[i], ShownWidth(cells[i]));
  }
  auto printLine = [&](const Cells& cells) {
    for (std::size_t i = 0; i < kColumns; ++i) {
      // Numbers line up on the right, words on the left.
      const bool rightAligned = i >= 1 && i <= 3;
      const std::string padding(widths[i] - ShownWidth(cells[i]), ' ');
      std::fprintf(stream, "| %s%s%s ", rightAligned ? padding.c_str() : "", cells[i].c_str(),
                   rightAligned ? "" : padding.c_str());
    }
    std::fprintf(stream, "|\n");
  };
  printLine(lines[0]);
  for (std::size_t i = 0; i < kColumns; ++i) {
    const bool rightAligned = i >= 1 && i <= 3;
    std::fprintf(stream, "|%s%s", std::string(widths[i] + 1, '-').c_str(),
                 rightAligned ? ":" : "-");
  }
  std::fprintf(stream, "|\n");
  for (std::size_t i = 1; i < lines.size(); ++i) printLine(lines[i]);
}

}  // namespace bench
