// The back end: building the vector code with folding and sharing, then
// fusing (mad, _sat), placing values in registers and writing assembly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <array>
#include <initializer_list>
#include <set>

#include "ir.h"

namespace shadekit::hlsl {
namespace {

bool SameComp(const Comp& a, const Comp& b) {
  return a.node == b.node && a.neg == b.neg &&
         (a.node < 0 ? a.value == b.value || (std::isnan(a.value) && std::isnan(b.value))
                     : a.lane == b.lane);
}

bool AllConst(const Lanes& l) {
  return std::all_of(l.begin(), l.end(), [](const Comp& c) { return c.IsConst(); });
}

bool AllValue(const Lanes& l, float v) {
  return std::all_of(l.begin(), l.end(), [v](const Comp& c) { return c.IsConst() && c.value == v; });
}

float Fold(Op op, const std::vector<float>& a) {
  switch (op) {
    case Op::Mov: return a[0];
    case Op::Sat: return std::min(std::max(a[0], 0.0f), 1.0f);
    case Op::Add: return a[0] + a[1];
    case Op::Mul: return a[0] * a[1];
    case Op::Mad: return a[0] * a[1] + a[2];
    case Op::Rcp: return 1.0f / a[0];
    case Op::Rsq: return 1.0f / std::sqrt(std::fabs(a[0]));
    case Op::Exp: return std::exp2(a[0]);
    case Op::Log: return std::log2(std::fabs(a[0]));
    case Op::Pow: return std::pow(std::fabs(a[0]), a[1]);
    case Op::Min: return std::min(a[0], a[1]);
    case Op::Max: return std::max(a[0], a[1]);
    case Op::Slt: return a[0] < a[1] ? 1.0f : 0.0f;
    case Op::Sge: return a[0] >= a[1] ? 1.0f : 0.0f;
    case Op::Cmp: return a[0] >= 0 ? a[1] : a[2];
    case Op::Frc: return a[0] - std::floor(a[0]);
    case Op::Abs: return std::fabs(a[0]);
    case Op::Lrp: return a[2] + a[0] * (a[1] - a[2]);
    default: return 0;
  }
}

// Ops that give one value, the same in every lane written.
bool ScalarResult(Op op) {
  return op == Op::Dp3 || op == Op::Dp4 || op == Op::Rcp || op == Op::Rsq || op == Op::Exp ||
         op == Op::Log || op == Op::Pow;
}

std::string Key(const IrNode& n) {
  std::string key = std::to_string(static_cast<int>(n.op)) + ":" + std::to_string(n.width) + ":" +
                    std::to_string(n.texMode) + ":" + std::to_string(n.sampler) + ":" +
                    std::to_string(static_cast<int>(n.compare)) + ":" + (n.sat ? "s" : "") + ":" +
                    std::to_string(n.index);
  char buffer[48];
  for (const Lanes& l : n.src) {
    key += "|";
    for (const Comp& c : l) {
      if (c.IsConst()) std::snprintf(buffer, sizeof buffer, "#%a,", static_cast<double>(c.value));
      else std::snprintf(buffer, sizeof buffer, "%s%d.%d,", c.neg ? "-" : "", c.node, c.lane);
      key += buffer;
    }
  }
  return key;
}

Lanes Broadcast(const Lanes& l, std::size_t width) {
  if (l.size() >= width) return l;
  Lanes out(width, l.empty() ? Literal(0) : l[0]);
  if (l.size() != 1) std::copy(l.begin(), l.end(), out.begin());
  return out;
}

Lanes NodeLanes(int node, int width) {
  Lanes l;
  for (int i = 0; i < width; ++i) {
    Comp c;
    c.node = node;
    c.lane = i;
    l.push_back(c);
  }
  return l;
}

}  // namespace

// ---- Building ----------------------------------------------------------------
int IrBuilder::Add(IrNode node) {
  const std::string key = Key(node);
  if (node.op != Op::Kill) {
    auto found = cse_.find(key);
    if (found != cse_.end()) return found->second;
  }
  // Unrolled loops and inlined calls multiply code; this bound keeps a
  // hostile source from exhausting memory.
  if (nodes.size() > 65536) d_->Fatal(node.at, "the shader is too large to compile");
  nodes.push_back(std::move(node));
  const int index = static_cast<int>(nodes.size()) - 1;
  cse_[key] = index;
  return index;
}

int IrBuilder::RegisterNode(char file, int index) {
  auto found = registers_.find({file, index});
  if (found != registers_.end()) return found->second;
  IrNode n;
  n.op = file == 'c' ? Op::Uniform : Op::Input;
  n.file = file;
  n.index = index;
  n.width = 4;
  nodes.push_back(n);
  const int id = static_cast<int>(nodes.size()) - 1;
  registers_[{file, index}] = id;
  return id;
}

int IrBuilder::RelativeNode(int index, const Comp& address, Location at) {
  IrNode n;
  n.op = Op::Relative;
  n.width = 4;
  n.index = index;
  n.src = {{Plain(address, at)}};
  n.at = at;
  return Add(std::move(n));
}

Lanes IrBuilder::Negate(const Lanes& a) {
  Lanes out = a;
  for (Comp& c : out) {
    if (c.IsConst()) c.value = -c.value;
    else c.neg = !c.neg;
  }
  return out;
}

Comp IrBuilder::Plain(const Comp& c, Location at) {
  if (c.IsConst() || nodes[static_cast<std::size_t>(c.node)].op != Op::Compare) return c;
  return Select({c}, {Literal(1)}, {Literal(0)}, at)[0];
}

Lanes IrBuilder::Plain(const Lanes& l, Location at) {
  Lanes out;
  for (const Comp& c : l) out.push_back(Plain(c, at));
  return out;
}

Lanes IrBuilder::Apply(Op op, const std::vector<Lanes>& rawSrc, Location at) {
  std::size_t width = 1;
  for (const Lanes& l : rawSrc) width = std::max(width, l.size());
  std::vector<Lanes> src;
  for (const Lanes& l : rawSrc) src.push_back(Broadcast(Plain(l, at), width));
  // Literals fold.
  if (std::all_of(src.begin(), src.end(), AllConst)) {
    Lanes out;
    for (std::size_t i = 0; i < width; ++i) {
      std::vector<float> v;
      for (const Lanes& l : src) v.push_back(l[i].value);
      out.push_back(Literal(Fold(op, v)));
    }
    return out;
  }
  // Identities: x + 0, x * 1, x * 0, x * -1.
  if (op == Op::Mov) return src[0];
  if (op == Op::Add && AllValue(src[1], 0)) return src[0];
  if (op == Op::Add && AllValue(src[0], 0)) return src[1];
  if (op == Op::Mul) {
    for (int s = 0; s < 2; ++s) {
      if (AllValue(src[static_cast<std::size_t>(s)], 1)) return src[static_cast<std::size_t>(1 - s)];
      if (AllValue(src[static_cast<std::size_t>(s)], -1)) return Negate(src[static_cast<std::size_t>(1 - s)]);
      if (AllValue(src[static_cast<std::size_t>(s)], 0)) return Lanes(width, Literal(0));
    }
  }
  if (op == Op::Mad) {
    if (AllValue(src[0], 0) || AllValue(src[1], 0)) return src[2];
    if (AllConst(src[0]) && AllConst(src[1])) {
      return Apply(Op::Add, {Apply(Op::Mul, {src[0], src[1]}, at), src[2]}, at);
    }
  }
  if (op == Op::Add) {
    // x + x is 2x; a - a is 0.
    bool cancel = true;
    for (std::size_t i = 0; i < width; ++i) {
      Comp negated = src[1][i];
      negated.neg = !negated.neg;
      if (!SameComp(src[0][i], negated) || src[0][i].IsConst()) cancel = false;
    }
    if (cancel) return Lanes(width, Literal(0));
  }
  if ((op == Op::Min || op == Op::Max) && width > 0) {
    bool same = true;
    for (std::size_t i = 0; i < width; ++i) same = same && SameComp(src[0][i], src[1][i]);
    if (same) return src[0];
  }
  // Ops of one scalar work lane by lane.
  if ((op == Op::Rcp || op == Op::Rsq || op == Op::Exp || op == Op::Log || op == Op::Pow) &&
      width > 1) {
    Lanes out;
    for (std::size_t i = 0; i < width; ++i) {
      std::vector<Lanes> one;
      for (const Lanes& l : src) one.push_back({l[i]});
      out.push_back(Apply(op, one, at)[0]);
    }
    return out;
  }
  // Negation moves from the result into the sources where it can, so that
  // -a*b and friends share a node with a*b.
  IrNode n;
  n.op = op;
  n.width = static_cast<int>(width);
  n.src = src;
  n.at = at;
  return NodeLanes(Add(std::move(n)), static_cast<int>(width));
}

Comp IrBuilder::Dot(const Lanes& rawA, const Lanes& rawB, Location at) {
  const Lanes a = Plain(rawA, at), b = Plain(rawB, at);
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 1) return Apply(Op::Mul, {a, b}, at)[0];
  if (n == 2) {
    const Lanes first = Apply(Op::Mul, {{a[0]}, {b[0]}}, at);
    return Apply(Op::Mad, {{a[1]}, {b[1]}, first}, at)[0];
  }
  Lanes x(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n));
  Lanes y(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
  if (AllConst(x) && AllConst(y)) {
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += x[i].value * y[i].value;
    return Literal(sum);
  }
  IrNode node;
  node.op = n == 3 ? Op::Dp3 : Op::Dp4;
  node.width = 1;
  node.src = {x, y};
  node.at = at;
  return NodeLanes(Add(std::move(node)), 1)[0];
}

