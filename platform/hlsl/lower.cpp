// The front end's meaning: types, conversions, names, calls inlined, loops
// unrolled, branches as selects; the entry point's inputs, outputs and
// uniforms placed in registers as the Windows compiler places them.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "ir.h"

namespace shadekit::hlsl {
namespace {

constexpr int kMaxIterations = 1024;
constexpr int kMaxCallDepth = 64;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "TEXCOORD3" -> ("TEXCOORD", 3)
std::pair<std::string, int> SplitSemantic(const std::string& semantic) {
  std::string s = Upper(semantic);
  std::size_t digits = s.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
  const int index = digits < s.size() ? std::stoi(s.substr(digits, 3)) : 0;
  s = s.substr(0, digits);
  if (s == "SV_TARGET") s = "COLOR";
  if (s == "SV_POSITION") s = "POSITION";
  if (s == "SV_DEPTH") s = "DEPTH";
  return {s, index};
}

struct Value {
  Type type;
  Lanes comps;
  int sampler = -1;  // sampler values: the (virtual) sampler id
};

struct Var {
  std::string name;
  Type type;
  Lanes comps;
  int sampler = -1;
};

struct Ref {
  int var = -1;
  std::vector<int> index;  // into the variable's components
  Type type;
  bool writable = true;
};

struct Uniform {
  std::string name;
  Type type;
  std::string binding;
  Location at;
  int firstVirtual = 0;
  int registers = 0;
  int samplerId = -1;
  int assigned = -1;
};

int ComponentCount(const Program& p, const Type& t);
int RegisterCount(const Program& p, const Type& t);

int ElementComponents(const Program& p, const Type& e) {
  if (e.base == BaseType::Struct) {
    int n = 0;
    for (const StructField& f : p.structs[static_cast<std::size_t>(e.structIndex)].fields)
      n += ComponentCount(p, f.type);
    return n;
  }
  if (e.base == BaseType::Sampler || e.base == BaseType::Void) return 0;
  return e.Components();
}

int ComponentCount(const Program& p, const Type& t) {
  return ElementComponents(p, t.Element()) * std::max(1, t.arraySize);
}

class Lowering {
 public:
  Lowering(const Program& program, const Profile& profile, Diagnostics* d)
      : prog_(program), profile_(profile), d_(d), ir_(profile, d) {}

  bool Run(const std::string& entry, std::string* listing, std::vector<Constant>* constants,
           int* slots);

 private:
  // ---- types ----
  std::string TypeName(const Type& t) const {
    std::string base;
    switch (t.base) {
      case BaseType::Void: base = "void"; break;
      case BaseType::Bool: base = "bool"; break;
      case BaseType::Int: base = "int"; break;
      case BaseType::Uint: base = "uint"; break;
      case BaseType::Float: base = "float"; break;
      case BaseType::Sampler: base = "sampler"; break;
      case BaseType::Struct: base = "struct " + prog_.structs[static_cast<std::size_t>(t.structIndex)].name; break;
    }
    if (t.matrix) base += std::to_string(t.rows) + "x" + std::to_string(t.cols);
    else if (t.cols > 1) base += std::to_string(t.cols);
    if (t.arraySize) base += "[" + std::to_string(t.arraySize) + "]";
    return base;
  }
  static Type Scalar(BaseType b) {
    Type t;
    t.base = b;
    return t;
  }
  static Type Vector(BaseType b, int n) {
    Type t = Scalar(b);
    t.cols = n;
    return t;
  }
  int Count(const Type& t) const { return ComponentCount(prog_, t); }

  // ---- errors ----
  [[noreturn]] void Fail(Location at, const std::string& message) { d_->Fatal(at, message); }

  // ---- predicates ----
  Comp Not(const Comp& c, Location at) {
    if (c.IsConst()) return Literal(c.value != 0 ? 0.0f : 1.0f);
    const IrNode& n = ir_.nodes[static_cast<std::size_t>(c.node)];
    if (n.op == Op::Compare) {
      static const CompareKind inverse[] = {CompareKind::Ge, CompareKind::Gt, CompareKind::Le,
                                            CompareKind::Lt, CompareKind::Ne, CompareKind::Eq};
      const Lanes a = {n.src[0][static_cast<std::size_t>(c.lane)]};
      const Lanes b = {n.src[1][static_cast<std::size_t>(c.lane)]};
      return ir_.Compare(inverse[static_cast<int>(n.compare)], a, b, at)[0];
    }
    return ir_.Sub({Literal(1)}, {c}, at)[0];
  }
  Comp And(const Comp& a, const Comp& b, Location at) {
    if (a.IsConst()) return a.value != 0 ? b : Literal(0);
    if (b.IsConst()) return b.value != 0 ? a : Literal(0);
    return ir_.Binary(Op::Mul, {a}, {b}, at)[0];
  }
  Comp Or(const Comp& a, const Comp& b, Location at) {
    if (a.IsConst()) return a.value != 0 ? Literal(1) : b;
    if (b.IsConst()) return b.value != 0 ? Literal(1) : a;
    return ir_.Binary(Op::Max, {a}, {b}, at)[0];
  }
  Comp Active(Location at) {
    Comp p = ifPred_;
    if (!frames_.empty()) p = And(p, Not(frames_.back().returned, at), at);
    if (!loops_.empty()) {
      p = And(p, Not(loops_.back().broken, at), at);
      p = And(p, Not(loops_.back().continued, at), at);
    }
    return p;
  }

  // ---- variables ----
  int NewVar(const std::string& name, const Type& type, Location at) {
    Var v;
    v.name = name;
    v.type = type;
    v.comps.assign(static_cast<std::size_t>(Count(type)), Literal(0));
    vars_.push_back(v);
    const int id = static_cast<int>(vars_.size()) - 1;
    if (!scopes_.empty()) {
      if (scopes_.back().count(name)) Fail(at, "redefinition of '" + name + "'");
      scopes_.back()[name] = id;
    }
    return id;
  }
  int Lookup(const std::string& name) const {
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
      auto f = s->find(name);
      if (f != s->end()) return f->second;
    }
    return -1;
  }
  void Write(const Ref& ref, const Value& value, Location at) {
    if (!ref.writable) Fail(at, "cannot assign to a swizzle that repeats a component");
    if (writeLog_) writeLog_->emplace(ref.var, vars_[static_cast<std::size_t>(ref.var)].comps);
    Var& v = vars_[static_cast<std::size_t>(ref.var)];
    if (ref.type.base == BaseType::Sampler) Fail(at, "samplers cannot be assigned");
    const Comp p = Active(at);
    if (p.IsConst() && p.value == 0) return;
    for (std::size_t k = 0; k < ref.index.size(); ++k) {
      Comp& slot = v.comps[static_cast<std::size_t>(ref.index[k])];
      const Comp next = value.comps[k];
      slot = p.IsConst() ? next : ir_.Select({p}, {next}, {slot}, at)[0];
    }
  }
  Value Read(const Ref& ref) {
    const Var& v = vars_[static_cast<std::size_t>(ref.var)];
    Value value;
    value.type = ref.type;
    value.sampler = v.sampler;
    if (ref.type.base == BaseType::Sampler) {
      if (!ref.index.empty()) value.sampler = v.sampler + ref.index[0];
      return value;
    }
    for (int i : ref.index) value.comps.push_back(v.comps[static_cast<std::size_t>(i)]);
    return value;
  }

  // ---- conversions ----
  Lanes ToFloat(const Value& v, BaseType target, Location at) {
    Lanes out = v.comps;
    if ((target == BaseType::Int || target == BaseType::Uint) && v.type.base == BaseType::Float)
      out = Trunc(out, at);
    if (target == BaseType::Bool && v.type.base != BaseType::Bool)
      out = ir_.Compare(CompareKind::Ne, out, Lanes(out.size(), Literal(0)), at);
    return out;
  }
  Value Convert(const Value& v, const Type& to, Location at, bool explicitCast) {
    if (to.base == BaseType::Struct || v.type.base == BaseType::Struct || to.arraySize ||
        v.type.arraySize) {
      if (to.base == v.type.base && to.structIndex == v.type.structIndex &&
          to.arraySize == v.type.arraySize && Count(to) == Count(v.type)) {
        Value out = v;
        out.type = to;
        return out;
      }
      if (v.type.base != BaseType::Struct && !v.type.arraySize && v.type.IsScalar()) {
        Value out;
        out.type = to;
        out.comps.assign(static_cast<std::size_t>(Count(to)), ir_.Plain(v.comps[0], at));
        return out;
      }
      Fail(at, "cannot convert from '" + TypeName(v.type) + "' to '" + TypeName(to) + "'");
    }
    if (to.base == BaseType::Sampler || v.type.base == BaseType::Sampler) {
      if (to.base == v.type.base) return v;
      Fail(at, "cannot convert from '" + TypeName(v.type) + "' to '" + TypeName(to) + "'");
    }
    if (to.base == BaseType::Void) Fail(at, "cannot convert to void");
    if (v.type.base == BaseType::Void) Fail(at, "a void value cannot be used");
    Value out;
    out.type = to;
    const Lanes src = ToFloat(v, to.base, at);
    const int want = to.Components();
    if (v.type.IsScalar()) {
      out.comps.assign(static_cast<std::size_t>(want), src[0]);
      return out;
    }
    if (to.matrix && v.type.matrix) {
      if (to.rows > v.type.rows || to.cols > v.type.cols)
        Fail(at, "cannot convert from '" + TypeName(v.type) + "' to '" + TypeName(to) + "'");
      if (!explicitCast && (to.rows < v.type.rows || to.cols < v.type.cols))
        d_->Warning(at, "implicit truncation of vector type");
      for (int r = 0; r < to.rows; ++r)
        for (int c = 0; c < to.cols; ++c)
          out.comps.push_back(src[static_cast<std::size_t>(r * v.type.cols + c)]);
      return out;
    }
    const int have = v.type.Components();
    if (to.matrix != v.type.matrix && want == have) {
      out.comps = src;
      return out;
    }
    if (want > have || (to.matrix != v.type.matrix && !(to.IsScalar() && explicitCast)))
      Fail(at, "cannot convert from '" + TypeName(v.type) + "' to '" + TypeName(to) + "'");
    if (want < have && !explicitCast) d_->Warning(at, "implicit truncation of vector type");
    out.comps.assign(src.begin(), src.begin() + want);
    return out;
  }

  // floor, ceil and truncation on floats.
  Lanes Floor(const Lanes& x, Location at) { return ir_.Sub(x, ir_.Unary(Op::Frc, x, at), at); }
  Lanes Trunc(const Lanes& x, Location at) {
    const Lanes f = Floor(x, at);
    const Lanes c = ir_.Negate(Floor(ir_.Negate(x), at));
    return ir_.Select(ir_.Compare(CompareKind::Ge, x, Lanes(x.size(), Literal(0)), at), f, c, at);
  }

