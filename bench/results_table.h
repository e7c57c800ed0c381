// The one table bench.sh prints: each figure beside its baseline from the
// same run, the ratio of the two, and the target where there is one.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct ResultRow {
  std::string measure;
  std::string library;
  std::string baseline;
  std::string ratio;
  std::string target;
  std::optional<bool> met;  // empty: no target
};

// A value with a fixed number of decimals; "n/a" for a missing one.
std::string FormatNumber(std::optional<double> value, int decimals);
// library / baseline; nothing when either is missing or the baseline is 0.
std::optional<double> Ratio(std::optional<double> library, std::optional<double> baseline);
// Ratio with two decimals, or "n/a".
std::string FormatRatio(std::optional<double> library, std::optional<double> baseline);

class ResultsTable {
 public:
  void Add(ResultRow row) { rows_.push_back(std::move(row)); }
  // A Markdown table with the columns padded to line up.
  void Print(std::FILE* stream) const;

 private:
  std::vector<ResultRow> rows_;
};

}  // namespace bench
