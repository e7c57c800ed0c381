// A hook for programs that run the real library and watch it from inside
// (the soak and the benchmark): told when each public operation starts and
// ends, by the operation's name as shadekit.h spells it. Not part of the
// public header.
#pragma once

#include <string_view>

namespace shadekit {

class OperationObserver {
 public:
  virtual ~OperationObserver() = default;
  virtual void Starting(std::string_view operation) = 0;
  // Returns what the caller gets in place of result (usually result itself).
  // Operations whose result is not an int are reported with 0 and keep
  // their own result.
  virtual int Finished(std::string_view operation, int result) = 0;
};

// Installs the observer (nullptr removes it); it must outlive its use.
void SetOperationObserver(OperationObserver* observer);

}  // namespace shadekit