  // The common type of two operands of a binary operator.
  Type Common(const Type& a, const Type& b, Location at) {
    if (!a.IsNumeric() || !b.IsNumeric() || a.arraySize || b.arraySize)
      Fail(at, "operator needs numeric operands, not '" + TypeName(a) + "' and '" + TypeName(b) + "'");
    Type t;
    t.base = (a.base == BaseType::Float || b.base == BaseType::Float) ? BaseType::Float
             : (a.base == BaseType::Int || b.base == BaseType::Int)   ? BaseType::Int
             : (a.base == BaseType::Uint || b.base == BaseType::Uint) ? BaseType::Uint
                                                                      : BaseType::Bool;
    if (a.IsScalar()) {
      t.matrix = b.matrix, t.rows = b.rows, t.cols = b.cols, t.rowMajor = b.rowMajor;
    } else if (b.IsScalar()) {
      t.matrix = a.matrix, t.rows = a.rows, t.cols = a.cols, t.rowMajor = a.rowMajor;
    } else if (a.matrix && b.matrix) {
      t.matrix = true;
      t.rows = std::min(a.rows, b.rows);
      t.cols = std::min(a.cols, b.cols);
      if (t.rows != a.rows || t.cols != a.cols || t.rows != b.rows || t.cols != b.cols)
        d_->Warning(at, "implicit truncation of vector type");
    } else if (a.matrix != b.matrix) {
      if (a.Components() != b.Components())
        Fail(at, "type mismatch between '" + TypeName(a) + "' and '" + TypeName(b) + "'");
      t = a.matrix ? b : a;
      t.base = (a.base == BaseType::Float || b.base == BaseType::Float) ? BaseType::Float : t.base;
    } else {
      t.cols = std::min(a.cols, b.cols);
      if (a.cols != b.cols) d_->Warning(at, "implicit truncation of vector type");
    }
    return t;
  }

  // ---- expressions ----
  Value Literal1(float v, BaseType base) {
    Value out;
    out.type = Scalar(base);
    out.comps = {Literal(v)};
    return out;
  }

  Value Eval(const Node& e);
  Ref EvalRef(const Node& e);
  Value Binary(const std::string& op, const Value& a, const Value& b, Location at);
  Value Call(const Node& e);
  Value Intrinsic(const Node& e, const std::string& name, std::vector<Value>& args, bool* handled);
  Value Inline(const Node& fn, const Node& call, std::vector<Value>& args);
  Lanes RunBody(const Node& fn);
  Value Construct(const Node& e);
  Value RelativeRead(const Node& e, const Value& index);
  bool RunTimeIndex(const Node& n);
  Value Mul(const Value& a, const Value& b, Location at);

  Comp Condition(const Value& v, Location at) {
    if (!v.type.IsNumeric() || v.type.Components() < 1 || v.type.arraySize)
      Fail(at, "a condition needs a scalar, not '" + TypeName(v.type) + "'");
    if (v.type.Components() > 1) Fail(at, "a condition needs a scalar, not '" + TypeName(v.type) + "'");
    if (v.type.base == BaseType::Bool) return v.comps[0];
    return ir_.Compare(CompareKind::Ne, {v.comps[0]}, {Literal(0)}, at)[0];
  }

