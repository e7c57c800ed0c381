// Work of a shader that depends on its constant registers alone, lifted out of
// the per-vertex or per-pixel code and done once per draw on the CPU.
//
// A shader written for Direct3D 9 reads the material and the lights from
// constant registers and often combines them before it touches anything that
// varies (`mul r7, c2, c13`: material ambient times light ambient). A GPU
// runs such an instruction for every pixel; a software rasteriser pays for it
// in full. The pass below finds those instructions in straight-line code,
// evaluates them on the CPU from the constants of the draw and hands the
// results to the shader in constant registers it does not use, so the
// translated shader does only the work that varies. Only operations that the
// CPU computes exactly as the shader would (moves, additions, products,
// minimum, maximum, with negation, absolute value and saturation) are lifted,
// so the picture stays the same to the bit.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace shadekit {

class Preshader {
 public:
  // A source of a lifted instruction: a constant register (the draw's, or a
  // def of the shader) or one of the preshader's own registers.
  struct Source {
    bool fromConstants = true;
    int index = 0;
    std::array<std::uint8_t, 4> swizzle{0, 1, 2, 3};
    bool negate = false;
    bool absolute = false;
  };
  struct Step {
    enum class Operation : std::uint8_t { Mov, Add, Sub, Mul, Min, Max, Capture } operation;
    int destination = 0;     // a preshader register; for Capture, the constant register
    std::uint8_t mask = 15;  // components written, x = 1
    bool saturate = false;
    std::array<Source, 2> sources{};
  };

  using Definitions = std::vector<std::pair<int, std::array<float, 4>>>;
  // Constant registers and their values.
  using Registers = std::vector<std::pair<int, std::array<float, 4>>>;
  Preshader() = default;
  // registerCount: the preshader registers the steps use.
  Preshader(std::vector<Step> steps, Definitions definitions, int registerCount);

  bool empty() const { return steps_.empty(); }
  // Fills the constant registers the rewritten shader reads in place of the
  // lifted work; the others are left as they are.
  void Run(std::span<std::array<float, 4>> constants) const;
  // What Run fills, from the draw's constants: the steps run again only when
  // a register they read has changed since the last call (bit for bit), so
  // the draws of a frame that share the material and lights pay for one run.
  const Registers& Results(std::span<const std::array<float, 4>> constants);
  // The constant registers Results fills, in its order.
  std::vector<int> ResultRegisters() const;

 private:
  std::vector<Step> steps_;
  Definitions definitions_;  // the shader's def constants
  int registerCount_ = 0;
  std::vector<int> reads_;                       // the draw's registers the steps read, defs aside
  std::vector<std::array<float, 4>> lastReads_;  // their values at the last run
  std::vector<std::array<float, 4>> scratch_;    // Run's constants, big enough for its registers
  Registers results_;
  bool haveResults_ = false;
};

// Rewrites checked shader bytecode (vertex or pixel, models 2 and 3) with the
// work on constants alone lifted into *preshader, using free constant
// registers below constantCount for the results. Returns false, and leaves
// both outputs alone, where nothing is lifted: flow control, predication or
// relative addressing anywhere, no such work, or no free register.
bool LiftConstantWork(std::span<const std::uint8_t> bytes, int constantCount,
                      std::vector<std::uint8_t>* rewritten, Preshader* preshader);

}  // namespace shadekit
