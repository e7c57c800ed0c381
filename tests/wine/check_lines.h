// The output of the check programs the Wine tests run (screen-checks,
// hlsl-feature-checks): one line a check, "pass NAME" or "fail NAME: what".
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace test_support {

// The checks that passed; each fail line is a failure of the calling test.
inline std::set<std::string> PassedChecks(const std::string& output) {
  // Lines end in CR LF on Windows.
  std::istringstream lines(output);
  std::set<std::string> passed;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("fail ", 0) == 0) ADD_FAILURE() << line;
    if (line.rfind("pass ", 0) == 0) passed.insert(line.substr(5));
  }
  return passed;
}

}  // namespace test_support