  // ---- statements ----
  void Exec(const Node& s);
  void ExecBlock(const Node& b) {
    // The block's variables die with it.
    const std::size_t live = vars_.size();
    scopes_.emplace_back();
    for (const NodePtr& k : b.kids) Exec(*k);
    scopes_.pop_back();
    vars_.resize(live);
  }
  void Loop(const Node* init, const Node* cond, const Node* step, const Node& body, bool doWhile,
            Location at);
  void Declare(const Node& decl);
  void Step(const Node& step, int firstLoopVar);
  std::map<int, Lanes>* writeLog_ = nullptr;  // variables' values before a write
  // Unrolling and inlining multiply the work; a bound on the expressions
  // and statements evaluated keeps any source from running for ever.
  long work_ = 0;
  void Work(Location at) {
    if (++work_ > 250'000)
      Fail(at, "the shader is too large to compile once its loops are unrolled and calls inlined");
  }

  // ---- entry point ----
  void BindInput(const Type& type, const std::string& semantic, Lanes* comps, Location at);
  void BindOutput(const Type& type, const std::string& semantic, const Lanes& comps, std::size_t* offset,
                  Location at);
  void AssignUniformRegisters();
  Lanes UniformLanes(const Type& t, int firstRegister, bool rowMajor);

  const Program& prog_;
  const Profile& profile_;
  Diagnostics* d_;
  IrBuilder ir_;
  std::vector<Var> vars_;
  std::vector<std::map<std::string, int>> scopes_;
  struct Frame {
    Comp returned = Literal(0);
    Lanes result;
    Type type;
  };
  struct LoopFrame {
    Comp broken = Literal(0);
    Comp continued = Literal(0);
    bool isSwitch = false;
  };
  std::vector<Frame> frames_;
  std::vector<LoopFrame> loops_;
  Comp ifPred_ = Literal(1);
  std::vector<const Node*> callStack_;
  std::vector<Uniform> uniforms_;
  int nextVirtual_ = 0;
  int nextSampler_ = 0;
  int vsInput_ = 0, psInput_ = 0, vsOutput_ = 0;
  std::set<std::string> usedOutputs_;
};

// ---- Expressions -------------------------------------------------------------

Ref Lowering::EvalRef(const Node& e) {
  switch (e.kind) {
    case NodeKind::Name: {
      const int id = Lookup(e.text);
      if (id < 0) Fail(e.at, "undeclared identifier '" + e.text + "'");
      Ref r;
      r.var = id;
      r.type = vars_[static_cast<std::size_t>(id)].type;
      for (int i = 0; i < Count(r.type); ++i) r.index.push_back(i);
      if (r.type.base == BaseType::Sampler) r.index = {0};
      return r;
    }
    case NodeKind::Member: {
      Ref base = EvalRef(*e.kids[0]);
      const Type& t = base.type;
      if (t.arraySize) Fail(e.at, "an array has no member '" + e.text + "'");
      if (t.base == BaseType::Struct) {
        const StructDef& def = prog_.structs[static_cast<std::size_t>(t.structIndex)];
        int offset = 0;
        for (const StructField& f : def.fields) {
          const int n = Count(f.type);
          if (f.name == e.text) {
            Ref r = base;
            r.type = f.type;
            r.index.assign(base.index.begin() + offset, base.index.begin() + offset + n);
            return r;
          }
          offset += n;
        }
        Fail(e.at, "'" + def.name + "' has no member '" + e.text + "'");
      }
      if (!t.IsNumeric()) Fail(e.at, "'" + TypeName(t) + "' has no member '" + e.text + "'");
      std::vector<int> picks;
      if (t.matrix) {
        // _m01 (from 0) or _12 (from 1), repeated.
        const std::string& s = e.text;
        std::size_t i = 0;
        while (i < s.size()) {
          if (s[i] != '_') Fail(e.at, "invalid matrix swizzle '" + s + "'");
          const bool zero = i + 1 < s.size() && s[i + 1] == 'm';
          const std::size_t d = i + (zero ? 2 : 1);
          if (d + 1 >= s.size() + 0 && d + 1 > s.size() - 1 + 1) Fail(e.at, "invalid matrix swizzle '" + s + "'");
          if (d + 2 > s.size()) Fail(e.at, "invalid matrix swizzle '" + s + "'");
          const int r = s[d] - (zero ? '0' : '1'), c = s[d + 1] - (zero ? '0' : '1');
          if (r < 0 || r >= t.rows || c < 0 || c >= t.cols)
            Fail(e.at, "matrix swizzle '" + s + "' is outside '" + TypeName(t) + "'");
          picks.push_back(r * t.cols + c);
          i = d + 2;
        }
      } else {
        const std::string xyzw = "xyzw", rgba = "rgba";
        for (char ch : e.text) {
          std::size_t k = xyzw.find(ch);
          if (k == std::string::npos) k = rgba.find(ch);
          if (k == std::string::npos || static_cast<int>(k) >= t.cols)
            Fail(e.at, "invalid swizzle '" + e.text + "' on '" + TypeName(t) + "'");
          picks.push_back(static_cast<int>(k));
        }
      }
      if (picks.empty() || picks.size() > 4) Fail(e.at, "invalid swizzle '" + e.text + "'");
      Ref r = base;
      r.index.clear();
      std::set<int> seen;
      for (int p : picks) {
        r.index.push_back(base.index[static_cast<std::size_t>(p)]);
        if (!seen.insert(p).second) r.writable = false;
      }
      r.type = Vector(t.base, static_cast<int>(picks.size()));
      return r;
    }
    case NodeKind::Index: {
      Ref base = EvalRef(*e.kids[0]);
      const Value index = Eval(*e.kids[1]);
      if (!index.type.IsScalar() || !index.comps[0].IsConst())
        Fail(e.kids[1]->at, "an index must be known at compile time here");
      const int i = static_cast<int>(index.comps[0].value);
      const Type& t = base.type;
      Ref r = base;
      int size = 0, stride = 0;
      if (t.arraySize) {
        r.type = t.Element();
        size = t.arraySize;
        stride = Count(r.type);
      } else if (t.matrix) {
        r.type = Vector(t.base, t.cols);
        size = t.rows;
        stride = t.cols;
      } else if (t.IsNumeric() && t.cols > 1) {
        r.type = Scalar(t.base);
        size = t.cols;
        stride = 1;
      } else {
        Fail(e.at, "'" + TypeName(t) + "' cannot be indexed");
      }
      if (i < 0 || i >= size)
        Fail(e.kids[1]->at, "index " + std::to_string(i) + " is outside '" + TypeName(t) + "'");
      if (t.base == BaseType::Sampler) {
        r.index = {base.index[0] + i};
        return r;
      }
      r.index.assign(base.index.begin() + i * stride, base.index.begin() + (i + 1) * stride);
      return r;
    }
    default:
      Fail(e.at, "expression is not assignable");
  }
}

Value Lowering::Binary(const std::string& op, const Value& a, const Value& b, Location at) {
  if (op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>")
    Fail(at, "operator '" + op + "' needs shader model 4 (integers are floats here)");
  const Type t = Common(a.type, b.type, at);
  Type work = t;
  if (op == "&&" || op == "||") work.base = BaseType::Bool;
  else if (t.base == BaseType::Bool && op != "==" && op != "!=") work.base = BaseType::Int;
  const Value x = Convert(a, work, at, true), y = Convert(b, work, at, true);
  Value out;
  out.type = work;
  const bool integer = work.base == BaseType::Int || work.base == BaseType::Uint;
  if (op == "+") out.comps = ir_.Binary(Op::Add, x.comps, y.comps, at);
  else if (op == "-") out.comps = ir_.Sub(x.comps, y.comps, at);
  else if (op == "*") out.comps = ir_.Binary(Op::Mul, x.comps, y.comps, at);
  else if (op == "/" || op == "%") {
    Lanes quotient;
    bool constantDivisor = std::all_of(y.comps.begin(), y.comps.end(), [](const Comp& c) { return c.IsConst(); });
    if (constantDivisor) {
      Lanes inverse;
      for (const Comp& c : y.comps) {
        if (c.value == 0 && integer) Fail(at, "division by zero");
        inverse.push_back(Literal(1.0f / c.value));
      }
      quotient = ir_.Binary(Op::Mul, x.comps, inverse, at);
    } else {
      quotient = ir_.Binary(Op::Mul, x.comps, ir_.Unary(Op::Rcp, y.comps, at), at);
    }
    if (op == "/") {
      out.comps = integer ? Trunc(quotient, at) : quotient;
    } else {
      // Both keep the sign of the dividend, as C does.
      const Lanes whole = Trunc(quotient, at);
      out.comps = ir_.Sub(x.comps, ir_.Binary(Op::Mul, y.comps, whole, at), at);
    }
  } else if (op == "<" || op == "<=" || op == ">" || op == ">=" || op == "==" || op == "!=") {
    static const std::map<std::string, CompareKind> kinds = {
        {"<", CompareKind::Lt}, {"<=", CompareKind::Le}, {">", CompareKind::Gt},
        {">=", CompareKind::Ge}, {"==", CompareKind::Eq}, {"!=", CompareKind::Ne}};
    out.comps = ir_.Compare(kinds.at(op), ir_.Plain(x.comps, at), ir_.Plain(y.comps, at), at);
    out.type.base = BaseType::Bool;
  } else if (op == "&&") {
    for (std::size_t i = 0; i < x.comps.size(); ++i) out.comps.push_back(And(x.comps[i], y.comps[i], at));
  } else if (op == "||") {
    for (std::size_t i = 0; i < x.comps.size(); ++i) out.comps.push_back(Or(x.comps[i], y.comps[i], at));
  } else {
    Fail(at, "unknown operator '" + op + "'");
  }
  return out;
}

Value Lowering::Eval(const Node& e) {
  Work(e.at);
  switch (e.kind) {
    case NodeKind::Number:
      return Literal1(static_cast<float>(e.number), e.isInteger ? BaseType::Int : BaseType::Float);
    case NodeKind::BoolLiteral:
      return Literal1(static_cast<float>(e.number), BaseType::Bool);
    case NodeKind::Name: case NodeKind::Member: case NodeKind::Index: {
      if (e.kind == NodeKind::Index && !profile_.pixel) {
        const Value index = Eval(*e.kids[1]);
        if (index.type.IsScalar() && !index.comps[0].IsConst()) return RelativeRead(e, index);
      }
      if (e.kind == NodeKind::Member || e.kind == NodeKind::Index) {
        // Members and indices of values that are not variables (a call's
        // result, a constructor) go through a temporary.
        const Node* root = &e;
        while ((root->kind == NodeKind::Member || root->kind == NodeKind::Index) &&
               !(root != &e && RunTimeIndex(*root)))
          root = root->kids[0].get();
        if (root->kind != NodeKind::Name) {
          const Value base = Eval(*root);
          scopes_.emplace_back();
          const int id = NewVar(" temporary", base.type, e.at);
          vars_[static_cast<std::size_t>(id)].comps = base.comps;
          vars_[static_cast<std::size_t>(id)].sampler = base.sampler;
          // Rebuild the access with the temporary in place of the root.
          Node copy;
          std::vector<const Node*> chain;
          for (const Node* n = &e; n != root; n = n->kids[0].get()) chain.push_back(n);
          Ref r;
          r.var = id;
          r.type = base.type;
          for (int i = 0; i < Count(base.type); ++i) r.index.push_back(i);
          Value result;
          // Apply the chain from the innermost outwards through a fake name.
          scopes_.back()[" temporary"] = id;
          NodePtr fake = std::make_unique<Node>();
          fake->kind = NodeKind::Name;
          fake->text = " temporary";
          fake->at = root->at;
          std::vector<NodePtr> built;
          NodePtr current = std::move(fake);
          for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            NodePtr n = std::make_unique<Node>();
            n->kind = (*it)->kind;
            n->text = (*it)->text;
            n->at = (*it)->at;
            n->kids.push_back(std::move(current));
            if ((*it)->kind == NodeKind::Index) {
              const Value index = Eval(*(*it)->kids[1]);
              NodePtr literal = std::make_unique<Node>();
              literal->kind = NodeKind::Number;
              literal->at = (*it)->kids[1]->at;
              if (!index.type.IsScalar() || !index.comps[0].IsConst())
                Fail(literal->at, "an index must be known at compile time here");
              literal->number = index.comps[0].value;
              literal->isInteger = true;
              n->kids.push_back(std::move(literal));
            }
            current = std::move(n);
          }
          result = Read(EvalRef(*current));
          scopes_.pop_back();
          (void)r;
          return result;
        }
      }
      const Ref r = EvalRef(e);
      return Read(r);
    }
    case NodeKind::Unary: {
      if (e.text == "++" || e.text == "--") {
        const Ref r = EvalRef(*e.kids[0]);
        const Value old = Read(r);
        const Value next = Binary(e.text == "++" ? "+" : "-", old, Literal1(1, BaseType::Int), e.at);
        const Value converted = Convert(next, r.type, e.at, true);
        Write(r, converted, e.at);
        return converted;
      }
      const Value v = Eval(*e.kids[0]);
      if (!v.type.IsNumeric()) Fail(e.at, "operator '" + e.text + "' needs a numeric operand");
      Value out = v;
      if (e.text == "-") {
        if (v.type.base == BaseType::Bool) out.type.base = BaseType::Int;
        out.comps = ir_.Negate(ir_.Plain(v.comps, e.at));
      } else if (e.text == "!") {
        out.type.base = BaseType::Bool;
        const Value b = Convert(v, out.type, e.at, true);
        out.comps.clear();
        for (const Comp& c : b.comps) out.comps.push_back(Not(c, e.at));
      } else if (e.text == "~") {
        Fail(e.at, "operator '~' needs shader model 4 (integers are floats here)");
      }
      return out;
    }
    case NodeKind::PostIncrement: {
      const Ref r = EvalRef(*e.kids[0]);
      const Value old = Read(r);
      const Value next = Binary(e.text == "++" ? "+" : "-", old, Literal1(1, BaseType::Int), e.at);
      Write(r, Convert(next, r.type, e.at, true), e.at);
      return old;
    }
    case NodeKind::Binary:
      return Binary(e.text, Eval(*e.kids[0]), Eval(*e.kids[1]), e.at);
    case NodeKind::Assign: {
      const Ref r = EvalRef(*e.kids[0]);
      Value v = Eval(*e.kids[1]);
      if (e.text != "=") v = Binary(e.text.substr(0, e.text.size() - 1), Read(r), v, e.at);
      const Value converted = Convert(v, r.type, e.at, false);
      Write(r, converted, e.at);
      return converted;
    }
    case NodeKind::Ternary: {
      const Value c = Eval(*e.kids[0]);
      const Value a = Eval(*e.kids[1]), b = Eval(*e.kids[2]);
      Type t = Common(a.type, b.type, e.at);
      const Value x = Convert(a, t, e.at, false), y = Convert(b, t, e.at, false);
      Type condType = t;
      condType.base = BaseType::Bool;
      const Value cond = c.type.IsScalar() ? Convert(c, condType, e.at, false)
                                           : Convert(c, condType, e.at, false);
      Value out;
      out.type = t;
      out.comps = ir_.Select(cond.comps, x.comps, y.comps, e.at);
      return out;
    }
    case NodeKind::Comma:
      Eval(*e.kids[0]);
      return Eval(*e.kids[1]);
    case NodeKind::Cast: {
      const Value v = Eval(*e.kids[0]);
      return Convert(v, e.type, e.at, true);
    }
    case NodeKind::Construct:
      return Construct(e);
    case NodeKind::Call:
      return Call(e);
    case NodeKind::InitList:
      Fail(e.at, "an initializer list is only allowed in a declaration");
    default:
      Fail(e.at, "not an expression");
  }
}

// Whether n indexes at a value known only when the shader runs (vertex
// shaders read uniform arrays so).
bool Lowering::RunTimeIndex(const Node& n) {
  if (n.kind != NodeKind::Index || profile_.pixel) return false;
  const Value index = Eval(*n.kids[1]);
  return index.type.IsScalar() && !index.comps[0].IsConst();
}

// A uniform array read at an index known only when the shader runs: vertex
// shaders address constant registers through a0.
Value Lowering::RelativeRead(const Node& e, const Value& index) {
  const Ref array = EvalRef(*e.kids[0]);
  if (!array.type.arraySize)
    Fail(e.kids[1]->at, "an index must be known at compile time here");
  const Var& v = vars_[static_cast<std::size_t>(array.var)];
  const Type element = array.type.Element();
  const int stride = RegisterCount(prog_, element);
  std::vector<Comp> first;
  for (int k = 0; k < Count(element); ++k) first.push_back(v.comps[static_cast<std::size_t>(array.index[static_cast<std::size_t>(k)])]);
  for (const Comp& c : first) {
    if (c.IsConst() || ir_.nodes[static_cast<std::size_t>(c.node)].op != Op::Uniform)
      Fail(e.kids[1]->at, "an index into an array that is not a uniform must be known at compile time");
  }
  if (first.empty()) Fail(e.at, "'" + TypeName(array.type) + "' cannot be indexed at run time");
  int base = ir_.nodes[static_cast<std::size_t>(first[0].node)].index;
  for (const Comp& c : first) base = std::min(base, ir_.nodes[static_cast<std::size_t>(c.node)].index);
  const Value whole = Convert(index, Scalar(BaseType::Int), e.kids[1]->at, false);
  const Lanes address = ir_.Binary(Op::Mul, whole.comps, {Literal(static_cast<float>(stride))}, e.at);
  std::map<int, int> nodes;  // register offset -> Relative node
  Value out;
  out.type = element;
  for (const Comp& c : first) {
    const int offset = ir_.nodes[static_cast<std::size_t>(c.node)].index - base;
    if (!nodes.count(offset)) nodes[offset] = ir_.RelativeNode(base + offset, address[0], e.at);
    Comp lane;
    lane.node = nodes[offset];
    lane.lane = c.lane;
    out.comps.push_back(lane);
  }
  return out;
}

Value Lowering::Construct(const Node& e) {
  Value out;
  out.type = e.type;
  if (!e.type.IsNumeric()) Fail(e.at, "'" + TypeName(e.type) + "' has no constructor");
  const int want = e.type.Components();
  for (const NodePtr& k : e.kids) {
    const Value v = Eval(*k);
    if (!v.type.IsNumeric() || v.type.arraySize) Fail(k->at, "a constructor takes numbers, not '" + TypeName(v.type) + "'");
    Type each = v.type;
    each.base = e.type.base;
    const Value converted = Convert(v, each, k->at, true);
    out.comps.insert(out.comps.end(), converted.comps.begin(), converted.comps.end());
  }
  if (e.kids.size() == 1 && out.comps.size() == 1) out.comps.assign(static_cast<std::size_t>(want), out.comps[0]);
  if (static_cast<int>(out.comps.size()) != want) {
    Fail(e.at, "'" + TypeName(e.type) + "' needs " + std::to_string(want) + " components, " +
                   std::to_string(out.comps.size()) + " given");
  }
  return out;
}

// mul(a, b): vectors as rows on the left and columns on the right.
Value Lowering::Mul(const Value& a, const Value& b, Location at) {
  if (a.type.IsScalar() || b.type.IsScalar()) return Binary("*", a, b, at);
  Type fa = a.type, fb = b.type;
  fa.base = fb.base = BaseType::Float;
  const Value x = Convert(a, fa, at, true), y = Convert(b, fb, at, true);
  // A (n x k) * B (k x m), vectors as 1 x k on the left and k x 1 on the right.
  const int n = x.type.matrix ? x.type.rows : 1;
  const int k = x.type.matrix ? x.type.cols : x.type.cols;
  const int kb = y.type.matrix ? y.type.rows : y.type.cols;
  const int m = y.type.matrix ? y.type.cols : 1;
  if (k != kb) {
    d_->Warning(at, "implicit truncation of vector type");
  }
  const int inner = std::min(k, kb);
  auto A = [&](int r, int c) { return x.comps[static_cast<std::size_t>(r * k + c)]; };
  auto B = [&](int r, int c) { return y.comps[static_cast<std::size_t>(r * m + c)]; };
  auto oneNode = [&](const Lanes& l) {
    for (const Comp& c : l)
      if (c.IsConst() || c.node != l[0].node || c.neg != l[0].neg) return false;
    return true;
  };
  Value out;
  out.type = Scalar(BaseType::Float);
  if (x.type.matrix && y.type.matrix) {
    out.type.matrix = true;
    out.type.rows = n;
    out.type.cols = m;
    out.type.rowMajor = x.type.rowMajor;
  } else if (x.type.matrix) {
    out.type.cols = n;
  } else {
    out.type.cols = m;
  }
  out.comps.assign(static_cast<std::size_t>(n * m), Literal(0));
  for (int r = 0; r < n; ++r) {
    // Each row of the result: dot products where the columns of B lie in
    // single registers, else a sum of B's rows scaled.
    bool columns = true;
    for (int c = 0; c < m; ++c) {
      Lanes col;
      for (int i = 0; i < inner; ++i) col.push_back(B(i, c));
      columns = columns && oneNode(col);
    }
    Lanes rowA;
    for (int i = 0; i < inner; ++i) rowA.push_back(A(r, i));
    bool rows = true;
    for (int i = 0; i < inner; ++i) {
      Lanes row;
      for (int c = 0; c < m; ++c) row.push_back(B(i, c));
      rows = rows && oneNode(row);
    }
    if (columns || !rows || m == 1) {
      for (int c = 0; c < m; ++c) {
        Lanes col;
        for (int i = 0; i < inner; ++i) col.push_back(B(i, c));
        out.comps[static_cast<std::size_t>(r * m + c)] = ir_.Dot(rowA, col, at);
      }
    } else {
      Lanes sum;
      for (int i = 0; i < inner; ++i) {
        Lanes row;
        for (int c = 0; c < m; ++c) row.push_back(B(i, c));
        sum = i == 0 ? ir_.Binary(Op::Mul, row, {rowA[static_cast<std::size_t>(i)]}, at)
                     : ir_.Apply(Op::Mad, {row, {rowA[static_cast<std::size_t>(i)]}, sum}, at);
      }
      for (int c = 0; c < m; ++c) out.comps[static_cast<std::size_t>(r * m + c)] = sum[static_cast<std::size_t>(c)];
    }
  }
  return out;
}

Value Lowering::Call(const Node& e) {
  std::vector<Value> args;
  // User functions first: they may overload intrinsic names.
  std::vector<const Node*> candidates;
  for (const NodePtr& d : prog_.declarations)
    if (d->kind == NodeKind::Function && d->text == e.text && d->kids[1]) candidates.push_back(d.get());
  if (!candidates.empty()) {
    for (const NodePtr& k : e.kids) args.push_back(Eval(*k));
    // Pick by argument count, then by matching types.
    const Node* best = nullptr;
    int bestScore = -1;
    for (const Node* f : candidates) {
      const auto& params = f->kids[0]->kids;
      std::size_t required = 0;
      for (const NodePtr& p : params) required += p->hasDefault ? 0 : 1;
      if (e.kids.size() < required || e.kids.size() > params.size()) continue;
      int score = 1;
      for (std::size_t i = 0; i < e.kids.size(); ++i) {
        const Value& v = args[i];
        const Type& pt = params[i]->type;
        if (v.type.base == pt.base && v.type.cols == pt.cols && v.type.matrix == pt.matrix &&
            v.type.rows == pt.rows && v.type.structIndex == pt.structIndex)
          score += 10;
        else if (v.type.Components() == pt.Components())
          score += 3;
      }
      if (score > bestScore) {
        bestScore = score;
        best = f;
      }
    }
    if (!best) {
      Fail(e.at, "no overload of '" + e.text + "' takes " + std::to_string(e.kids.size()) + " arguments");
    }
    return Inline(*best, e, args);
  }
  for (const NodePtr& k : e.kids) {
    args.push_back(Eval(*k));
  }
  bool handled = false;
  Value v = Intrinsic(e, e.text, args, &handled);
  if (!handled) {
    bool prototype = false;
    for (const NodePtr& d : prog_.declarations)
      if (d->kind == NodeKind::Function && d->text == e.text) prototype = true;
    Fail(e.at, prototype ? "function '" + e.text + "' is declared but has no body"
                         : "undeclared function '" + e.text + "'");
  }
  return v;
}


Value Lowering::Intrinsic(const Node& e, const std::string& name, std::vector<Value>& args,
                          bool* handled) {
  *handled = true;
  const Location at = e.at;
  auto need = [&](std::size_t n) {
    if (args.size() != n)
      Fail(at, "'" + name + "' takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") +
                   ", " + std::to_string(args.size()) + " given");
    for (const Value& a : args)
      if (a.type.base != BaseType::Sampler && (!a.type.IsNumeric() || a.type.arraySize))
        Fail(at, "'" + name + "' needs numeric arguments, not '" + TypeName(a.type) + "'");
  };
  // The arguments converted to one float type.
  auto floats = [&](std::size_t n) {
    need(n);
    Type t = args[0].type;
    for (std::size_t i = 1; i < n; ++i) t = Common(t, args[i].type, at);
    t.base = BaseType::Float;
    std::vector<Lanes> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(ir_.Plain(Convert(args[i], t, at, false).comps, at));
    return std::make_pair(t, out);
  };
  auto result = [&](const Type& t, const Lanes& l) {
    Value v;
    v.type = t;
    v.comps = l;
    return v;
  };
  auto scalar = [&](const Comp& c) { return result(Scalar(BaseType::Float), {c}); };
  auto unary = [&](Op op) {
    auto [t, a] = floats(1);
    return result(t, ir_.Unary(op, a[0], at));
  };
  auto lit = [](float v, std::size_t n) { return Lanes(n, Literal(v)); };
  auto sqrtOf = [&](const Lanes& x) { return ir_.Unary(Op::Rcp, ir_.Unary(Op::Rsq, x, at), at); };
  auto outArg = [&](std::size_t i, const Value& v) {
    const Ref r = EvalRef(*e.kids[i]);
    Write(r, Convert(v, r.type, at, false), at);
  };
  auto acosOf = [&](const Lanes& x) {
    // Abramowitz and Stegun 4.4.45, as the Windows compiler's expansion.
    const std::size_t n = x.size();
    const Lanes ax = ir_.Unary(Op::Abs, x, at);
    Lanes p = ir_.Apply(Op::Mad, {ax, lit(-0.0187293f, n), lit(0.0742610f, n)}, at);
    p = ir_.Apply(Op::Mad, {p, ax, lit(-0.2121144f, n)}, at);
    p = ir_.Apply(Op::Mad, {p, ax, lit(1.5707288f, n)}, at);
    const Lanes r = ir_.Binary(Op::Mul, p, sqrtOf(ir_.Sub(lit(1, n), ax, at)), at);
    return ir_.Select(ir_.Compare(CompareKind::Lt, x, lit(0, n), at),
                      ir_.Sub(lit(3.14159265f, n), r, at), r, at);
  };
  auto atan2Of = [&](const Lanes& y, const Lanes& x) {
    const std::size_t n = x.size();
    const Lanes ax = ir_.Unary(Op::Abs, x, at), ay = ir_.Unary(Op::Abs, y, at);
    const Lanes big = ir_.Binary(Op::Max, ax, ay, at), small = ir_.Binary(Op::Min, ax, ay, at);
    const Lanes t = ir_.Binary(Op::Mul, small, ir_.Unary(Op::Rcp, big, at), at);
    const Lanes t2 = ir_.Binary(Op::Mul, t, t, at);
    Lanes p = ir_.Apply(Op::Mad, {t2, lit(-0.0134804f, n), lit(0.0574773f, n)}, at);
    p = ir_.Apply(Op::Mad, {p, t2, lit(-0.1212390f, n)}, at);
    p = ir_.Apply(Op::Mad, {p, t2, lit(0.1956359f, n)}, at);
    p = ir_.Apply(Op::Mad, {p, t2, lit(-0.3329946f, n)}, at);
    p = ir_.Apply(Op::Mad, {p, t2, lit(0.9999956f, n)}, at);
    Lanes r = ir_.Binary(Op::Mul, p, t, at);
    r = ir_.Select(ir_.Compare(CompareKind::Gt, ay, ax, at), ir_.Sub(lit(1.57079637f, n), r, at), r, at);
    r = ir_.Select(ir_.Compare(CompareKind::Lt, x, lit(0, n), at), ir_.Sub(lit(3.14159274f, n), r, at), r, at);
    return ir_.Select(ir_.Compare(CompareKind::Lt, y, lit(0, n), at), ir_.Negate(r), r, at);
  };
  auto expOf = [&](const Lanes& x, float scale) {
    return ir_.Unary(Op::Exp, ir_.Binary(Op::Mul, x, lit(scale, x.size()), at), at);
  };
  auto floorOf = [&](const Lanes& x) { return Floor(x, at); };

