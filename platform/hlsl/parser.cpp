// Recursive-descent parser from preprocessed tokens to the syntax tree.
#include <map>
#include <set>

#include "hlsl_internal.h"

namespace shadekit::hlsl {
namespace {

// Deeper nesting than this is refused, so no input can exhaust the stack.
constexpr int kMaxNesting = 200;

class Parser {
 public:
  Parser(const std::vector<Token>& tokens, bool rowMajor, Diagnostics* d)
      : t_(tokens), rowMajorDefault_(rowMajor), d_(d) {
    end_.kind = TokenKind::End;
    end_.text = "end of input";
    end_.at = tokens.empty() ? Location{0, 1, 1} : tokens.back().at;
  }

  Program Run() {
    Program program;
    program_ = &program;
    while (Peek().kind != TokenKind::End) {
      if (Peek().kind == TokenKind::Pragma) {
        rowMajorDefault_ = Next().text == "row_major";
        continue;
      }
      if (Accept(";")) continue;
      TopLevel(&program);
    }
    return program;
  }

 private:
  const Token& Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < t_.size() ? t_[pos_ + ahead] : end_;
  }
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ < t_.size()) ++pos_;
    return t;
  }
  bool Is(const char* text, std::size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return (t.kind == TokenKind::Punct || t.kind == TokenKind::Identifier) && t.text == text;
  }
  bool Accept(const char* text) {
    if (!Is(text)) return false;
    Next();
    return true;
  }
  void Expect(const char* text) {
    if (!Accept(text)) {
      d_->Fatal(Peek().at, std::string("expected '") + text + "' before '" + Peek().text + "'");
    }
  }
  std::string ExpectName(const char* what) {
    if (Peek().kind != TokenKind::Identifier)
      d_->Fatal(Peek().at, std::string("expected ") + what + " before '" + Peek().text + "'");
    return Next().text;
  }

  struct Depth {
    Depth(Parser* p) : p_(p) {
      if (++p_->depth_ > kMaxNesting)
        p_->d_->Fatal(p_->Peek().at, "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    ~Depth() { --p_->depth_; }
    Parser* p_;
  };

  NodePtr Make(NodeKind kind, Location at) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->at = at;
    return n;
  }

  // ---- Types ----
  static bool ScalarName(const std::string& s, BaseType* base) {
    static const std::map<std::string, BaseType> names = {
        {"bool", BaseType::Bool},   {"int", BaseType::Int},       {"uint", BaseType::Uint},
        {"dword", BaseType::Uint},  {"half", BaseType::Float},    {"float", BaseType::Float},
        {"double", BaseType::Float}, {"min16float", BaseType::Float}, {"min10float", BaseType::Float},
        {"min16int", BaseType::Int}, {"min12int", BaseType::Int}, {"min16uint", BaseType::Uint}};
    auto f = names.find(s);
    if (f == names.end()) return false;
    *base = f->second;
    return true;
  }

  // "float3x4" -> Float 3x4; "int2" -> Int vector 2.
  static bool BuiltinTypeName(const std::string& s, Type* type) {
    std::size_t digits = s.size();
    while (digits > 0 && (std::isdigit(static_cast<unsigned char>(s[digits - 1])) || s[digits - 1] == 'x'))
      --digits;
    // Names like "float4x4": split the base name from its shape.
    for (std::size_t split = s.size(); split + 1 > 0 && split >= digits; --split) {
      BaseType base;
      if (!ScalarName(s.substr(0, split), &base)) {
        if (split == 0) break;
        continue;
      }
      const std::string shape = s.substr(split);
      Type t;
      t.base = base;
      if (shape.empty()) {
        *type = t;
        return true;
      }
      if (shape.size() == 1 && shape[0] >= '1' && shape[0] <= '4') {
        t.cols = shape[0] - '0';
        *type = t;
        return true;
      }
      if (shape.size() == 3 && shape[1] == 'x' && shape[0] >= '1' && shape[0] <= '4' &&
          shape[2] >= '1' && shape[2] <= '4') {
        t.matrix = true;
        t.rows = shape[0] - '0';
        t.cols = shape[2] - '0';
        *type = t;
        return true;
      }
      return false;
    }
    static const std::map<std::string, int> samplers = {
        {"sampler", 2},   {"sampler1D", 1}, {"sampler2D", 2}, {"sampler3D", 3},
        {"samplerCUBE", 4}, {"texture", 2}, {"texture1D", 1}, {"texture2D", 2},
        {"texture3D", 3}, {"textureCUBE", 4}, {"Texture", 2}, {"sampler_state", 2}};
    auto f = samplers.find(s);
    if (f != samplers.end() && s != "sampler_state") {
      Type t;
      t.base = BaseType::Sampler;
      t.samplerDim = f->second;
      *type = t;
      return true;
    }
    if (s == "void") {
      *type = Type{};
      return true;
    }
    return false;
  }

  bool IsTypeStart(std::size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    if (t.kind != TokenKind::Identifier) return false;
    Type dummy;
    return BuiltinTypeName(t.text, &dummy) || t.text == "vector" || t.text == "matrix" ||
           t.text == "struct" || structs_.count(t.text) || typedefs_.count(t.text) ||
           Modifier(t.text);
  }
  static bool Modifier(const std::string& s) {
    static const std::set<std::string> m = {"static", "const", "uniform", "extern", "row_major",
                                            "column_major", "in", "out", "inout", "inline",
                                            "shared", "volatile", "precise", "linear",
                                            "centroid", "nointerpolation", "noperspective"};
    return m.count(s) > 0;
  }

  int ShapeNumber() {
    const Token& t = Next();
    if (t.kind != TokenKind::Integer || t.number < 1 || t.number > 4)
      d_->Fatal(t.at, "a vector or matrix size must be 1 to 4");
    return static_cast<int>(t.number);
  }

  // Parses modifiers and a type; fills storage flags into decl.
  Type ParseType(Node* decl) {
    int packing = -1;
    while (Peek().kind == TokenKind::Identifier && Modifier(Peek().text)) {
      const std::string m = Next().text;
      if (m == "static") decl->isStatic = true;
      else if (m == "const") decl->isConst = true;
      else if (m == "uniform") decl->isUniform = true;
      else if (m == "row_major") packing = 1;
      else if (m == "column_major") packing = 0;
      else if (m == "in" || m == "out" || m == "inout") {
        decl->paramDirection = decl->paramDirection.empty() || decl->paramDirection == m
                                   ? m
                                   : "inout";
      }
    }
    const Token& name = Peek();
    if (name.kind != TokenKind::Identifier) d_->Fatal(name.at, "expected a type before '" + name.text + "'");
    Type type;
    if (name.text == "struct") {
      type = StructDefinition();
    } else if (name.text == "vector" || name.text == "matrix") {
      const bool isMatrix = Next().text == "matrix";
      type.base = BaseType::Float;
      type.matrix = isMatrix;
      type.rows = isMatrix ? 4 : 0;
      type.cols = 4;
      if (Accept("<")) {
        const Token& base = Next();
        if (!ScalarName(base.text, &type.base)) d_->Fatal(base.at, "expected a scalar type");
        Expect(",");
        if (isMatrix) {
          type.rows = ShapeNumber();
          Expect(",");
        }
        type.cols = ShapeNumber();
        Expect(">");
      }
    } else if (structs_.count(name.text)) {
      Next();
      type.base = BaseType::Struct;
      type.structIndex = structs_[name.text];
    } else if (typedefs_.count(name.text)) {
      type = typedefs_[Next().text];
    } else if (!BuiltinTypeName(name.text, &type)) {
      d_->Fatal(name.at, "unknown type '" + name.text + "'");
    } else {
      Next();
    }
    while (Peek().kind == TokenKind::Identifier && Modifier(Peek().text)) {
      const std::string m = Next().text;
      if (m == "row_major") packing = 1;
      if (m == "column_major") packing = 0;
    }
    if (type.matrix) type.rowMajor = packing >= 0 ? packing : (type.rowMajor >= 0 ? type.rowMajor : (rowMajorDefault_ ? 1 : 0));
    return type;
  }

  Type StructDefinition() {
    const Location at = Next().at;  // struct
    StructDef def;
    if (Peek().kind == TokenKind::Identifier) def.name = Next().text;
    if (!Is("{")) {
      if (!structs_.count(def.name)) d_->Fatal(at, "unknown struct '" + def.name + "'");
      Type t;
      t.base = BaseType::Struct;
      t.structIndex = structs_[def.name];
      return t;
    }
    Expect("{");
    while (!Accept("}")) {
      if (Peek().kind == TokenKind::End) d_->Fatal(at, "unterminated struct");
      Node scratch;
      const Type fieldType = ParseType(&scratch);
      do {
        StructField f;
        const Location fieldAt = Peek().at;
        f.name = ExpectName("a member name");
        f.type = ArraySuffix(fieldType);
        if (f.type.base == BaseType::Void) d_->Fatal(fieldAt, "a member cannot be void");
        if (Accept(":")) f.semantic = ExpectName("a semantic");
        for (const StructField& other : def.fields)
          if (other.name == f.name) d_->Fatal(fieldAt, "member '" + f.name + "' declared twice");
        def.fields.push_back(f);
      } while (Accept(","));
      Expect(";");
    }
    if (def.fields.empty()) d_->Fatal(at, "a struct needs at least one member");
    Type t;
    t.base = BaseType::Struct;
    t.structIndex = static_cast<int>(program_->structs.size());
    if (!def.name.empty()) structs_[def.name] = t.structIndex;
    program_->structs.push_back(def);
    return t;
  }

  Type ArraySuffix(Type type) {
    if (!Accept("[")) return type;
    const Token& size = Next();
    if (size.kind != TokenKind::Integer) d_->Fatal(size.at, "an array size must be a whole number");
    if (size.number < 1 || size.number > 4096)
      d_->Fatal(size.at, "array size " + size.text + " is outside 1 to 4096");
    if (type.arraySize) d_->Fatal(size.at, "arrays of arrays are not supported");
    type.arraySize = static_cast<int>(size.number);
    Expect("]");
    if (Is("[")) d_->Fatal(Peek().at, "arrays of arrays are not supported");
    return type;
  }

  void Annotations(Node* decl) {
    while (Accept(":")) {
      if (Accept("register")) {
        Expect("(");
        std::string binding = ExpectName("a register");
        if (Accept(",")) binding = ExpectName("a register");
        Expect(")");
        decl->registerBinding = binding;
      } else if (Accept("packoffset")) {
        d_->Fatal(Peek().at, "packoffset needs shader model 4");
      } else {
        decl->semantic = ExpectName("a semantic");
      }
    }
    if (Is("<")) {  // annotations: skipped
      int nesting = 0;
      do {
        if (Is("<")) ++nesting;
        if (Is(">")) --nesting;
        if (Peek().kind == TokenKind::End) d_->Fatal(decl->at, "unterminated annotation");
        Next();
      } while (nesting > 0);
    }
  }

  void TopLevel(Program* program) {
    const Location at = Peek().at;
    if (Accept("typedef")) {
      Node scratch;
      const Type base = ParseType(&scratch);
      do {
        const std::string name = ExpectName("a type name");
        typedefs_[name] = ArraySuffix(base);
      } while (Accept(","));
      Expect(";");
      return;
    }
    if (Is("cbuffer") || Is("tbuffer") || Is("technique") || Is("technique10") || Is("pass"))
      d_->Fatal(at, "'" + Peek().text + "' is not supported for shader models 2 and 3");
    while (Is("[")) SkipAttribute();
    auto decl = Make(NodeKind::Global, at);
    const Type type = ParseType(decl.get());
    if (Accept(";")) return;  // a struct definition alone
    const Location nameAt = Peek().at;
    const std::string name = ExpectName("a name");
    if (Is("(")) {
      Function(program, std::move(decl), type, name, nameAt);
      return;
    }
    while (true) {
      auto var = Make(NodeKind::VarDecl, nameAt);
      var->text = name.empty() ? ExpectName("a name") : name;
      var->isStatic = decl->isStatic;
      var->isConst = decl->isConst;
      var->isUniform = decl->isUniform;
      var->type = ArraySuffix(type);
      Annotations(var.get());
      if (Accept("=")) {
        if (Is("sampler_state") || Is("compile")) {
          SkipInitializerBlock();
        } else {
          var->kids.push_back(Initializer());
        }
      }
      decl->kids.push_back(std::move(var));
      if (!Accept(",")) break;
      const_cast<std::string&>(name) = "";
    }
    Expect(";");
    program->declarations.push_back(std::move(decl));
  }

  void SkipInitializerBlock() {
    Next();
    if (!Is("{")) return;
    int nesting = 0;
    do {
      if (Is("{")) ++nesting;
      if (Is("}")) --nesting;
      if (Peek().kind == TokenKind::End) d_->Fatal(Peek().at, "unterminated sampler_state");
      Next();
    } while (nesting > 0);
  }

  std::string SkipAttribute() {
    Expect("[");
    std::string name = ExpectName("an attribute");
    if (Accept("(")) {
      while (!Accept(")")) {
        if (Peek().kind == TokenKind::End) d_->Fatal(Peek().at, "unterminated attribute");
        Next();
      }
    }
    Expect("]");
    return name;
  }

  void Function(Program* program, NodePtr decl, const Type& returnType, const std::string& name,
                Location at) {
    auto f = Make(NodeKind::Function, at);
    f->text = name;
    f->type = returnType;
    Expect("(");
    auto params = Make(NodeKind::Block, at);
    if (!(Is("void") && Is(")", 1))) {
      while (!Is(")")) {
        auto p = Make(NodeKind::VarDecl, Peek().at);
        p->type = ParseType(p.get());
        p->at = Peek().at;
        p->text = ExpectName("a parameter name");
        p->type = ArraySuffix(p->type);
        Annotations(p.get());
        if (Accept("=")) {
          p->hasDefault = true;
          p->kids.push_back(Assignment());
        }
        params->kids.push_back(std::move(p));
        if (!Accept(",")) break;
      }
    } else {
      Next();
    }
    Expect(")");
    Annotations(f.get());
    f->kids.push_back(std::move(params));
    if (Accept(";")) {
      f->kids.push_back(nullptr);  // a prototype
    } else {
      f->kids.push_back(Block());
    }
    (void)decl;
    program->declarations.push_back(std::move(f));
  }

  // ---- Statements ----
  NodePtr Block() {
    Depth depth(this);
    auto b = Make(NodeKind::Block, Peek().at);
    Expect("{");
    while (!Accept("}")) {
      if (Peek().kind == TokenKind::End) d_->Fatal(b->at, "'{' without '}'");
      b->kids.push_back(Statement());
    }
    return b;
  }

  NodePtr Statement() {
    Depth depth(this);
    const Location at = Peek().at;
    std::string attribute;
    while (Is("[")) attribute = SkipAttribute();
    if (Is("{")) return Block();
    if (Accept(";")) return Make(NodeKind::Empty, at);
    if (Accept("if")) {
      auto n = Make(NodeKind::If, at);
      n->attribute = attribute;
      Expect("(");
      n->kids.push_back(Expression());
      Expect(")");
      n->kids.push_back(Statement());
      if (Accept("else")) n->kids.push_back(Statement());
      return n;
    }
    if (Accept("for")) {
      auto n = Make(NodeKind::For, at);
      n->attribute = attribute;
      Expect("(");
      if (Accept(";")) {
        n->kids.push_back(Make(NodeKind::Empty, at));
      } else if (IsTypeStart()) {
        n->kids.push_back(Declaration());
      } else {
        auto e = Make(NodeKind::ExprStmt, Peek().at);
        e->kids.push_back(Expression());
        Expect(";");
        n->kids.push_back(std::move(e));
      }
      n->kids.push_back(Is(";") ? nullptr : Expression());
      Expect(";");
      n->kids.push_back(Is(")") ? nullptr : Expression());
      Expect(")");
      n->kids.push_back(Statement());
      return n;
    }
    if (Accept("while")) {
      auto n = Make(NodeKind::While, at);
      n->attribute = attribute;
      Expect("(");
      n->kids.push_back(Expression());
      Expect(")");
      n->kids.push_back(Statement());
      return n;
    }
    if (Accept("do")) {
      auto n = Make(NodeKind::DoWhile, at);
      n->attribute = attribute;
      n->kids.push_back(Statement());
      Expect("while");
      Expect("(");
      n->kids.push_back(Expression());
      Expect(")");
      Expect(";");
      return n;
    }
    if (Accept("switch")) {
      auto n = Make(NodeKind::Switch, at);
      Expect("(");
      n->kids.push_back(Expression());
      Expect(")");
      Expect("{");
      while (!Accept("}")) {
        const Location caseAt = Peek().at;
        auto c = Make(NodeKind::Case, caseAt);
        if (Accept("case")) {
          c->kids.push_back(Ternary());
        } else if (Accept("default")) {
          c->text = "default";
        } else {
          d_->Fatal(caseAt, "expected 'case' or 'default' before '" + Peek().text + "'");
        }
        Expect(":");
        auto body = Make(NodeKind::Block, Peek().at);
        while (!Is("case") && !Is("default") && !Is("}")) {
          if (Peek().kind == TokenKind::End) d_->Fatal(at, "unterminated switch");
          body->kids.push_back(Statement());
        }
        c->kids.insert(c->kids.begin(), std::move(body));
        n->kids.push_back(std::move(c));
      }
      return n;
    }
    if (Accept("break")) {
      Expect(";");
      return Make(NodeKind::Break, at);
    }
    if (Accept("continue")) {
      Expect(";");
      return Make(NodeKind::Continue, at);
    }
    if (Accept("discard")) {
      Expect(";");
      return Make(NodeKind::Discard, at);
    }
    if (Accept("return")) {
      auto n = Make(NodeKind::Return, at);
      if (!Is(";")) n->kids.push_back(Expression());
      Expect(";");
      return n;
    }
    if (IsTypeStart() && !(Peek(1).kind == TokenKind::Punct && Peek(1).text == "(")) {
      return Declaration();
    }
    auto n = Make(NodeKind::ExprStmt, at);
    n->kids.push_back(Expression());
    Expect(";");
    return n;
  }

  // A local declaration statement: a Block of VarDecl.
  NodePtr Declaration() {
    auto list = Make(NodeKind::Block, Peek().at);
    list->text = "declaration";
    Node flags;
    const Type type = ParseType(&flags);
    if (Is(";") && type.base == BaseType::Struct) {
      Next();
      return Make(NodeKind::Empty, list->at);
    }
    do {
      auto var = Make(NodeKind::VarDecl, Peek().at);
      var->text = ExpectName("a variable name");
      var->type = ArraySuffix(type);
      var->isStatic = flags.isStatic;
      var->isConst = flags.isConst;
      if (var->type.base == BaseType::Void) d_->Fatal(var->at, "a variable cannot be void");
      Annotations(var.get());
      if (Accept("=")) var->kids.push_back(Initializer());
      list->kids.push_back(std::move(var));
    } while (Accept(","));
    Expect(";");
    return list;
  }

  NodePtr Initializer() {
    Depth depth(this);
    if (Is("{")) {
      auto list = Make(NodeKind::InitList, Next().at);
      while (!Accept("}")) {
        list->kids.push_back(Initializer());
        if (!Accept(",")) {
          Expect("}");
          break;
        }
      }
      return list;
    }
    return Assignment();
  }

  // ---- Expressions ----
  NodePtr Expression() {
    NodePtr e = Assignment();
    while (Is(",")) {
      auto c = Make(NodeKind::Comma, Next().at);
      c->kids.push_back(std::move(e));
      c->kids.push_back(Assignment());
      e = std::move(c);
    }
    return e;
  }

  NodePtr Assignment() {
    Depth depth(this);
    NodePtr left = Ternary();
    static const std::set<std::string> ops = {"=",  "+=", "-=", "*=", "/=", "%=",
                                              "&=", "|=", "^=", "<<=", ">>="};
    if (Peek().kind == TokenKind::Punct && ops.count(Peek().text)) {
      auto a = Make(NodeKind::Assign, Peek().at);
      a->text = Next().text;
      a->kids.push_back(std::move(left));
      a->kids.push_back(Assignment());
      return a;
    }
    return left;
  }

  NodePtr Ternary() {
    Depth depth(this);
    NodePtr c = Binary(1);
    if (Is("?")) {
      auto t = Make(NodeKind::Ternary, Next().at);
      t->kids.push_back(std::move(c));
      t->kids.push_back(Assignment());
      Expect(":");
      t->kids.push_back(Assignment());
      return t;
    }
    return c;
  }

  static int Precedence(const Token& t) {
    if (t.kind != TokenKind::Punct) return -1;
    static const std::map<std::string, int> table = {
        {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5},  {"==", 6}, {"!=", 6},
        {"<", 7},  {">", 7},  {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9},
        {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10}};
    auto f = table.find(t.text);
    return f == table.end() ? -1 : f->second;
  }

  NodePtr Binary(int minPrec) {
    Depth depth(this);
    NodePtr left = Unary();
    while (Precedence(Peek()) >= minPrec) {
      const int prec = Precedence(Peek());
      auto b = Make(NodeKind::Binary, Peek().at);
      b->text = Next().text;
      b->kids.push_back(std::move(left));
      b->kids.push_back(Binary(prec + 1));
      left = std::move(b);
    }
    return left;
  }

  NodePtr Unary() {
    Depth depth(this);
    const Location at = Peek().at;
    if (Peek().kind == TokenKind::Punct &&
        (Is("-") || Is("+") || Is("!") || Is("~") || Is("++") || Is("--"))) {
      auto u = Make(NodeKind::Unary, at);
      u->text = Next().text;
      u->kids.push_back(Unary());
      return u;
    }
    // A cast: ( type ) unary
    if (Is("(") && IsTypeStart(1) && !Modifier(Peek(1).text)) {
      std::size_t save = pos_;
      Next();
      Node flags;
      const Type type = ArraySuffixPeekless(ParseType(&flags));
      if (Accept(")")) {
        auto c = Make(NodeKind::Cast, at);
        c->type = type;
        c->kids.push_back(Unary());
        return c;
      }
      pos_ = save;
    }
    return Postfix(Primary());
  }

  Type ArraySuffixPeekless(Type type) {
    if (Is("[")) return ArraySuffix(type);
    return type;
  }

  NodePtr Postfix(NodePtr e) {
    while (true) {
      const Location at = Peek().at;
      if (Accept(".")) {
        auto m = Make(NodeKind::Member, at);
        m->text = ExpectName("a member or swizzle");
        m->kids.push_back(std::move(e));
        e = std::move(m);
        if (Is("(")) d_->Fatal(Peek().at, "methods are not supported for shader models 2 and 3");
      } else if (Accept("[")) {
        Depth depth(this);
        auto i = Make(NodeKind::Index, at);
        i->kids.push_back(std::move(e));
        i->kids.push_back(Expression());
        Expect("]");
        e = std::move(i);
      } else if (Is("++") || Is("--")) {
        auto p = Make(NodeKind::PostIncrement, at);
        p->text = Next().text;
        p->kids.push_back(std::move(e));
        e = std::move(p);
      } else {
        return e;
      }
    }
  }

  void Arguments(Node* call) {
    Expect("(");
    if (Accept(")")) return;
    do {
      call->kids.push_back(Assignment());
    } while (Accept(","));
    Expect(")");
  }

  NodePtr Primary() {
    Depth depth(this);
    const Token& t = Peek();
    const Location at = t.at;
    if (t.kind == TokenKind::Integer || t.kind == TokenKind::Float) {
      auto n = Make(NodeKind::Number, at);
      n->number = t.number;
      n->isInteger = t.kind == TokenKind::Integer;
      Next();
      return n;
    }
    if (Is("true") || Is("false")) {
      auto n = Make(NodeKind::BoolLiteral, at);
      n->number = Next().text == "true" ? 1 : 0;
      return n;
    }
    if (Accept("(")) {
      NodePtr e = Expression();
      Expect(")");
      return e;
    }
    if (t.kind == TokenKind::Identifier) {
      Type type;
      const bool constructor = (BuiltinTypeName(t.text, &type) && type.base != BaseType::Void &&
                                type.base != BaseType::Sampler) ||
                               t.text == "vector" || t.text == "matrix" || structs_.count(t.text) ||
                               typedefs_.count(t.text);
      if (constructor) {
        Node flags;
        auto c = Make(NodeKind::Construct, at);
        c->type = ParseType(&flags);
        Arguments(c.get());
        return c;
      }
      auto n = Make(NodeKind::Name, at);
      n->text = Next().text;
      if (Is("(")) {
        auto call = Make(NodeKind::Call, at);
        call->text = n->text;
        Arguments(call.get());
        return call;
      }
      return n;
    }
    d_->Fatal(at, t.kind == TokenKind::End ? "unexpected end of input"
                                            : "unexpected '" + t.text + "'");
  }

  const std::vector<Token>& t_;
  std::size_t pos_ = 0;
  bool rowMajorDefault_;
  Diagnostics* d_;
  Token end_;
  int depth_ = 0;
  Program* program_ = nullptr;
  std::map<std::string, int> structs_;
  std::map<std::string, Type> typedefs_;
};

}  // namespace

Program Parse(const std::vector<Token>& tokens, bool rowMajorDefault, Diagnostics* diagnostics) {
  Parser parser(tokens, rowMajorDefault, diagnostics);
  return parser.Run();
}

}  // namespace shadekit::hlsl
