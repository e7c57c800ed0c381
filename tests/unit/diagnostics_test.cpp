#include "base/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shadekit {
namespace {

TEST(ReportFailure, HoldsBackOnlyBackToBackRepeatsAndCountsThem) {
  struct Case {
    const char* name;
    std::vector<const char*> details;  // each reported as "Op: detail"
    std::string written;               // after a flush
  };
  const Case cases[] = {
      {"a line once", {"a"}, "Op: a\n"},
      {"the same line later again", {"a", "b", "a"}, "Op: a\nOp: b\nOp: a\n"},
      {"a repeat, counted when another line comes",
       {"a", "a", "a", "b"},
       "Op: a\nOp: a (repeated 2 more times)\nOp: b\n"},
      {"one repeat, counted at the flush", {"a", "a"}, "Op: a\nOp: a (repeated 1 more time)\n"},
      {"control characters become spaces", {"x\ny\tz"}, "Op: x y z\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    for (const char* detail : c.details) ReportFailure("Op", detail);
    FlushRepeatedFailures();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written) << c.name;
  }
}

TEST(ReportFailure, AFlushForgetsTheLineSoTheNextRunReportsItAgain) {
  testing::internal::CaptureStderr();
  ReportFailure("Op", "a");
  FlushRepeatedFailures();
  FlushRepeatedFailures();
  ReportFailure("Op", "a");
  FlushRepeatedFailures();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Op: a\nOp: a\n");
}

}  // namespace
}  // namespace shadekit