  if (name == "abs") return unary(Op::Abs);
  if (name == "saturate") {
    auto [t, a] = floats(1);
    return result(t, ir_.Saturate(a[0], at));
  }
  if (name == "frac") return unary(Op::Frc);
  if (name == "exp2") return unary(Op::Exp);
  if (name == "log2") return unary(Op::Log);
  if (name == "rsqrt") return unary(Op::Rsq);
  if (name == "rcp") return unary(Op::Rcp);
  if (name == "sqrt") {
    auto [t, a] = floats(1);
    return result(t, sqrtOf(a[0]));
  }
  if (name == "exp") {
    auto [t, a] = floats(1);
    return result(t, expOf(a[0], 1.44269504f));
  }
  if (name == "log" || name == "log10") {
    auto [t, a] = floats(1);
    const float k = name == "log" ? 0.693147181f : 0.301029996f;
    return result(t, ir_.Binary(Op::Mul, ir_.Unary(Op::Log, a[0], at), lit(k, a[0].size()), at));
  }
  if (name == "floor") {
    auto [t, a] = floats(1);
    return result(t, floorOf(a[0]));
  }
  if (name == "ceil") {
    auto [t, a] = floats(1);
    return result(t, ir_.Negate(floorOf(ir_.Negate(a[0]))));
  }
  if (name == "round") {
    auto [t, a] = floats(1);
    return result(t, floorOf(ir_.Binary(Op::Add, a[0], lit(0.5f, a[0].size()), at)));
  }
  if (name == "trunc") {
    auto [t, a] = floats(1);
    return result(t, Trunc(a[0], at));
  }
  if (name == "sin" || name == "cos") {
    auto [t, a] = floats(1);
    return result(t, ir_.SinCos(a[0], name == "sin", at));
  }
  if (name == "tan") {
    auto [t, a] = floats(1);
    return result(t, ir_.Binary(Op::Mul, ir_.SinCos(a[0], true, at),
                                ir_.Unary(Op::Rcp, ir_.SinCos(a[0], false, at), at), at));
  }
  if (name == "sincos") {
    if (args.size() != 3) Fail(at, "'sincos' takes 3 arguments, " + std::to_string(args.size()) + " given");
    Type t = args[0].type;
    t.base = BaseType::Float;
    const Lanes x = ir_.Plain(Convert(args[0], t, at, false).comps, at);
    outArg(1, result(t, ir_.SinCos(x, true, at)));
    outArg(2, result(t, ir_.SinCos(x, false, at)));
    return result(Type{}, {});
  }
  if (name == "sinh" || name == "cosh" || name == "tanh") {
    auto [t, a] = floats(1);
    const Lanes p = expOf(a[0], 1.44269504f), m = expOf(ir_.Negate(a[0]), 1.44269504f);
    const std::size_t n = p.size();
    if (name == "sinh") return result(t, ir_.Binary(Op::Mul, ir_.Sub(p, m, at), lit(0.5f, n), at));
    if (name == "cosh") return result(t, ir_.Binary(Op::Mul, ir_.Binary(Op::Add, p, m, at), lit(0.5f, n), at));
    return result(t, ir_.Binary(Op::Mul, ir_.Sub(p, m, at), ir_.Unary(Op::Rcp, ir_.Binary(Op::Add, p, m, at), at), at));
  }
  if (name == "acos" || name == "asin") {
    auto [t, a] = floats(1);
    const Lanes r = acosOf(a[0]);
    if (name == "acos") return result(t, r);
    return result(t, ir_.Sub(lit(1.57079637f, r.size()), r, at));
  }
  if (name == "atan") {
    auto [t, a] = floats(1);
    return result(t, atan2Of(a[0], lit(1, a[0].size())));
  }
  if (name == "atan2") {
    auto [t, a] = floats(2);
    return result(t, atan2Of(a[0], a[1]));
  }
  if (name == "min" || name == "max") {
    auto [t, a] = floats(2);
    return result(t, ir_.Binary(name == "min" ? Op::Min : Op::Max, a[0], a[1], at));
  }
  if (name == "clamp") {
    auto [t, a] = floats(3);
    return result(t, ir_.Binary(Op::Min, ir_.Binary(Op::Max, a[0], a[1], at), a[2], at));
  }
  if (name == "pow") {
    auto [t, a] = floats(2);
    Lanes out;
    for (std::size_t i = 0; i < a[0].size(); ++i) {
      const Comp y = a[1][i];
      if (y.IsConst() && y.value == 1) out.push_back(a[0][i]);
      else if (y.IsConst() && y.value == 2) out.push_back(ir_.Binary(Op::Mul, {a[0][i]}, {a[0][i]}, at)[0]);
      else out.push_back(ir_.Binary(Op::Pow, {a[0][i]}, {y}, at)[0]);
    }
    return result(t, out);
  }
  if (name == "lerp") {
    auto [t, a] = floats(3);
    return result(t, ir_.Apply(Op::Mad, {a[2], ir_.Sub(a[1], a[0], at), a[0]}, at));
  }
  if (name == "step") {
    auto [t, a] = floats(2);
    const std::size_t n = a[0].size();
    return result(t, ir_.Select(ir_.Compare(CompareKind::Ge, a[1], a[0], at), lit(1, n), lit(0, n), at));
  }
  if (name == "smoothstep") {
    auto [t, a] = floats(3);
    const std::size_t n = a[0].size();
    const Lanes s = ir_.Saturate(ir_.Binary(Op::Mul, ir_.Sub(a[2], a[0], at),
                                            ir_.Unary(Op::Rcp, ir_.Sub(a[1], a[0], at), at), at), at);
    return result(t, ir_.Binary(Op::Mul, ir_.Binary(Op::Mul, s, s, at),
                                ir_.Apply(Op::Mad, {s, lit(-2, n), lit(3, n)}, at), at));
  }
  if (name == "sign") {
    auto [t, a] = floats(1);
    const std::size_t n = a[0].size();
    const Lanes pos = ir_.Select(ir_.Compare(CompareKind::Gt, a[0], lit(0, n), at), lit(1, n), lit(0, n), at);
    const Lanes neg = ir_.Select(ir_.Compare(CompareKind::Lt, a[0], lit(0, n), at), lit(1, n), lit(0, n), at);
    Type it = t;
    it.base = BaseType::Int;
    return result(it, ir_.Sub(pos, neg, at));
  }
  if (name == "fmod") {
    auto [t, a] = floats(2);
    const std::size_t n = a[0].size();
    const Lanes q = ir_.Binary(Op::Mul, a[0], ir_.Unary(Op::Rcp, a[1], at), at);
    const Lanes c = ir_.Binary(Op::Mul, ir_.Unary(Op::Frc, ir_.Unary(Op::Abs, q, at), at),
                               ir_.Unary(Op::Abs, a[1], at), at);
    return result(t, ir_.Select(ir_.Compare(CompareKind::Ge, q, lit(0, n), at), c, ir_.Negate(c), at));
  }
  if (name == "modf") {
    if (args.size() != 2) Fail(at, "'modf' takes 2 arguments, " + std::to_string(args.size()) + " given");
    Type t = args[0].type;
    t.base = BaseType::Float;
    const Lanes x = ir_.Plain(Convert(args[0], t, at, false).comps, at);
    const Lanes whole = Trunc(x, at);
    outArg(1, result(t, whole));
    return result(t, ir_.Sub(x, whole, at));
  }
  if (name == "frexp") {
    if (args.size() != 2) Fail(at, "'frexp' takes 2 arguments, " + std::to_string(args.size()) + " given");
    Type t = args[0].type;
    t.base = BaseType::Float;
    const Lanes x = ir_.Plain(Convert(args[0], t, at, false).comps, at);
    const std::size_t n = x.size();
    const Lanes exponent = ir_.Binary(Op::Add, floorOf(ir_.Unary(Op::Log, x, at)), lit(1, n), at);
    outArg(1, result(t, exponent));
    return result(t, ir_.Binary(Op::Mul, x, ir_.Unary(Op::Exp, ir_.Negate(exponent), at), at));
  }
  if (name == "ldexp") {
    auto [t, a] = floats(2);
    return result(t, ir_.Binary(Op::Mul, a[0], ir_.Unary(Op::Exp, a[1], at), at));
  }
  if (name == "degrees" || name == "radians") {
    auto [t, a] = floats(1);
    const float k = name == "degrees" ? 57.2957795f : 0.0174532925f;
    return result(t, ir_.Binary(Op::Mul, a[0], lit(k, a[0].size()), at));
  }
  if (name == "dot") {
    auto [t, a] = floats(2);
    if (t.matrix) Fail(at, "'dot' needs vectors");
    return scalar(ir_.Dot(a[0], a[1], at));
  }
  if (name == "length") {
    auto [t, a] = floats(1);
    return scalar(sqrtOf({ir_.Dot(a[0], a[0], at)})[0]);
  }
  if (name == "distance") {
    auto [t, a] = floats(2);
    const Lanes d = ir_.Sub(a[0], a[1], at);
    return scalar(sqrtOf({ir_.Dot(d, d, at)})[0]);
  }
  if (name == "normalize") {
    auto [t, a] = floats(1);
    return result(t, ir_.Normalize(a[0], at));
  }
  if (name == "cross") {
    auto [t, a] = floats(2);
    if (t.cols != 3 || t.matrix) Fail(at, "'cross' needs float3 arguments");
    const Lanes& x = a[0];
    const Lanes& y = a[1];
    const Lanes p = ir_.Binary(Op::Mul, {x[1], x[2], x[0]}, {y[2], y[0], y[1]}, at);
    return result(t, ir_.Apply(Op::Mad, {ir_.Negate({x[2], x[0], x[1]}), {y[1], y[2], y[0]}, p}, at));
  }
  if (name == "reflect") {
    auto [t, a] = floats(2);
    const Comp d = ir_.Dot(a[1], a[0], at);
    const Lanes twice = ir_.Binary(Op::Mul, {d}, {Literal(-2)}, at);
    return result(t, ir_.Apply(Op::Mad, {a[1], twice, a[0]}, at));
  }
  if (name == "refract") {
    need(3);
    Type t = args[0].type;
    t.base = BaseType::Float;
    const Lanes i = ir_.Plain(Convert(args[0], t, at, false).comps, at);
    const Lanes n = ir_.Plain(Convert(args[1], t, at, false).comps, at);
    const Lanes eta = ir_.Plain(Convert(args[2], Scalar(BaseType::Float), at, false).comps, at);
    const Lanes c = ir_.Negate({ir_.Dot(i, n, at)});
    const Lanes k = ir_.Sub({Literal(1)}, ir_.Binary(Op::Mul, ir_.Binary(Op::Mul, eta, eta, at),
                                                     ir_.Sub({Literal(1)}, ir_.Binary(Op::Mul, c, c, at), at), at), at);
    const Lanes scale = ir_.Sub(ir_.Binary(Op::Mul, eta, c, at), sqrtOf(k), at);
    const Lanes r = ir_.Apply(Op::Mad, {i, eta, ir_.Binary(Op::Mul, n, scale, at)}, at);
    return result(t, ir_.Select(ir_.Compare(CompareKind::Lt, k, {Literal(0)}, at), lit(0, r.size()), r, at));
  }
  if (name == "faceforward") {
    auto [t, a] = floats(3);
    const Comp d = ir_.Dot(a[1], a[2], at);
    return result(t, ir_.Select(ir_.Compare(CompareKind::Lt, {d}, {Literal(0)}, at), a[0], ir_.Negate(a[0]), at));
  }
  if (name == "lit") {
    auto [t, a] = floats(3);
    const Lanes nl = a[0], nh = a[1], m = a[2];
    const Lanes diffuse = ir_.Binary(Op::Max, nl, {Literal(0)}, at);
    const Lanes off = ir_.Binary(Op::Min, nl, nh, at);
    const Lanes power = ir_.Binary(Op::Pow, ir_.Binary(Op::Max, nh, {Literal(0)}, at), m, at);
    const Lanes spec = ir_.Select(ir_.Compare(CompareKind::Lt, off, {Literal(0)}, at), {Literal(0)}, power, at);
    return result(Vector(BaseType::Float, 4), {Literal(1), diffuse[0], spec[0], Literal(1)});
  }
  if (name == "all" || name == "any") {
    need(1);
    Type bt = args[0].type;
    bt.base = BaseType::Bool;
    const Value b = Convert(args[0], bt, at, true);
    Comp acc = Literal(name == "all" ? 1.0f : 0.0f);
    for (const Comp& c : b.comps) acc = name == "all" ? And(acc, ir_.Plain(c, at), at) : Or(acc, ir_.Plain(c, at), at);
    return result(Scalar(BaseType::Bool), {acc});
  }
  if (name == "mul") {
    need(2);
    return Mul(args[0], args[1], at);
  }
  if (name == "transpose") {
    need(1);
    const Type& t = args[0].type;
    if (!t.matrix) Fail(at, "'transpose' needs a matrix");
    Type r = t;
    std::swap(r.rows, r.cols);
    Lanes out;
    for (int i = 0; i < r.rows; ++i)
      for (int j = 0; j < r.cols; ++j) out.push_back(args[0].comps[static_cast<std::size_t>(j * t.cols + i)]);
    return result(r, out);
  }
  if (name == "determinant") {
    need(1);
    const Type& t = args[0].type;
    if (!t.matrix || t.rows != t.cols) Fail(at, "'determinant' needs a square matrix");
    const int size = t.rows;
    const Lanes m = ir_.Plain(args[0].comps, at);
    // Expansion by minors: small matrices only, so the cost stays bounded.
    std::function<Comp(std::vector<int>, std::vector<int>)> det = [&](std::vector<int> rows, std::vector<int> cols) -> Comp {
      if (rows.size() == 1) return m[static_cast<std::size_t>(rows[0] * size + cols[0])];
      Comp sum = Literal(0);
      for (std::size_t c = 0; c < cols.size(); ++c) {
        std::vector<int> subRows(rows.begin() + 1, rows.end()), subCols = cols;
        subCols.erase(subCols.begin() + static_cast<std::ptrdiff_t>(c));
        Comp term = ir_.Binary(Op::Mul, {m[static_cast<std::size_t>(rows[0] * size + cols[c])]}, {det(subRows, subCols)}, at)[0];
        if (c % 2) term = ir_.Negate({term})[0];
        sum = ir_.Binary(Op::Add, {sum}, {term}, at)[0];
      }
      return sum;
    };
    std::vector<int> all;
    for (int i = 0; i < size; ++i) all.push_back(i);
    return scalar(det(all, all));
  }
  if (name == "clip") {
    need(1);
    if (!profile_.pixel) Fail(at, "'clip' is only for pixel shaders");
    Type t = args[0].type;
    t.base = BaseType::Float;
    const Lanes x = ir_.Plain(Convert(args[0], t, at, false).comps, at);
    const Comp p = Active(at);
    ir_.Kill(p.IsConst() ? x : ir_.Select({p}, x, lit(0, x.size()), at), at);
    return result(Type{}, {});
  }
  if (name == "ddx" || name == "ddy" || name == "fwidth") {
    if (!profile_.pixel || profile_.major < 3)
      Fail(at, "'" + name + "' needs ps_3_0 (the library loads 2_0 and 3_0 bytecode only)");
    auto [t, a] = floats(1);
    if (name == "fwidth")
      return result(t, ir_.Binary(Op::Add, ir_.Unary(Op::Abs, ir_.Unary(Op::Dsx, a[0], at), at),
                                  ir_.Unary(Op::Abs, ir_.Unary(Op::Dsy, a[0], at), at), at));
    return result(t, ir_.Unary(name == "ddx" ? Op::Dsx : Op::Dsy, a[0], at));
  }
  if (name == "D3DCOLORtoUBYTE4") {
    need(1);
    const Lanes x = ir_.Plain(Convert(args[0], Vector(BaseType::Float, 4), at, false).comps, at);
    const Lanes scaled = ir_.Binary(Op::Mul, {x[2], x[1], x[0], x[3]}, lit(255.001953f, 4), at);
    return result(Vector(BaseType::Int, 4), Trunc(scaled, at));
  }
  if (name == "isnan" || name == "isinf" || name == "isfinite")
    Fail(at, "'" + name + "' is not supported: shader models 2 and 3 give no guarantee for NaN and infinity");
  // Texture sampling: tex1D tex2D tex3D texCUBE and the bias, lod, grad and proj forms.
  static const std::map<std::string, int> dims = {{"tex1D", 1}, {"tex2D", 2}, {"tex3D", 3}, {"texCUBE", 4}};
  for (const auto& [prefix, dim] : dims) {
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string form = name.substr(prefix.size());
    int mode = form.empty() ? 0 : form == "bias" ? 1 : form == "proj" ? 2 : form == "lod" ? 3 : form == "grad" ? 4 : -1;
    if (mode < 0) break;
    if (args.empty() || args[0].type.base != BaseType::Sampler)
      Fail(at, "'" + name + "' needs a sampler as its first argument");
    if (mode == 0 && args.size() == 4) mode = 4;
    if (args.size() != (mode == 4 ? 4u : 2u))
      Fail(at, "'" + name + "' takes " + std::to_string(mode == 4 ? 4 : 2) + " arguments, " + std::to_string(args.size()) + " given");
    if (!profile_.pixel && mode != 3) Fail(at, "vertex shaders sample textures with tex" + prefix.substr(3) + "lod only (vs_3_0)");
    if (mode == 3 && profile_.major < 3) Fail(at, "'" + name + "' needs shader model 3");
    if (mode == 4 && profile_.major < 3) Fail(at, "'" + name + "' needs ps_3_0 (the library loads 2_0 and 3_0 bytecode only)");
    const int coordSize = mode == 1 || mode == 2 || mode == 3 ? 4 : (dim == 4 ? 3 : dim);
    std::vector<Lanes> lanes;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const int size = i == 1 ? coordSize : (dim == 4 ? 3 : dim);
      const Value c = Convert(args[i], Vector(BaseType::Float, size), at, false);
      Lanes l = c.comps;
      // Padded from the same register where the coordinates are one, so
      // that ps_2_0 reads it unswizzled.
      const bool oneNode = std::all_of(l.begin(), l.end(), [&](const Comp& x) {
        return !x.IsConst() && x.node == l[0].node && !x.neg;
      });
      bool inOrder = oneNode;
      for (std::size_t k = 0; k < l.size(); ++k) inOrder = inOrder && l[k].lane == static_cast<int>(k);
      while (l.size() < 4) {
        Comp pad = l.back();
        if (inOrder && ir_.nodes[static_cast<std::size_t>(pad.node)].width == 4) pad.lane = static_cast<int>(l.size());
        l.push_back(pad);
      }
      lanes.push_back(l);
    }
    Value v = result(Vector(BaseType::Float, 4), ir_.Texture(args[0].sampler, dim, mode, lanes, at));
    return v;
  }
  *handled = false;
  return Value{};
}

