// The middle of a set of samples, which one slow outlier does not move.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

namespace bench {

inline std::optional<double> Median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace bench