Lanes IrBuilder::Compare(CompareKind kind, const Lanes& rawA, const Lanes& rawB, Location at) {
  const std::size_t width = std::max(rawA.size(), rawB.size());
  const Lanes a = Broadcast(Plain(rawA, at), width), b = Broadcast(Plain(rawB, at), width);
  if (AllConst(a) && AllConst(b)) {
    Lanes out;
    for (std::size_t i = 0; i < width; ++i) {
      const float x = a[i].value, y = b[i].value;
      bool r = false;
      switch (kind) {
        case CompareKind::Lt: r = x < y; break;
        case CompareKind::Le: r = x <= y; break;
        case CompareKind::Gt: r = x > y; break;
        case CompareKind::Ge: r = x >= y; break;
        case CompareKind::Eq: r = x == y; break;
        case CompareKind::Ne: r = x != y; break;
      }
      out.push_back(Literal(r ? 1.0f : 0.0f));
    }
    return out;
  }
  IrNode n;
  n.op = Op::Compare;
  n.compare = kind;
  n.width = static_cast<int>(width);
  n.src = {a, b};
  n.at = at;
  return NodeLanes(Add(std::move(n)), static_cast<int>(width));
}

Lanes IrBuilder::Select(const Lanes& cond, const Lanes& rawA, const Lanes& rawB, Location at) {
  const std::size_t width = std::max({cond.size(), rawA.size(), rawB.size()});
  const Lanes c = Broadcast(cond, width);
  const Lanes a = Broadcast(Plain(rawA, at), width), b = Broadcast(Plain(rawB, at), width);
  bool same = true;
  for (std::size_t i = 0; i < width; ++i) same = same && SameComp(a[i], b[i]);
  if (same) return a;
  // Literal conditions pick; mixed ones go lane by lane.
  const bool uniformCond =
      std::all_of(c.begin(), c.end(), [&](const Comp& x) { return SameComp(x, c[0]); });
  const IrNode* compare = nullptr;
  bool vectorCompare = !c[0].IsConst() && nodes[static_cast<std::size_t>(c[0].node)].op == Op::Compare;
  if (vectorCompare) {
    compare = &nodes[static_cast<std::size_t>(c[0].node)];
    for (const Comp& x : c) vectorCompare = vectorCompare && x.node == c[0].node && !x.neg;
  }
  if (!uniformCond && !vectorCompare) {
    Lanes out;
    for (std::size_t i = 0; i < width; ++i) out.push_back(Select({c[i]}, {a[i]}, {b[i]}, at)[0]);
    return out;
  }
  if (c[0].IsConst()) return c[0].value != 0 ? a : b;
  Lanes x, y;
  CompareKind kind = CompareKind::Ne;
  if (compare) {
    kind = compare->compare;
    for (const Comp& lane : c) {
      x.push_back(compare->src[0][static_cast<std::size_t>(lane.lane)]);
      y.push_back(compare->src[1][static_cast<std::size_t>(lane.lane)]);
    }
  } else {
    x = {c[0]};
    y = {Literal(0)};
  }
  const IrNode copyKindHolder{};
  (void)copyKindHolder;
  if (profile_.pixel) {
    // cmp d, s, p, q: s >= 0 ? p : q
    Lanes s, p = a, q = b;
    switch (kind) {
      case CompareKind::Ge: s = Sub(x, y, at); break;
      case CompareKind::Le: s = Sub(y, x, at); break;
      case CompareKind::Lt: s = Sub(x, y, at); std::swap(p, q); break;
      case CompareKind::Gt: s = Sub(y, x, at); std::swap(p, q); break;
      case CompareKind::Eq: s = Negate(Unary(Op::Abs, Sub(x, y, at), at)); break;
      case CompareKind::Ne: s = Negate(Unary(Op::Abs, Sub(x, y, at), at)); std::swap(p, q); break;
    }
    return Apply(Op::Cmp, {s, p, q}, at);
  }
  // Vertex shaders have no cmp: t = 0 or 1, then b + t (a - b).
  Lanes t;
  switch (kind) {
    case CompareKind::Ge: t = Binary(Op::Sge, x, y, at); break;
    case CompareKind::Le: t = Binary(Op::Sge, y, x, at); break;
    case CompareKind::Lt: t = Binary(Op::Slt, x, y, at); break;
    case CompareKind::Gt: t = Binary(Op::Slt, y, x, at); break;
    case CompareKind::Eq:
      t = Binary(Op::Mul, Binary(Op::Sge, x, y, at), Binary(Op::Sge, y, x, at), at);
      break;
    case CompareKind::Ne:
      if (compare) {
        t = Binary(Op::Slt, Negate(Unary(Op::Abs, Sub(x, y, at), at)), {Literal(0)}, at);
      } else {
        t = x;  // a 0/1 value already
      }
      break;
  }
  if (AllValue(b, 0)) return Binary(Op::Mul, t, a, at);
  return Apply(Op::Mad, {t, Sub(a, b, at), b}, at);
}

Lanes IrBuilder::Normalize(const Lanes& a, Location at) {
  if (a.size() == 3 && !AllConst(a)) {
    IrNode n;
    n.op = Op::Nrm;
    n.width = 3;
    n.src = {Plain(a, at)};
    n.at = at;
    return NodeLanes(Add(std::move(n)), 3);
  }
  const Comp length2 = Dot(a, a, at);
  const Lanes inverse = Unary(Op::Rsq, {length2}, at);
  return Binary(Op::Mul, a, inverse, at);
}

Lanes IrBuilder::SinCos(const Lanes& raw, bool sine, Location at) {
  Lanes out;
  for (const Comp& lane : Plain(raw, at)) {
    if (lane.IsConst()) {
      out.push_back(Literal(sine ? std::sin(lane.value) : std::cos(lane.value)));
      continue;
    }
    // sincos takes -pi..pi: the angle is brought into that range first.
    const float twoPi = 6.28318548f, pi = 3.14159274f;
    Lanes turns = Apply(Op::Mad, {{lane}, {Literal(1 / twoPi)}, {Literal(0.5f)}}, at);
    turns = Unary(Op::Frc, turns, at);
    const Lanes angle = Apply(Op::Mad, {turns, {Literal(twoPi)}, {Literal(-pi)}}, at);
    IrNode n;
    n.op = Op::SinCos;
    n.width = 2;
    n.src = {angle};
    n.at = at;
    const int node = Add(std::move(n));
    Comp c;
    c.node = node;
    c.lane = sine ? 1 : 0;
    out.push_back(c);
  }
  return out;
}

Lanes IrBuilder::Texture(int sampler, int dim, int mode, const std::vector<Lanes>& args,
                         Location at) {
  IrNode n;
  n.op = Op::Tex;
  n.width = 4;
  n.sampler = sampler;
  n.samplerDim = dim;
  n.texMode = mode;
  for (const Lanes& a : args) n.src.push_back(Plain(a, at));
  n.at = at;
  bool known = false;
  for (const SamplerDecl& s : samplers) known = known || s.index == sampler;
  if (!known) samplers.push_back({sampler, dim});
  return NodeLanes(Add(std::move(n)), 4);
}

void IrBuilder::Kill(const Lanes& raw, Location at) {
  Lanes a = Plain(raw, at);
  if (AllConst(a)) {
    if (std::none_of(a.begin(), a.end(), [](const Comp& c) { return c.value < 0; })) return;
  }
  while (a.size() < 4) a.push_back(a[0]);
  IrNode n;
  n.op = Op::Kill;
  n.width = 4;
  n.src = {a};
  n.at = at;
  kills.push_back(Add(std::move(n)));
}