// ---- Calls -------------------------------------------------------------------

Value Lowering::Inline(const Node& fn, const Node& call, std::vector<Value>& args) {
  if (std::find(callStack_.begin(), callStack_.end(), &fn) != callStack_.end())
    Fail(call.at, "recursive call to '" + fn.text + "': recursion is not allowed");
  if (callStack_.size() >= kMaxCallDepth) Fail(call.at, "calls nested too deep");
  const auto& params = fn.kids[0]->kids;
  std::vector<Value> values;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Node& p = *params[i];
    if (i < args.size()) {
      values.push_back(p.paramDirection == "out" ? Value{} : Convert(args[i], p.type, call.kids[i]->at, false));
      if (p.paramDirection == "out" || p.paramDirection == "inout") {
        const Ref r = EvalRef(*call.kids[i]);
        if (!r.writable) Fail(call.kids[i]->at, "an out argument must be assignable");
      }
    } else {
      values.push_back(Convert(Eval(*p.kids[0]), p.type, p.at, false));
    }
  }
  // The callee sees only its parameters and the globals.
  std::vector<std::map<std::string, int>> savedScopes;
  savedScopes.swap(scopes_);
  scopes_.push_back(savedScopes.front());
  scopes_.emplace_back();
  std::vector<int> ids;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int id = NewVar(params[i]->text, params[i]->type, params[i]->at);
    if (!values[i].comps.empty() || values[i].sampler >= 0) {
      vars_[static_cast<std::size_t>(id)].comps = values[i].comps;
      vars_[static_cast<std::size_t>(id)].sampler = values[i].sampler;
    }
    ids.push_back(id);
  }
  const Comp callerActive = Active(call.at);
  const Comp savedIf = ifPred_;
  std::vector<LoopFrame> savedLoops;
  savedLoops.swap(loops_);
  ifPred_ = callerActive;
  Value out;
  out.type = fn.type;
  out.comps = RunBody(fn);
  loops_.swap(savedLoops);
  ifPred_ = savedIf;
  std::vector<Value> written;
  for (std::size_t i = 0; i < params.size(); ++i) {
    Value v;
    v.type = params[i]->type;
    v.comps = vars_[static_cast<std::size_t>(ids[i])].comps;
    written.push_back(v);
  }
  scopes_.swap(savedScopes);
  if (!ids.empty()) vars_.resize(static_cast<std::size_t>(ids.front()));
  for (std::size_t i = 0; i < params.size() && i < args.size(); ++i) {
    if (params[i]->paramDirection != "out" && params[i]->paramDirection != "inout") continue;
    const Ref r = EvalRef(*call.kids[i]);
    Write(r, Convert(written[i], r.type, call.kids[i]->at, false), call.kids[i]->at);
  }
  return out;
}

