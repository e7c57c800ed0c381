// The straight-line vector code that the HLSL front end lowers a shader to
// (functions inlined, loops unrolled, branches turned into selects), and the
// back end that folds, fuses, allocates registers and writes assembly.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hlsl_internal.h"

namespace shadekit::hlsl {

// One float component: a lane of a node's result, or a literal.
struct Comp {
  int node = -1;  // -1: the literal value
  int lane = 0;
  bool neg = false;
  float value = 0;
  bool IsConst() const { return node < 0; }
};
using Lanes = std::vector<Comp>;

inline Comp Literal(float v) {
  Comp c;
  c.value = v;
  return c;
}

enum class Op {
  Input,    // a v#, t#, vPos or vFace register (file, index)
  Uniform,  // a constant register c# (index)
  Relative,  // c[a0.x + index] in vertex shaders, src: the register offset
  Compare,  // component-wise comparison, never emitted: Select reads it
  Mov, Sat, Add, Mul, Mad, Dp3, Dp4, Rcp, Rsq, Exp, Log, Pow, Min, Max, Slt, Sge, Cmp, Frc,
  Abs, Nrm, Lrp, SinCos, Crs, Dsx, Dsy,
  Tex,  // texld family: mode 0 plain, 1 bias, 2 proj, 3 lod, 4 grad
  Kill
};

enum class CompareKind { Lt, Le, Gt, Ge, Eq, Ne };

struct IrNode {
  Op op = Op::Mov;
  int width = 1;
  std::vector<Lanes> src;
  // Input and Uniform: the register.
  char file = 'c';
  int index = 0;
  std::string usage;  // inputs: the dcl usage ("texcoord", "color", "position", ...)
  int usageIndex = 0;
  int mask = 0xF;  // inputs: the components the shader reads
  CompareKind compare = CompareKind::Lt;
  int texMode = 0;
  int sampler = 0;
  int samplerDim = 2;
  int sinCosLane = 0;  // SinCos: 0 cos (x), 1 sin (y)
  bool sat = false;
  Location at;
};

// Where a shader output goes: the register and the value's lanes.
struct Output {
  char file = 'o';
  std::string name;  // "oPos", "oT0", "oC0", "o3", "oDepth", ...
  std::string usage;
  int usageIndex = 0;
  Lanes value;
  Location at;
};

struct ConstantSymbol {
  std::string name;
  char set = 'c';
  int index = 0;
  int count = 1;
  std::string klass;  // scalar vector matrix_rows matrix_columns object
  std::string type;   // float int bool sampler sampler1d sampler2d sampler3d samplercube
  int rows = 1, cols = 1, elements = 1;
};

struct SamplerDecl {
  int index = 0;
  int dim = 2;
};

class IrBuilder {
 public:
  IrBuilder(const Profile& profile, Diagnostics* d) : profile_(profile), d_(d) {}

  std::vector<IrNode> nodes;
  std::vector<Output> outputs;
  std::vector<int> kills;  // Kill nodes, kept whatever their uses
  std::vector<SamplerDecl> samplers;
  const Profile& profile() const { return profile_; }

  // A node of an input or uniform register (one per register).
  int RegisterNode(char file, int index);
  // c[a0.x + index], address a whole number of registers.
  int RelativeNode(int index, const Comp& address, Location at);

  // Component-wise op over lanes of equal width (literals folded).
  Lanes Apply(Op op, const std::vector<Lanes>& src, Location at);
  Lanes Unary(Op op, const Lanes& a, Location at) { return Apply(op, {a}, at); }
  Lanes Binary(Op op, const Lanes& a, const Lanes& b, Location at) { return Apply(op, {a, b}, at); }
  Comp Dot(const Lanes& a, const Lanes& b, Location at);
  Lanes Negate(const Lanes& a);
  Lanes Sub(const Lanes& a, const Lanes& b, Location at) { return Binary(Op::Add, a, Negate(b), at); }
  Lanes Compare(CompareKind kind, const Lanes& a, const Lanes& b, Location at);
  // Lane-wise cond ? a : b; cond lanes are comparisons or 0/1 values.
  Lanes Select(const Lanes& cond, const Lanes& a, const Lanes& b, Location at);
  // A comparison as a 0/1 value.
  Comp Plain(const Comp& c, Location at);
  Lanes Plain(const Lanes& l, Location at);
  Lanes Normalize(const Lanes& a, Location at);
  Lanes SinCos(const Lanes& a, bool sine, Location at);
  Lanes Texture(int sampler, int dim, int mode, const std::vector<Lanes>& args, Location at);
  void Kill(const Lanes& a, Location at);
  Lanes Saturate(const Lanes& a, Location at);

 private:
  int Add(IrNode node);
  const Profile& profile_;
  Diagnostics* d_;
  std::map<std::string, int> cse_;
  std::map<std::pair<char, int>, int> registers_;
};

struct CodegenInput {
  const Profile* profile;
  std::vector<ConstantSymbol> symbols;
  std::vector<int> usedConstantRegisters;  // c registers the uniforms take
};

// The nodes the outputs and kills depend on.
std::vector<bool> LiveNodes(const IrBuilder& ir);

// Writes the assembly listing; false with errors reported.
bool WriteAssembly(IrBuilder& ir, const CodegenInput& in, Diagnostics* d, std::string* listing,
                   int* slots);

}  // namespace shadekit::hlsl