Lanes IrBuilder::Saturate(const Lanes& a, Location at) {
  if (profile_.pixel || profile_.major >= 3) return Unary(Op::Sat, a, at);
  return Binary(Op::Max, Binary(Op::Min, a, {Literal(1)}, at), {Literal(0)}, at);
}

// ---- Writing -----------------------------------------------------------------
std::vector<bool> LiveNodes(const IrBuilder& ir) {
  std::vector<bool> live(ir.nodes.size(), false);
  for (const Output& o : ir.outputs)
    for (const Comp& c : o.value)
      if (!c.IsConst()) live[static_cast<std::size_t>(c.node)] = true;
  for (int k : ir.kills) live[static_cast<std::size_t>(k)] = true;
  for (std::size_t i = ir.nodes.size(); i-- > 0;) {
    if (!live[i]) continue;
    for (const Lanes& l : ir.nodes[i].src)
      for (const Comp& c : l)
        if (!c.IsConst()) live[static_cast<std::size_t>(c.node)] = true;
  }
  return live;
}

namespace {

constexpr const char* kComponents = "xyzw";

struct Place {
  std::string reg;  // "r3", "c4", "v0", "t1", "oPos"
  int pos[4] = {0, 1, 2, 3};
};

struct Group {
  std::string reg;  // once placed
  bool output = false;
  int outputIndex = -1;
  int consumer = 0;
  Lanes lanes;
  std::vector<bool> fromMember;
};

class Writer {
 public:
  Writer(IrBuilder& ir, const CodegenInput& in, Diagnostics* d)
      : ir_(ir), n_(ir.nodes), p_(*in.profile), in_(in), d_(d) {
    for (int r : in.usedConstantRegisters) usedConstants_.insert(r);
  }

  bool Run(std::string* listing, int* slots);

 private:
  IrNode& N(int i) { return n_[static_cast<std::size_t>(i)]; }
  void Liveness();
  void Fuse();
  int ExactMul(const IrNode& user, const Lanes& l);
  bool FusedSources(const IrNode& n, int s, std::vector<Lanes>* sources);
  void CountUses();
  void PlanGroups();
  void PlanDirectOutputs();
  int PortLimit(char file) const {
    if (file == 'c') return p_.pixel ? 2 : 1;
    return 1;
  }
  bool SwizzleLegal(const int swz[4], int mask) const;
  std::string Swizzle(const int swz[4], int mask, bool replicate) const;
  std::string RegisterOf(const Comp& c) const;
  int PositionOf(const Comp& c) const;
  // A temporary register with the components of mask free from the current
  // instruction until until (inclusive).
  std::string Allocate(int mask, int until, bool reuse, int* chosenMask);
  std::string Constant(const std::vector<std::pair<int, float>>& wanted, int* swz);
  std::string Operand(const Lanes& lanes, const std::vector<int>& slots, bool replicate, int mask);
  void GatherInto(const std::string& reg, const Lanes& lanes, const std::vector<int>& positions,
                  bool sat);
  void Emit(const std::string& opcode, const std::string& dest, std::vector<std::string> srcs,
            int slots, bool texture);
  void EmitNode(int i);
  bool AdoptRest(Group* g, int first, bool writesOwnSources);
  void EmitOutput(const Output& o);
  std::string Dest(const std::string& reg, int mask) const {
    std::string m;
    for (int c = 0; c < 4; ++c)
      if (mask >> c & 1) m += kComponents[c];
    return mask == 0xF ? reg : reg + "." + m;
  }