// A function's body in a frame of its own: the value it returns.
Lanes Lowering::RunBody(const Node& fn) {
  Frame frame;
  frame.type = fn.type;
  frame.result.assign(static_cast<std::size_t>(Count(fn.type)), Literal(0));
  frames_.push_back(frame);
  callStack_.push_back(&fn);
  ExecBlock(*fn.kids[1]);
  callStack_.pop_back();
  const Lanes result = frames_.back().result;
  frames_.pop_back();
  return result;
}

// ---- Statements ----------------------------------------------------------------

void Lowering::Declare(const Node& decl) {
  const int id = NewVar(decl.text, decl.type, decl.at);
  if (decl.kids.empty()) return;
  const Node& init = *decl.kids[0];
  Var& v = vars_[static_cast<std::size_t>(id)];
  if (init.kind == NodeKind::InitList) {
    // Every value's components in order.
    Lanes flat;
    std::function<void(const Node&)> collect = [&](const Node& n) {
      if (n.kind == NodeKind::InitList) {
        for (const NodePtr& k : n.kids) collect(*k);
        return;
      }
      const Value x = Eval(n);
      Type f = x.type;
      if (f.IsNumeric()) f.base = decl.type.base == BaseType::Struct ? f.base : decl.type.base;
      const Lanes c = x.type.IsNumeric() ? Convert(x, f, n.at, true).comps : x.comps;
      flat.insert(flat.end(), c.begin(), c.end());
    };
    collect(init);
    if (flat.size() != v.comps.size()) {
      Fail(init.at, "'" + TypeName(decl.type) + "' needs " + std::to_string(v.comps.size()) +
                        " values, the initializer has " + std::to_string(flat.size()));
    }
    vars_[static_cast<std::size_t>(id)].comps = flat;
    return;
  }
  const Value x = Convert(Eval(init), decl.type, init.at, false);
  vars_[static_cast<std::size_t>(id)].comps = x.comps;
  vars_[static_cast<std::size_t>(id)].sampler = x.sampler;
}

void Lowering::Loop(const Node* init, const Node* cond, const Node* step, const Node& body,
                    bool doWhile, Location at) {
  scopes_.emplace_back();
  const int firstLoopVar = static_cast<int>(vars_.size());
  if (init) Exec(*init);
  loops_.push_back(LoopFrame{});
  int iterations = 0;
  while (true) {
    if (!doWhile || iterations > 0) {
      if (cond) {
        const Comp c = Condition(Eval(*cond), cond->at);
        if (!c.IsConst())
          Fail(cond->at, "the loop's end is not known at compile time: loops are unrolled, so their "
                         "bounds must be constants");
        if (c.value == 0) break;
      }
    }
    if (++iterations > kMaxIterations)
      Fail(at, "the loop runs more than " + std::to_string(kMaxIterations) + " times when unrolled");
    Exec(body);
    loops_.back().continued = Literal(0);
    const Comp broken = loops_.back().broken;
    if (broken.IsConst() && broken.value != 0) break;
    const Comp active = Active(at);
    if (active.IsConst() && active.value == 0) break;
    if (step) Step(*step, firstLoopVar);
  }
  loops_.pop_back();
  scopes_.pop_back();
  vars_.resize(static_cast<std::size_t>(firstLoopVar));
}

// The step of a loop whose counter lives in the loop runs whether or not
// this iteration broke out: nothing after the loop sees the counter, and the
// condition stays known at compile time.
void Lowering::Step(const Node& step, int firstLoopVar) {
  LoopFrame& loop = loops_.back();
  const LoopFrame flags = loop;
  loop.broken = loop.continued = Literal(0);
  std::map<int, Lanes> before;
  writeLog_ = &before;
  Eval(step);
  writeLog_ = nullptr;
  loops_.back().broken = flags.broken;
  loops_.back().continued = flags.continued;
  if (std::all_of(before.begin(), before.end(), [&](const auto& v) { return v.first >= firstLoopVar; }))
    return;
  for (const auto& [var, comps] : before) vars_[static_cast<std::size_t>(var)].comps = comps;
  Eval(step);
}

void Lowering::Exec(const Node& s) {
  Work(s.at);
  switch (s.kind) {
    case NodeKind::Empty:
      return;
    case NodeKind::Block:
      if (s.text == "declaration") {
        for (const NodePtr& k : s.kids) Declare(*k);
      } else {
        ExecBlock(s);
      }
      return;
    case NodeKind::ExprStmt:
      Eval(*s.kids[0]);
      return;
    case NodeKind::If: {
      const Comp c = Condition(Eval(*s.kids[0]), s.kids[0]->at);
      if (c.IsConst()) {
        if (c.value != 0) Exec(*s.kids[1]);
        else if (s.kids.size() > 2) Exec(*s.kids[2]);
        return;
      }
      const Comp saved = ifPred_;
      ifPred_ = And(saved, c, s.at);
      Exec(*s.kids[1]);
      if (s.kids.size() > 2) {
        ifPred_ = And(saved, Not(c, s.at), s.at);
        Exec(*s.kids[2]);
      }
      ifPred_ = saved;
      return;
    }
    case NodeKind::For:
      Loop(s.kids[0].get(), s.kids[1].get(), s.kids[2].get(), *s.kids[3], false, s.at);
      return;
    case NodeKind::While:
      Loop(nullptr, s.kids[0].get(), nullptr, *s.kids[1], false, s.at);
      return;
    case NodeKind::DoWhile:
      Loop(nullptr, s.kids[1].get(), nullptr, *s.kids[0], true, s.at);
      return;
    case NodeKind::Break: case NodeKind::Continue: {
      if (loops_.empty()) Fail(s.at, std::string("'") + (s.kind == NodeKind::Break ? "break" : "continue") + "' outside a loop");
      LoopFrame* target = &loops_.back();
      if (s.kind == NodeKind::Continue) {
        for (auto it = loops_.rbegin(); it != loops_.rend(); ++it)
          if (!it->isSwitch) { target = &*it; break; }
        if (target->isSwitch) Fail(s.at, "'continue' outside a loop");
      }
      const Comp p = Active(s.at);
      Comp& flag = s.kind == NodeKind::Break ? target->broken : target->continued;
      flag = Or(flag, p, s.at);
      return;
    }
    case NodeKind::Return: {
      if (frames_.empty()) Fail(s.at, "'return' outside a function");
      // A copy: evaluating the value may inline calls, which grow frames_.
      const Type returnType = frames_.back().type;
      const Comp p = Active(s.at);
      if (!s.kids.empty()) {
        if (returnType.base == BaseType::Void) Fail(s.at, "a void function cannot return a value");
        const Value v = Convert(Eval(*s.kids[0]), returnType, s.kids[0]->at, false);
        Frame& frame = frames_.back();
        for (std::size_t i = 0; i < frame.result.size(); ++i)
          frame.result[i] = p.IsConst() ? (p.value != 0 ? v.comps[i] : frame.result[i])
                                        : ir_.Select({p}, {v.comps[i]}, {frame.result[i]}, s.at)[0];
      } else if (returnType.base != BaseType::Void) {
        Fail(s.at, "the function must return a value");
      }
      Frame& frame = frames_.back();
      frame.returned = Or(frame.returned, p, s.at);
      return;
    }
    case NodeKind::Discard: {
      if (!profile_.pixel) Fail(s.at, "'discard' is only for pixel shaders");
      const Comp p = Active(s.at);
      if (p.IsConst() && p.value == 0) return;
      ir_.Kill(p.IsConst() ? Lanes{Literal(-1)} : ir_.Select({p}, {Literal(-1)}, {Literal(0)}, s.at), s.at);
      return;
    }
    case NodeKind::Switch: {
      const Value x = Eval(*s.kids[0]);
      if (!x.type.IsScalar()) Fail(s.kids[0]->at, "switch needs a scalar");
      Comp none = Literal(1);
      for (std::size_t i = 1; i < s.kids.size(); ++i) {
        const Node& c = *s.kids[i];
        if (c.text == "default") continue;
        const Value v = Eval(*c.kids[1]);
        if (!v.type.IsScalar() || !v.comps[0].IsConst()) Fail(c.kids[1]->at, "a case needs a constant");
        none = And(none, ir_.Compare(CompareKind::Ne, x.comps, v.comps, c.at)[0], c.at);
      }
      loops_.push_back(LoopFrame{});
      loops_.back().isSwitch = true;
      const Comp saved = ifPred_;
      Comp matched = Literal(0);
      for (std::size_t i = 1; i < s.kids.size(); ++i) {
        const Node& c = *s.kids[i];
        const Comp here = c.text == "default" ? none
                                              : ir_.Compare(CompareKind::Eq, x.comps, Eval(*c.kids[1]).comps, c.at)[0];
        matched = Or(matched, here, c.at);
        ifPred_ = And(saved, matched, c.at);
        Exec(*c.kids[0]);
      }
      ifPred_ = saved;
      // A continue inside the switch belongs to the loop around it.
      const LoopFrame done = loops_.back();
      loops_.pop_back();
      if (!loops_.empty()) loops_.back().continued = Or(loops_.back().continued, done.continued, s.at);
      return;
    }
    default:
      Fail(s.at, "not a statement");
  }
}

// ---- The entry point -------------------------------------------------------------

// Lanes of an input register bound to a semantic.
void Lowering::BindInput(const Type& type, const std::string& semantic, Lanes* comps, Location at) {
  if (type.base == BaseType::Struct) {
    for (const StructField& f : prog_.structs[static_cast<std::size_t>(type.structIndex)].fields) {
      if (f.semantic.empty() && f.type.base != BaseType::Struct)
        Fail(at, "member '" + f.name + "' of an input needs a semantic");
      BindInput(f.type, f.semantic, comps, at);
    }
    return;
  }
  if (type.arraySize) Fail(at, "input arrays are not supported");
  if (!type.IsNumeric()) Fail(at, "an input must be numeric");
  if (semantic.empty()) Fail(at, "an input of the entry point needs a semantic");
  const auto [name, index] = SplitSemantic(semantic);
  char file = 'v';
  int reg = 0;
  std::string usage;
  static const std::map<std::string, std::string> usages = {
      {"POSITION", "position"}, {"BLENDWEIGHT", "blendweight"}, {"BLENDINDICES", "blendindices"},
      {"NORMAL", "normal"}, {"PSIZE", "psize"}, {"TEXCOORD", "texcoord"}, {"TANGENT", "tangent"},
      {"BINORMAL", "binormal"}, {"TESSFACTOR", "tessfactor"}, {"POSITIONT", "positiont"},
      {"COLOR", "color"}, {"FOG", "fog"}, {"DEPTH", "depth"}, {"SAMPLE", "sample"}};
  if (profile_.pixel && (name == "VPOS" || name == "VFACE")) {
    if (profile_.major < 3) Fail(at, "'" + semantic + "' needs ps_3_0");
    file = name == "VPOS" ? 'P' : 'F';
  } else {
    auto u = usages.find(name);
    if (u == usages.end()) Fail(at, "unknown input semantic '" + semantic + "'");
    usage = u->second;
    if (profile_.pixel && profile_.major < 3) {
      if (name == "TEXCOORD") {
        file = 't';
        reg = index;
        if (index >= profile_.texcoords) Fail(at, "'" + semantic + "' is outside " + profile_.name + "'s texture coordinates");
      } else if (name == "COLOR") {
        reg = index;
        if (index > 1) Fail(at, "'" + semantic + "': " + profile_.name + " has COLOR0 and COLOR1");
      } else {
        Fail(at, "'" + semantic + "' is no pixel shader input in " + profile_.name + " (TEXCOORDn and COLORn are)");
      }
    } else if (profile_.pixel) {
      reg = psInput_++;
      if (reg >= 10) Fail(at, "more than 10 inputs: ps_3_0 has v0 to v9");
    } else {
      reg = vsInput_++;
      if (reg >= 16) Fail(at, "more than 16 inputs: vertex shaders have v0 to v15");
    }
  }
  const int node = ir_.RegisterNode(file, reg);
  IrNode& n = ir_.nodes[static_cast<std::size_t>(node)];
  n.usage = usage;
  n.usageIndex = index;
  const int width = type.Components();
  if (width > 4) Fail(at, "an input takes at most 4 components");
  n.mask |= 0;
  n.mask = profile_.pixel ? ((1 << width) - 1) : 0xF;
  for (int i = 0; i < width; ++i) {
    Comp c;
    c.node = node;
    c.lane = i;
    comps->push_back(c);
  }
}

void Lowering::BindOutput(const Type& type, const std::string& semantic, const Lanes& comps,
                          std::size_t* offset, Location at) {
  if (type.base == BaseType::Struct) {
    for (const StructField& f : prog_.structs[static_cast<std::size_t>(type.structIndex)].fields) {
      if (f.semantic.empty() && f.type.base != BaseType::Struct)
        Fail(at, "member '" + f.name + "' of an output needs a semantic");
      BindOutput(f.type, f.semantic, comps, offset, at);
    }
    return;
  }
  if (type.arraySize || !type.IsNumeric()) Fail(at, "an output must be a scalar or vector");
  if (semantic.empty()) Fail(at, "an output of the entry point needs a semantic");
  const auto [name, index] = SplitSemantic(semantic);
  Output o;
  o.at = at;
  const int width = type.Components();
  o.value.assign(comps.begin() + static_cast<std::ptrdiff_t>(*offset),
                 comps.begin() + static_cast<std::ptrdiff_t>(*offset + static_cast<std::size_t>(width)));
  *offset += static_cast<std::size_t>(width);
  if (profile_.pixel) {
    if (name == "COLOR" && index < 4) o.name = "oC" + std::to_string(index);
    else if (name == "DEPTH" && index == 0) o.name = "oDepth";
    else Fail(at, "'" + semantic + "' is no pixel shader output (COLORn and DEPTH are)");
  } else if (profile_.major < 3) {
    if (name == "POSITION" && index == 0) o.name = "oPos";
    else if (name == "TEXCOORD" && index < 8) o.name = "oT" + std::to_string(index);
    else if (name == "COLOR" && index < 2) o.name = "oD" + std::to_string(index);
    else if (name == "FOG") o.name = "oFog";
    else if (name == "PSIZE") o.name = "oPts";
    else Fail(at, "'" + semantic + "' is no " + profile_.name + " output");
    if ((name == "FOG" || name == "PSIZE") && width != 1) o.value.resize(1);
  } else {
    static const std::map<std::string, std::string> usages = {
        {"POSITION", "position"}, {"TEXCOORD", "texcoord"}, {"COLOR", "color"}, {"FOG", "fog"},
        {"PSIZE", "psize"}, {"NORMAL", "normal"}, {"TANGENT", "tangent"}, {"BINORMAL", "binormal"},
        {"BLENDWEIGHT", "blendweight"}, {"BLENDINDICES", "blendindices"}, {"DEPTH", "depth"}};
    auto u = usages.find(name);
    if (u == usages.end()) Fail(at, "unknown output semantic '" + semantic + "'");
    o.usage = u->second;
    o.usageIndex = index;
    o.name = "o" + std::to_string(vsOutput_++);
    if (vsOutput_ > 12) Fail(at, "more than 12 outputs: vs_3_0 has o0 to o11");
  }
  if (!usedOutputs_.insert(name + std::to_string(index)).second)
    Fail(at, "output semantic '" + semantic + "' used twice");
  for (Comp& c : o.value) c = ir_.Plain(c, at);
  ir_.outputs.push_back(o);
}

// Registers a uniform takes: one per vector, one per column of a column
// major matrix (per row of a row major one), each array element and struct
// member starting a register of its own.
int RegisterCount(const Program& p, const Type& t) {
  const Type e = t.Element();
  int n = 1;
  if (e.base == BaseType::Struct) {
    n = 0;
    for (const StructField& f : p.structs[static_cast<std::size_t>(e.structIndex)].fields)
      n += RegisterCount(p, f.type);
  } else if (e.matrix) {
    n = e.rowMajor == 1 ? e.rows : e.cols;
  }
  return n * std::max(1, t.arraySize);
}

Lanes Lowering::UniformLanes(const Type& t, int first, bool) {
  Lanes out;
  const Type e = t.Element();
  const int stride = RegisterCount(prog_, e);
  for (int a = 0; a < std::max(1, t.arraySize); ++a) {
    const int base = first + a * stride;
    auto lane = [&](int reg, int component) {
      Comp c;
      c.node = ir_.RegisterNode('c', reg);
      c.lane = component;
      out.push_back(c);
    };
    if (e.base == BaseType::Struct) {
      int reg = base;
      for (const StructField& f : prog_.structs[static_cast<std::size_t>(e.structIndex)].fields) {
        const Lanes l = UniformLanes(f.type, reg, false);
        out.insert(out.end(), l.begin(), l.end());
        reg += RegisterCount(prog_, f.type);
      }
    } else if (e.matrix) {
      for (int r = 0; r < e.rows; ++r)
        for (int c = 0; c < e.cols; ++c) e.rowMajor == 1 ? lane(base + r, c) : lane(base + c, r);
    } else {
      for (int i = 0; i < e.cols; ++i) lane(base, i);
    }
  }
  return out;
}

constexpr int kVirtualBase = 1 << 20;