  IrBuilder& ir_;
  std::vector<IrNode>& n_;
  const Profile& p_;
  const CodegenInput& in_;
  Diagnostics* d_;
  std::vector<bool> live_;
  std::vector<int> uses_, lastUse_;
  std::vector<Place> place_;
  std::vector<bool> placed_;
  std::vector<int> groupOf_;  // node -> group, -1
  std::vector<int> directOutput_;  // node -> the pixel output it writes itself, -1
  std::vector<int> groupOperand_;  // node*8 + operand -> group
  std::map<long, int> operandGroup_;
  std::vector<Group> groups_;
  std::vector<std::pair<int, int>> memberPos_;  // node -> (group, unused)
  std::vector<std::array<int, 4>> memberPositions_;
  // Temporaries: per register and component, busy until that instruction.
  std::vector<std::array<int, 4>> busy_;
  int current_ = 0;
  std::vector<std::array<float, 4>> defs_;
  std::vector<std::array<bool, 4>> defUsed_;
  std::vector<int> defRegister_;
  std::set<int> usedConstants_;
  std::map<std::string, int> inputMasks_;
  std::vector<std::string> code_;
  // Lanes from several registers gathered into a temporary, by lanes and
  // slots: the temporary and the last instruction that reads it.
  std::map<std::string, std::pair<std::string, int>> gathered_;
  std::map<std::string, int> gatherLast_;
  static std::string GatherKey(const Lanes& lanes, const std::vector<int>& slots) {
    std::string key;
    for (std::size_t k = 0; k < lanes.size(); ++k) {
      const Comp& c = lanes[k];
      key += std::to_string(slots[k]) + ":" + (c.IsConst() ? "#" + std::to_string(c.value)
                                                        : std::to_string(c.node) + "." + std::to_string(c.lane) + (c.neg ? "-" : "")) + ",";
    }
    return key;
  }
  int arithmetic_ = 0, texture_ = 0;
  int maxTemp_ = -1;
  // What a0.x holds: the operand last moved into it, until that register is
  // written again.
  std::string addressRegister_;
};

void Writer::Liveness() { live_ = LiveNodes(ir_); }

void Writer::CountUses() {
  uses_.assign(n_.size(), 0);
  lastUse_.assign(n_.size(), -1);
  for (std::size_t i = 0; i < n_.size(); ++i) {
    if (!live_[i]) continue;
    std::set<int> seen;
    for (const Lanes& l : n_[i].src)
      for (const Comp& c : l)
        if (!c.IsConst() && seen.insert(c.node).second) {
          ++uses_[static_cast<std::size_t>(c.node)];
          lastUse_[static_cast<std::size_t>(c.node)] = static_cast<int>(i);
        }
  }
  const int end = static_cast<int>(n_.size());
  for (const Output& o : ir_.outputs) {
    std::set<int> seen;
    for (const Comp& c : o.value)
      if (!c.IsConst() && seen.insert(c.node).second) {
        ++uses_[static_cast<std::size_t>(c.node)];
        lastUse_[static_cast<std::size_t>(c.node)] = end;
      }
  }
}

// The registers an operand reads, for the read-port rule.
void CountPorts(const std::vector<IrNode>& nodes, const Lanes& l, std::set<int>* constants,
                std::set<int>* inputs, bool* literal) {
  for (const Comp& c : l) {
    if (c.IsConst()) {
      *literal = true;
      continue;
    }
    const IrNode& n = nodes[static_cast<std::size_t>(c.node)];
    if (n.op == Op::Uniform) constants->insert(n.index);
    if (n.op == Op::Input) inputs->insert(n.index * 8 + n.file);
  }
}

bool Fusible(Op op) {
  return op == Op::Add || op == Op::Mul || op == Op::Mad || op == Op::Dp3 || op == Op::Dp4 ||
         op == Op::Rcp || op == Op::Rsq || op == Op::Exp || op == Op::Log || op == Op::Pow ||
         op == Op::Min || op == Op::Max || op == Op::Cmp || op == Op::Abs ||
         op == Op::Nrm || op == Op::Lrp || op == Op::Mov || op == Op::Slt || op == Op::Sge;
}

// The Mul node whose result lanes l are, in order and of one sign; -1 when
// they are not.
int Writer::ExactMul(const IrNode& user, const Lanes& l) {
  const int m = l[0].node;
  if (m < 0 || N(m).op != Op::Mul || N(m).width != user.width || N(m).sat) return -1;
  for (std::size_t k = 0; k < l.size(); ++k)
    if (l[k].node != m || l[k].lane != static_cast<int>(k) || l[k].neg != l[0].neg) return -1;
  return m;
}

// The sources of the mad that the sum n becomes when its operand s, a
// product, fuses into it; false where the mad would read more registers of
// a file than an instruction may.
bool Writer::FusedSources(const IrNode& n, int s, std::vector<Lanes>* sources) {
  const Lanes& l = n.src[static_cast<std::size_t>(s)];
  const int m = ExactMul(n, l);
  if (m < 0) return false;
  // The other operand must not read the product the mad replaces.
  const Lanes& other = n.src[static_cast<std::size_t>(1 - s)];
  if (std::any_of(other.begin(), other.end(), [m](const Comp& c) { return c.node == m; }))
    return false;
  Lanes a = N(m).src[0], b = N(m).src[1];
  // A negated product negates a register rather than a literal, which
  // would take a def of its own.
  if (l[0].neg) {
    if (AllConst(a) && !AllConst(b)) b = ir_.Negate(b);
    else a = ir_.Negate(a);
  }
  std::set<int> constants, inputs;
  bool literal = false;
  for (const Lanes* x : std::initializer_list<const Lanes*>{&a, &b, &other})
    CountPorts(n_, *x, &constants, &inputs, &literal);
  if (static_cast<int>(constants.size()) + (literal ? 1 : 0) > PortLimit('c') ||
      static_cast<int>(inputs.size()) > PortLimit('v'))
    return false;
  *sources = {a, b, other};
  return true;
}

void Writer::Fuse() {
  CountUses();
  // A product read by several sums fuses into each of them where every
  // reader is a sum with no other product to fuse: the mul goes and no
  // reader grows.
  std::vector<int> sumReaders(n_.size(), 0);
  std::vector<Lanes> unused;
  for (std::size_t i = 0; i < n_.size(); ++i) {
    if (!live_[i] || n_[i].op != Op::Add) continue;
    const IrNode& n = n_[i];
    const int m0 = ExactMul(n, n.src[0]), m1 = ExactMul(n, n.src[1]);
    if ((m0 >= 0) == (m1 >= 0)) continue;
    const int s = m0 >= 0 ? 0 : 1;
    if (FusedSources(n, s, &unused)) ++sumReaders[static_cast<std::size_t>(std::max(m0, m1))];
  }
  std::vector<int> remaining = uses_;
  for (std::size_t i = 0; i < n_.size(); ++i) {
    if (!live_[i]) continue;
    IrNode& n = n_[i];
    if (n.op == Op::Add) {
      for (int s = 0; s < 2; ++s) {
        const int m = ExactMul(n, n.src[static_cast<std::size_t>(s)]);
        if (m < 0) continue;
        const auto mi = static_cast<std::size_t>(m);
        if (uses_[mi] != 1 && sumReaders[mi] != uses_[mi]) continue;
        std::vector<Lanes> sources;
        if (!FusedSources(n, s, &sources)) continue;
        n.op = Op::Mad;
        n.src = sources;
        if (--remaining[mi] == 0) live_[mi] = false;
        break;
      }
    }
    if (n.op == Op::Sat) {
      const Lanes& l = n.src[0];
      const int x = l[0].node;
      if (x < 0 || !Fusible(N(x).op) || N(x).width != n.width || uses_[static_cast<std::size_t>(x)] != 1) continue;
      bool exact = true;
      for (std::size_t k = 0; k < l.size(); ++k)
        exact = exact && l[k].node == x && l[k].lane == static_cast<int>(k) && !l[k].neg;
      if (!exact) continue;
      IrNode fused = N(x);
      fused.sat = true;
      n = fused;
      live_[static_cast<std::size_t>(x)] = false;
    }
  }
  CountUses();
}

bool CanWritePartly(const IrNode& n, const Profile& p) {
  if (n.op == Op::Tex || n.op == Op::Relative || n.op == Op::SinCos || n.op == Op::Input || n.op == Op::Uniform ||
      n.op == Op::Compare || n.op == Op::Kill || n.op == Op::Crs)
    return false;
  (void)p;
  return true;
}

void Writer::PlanGroups() {
  groupOf_.assign(n_.size(), -1);
  memberPositions_.assign(n_.size(), {0, 1, 2, 3});
  auto plan = [&](const Lanes& lanes, int consumer, bool output, long key, int outputIndex) {
    std::set<int> sources;
    bool literal = false;
    for (const Comp& c : lanes) {
      if (c.IsConst()) literal = true;
      else sources.insert(c.node);
    }
    if (sources.size() + (literal ? 1 : 0) < 2 && !output) return;
    Group g;
    g.consumer = consumer;
    g.output = output;
    g.outputIndex = outputIndex;
    g.lanes = lanes;
    g.fromMember.assign(lanes.size(), false);
    std::vector<int> members;
    for (int s : sources) {
      const IrNode& m = N(s);
      if (uses_[static_cast<std::size_t>(s)] != 1 || groupOf_[static_cast<std::size_t>(s)] >= 0 ||
          !CanWritePartly(m, p_))
        continue;
      if (output && p_.pixel) continue;  // pixel outputs take mov only
      std::array<int, 4> pos{-1, -1, -1, -1};
      bool ok = true;
      for (std::size_t k = 0; k < lanes.size(); ++k) {
        if (lanes[k].node != s) continue;
        if (lanes[k].neg || pos[static_cast<std::size_t>(lanes[k].lane)] >= 0) ok = false;
        else pos[static_cast<std::size_t>(lanes[k].lane)] = static_cast<int>(k);
      }
      for (int k = 0; k < m.width; ++k) ok = ok && pos[static_cast<std::size_t>(k)] >= 0;
      if (m.width > 1 && !ScalarResult(m.op)) {
        for (int k = 0; k < m.width; ++k) ok = ok && pos[static_cast<std::size_t>(k)] == k;
      }
      if (!ok) continue;
      members.push_back(s);
      memberPositions_[static_cast<std::size_t>(s)] = pos;
    }
    if (members.empty()) return;
    const int id = static_cast<int>(groups_.size());
    for (int s : members) {
      groupOf_[static_cast<std::size_t>(s)] = id;
      for (std::size_t k = 0; k < lanes.size(); ++k)
        if (lanes[k].node == s) g.fromMember[k] = true;
    }
    groups_.push_back(g);
    operandGroup_[key] = id;
  };
  for (std::size_t i = 0; i < n_.size(); ++i) {
    if (!live_[i] || n_[i].op == Op::Input || n_[i].op == Op::Uniform) continue;
    for (std::size_t s = 0; s < n_[i].src.size(); ++s)
      plan(n_[i].src[s], static_cast<int>(i), false, static_cast<long>(i * 8 + s), -1);
  }
  for (std::size_t o = 0; o < ir_.outputs.size(); ++o)
    plan(ir_.outputs[o].value, static_cast<int>(n_.size()), !p_.pixel, -1 - static_cast<long>(o),
         static_cast<int>(o));
}

// ps_3_0 writes colours with any arithmetic instruction (ps_2_0 and ps_2_x
// only with a mov of a temporary): a colour that is all of one value read
// nowhere else is written to its register by the instruction that makes it.
void Writer::PlanDirectOutputs() {
  directOutput_.assign(n_.size(), -1);
  if (!p_.pixel || p_.major < 3) return;
  for (std::size_t o = 0; o < ir_.outputs.size(); ++o) {
    const Output& out = ir_.outputs[o];
    if (out.name.rfind("oC", 0) != 0 || out.value.size() != 4 || out.value[0].IsConst()) continue;
    const int m = out.value[0].node;
    const IrNode& n = N(m);
    bool exact = n.width == 4 && uses_[static_cast<std::size_t>(m)] == 1 &&
                 groupOf_[static_cast<std::size_t>(m)] < 0 &&
                 directOutput_[static_cast<std::size_t>(m)] < 0 && Fusible(n.op) &&
                 n.op != Op::Nrm && n.op != Op::Lrp && n.op != Op::Pow;
    for (std::size_t k = 0; k < 4 && exact; ++k)
      exact = out.value[k].node == m && out.value[k].lane == static_cast<int>(k) && !out.value[k].neg;
    if (exact) directOutput_[static_cast<std::size_t>(m)] = static_cast<int>(o);
  }
}

// ps_2_0 and ps_2_b have no arbitrary swizzles: the identity, the three
// rotations of xyz below w, wzyx and the replicates only. mask says which
// components matter.
bool Writer::SwizzleLegal(const int swz[4], int mask) const {
  if (p_.arbitrarySwizzle || !p_.pixel) return true;
  static const int allowed[][4] = {{0, 1, 2, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {3, 2, 1, 0},
                                   {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
  for (const auto& a : allowed) {
    bool ok = true;
    for (int c = 0; c < 4; ++c)
      if ((mask >> c & 1) && a[c] != swz[c]) ok = false;
    if (ok) return true;
  }
  return false;
}

// The swizzle suffix, don't-care components filled to stay legal.
std::string Writer::Swizzle(const int swz[4], int mask, bool replicate) const {
  int full[4];
  // One component read: the replicate form, which every version has.
  if (mask == 1 || mask == 2 || mask == 4 || mask == 8) replicate = true;
  if (replicate) {
    int c = 0;
    while (c < 4 && !(mask >> c & 1)) ++c;
    for (int k = 0; k < 4; ++k) full[k] = swz[c < 4 ? c : 0];
  } else {
    static const int allowed[][4] = {{0, 1, 2, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {3, 2, 1, 0},
                                     {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
    bool found = false;
    for (const auto& a : allowed) {
      bool ok = true;
      for (int c = 0; c < 4; ++c)
        if ((mask >> c & 1) && a[c] != swz[c]) ok = false;
      if (ok) {
        std::copy(a, a + 4, full);
        found = true;
        break;
      }
    }
    if (!found) {
      int last = 0;
      for (int c = 0; c < 4; ++c) {
        if (mask >> c & 1) last = swz[c];
        full[c] = (mask >> c & 1) ? swz[c] : last;
      }
      // Trailing don't-cares repeat the last used component; leading ones
      // take the first.
      int first = -1;
      for (int c = 0; c < 4 && first < 0; ++c)
        if (mask >> c & 1) first = swz[c];
      for (int c = 0; c < 4 && !(mask >> c & 1); ++c) full[c] = first;
    }
  }
  if (full[0] == 0 && full[1] == 1 && full[2] == 2 && full[3] == 3) return "";
  if (full[0] == full[1] && full[1] == full[2] && full[2] == full[3])
    return std::string(".") + kComponents[full[0]];
  std::string s = ".";
  for (int c = 0; c < 4; ++c) s += kComponents[full[c]];
  return s;
}

std::string Writer::RegisterOf(const Comp& c) const {
  return place_[static_cast<std::size_t>(c.node)].reg;
}
int Writer::PositionOf(const Comp& c) const {
  return place_[static_cast<std::size_t>(c.node)].pos[c.lane];
}

std::string Writer::Allocate(int mask, int until, bool reuse, int* chosenMask) {
  const int limit = p_.temporaries;
  // Scalars go into a component of a register already in use where one is
  // free, so vectors keep whole registers.
  const bool scalar = (mask == 1 || mask == 2 || mask == 4 || mask == 8);
  auto isFree = [&](int r, int c) {
    const int b = busy_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    return reuse ? b <= current_ : b < current_;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (int r = 0; r < limit; ++r) {
      if (static_cast<std::size_t>(r) >= busy_.size()) busy_.push_back({-1, -1, -1, -1});
      int m = mask;
      if (scalar && pass == 0) {
        // a register partly in use, any free component
        bool anyBusy = false;
        for (int c = 0; c < 4; ++c) anyBusy = anyBusy || !isFree(r, c);
        if (!anyBusy) continue;
        m = 0;
        for (int c = 0; c < 4 && !m; ++c)
          if (isFree(r, c)) m = 1 << c;
        if (!m) continue;
      } else if (pass == 0) {
        continue;
      }
      bool ok = true;
      for (int c = 0; c < 4; ++c)
        if ((m >> c & 1) && !isFree(r, c)) ok = false;
      if (!ok) continue;
      for (int c = 0; c < 4; ++c)
        if (m >> c & 1) busy_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = until;
      *chosenMask = m;
      maxTemp_ = std::max(maxTemp_, r);
      return "r" + std::to_string(r);
    }
  }
  // Where the value that does not fit is made.
  const Location at = static_cast<std::size_t>(current_) < n_.size() ? n_[static_cast<std::size_t>(current_)].at
                      : ir_.outputs.empty()                          ? Location{}
                                                                     : ir_.outputs[0].at;
  d_->Fatal(at, "the shader needs more than the " + std::to_string(limit) +
                    " temporary registers " + p_.name + " has");
}

// A def register holding the values at (component, value) pairs; sets the
// swizzle for each wanted component.
std::string Writer::Constant(const std::vector<std::pair<int, float>>& wanted, int* swz) {
  int mask = 0;
  for (const auto& w : wanted) mask |= 1 << w.first;
  auto name = [&](std::size_t d) { return "c" + std::to_string(defRegister_[d]); };
  // An existing register holding all values, with a legal swizzle.
  for (std::size_t d = 0; d < defs_.size(); ++d) {
    int s[4] = {0, 1, 2, 3};
    bool ok = true;
    for (const auto& [comp, value] : wanted) {
      int found = -1;
      if (defUsed_[d][static_cast<std::size_t>(comp)] && defs_[d][static_cast<std::size_t>(comp)] == value) found = comp;
      for (int c = 0; c < 4 && found < 0; ++c)
        if (defUsed_[d][static_cast<std::size_t>(c)] && defs_[d][static_cast<std::size_t>(c)] == value) found = c;
      if (found < 0) ok = false;
      else s[comp] = found;
    }
    if (ok && SwizzleLegal(s, mask)) {
      std::copy(s, s + 4, swz);
      return name(d);
    }
  }
  // Room in an existing register: values at their own components (or, for
  // a single value, anywhere).
  const bool single = std::all_of(wanted.begin(), wanted.end(),
                                  [&](const auto& w) { return w.second == wanted[0].second; });
  for (int fresh = 0; fresh < 2; ++fresh) {
    if (fresh) {
      int index = 0;
      while (usedConstants_.count(index)) ++index;
      usedConstants_.insert(index);
      defs_.push_back({0, 0, 0, 0});
      defUsed_.push_back({false, false, false, false});
      defRegister_.push_back(index);
    }
    for (std::size_t d = fresh ? defs_.size() - 1 : 0; d < defs_.size(); ++d) {
      if (single) {
        for (int c = 0; c < 4; ++c) {
          if (defUsed_[d][static_cast<std::size_t>(c)]) continue;
          defUsed_[d][static_cast<std::size_t>(c)] = true;
          defs_[d][static_cast<std::size_t>(c)] = wanted[0].second;
          for (const auto& w : wanted) swz[w.first] = c;
          return name(d);
        }
        continue;
      }
      bool ok = true;
      for (const auto& [comp, value] : wanted) {
        const auto c = static_cast<std::size_t>(comp);
        if (defUsed_[d][c] && defs_[d][c] != value) ok = false;
      }
      if (!ok) continue;
      for (const auto& [comp, value] : wanted) {
        const auto c = static_cast<std::size_t>(comp);
        defUsed_[d][c] = true;
        defs_[d][c] = value;
        swz[comp] = comp;
      }
      return name(d);
    }
  }
  return "c0";  // not reached: a fresh register always has room
}

// An operand string for lanes read at swizzle slots; gathers into a
// temporary when the lanes are not one register with a legal swizzle.
std::string Writer::Operand(const Lanes& lanes, const std::vector<int>& slots, bool replicate,
                            int mask) {
  int slotMask = 0;
  for (int s : slots) slotMask |= 1 << s;
  if (replicate) slotMask = mask;
  bool oneRegister = true, constants = true;
  for (const Comp& c : lanes) {
    constants = constants && c.IsConst();
    oneRegister = oneRegister && !c.IsConst() && RegisterOf(c) == RegisterOf(lanes[0]) &&
                  c.neg == lanes[0].neg;
  }
  int swz[4] = {0, 1, 2, 3};
  if (constants) {
    std::vector<std::pair<int, float>> wanted;
    for (std::size_t k = 0; k < lanes.size(); ++k) wanted.push_back({slots[k], lanes[k].value});
    if (replicate) {
      // one value read in every slot
      wanted.clear();
      for (int c = 0; c < 4; ++c)
        if (slotMask >> c & 1) wanted.push_back({c, lanes[0].value});
    }
    const std::string reg = Constant(wanted, swz);
    if (replicate) {
      int s[4];
      for (int c = 0; c < 4; ++c) s[c] = swz[wanted[0].first];
      return reg + Swizzle(s, slotMask, true);
    }
    return reg + Swizzle(swz, slotMask, false);
  }
  if (oneRegister) {
    for (std::size_t k = 0; k < lanes.size(); ++k) swz[slots[k]] = PositionOf(lanes[k]);
    if (replicate)
      for (int c = 0; c < 4; ++c) swz[c] = PositionOf(lanes[0]);
    if (SwizzleLegal(swz, slotMask)) {
      const std::string reg = RegisterOf(lanes[0]);
      // vFace is a scalar register: it takes no swizzle.
      if (reg == "vFace") return (lanes[0].neg ? "-" : "") + reg;
      if (reg[0] == 'v' || reg[0] == 't') {
        for (int c = 0; c < 4; ++c)
          if (slotMask >> c & 1) inputMasks_[reg] |= 1 << swz[c];
      }
      return (lanes[0].neg ? "-" : "") + reg + Swizzle(swz, slotMask, replicate);
    }
  }
  // Lanes at slots the instruction does not read (the pad of a 2D texture
  // read's coordinates) need no gathering: the lanes read may sit in one
  // register as they are.
  if (!replicate && (slotMask & ~mask) && (slotMask & mask)) {
    Lanes read;
    std::vector<int> readSlots;
    for (std::size_t k = 0; k < lanes.size(); ++k) {
      if (!(mask >> slots[k] & 1)) continue;
      read.push_back(lanes[k]);
      readSlots.push_back(slots[k]);
    }
    return Operand(read, readSlots, false, mask);
  }
  // Gather: lane k goes to component slots[k] of a temporary, kept for
  // the later instructions that read the same lanes.
  const std::string key = GatherKey(lanes, slots);
  auto cached = gathered_.find(key);
  if (cached != gathered_.end() && cached->second.second >= current_)
    return cached->second.first + (replicate ? std::string(".") + kComponents[slots[0]] : "");
  const auto last = gatherLast_.find(key);
  const int until = last != gatherLast_.end() ? std::max(last->second, current_) : current_;
  int chosen = 0;
  const std::string temp = Allocate(0xF, until, false, &chosen);
  GatherInto(temp, lanes, slots, false);
  gathered_[key] = {temp, until};
  return temp + (replicate ? std::string(".") + kComponents[slots[0]] : "");
}

void Writer::GatherInto(const std::string& reg, const Lanes& lanes,
                        const std::vector<int>& positions, bool sat) {
  std::vector<bool> done(lanes.size(), false);
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    if (done[k]) continue;
    // Lanes from the same register with the same sign move together.
    std::vector<std::size_t> group;
    for (std::size_t j = k; j < lanes.size(); ++j) {
      if (done[j]) continue;
      const bool same = lanes[k].IsConst() ? lanes[j].IsConst()
                                           : !lanes[j].IsConst() && RegisterOf(lanes[j]) == RegisterOf(lanes[k]) &&
                                                 lanes[j].neg == lanes[k].neg;
      if (same) group.push_back(j);
    }
    Lanes part;
    std::vector<int> slots;
    int mask = 0;
    for (std::size_t j : group) {
      part.push_back(lanes[j]);
      slots.push_back(positions[j]);
      mask |= 1 << positions[j];
    }
    // An illegal swizzle splits the group into single moves.
    int swz[4] = {0, 1, 2, 3};
    bool legal = true;
    if (!part[0].IsConst()) {
      for (std::size_t j = 0; j < part.size(); ++j) swz[slots[j]] = PositionOf(part[j]);
      legal = SwizzleLegal(swz, mask);
    }
    if (!legal) group.resize(1), part.resize(1), slots.resize(1), mask = 1 << slots[0];
    for (std::size_t j : group) done[j] = true;
    Emit(sat ? "mov_sat" : "mov", Dest(reg, mask), {Operand(part, slots, false, mask)}, 1, false);
  }
}

void Writer::Emit(const std::string& opcode, const std::string& dest,
                  std::vector<std::string> srcs, int slots, bool texture) {
  // Read ports: too many constant or input registers in one instruction
  // move through temporaries first.
  auto file = [](const std::string& s) {
    const std::size_t start = s[0] == '-' ? 1 : 0;
    return s.size() > start ? s[start] : ' ';
  };
  auto base = [](const std::string& s) {
    std::string r = s[0] == '-' ? s.substr(1) : s;
    return r.substr(0, r.find('.'));
  };
  for (char f : {'c', 'v', 't'}) {
    std::vector<std::string> distinct;
    for (std::string& s : srcs) {
      if (file(s) != f || (f == 'v' && s.find("vFace") != std::string::npos)) continue;
      if (std::find(distinct.begin(), distinct.end(), base(s)) != distinct.end()) continue;
      if (static_cast<int>(distinct.size()) < PortLimit(f == 'c' ? 'c' : 'v') ||
          (f == 't' && !p_.pixel)) {
        distinct.push_back(base(s));
        continue;
      }
      int chosen = 0;
      const std::string temp = Allocate(0xF, current_, false, &chosen);
      code_.push_back("mov " + temp + ", " + base(s));
      ++arithmetic_;
      const std::string suffix = s.find('.') != std::string::npos ? s.substr(s.find('.')) : "";
      s = (s[0] == '-' ? "-" : "") + temp + suffix;
    }
  }
  std::string line = opcode + " " + dest;
  for (const std::string& s : srcs) line += ", " + s;
  code_.push_back(line);
  // A write to the register a0.x was loaded from makes the copy stale.
  if (!addressRegister_.empty() && opcode != "mova") {
    auto baseOf = [](const std::string& r) {
      const std::string plain = r[0] == '-' ? r.substr(1) : r;
      return plain.substr(0, plain.find('.'));
    };
    if (baseOf(dest) == baseOf(addressRegister_)) addressRegister_.clear();
  }
  (texture ? texture_ : arithmetic_) += slots;
}

const char* OpName(Op op) {
  switch (op) {
    case Op::Mov: return "mov";
    case Op::Sat: return "mov";
    case Op::Add: return "add";
    case Op::Mul: return "mul";
    case Op::Mad: return "mad";
    case Op::Dp3: return "dp3";
    case Op::Dp4: return "dp4";
    case Op::Rcp: return "rcp";
    case Op::Rsq: return "rsq";
    case Op::Exp: return "exp";
    case Op::Log: return "log";
    case Op::Pow: return "pow";
    case Op::Min: return "min";
    case Op::Max: return "max";
    case Op::Slt: return "slt";
    case Op::Sge: return "sge";
    case Op::Cmp: return "cmp";
    case Op::Frc: return "frc";
    case Op::Abs: return "abs";
    case Op::Nrm: return "nrm";
    case Op::Lrp: return "lrp";
    case Op::Dsx: return "dsx";
    case Op::Dsy: return "dsy";
    case Op::Crs: return "crs";
    default: return "nop";
  }
}

int Slots(Op op) {
  switch (op) {
    case Op::Nrm: case Op::Pow: return 3;
    case Op::Lrp: case Op::Crs: return 2;
    case Op::SinCos: return 8;
    default: return 1;
  }
}

// Where the lanes of a group that its members do not compute are all one
// value's, at their own components, and that value dies at the group's
// consumer, the group takes that value's register: the members write their
// lanes over the value's dead components, and nothing is moved in. first is
// the member written first; writesOwnSources: it may write a register it
// reads.
bool Writer::AdoptRest(Group* g, int first, bool writesOwnSources) {
  if (!writesOwnSources) return false;
  int x = -1, written = 0;
  for (std::size_t k = 0; k < g->lanes.size(); ++k) {
    if (g->fromMember[k]) {
      written |= 1 << k;
      continue;
    }
    const Comp& c = g->lanes[k];
    if (c.IsConst() || c.neg || (x >= 0 && c.node != x)) return false;
    x = c.node;
    if (!placed_[static_cast<std::size_t>(x)] || RegisterOf(c)[0] != 'r' ||
        PositionOf(c) != static_cast<int>(k))
      return false;
  }
  if (x < 0 || lastUse_[static_cast<std::size_t>(x)] != g->consumer) return false;
  auto reads = [x](const Lanes& l) {
    return std::any_of(l.begin(), l.end(), [x](const Comp& c) { return c.node == x; });
  };
  // Nothing after the first member reads the value but the group itself.
  const int end = static_cast<int>(n_.size());
  for (int j = first + 1; j < std::min(g->consumer, end); ++j) {
    if (!live_[static_cast<std::size_t>(j)]) continue;
    for (const Lanes& l : N(j).src)
      if (reads(l)) return false;
  }
  const int id = static_cast<int>(g - groups_.data());
  if (g->consumer < end) {
    const IrNode& consumer = N(g->consumer);
    for (std::size_t s = 0; s < consumer.src.size(); ++s) {
      const auto found = operandGroup_.find(static_cast<long>(g->consumer) * 8 + static_cast<long>(s));
      if (found != operandGroup_.end() && found->second == id) continue;
      if (reads(consumer.src[s])) return false;
    }
  } else {
    for (std::size_t o = 0; o < ir_.outputs.size(); ++o)
      if (static_cast<int>(o) != g->outputIndex && reads(ir_.outputs[o].value)) return false;
  }
  // The members write over the value's own components, or free ones.
  const Place& place = place_[static_cast<std::size_t>(x)];
  const int r = std::stoi(place.reg.substr(1));
  int own = 0;
  for (int l = 0; l < N(x).width; ++l) own |= 1 << place.pos[l];
  for (int c = 0; c < 4; ++c) {
    if (!(written >> c & 1) || (own >> c & 1)) continue;
    if (busy_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] >= current_) return false;
  }
  for (int c = 0; c < 4; ++c) {
    if (!(written >> c & 1)) continue;
    int& busy = busy_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    busy = std::max(busy, g->consumer);
  }
  g->reg = place.reg;
  g->fromMember.assign(g->lanes.size(), true);
  return true;
}

void Writer::EmitNode(int i) {
  IrNode& n = N(i);
  current_ = i;
  if (n.op == Op::Kill) {
    const std::vector<int> identity{0, 1, 2, 3};
    auto operand = [&](std::size_t s, const std::vector<int>& slots, bool replicate, int mask) {
      return Operand(n.src[s], slots, replicate, mask);
    };
    // texkill names a whole temporary, as a destination.
    std::string value = operand(0, {0, 1, 2, 3}, false, 0xF);
    if (value[0] != 'r' || value.find('.') != std::string::npos) {
      int chosen = 0;
      const std::string temp = Allocate(0xF, current_, false, &chosen);
      Emit("mov", temp, {value}, 1, false);
      value = temp;
    }
    code_.push_back("texkill " + value);
    ++texture_;
    return;
  }
  if (n.op == Op::Relative) {
    // mova rounds to the nearest register; the address is whole already.
    const std::string address = Operand(n.src[0], {0}, true, 1);
    if (address != addressRegister_) {
      Emit("mova", "a0.x", {address}, 1, false);
      addressRegister_ = address;
    }
    int chosen = 0;
    Place place;
    place.reg = Allocate(0xF, lastUse_[static_cast<std::size_t>(i)], false, &chosen);
    Emit("mov", place.reg, {"c[a0.x + " + std::to_string(n.index) + "]"}, 1, false);
    usedConstants_.insert(n.index);
    place_[static_cast<std::size_t>(i)] = place;
    placed_[static_cast<std::size_t>(i)] = true;
    return;
  }
  const bool safeReuse = n.op != Op::Crs && n.op != Op::SinCos && n.op != Op::Nrm &&
                         n.op != Op::Pow && n.op != Op::Lrp && n.op != Op::Tex;
  // The destination.
  Place place;
  int mask = 0;
  const int group = groupOf_[static_cast<std::size_t>(i)];
  if (group >= 0) {
    Group& g = groups_[static_cast<std::size_t>(group)];
    if (g.reg.empty()) {
      if (g.output) {
        g.reg = ir_.outputs[static_cast<std::size_t>(g.outputIndex)].name;
      } else {
        int chosen = 0;
        // The group's register lives until its consumer; other lanes are
        // moved in just before, unless they are in place already.
        if (!AdoptRest(&g, i, safeReuse)) g.reg = Allocate(0xF, g.consumer, false, &chosen);
      }
    }
    place.reg = g.reg;
    for (int k = 0; k < n.width; ++k) {
      place.pos[k] = memberPositions_[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
      mask |= 1 << place.pos[k];
    }
    if (ScalarResult(n.op)) mask = 1 << place.pos[0];
  } else {
    int want = (1 << n.width) - 1;
    if (n.op == Op::Tex) want = 0xF;
    if (n.op == Op::SinCos) want = 0x3;
    int chosen = 0;
    const int direct = directOutput_[static_cast<std::size_t>(i)];
    if (direct >= 0) {
      place.reg = ir_.outputs[static_cast<std::size_t>(direct)].name;
      chosen = 0xF;
    } else {
      place.reg = Allocate(want, lastUse_[static_cast<std::size_t>(i)], safeReuse, &chosen);
    }
    mask = chosen;
    if (n.width == 1) {
      for (int c = 0; c < 4; ++c)
        if (chosen >> c & 1) place.pos[0] = c;
    }
  }
  // Sources at the destination's components.
  std::vector<int> lanesAt;
  for (int k = 0; k < n.width; ++k) lanesAt.push_back(place.pos[k]);
  auto operand = [&](std::size_t s, const std::vector<int>& slots, bool replicate, int opMask) {
    auto g = operandGroup_.find(static_cast<long>(i) * 8 + static_cast<long>(s));
    if (g != operandGroup_.end()) {
      Group& grp = groups_[static_cast<std::size_t>(g->second)];
      // Lanes not computed in place are moved in now.
      Lanes rest;
      std::vector<int> restPos;
      for (std::size_t k = 0; k < grp.lanes.size(); ++k) {
        if (!grp.fromMember[k]) {
          rest.push_back(grp.lanes[k]);
          restPos.push_back(static_cast<int>(k));
        }
      }
      if (!rest.empty()) GatherInto(grp.reg, rest, restPos, false);
      // Now every lane k sits at component k of the group's register.
      const int saved = static_cast<int>(place_.size());
      (void)saved;
      int swz[4] = {0, 1, 2, 3};
      for (std::size_t k = 0; k < slots.size(); ++k) swz[slots[k]] = static_cast<int>(k);
      if (replicate) for (int c = 0; c < 4; ++c) swz[c] = 0;
      int sm = 0;
      for (int sl : slots) sm |= 1 << sl;
      if (replicate) sm = opMask;
      if (SwizzleLegal(swz, sm)) return grp.reg + Swizzle(swz, sm, replicate);
      int chosen = 0;
      const std::string temp = Allocate(0xF, current_, false, &chosen);
      Lanes inGroup;
      std::vector<int> positions;
      for (std::size_t k = 0; k < slots.size(); ++k) positions.push_back(slots[k]);
      // Reads from the group register: a pseudo place per lane.
      std::string moved = temp;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        Emit("mov", Dest(temp, 1 << slots[k]), {grp.reg + "." + kComponents[k]}, 1, false);
      }
      return moved;
    }
    return Operand(n.src[s], slots, replicate, opMask);
  };
  std::string opcode = OpName(n.op);
  if (n.sat || n.op == Op::Sat) opcode += "_sat";
  std::vector<std::string> srcs;
  std::vector<int> identity{0, 1, 2, 3};
  switch (n.op) {
    case Op::Dp3: case Op::Dp4: {
      const std::vector<int> slots(identity.begin(), identity.begin() + (n.op == Op::Dp3 ? 3 : 4));
      const int sm = n.op == Op::Dp3 ? 7 : 15;
      srcs = {operand(0, slots, false, sm), operand(1, slots, false, sm)};
      break;
    }
    case Op::Rcp: case Op::Rsq: case Op::Exp: case Op::Log:
      srcs = {operand(0, {0}, true, mask)};
      break;
    case Op::Pow:
      srcs = {operand(0, {0}, true, mask), operand(1, {0}, true, mask)};
      break;
    case Op::Nrm:
      srcs = {operand(0, {0, 1, 2}, false, 7)};
      break;
    case Op::SinCos: {
      srcs = {operand(0, {0}, true, 1)};
      if (p_.major < 3) {
        int swz[4];
        const std::string a = Constant({{0, -1.5500992e-06f}, {1, -2.1701389e-05f}, {2, 0.0026041667f}, {3, 0.00026041668f}}, swz);
        const std::string b = Constant({{0, -0.020833334f}, {1, -0.125f}, {2, 1.0f}, {3, 0.5f}}, swz);
        srcs.push_back(a);
        srcs.push_back(b);
      }
      opcode = n.sat ? "sincos_sat" : "sincos";
      break;
    }
    case Op::Tex: {
      static const char* names[] = {"texld", "texldb", "texldp", "texldl", "texldd"};
      opcode = names[n.texMode];
      if (n.texMode == 1 && p_.major < 3) opcode = "texldb";
      if (n.texMode == 2 && p_.major < 3) opcode = "texldp";
      // ps_2_0 takes the coordinates unswizzled from a t or r register.
      std::string coord = operand(0, {0, 1, 2, 3}, false, n.texMode == 0 ? (1 << (n.samplerDim == 1 ? 1 : (n.samplerDim == 2 ? 2 : 3))) - 1 : 0xF);
      if (!p_.arbitrarySwizzle && p_.major < 3 && (coord.find('.') != std::string::npos || coord[0] == '-' || coord[0] == 'c')) {
        int chosen = 0;
        const std::string temp = Allocate(0xF, current_, false, &chosen);
        Emit("mov", temp, {coord}, 1, false);
        coord = temp;
      }
      srcs = {coord, "s" + std::to_string(n.sampler)};
      if (n.texMode == 4) {
        srcs.push_back(operand(1, {0, 1, 2, 3}, false, 0xF));
        srcs.push_back(operand(2, {0, 1, 2, 3}, false, 0xF));
      }
      if (n.sat) opcode += "_sat";
      break;
    }
    default:
      for (std::size_t s = 0; s < n.src.size(); ++s) srcs.push_back(operand(s, lanesAt, false, mask));
      break;
  }
  place_[static_cast<std::size_t>(i)] = place;
  placed_[static_cast<std::size_t>(i)] = true;
  Emit(opcode, Dest(place.reg, mask), srcs, Slots(n.op), n.op == Op::Tex);
}

void Writer::EmitOutput(const Output& o) {
  current_ = static_cast<int>(n_.size());
  const std::size_t index = static_cast<std::size_t>(&o - ir_.outputs.data());
  if (!o.value.empty() && !o.value[0].IsConst() &&
      directOutput_[static_cast<std::size_t>(o.value[0].node)] == static_cast<int>(index))
    return;  // written by the instruction that made it
  auto g = operandGroup_.find(-1 - static_cast<long>(index));
  Lanes lanes = o.value;
  std::vector<int> positions;
  for (std::size_t k = 0; k < lanes.size(); ++k) positions.push_back(static_cast<int>(k));
  if (g != operandGroup_.end()) {
    Group& grp = groups_[static_cast<std::size_t>(g->second)];
    Lanes rest;
    std::vector<int> restPos;
    for (std::size_t k = 0; k < grp.lanes.size(); ++k)
      if (!grp.fromMember[k]) rest.push_back(grp.lanes[k]), restPos.push_back(static_cast<int>(k));
    if (!rest.empty()) GatherInto(grp.reg, rest, restPos, false);
    if (p_.pixel) Emit("mov", o.name, {o.name == "oDepth" ? grp.reg + ".x" : grp.reg}, 1, false);
    return;
  }
  if (!p_.pixel) {
    GatherInto(o.name, lanes, positions, false);
    return;
  }
  // Pixel outputs: one mov of a whole register.
  int mask = o.name == "oDepth" ? 1 : 0xF;
  // A colour of fewer than four components: the rest are 0.
  while (lanes.size() < 4) {
    positions.push_back(static_cast<int>(lanes.size()));
    lanes.push_back(Literal(0));
  }
  bool sat = false;
  const std::string src = o.name == "oDepth" ? Operand({lanes[0]}, {0}, true, 1)
                                             : Operand(lanes, positions, false, mask);
  Emit(sat ? "mov_sat" : "mov", o.name, {src}, 1, false);
}

bool Writer::Run(std::string* listing, int* slots) {
  Liveness();
  Fuse();
  PlanGroups();
  PlanDirectOutputs();
  place_.assign(n_.size(), Place{});
  placed_.assign(n_.size(), false);
  // Where the same mixed lanes are read again, at the lanes' own slots.
  for (std::size_t i = 0; i < n_.size(); ++i) {
    if (!live_[i] || n_[i].op == Op::Input || n_[i].op == Op::Uniform || n_[i].op == Op::Compare) continue;
    for (const Lanes& l : n_[i].src) {
      std::vector<int> own;
      for (std::size_t k = 0; k < l.size(); ++k) own.push_back(static_cast<int>(k));
      gatherLast_[GatherKey(l, own)] = static_cast<int>(i);
    }
  }
  for (std::size_t i = 0; i < n_.size(); ++i) {
    if (!live_[i]) continue;
    IrNode& n = n_[i];
    if (n.op == Op::Input || n.op == Op::Uniform) {
      Place p;
      if (n.op == Op::Uniform) p.reg = "c" + std::to_string(n.index);
      else if (n.file == 'P') p.reg = "vPos";
      else if (n.file == 'F') p.reg = "vFace";
      else p.reg = std::string(1, n.file) + std::to_string(n.index);
      place_[i] = p;
      placed_[i] = true;
      continue;
    }
    if (n.op == Op::Compare) continue;
    EmitNode(static_cast<int>(i));
  }
  for (const Output& o : ir_.outputs) EmitOutput(o);

  // Limits.
  const Location at = ir_.outputs.empty() ? Location{} : ir_.outputs[0].at;
  bool ok = true;
  if (p_.pixel && p_.major < 3) {
    // Dependent reads: a texture read whose coordinates come from another
    // read's result is one level deeper.
    std::vector<int> level(n_.size(), 0);
    int deepest = 0;
    for (std::size_t i = 0; i < n_.size(); ++i) {
      if (!live_[i]) continue;
      int from = 0;
      for (const Lanes& l : n_[i].src)
        for (const Comp& c : l)
          if (!c.IsConst()) from = std::max(from, level[static_cast<std::size_t>(c.node)]);
      level[i] = n_[i].op == Op::Tex ? from + 1 : from;
      deepest = std::max(deepest, level[i]);
    }
    if (deepest > p_.dependentReads + 1) {
      d_->Error(at, "the shader needs " + std::to_string(deepest - 1) +
                        " levels of dependent texture reads; " + p_.name + " allows " +
                        std::to_string(p_.dependentReads));
      ok = false;
    }
  }
  if (p_.pixel && p_.major < 3) {
    if (arithmetic_ > p_.arithmeticSlots) {
      d_->Error(at, "the shader needs " + std::to_string(arithmetic_) +
                        " arithmetic instruction slots; " + p_.name + " allows " +
                        std::to_string(p_.arithmeticSlots));
      ok = false;
    }
    if (texture_ > p_.textureSlots) {
      d_->Error(at, "the shader needs " + std::to_string(texture_) +
                        " texture instruction slots; " + p_.name + " allows " +
                        std::to_string(p_.textureSlots));
      ok = false;
    }
  }
  if (arithmetic_ + texture_ > p_.instructionSlots) {
    d_->Error(at, "the shader needs " + std::to_string(arithmetic_ + texture_) +
                      " instruction slots; " + p_.name + " allows " +
                      std::to_string(p_.instructionSlots));
    ok = false;
  }
  const int highestConstant = usedConstants_.empty() ? -1 : *usedConstants_.rbegin();
  if (highestConstant >= p_.floatConstants) {
    d_->Error(at, "the shader needs constant register c" + std::to_string(highestConstant) + "; " +
                      p_.name + " has c0 to c" + std::to_string(p_.floatConstants - 1));
    ok = false;
  }
  if (!ok) return false;
  *slots = arithmetic_ + texture_;

  std::string text = p_.name.substr(0, 2) + "_" + std::to_string(p_.major) + "_0\n";
  for (const ConstantSymbol& s : in_.symbols) {
    text += "; ctab " + s.name + " " + std::string(1, s.set) + std::to_string(s.index) + " " +
            std::to_string(s.count) + " " + s.klass + " " + s.type + " " + std::to_string(s.rows) +
            " " + std::to_string(s.cols) + " " + std::to_string(s.elements) + "\n";
  }
  char buffer[160];
  for (std::size_t d = 0; d < defs_.size(); ++d) {
    std::snprintf(buffer, sizeof buffer, "def c%d, %.9g, %.9g, %.9g, %.9g\n", defRegister_[d],
                  static_cast<double>(defs_[d][0]), static_cast<double>(defs_[d][1]),
                  static_cast<double>(defs_[d][2]), static_cast<double>(defs_[d][3]));
    text += buffer;
  }
  // Declarations of the inputs read, the outputs (vs_3_0) and samplers.
  for (const IrNode& n : n_) {
    if (n.op != Op::Input) continue;
    const std::string reg = n.file == 'P' ? "vPos" : n.file == 'F' ? "vFace" : std::string(1, n.file) + std::to_string(n.index);
    const bool read = inputMasks_.count(reg) > 0;
    if (!read && p_.pixel) continue;
    std::string maskText;
    if (p_.pixel && n.file != 'F') {
      const int m = n.mask;
      if (m != 0xF) {
        maskText = ".";
        for (int c = 0; c < 4; ++c)
          if (m >> c & 1) maskText += kComponents[c];
      }
    }
    if (p_.pixel && p_.major < 3) text += "dcl " + reg + maskText + "\n";
    else if (n.file == 'P' || n.file == 'F') text += "dcl " + reg + maskText + "\n";
    else text += "dcl_" + n.usage + (n.usageIndex ? std::to_string(n.usageIndex) : "") + " " + reg + maskText + "\n";
  }
  if (!p_.pixel && p_.major >= 3) {
    for (const Output& o : ir_.outputs)
      text += "dcl_" + o.usage + (o.usageIndex ? std::to_string(o.usageIndex) : "") + " " + o.name + "\n";
  }
  std::vector<SamplerDecl> samplers = ir_.samplers;
  std::sort(samplers.begin(), samplers.end(), [](const SamplerDecl& a, const SamplerDecl& b) { return a.index < b.index; });
  for (const SamplerDecl& s : samplers) {
    // Direct3D 9 has no 1D sampler declaration: 1D textures are 2D ones
    // of one row, declared as the Windows compiler declares them.
    static const char* dims[] = {"", "_2d", "_2d", "_volume", "_cube"};
    text += std::string("dcl") + dims[s.dim] + " s" + std::to_string(s.index) + "\n";
  }
  for (const std::string& line : code_) text += line + "\n";
  *listing = text;
  return true;
}

}  // namespace

bool WriteAssembly(IrBuilder& ir, const CodegenInput& in, Diagnostics* d, std::string* listing,
                   int* slots) {
  Writer writer(ir, in, d);
  return writer.Run(listing, slots);
}

}  // namespace shadekit::hlsl