bool Lowering::Run(const std::string& entry, std::string* listing, std::vector<Constant>* constants,
                   int* slots) {
  scopes_.emplace_back();
  auto addUniform = [&](const Node& decl) {
    Uniform u;
    u.name = decl.text;
    u.type = decl.type;
    u.binding = decl.registerBinding;
    u.at = decl.at;
    const int id = NewVar(decl.text, decl.type, decl.at);
    if (decl.type.base == BaseType::Sampler) {
      u.samplerId = nextSampler_;
      vars_[static_cast<std::size_t>(id)].sampler = nextSampler_;
      nextSampler_ += std::max(1, decl.type.arraySize);
      vars_[static_cast<std::size_t>(id)].comps.clear();
    } else {
      if (!decl.type.IsNumeric() && decl.type.base != BaseType::Struct)
        Fail(decl.at, "'" + TypeName(decl.type) + "' cannot be a uniform");
      u.firstVirtual = kVirtualBase + nextVirtual_;
      u.registers = RegisterCount(prog_, decl.type);
      nextVirtual_ += u.registers;
      vars_[static_cast<std::size_t>(id)].comps = UniformLanes(decl.type, u.firstVirtual, false);
    }
    uniforms_.push_back(u);
  };
  const Node* function = nullptr;
  for (const NodePtr& d : prog_.declarations) {
    if (d->kind == NodeKind::Global) {
      for (const NodePtr& v : d->kids) {
        if (v->isStatic && v->type.base != BaseType::Sampler) Declare(*v);
        else addUniform(*v);
      }
    } else if (d->kind == NodeKind::Function && d->text == entry && d->kids[1] && !function) {
      function = d.get();
    }
  }
  if (!function) Fail(Location{0, 1, 1}, "entry point '" + entry + "' not found");
  const Node& fn = *function;
  scopes_.emplace_back();
  std::vector<int> outParams;
  for (const NodePtr& p : fn.kids[0]->kids) {
    if (p->isUniform) {
      addUniform(*p);
      continue;
    }
    const int id = NewVar(p->text, p->type, p->at);
    if (p->paramDirection != "out") {
      Lanes comps;
      BindInput(p->type, p->semantic, &comps, p->at);
      vars_[static_cast<std::size_t>(id)].comps = comps;
    }
    if (p->paramDirection == "out" || p->paramDirection == "inout") outParams.push_back(id);
  }
  const Lanes result = RunBody(fn);
  // The outputs: the return value, then the out parameters.
  if (fn.type.base != BaseType::Void) {
    std::size_t offset = 0;
    BindOutput(fn.type, fn.semantic, result, &offset, fn.at);
  }
  for (int id : outParams) {
    const Node* decl = nullptr;
    for (const NodePtr& p : fn.kids[0]->kids)
      if (p->text == vars_[static_cast<std::size_t>(id)].name) decl = p.get();
    std::size_t offset = 0;
    BindOutput(decl->type, decl->semantic, vars_[static_cast<std::size_t>(id)].comps, &offset, decl->at);
  }
  if (profile_.pixel && !usedOutputs_.count("COLOR0"))
    Fail(fn.at, "a pixel shader must write COLOR0");
  if (!profile_.pixel && !usedOutputs_.count("POSITION0"))
    Fail(fn.at, "a vertex shader must write POSITION");
  if (d_->errorCount) return false;

  // Registers for the uniforms the code reads: bound ones where they are
  // bound, the others in declaration order at the lowest free registers.
  const std::vector<bool> live = LiveNodes(ir_);
  std::set<int> liveVirtual, liveSamplers;
  for (std::size_t i = 0; i < ir_.nodes.size(); ++i) {
    if (!live[i]) continue;
    if (ir_.nodes[i].op == Op::Uniform || ir_.nodes[i].op == Op::Relative)
      liveVirtual.insert(ir_.nodes[i].index);
    if (ir_.nodes[i].op == Op::Tex) liveSamplers.insert(ir_.nodes[i].sampler);
  }
  std::vector<bool> cTaken(4096, false), sTaken(16, false);
  std::vector<Uniform*> used;
  for (Uniform& u : uniforms_) {
    bool isUsed = false;
    if (u.samplerId >= 0) {
      for (int k = 0; k < std::max(1, u.type.arraySize); ++k) isUsed = isUsed || liveSamplers.count(u.samplerId + k);
      u.registers = std::max(1, u.type.arraySize);
    } else {
      for (int k = 0; k < u.registers; ++k) isUsed = isUsed || liveVirtual.count(u.firstVirtual + k);
    }
    if (!isUsed) continue;
    used.push_back(&u);
    if (u.binding.empty()) continue;
    const char file = static_cast<char>(std::tolower(static_cast<unsigned char>(u.binding[0])));
    const std::string digits = u.binding.substr(1);
    if ((file != 'c' && file != 's') || digits.empty() || digits.size() > 4 ||
        !std::all_of(digits.begin(), digits.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }))
      Fail(u.at, "invalid register '" + u.binding + "'");
    if ((file == 's') != (u.samplerId >= 0))
      Fail(u.at, "register '" + u.binding + "' does not fit '" + TypeName(u.type) + "'");
    u.assigned = std::stoi(digits);
    std::vector<bool>& taken = file == 'c' ? cTaken : sTaken;
    if (u.assigned + u.registers > static_cast<int>(taken.size()))
      Fail(u.at, "register '" + u.binding + "' is out of range");
    for (int k = 0; k < u.registers; ++k) {
      if (taken[static_cast<std::size_t>(u.assigned + k)])
        Fail(u.at, "'" + u.name + "' overlaps another uniform's registers");
      taken[static_cast<std::size_t>(u.assigned + k)] = true;
    }
  }
  for (Uniform* u : used) {
    if (u->assigned >= 0) continue;
    std::vector<bool>& taken = u->samplerId >= 0 ? sTaken : cTaken;
    for (int start = 0; start + u->registers <= static_cast<int>(taken.size()); ++start) {
      bool free = true;
      for (int k = 0; k < u->registers && free; ++k) free = !taken[static_cast<std::size_t>(start + k)];
      if (!free) continue;
      u->assigned = start;
      for (int k = 0; k < u->registers; ++k) taken[static_cast<std::size_t>(start + k)] = true;
      break;
    }
    if (u->assigned < 0) Fail(u->at, "no registers left for '" + u->name + "'");
  }
  CodegenInput input;
  input.profile = &profile_;
  for (IrNode& n : ir_.nodes) {
    if (n.op == Op::Uniform || n.op == Op::Relative) {
      for (const Uniform* u : used)
        if (u->samplerId < 0 && n.index >= u->firstVirtual && n.index < u->firstVirtual + u->registers)
          n.index = u->assigned + (n.index - u->firstVirtual);
    }
    if (n.op == Op::Tex) {
      for (const Uniform* u : used)
        if (u->samplerId >= 0 && n.sampler >= u->samplerId && n.sampler < u->samplerId + u->registers)
          n.sampler = u->assigned + (n.sampler - u->samplerId);
    }
  }
  for (SamplerDecl& s : ir_.samplers) {
    for (const Uniform* u : used)
      if (u->samplerId >= 0 && s.index >= u->samplerId && s.index < u->samplerId + u->registers)
        s.index = u->assigned + (s.index - u->samplerId);
  }
  ir_.samplers.erase(std::remove_if(ir_.samplers.begin(), ir_.samplers.end(), [&](const SamplerDecl& s) {
                       for (const IrNode& n : ir_.nodes)
                         if (n.op == Op::Tex && n.sampler == s.index) return false;
                       return true;
                     }), ir_.samplers.end());
  for (const Uniform* u : used) {
    if (u->samplerId < 0)
      for (int k = 0; k < u->registers; ++k) input.usedConstantRegisters.push_back(u->assigned + k);
    if (u->samplerId >= 0 && u->assigned + u->registers > profile_.samplers)
      Fail(u->at, "sampler register s" + std::to_string(u->assigned) + " is outside " + profile_.name + "'s " + std::to_string(profile_.samplers));
    // The constant table: structs by member, so each has a name to look up.
    std::function<void(const std::string&, const Type&, int)> symbol = [&](const std::string& name, const Type& t, int reg) {
      if (t.base == BaseType::Struct && !t.arraySize) {
        for (const StructField& f : prog_.structs[static_cast<std::size_t>(t.structIndex)].fields) {
          symbol(name + "." + f.name, f.type, reg);
          reg += RegisterCount(prog_, f.type);
        }
        return;
      }
      if (t.base == BaseType::Struct) {
        for (int a = 0; a < t.arraySize; ++a)
          symbol(name + "[" + std::to_string(a) + "]", t.Element(), reg + a * RegisterCount(prog_, t.Element()));
        return;
      }
      ConstantSymbol s;
      s.name = name;
      s.set = t.base == BaseType::Sampler ? 's' : 'c';
      s.index = reg;
      s.count = t.base == BaseType::Sampler ? std::max(1, t.arraySize) : RegisterCount(prog_, t);
      s.elements = std::max(1, t.arraySize);
      if (t.base == BaseType::Sampler) {
        static const char* names[] = {"", "sampler1d", "sampler2d", "sampler3d", "samplercube"};
        s.klass = "object";
        s.type = names[t.samplerDim];
      } else {
        s.klass = t.matrix ? (t.rowMajor == 1 ? "matrix_rows" : "matrix_columns") : (t.cols > 1 ? "vector" : "scalar");
        s.type = t.base == BaseType::Float ? "float" : t.base == BaseType::Bool ? "bool" : "int";
        s.rows = t.matrix ? t.rows : 1;
        s.cols = t.cols;
      }
      input.symbols.push_back(s);
      Constant c;
      c.name = s.name;
      c.registerSet = s.set;
      c.registerIndex = s.index;
      c.registerCount = s.count;
      constants->push_back(c);
    };
    symbol(u->name, u->type, u->assigned);
  }
  return WriteAssembly(ir_, input, d_, listing, slots);
}

}  // namespace

bool FindProfile(const std::string& name, Profile* p) {
  static const char* names[] = {"vs_2_0", "vs_2_a", "vs_3_0", "ps_2_0", "ps_2_a", "ps_2_b", "ps_3_0"};
  if (std::find(std::begin(names), std::end(names), name) == std::end(names)) return false;
  Profile r;
  r.name = name;
  r.pixel = name[0] == 'p';
  r.major = name[3] - '0';
  // The 2_a and 2_b profiles write 2_0 bytecode (the library loads 2_0 and
  // 3_0 only), so they keep 2_0's limits.
  if (r.pixel) {
    r.temporaries = r.major >= 3 ? 32 : 12;
    r.floatConstants = r.major >= 3 ? 224 : 32;
    r.arithmeticSlots = r.major >= 3 ? 512 : 64;
    r.textureSlots = r.major >= 3 ? 512 : 32;
    r.instructionSlots = r.major >= 3 ? 512 : 96;
    r.samplers = 16;
    r.texcoords = 8;
    r.arbitrarySwizzle = r.major >= 3;
  } else {
    r.temporaries = r.major >= 3 ? 32 : 12;
    r.floatConstants = 256;
    r.arithmeticSlots = r.major >= 3 ? 512 : 256;
    r.instructionSlots = r.major >= 3 ? 512 : 256;
    r.samplers = r.major >= 3 ? 4 : 0;
    r.arbitrarySwizzle = true;
  }
  *p = r;
  return true;
}

bool GenerateAssembly(const Program& program, const Profile& profile, const std::string& entry,
                      Diagnostics* diagnostics, std::string* listing,
                      std::vector<Constant>* constants, int* slots) {
  Lowering lowering(program, profile, diagnostics);
  return lowering.Run(entry, listing, constants, slots);
}

}  // namespace shadekit::hlsl
