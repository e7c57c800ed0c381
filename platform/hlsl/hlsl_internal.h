// The compiler's stages and what they hand each other: tokens (lexer and
// preprocessor), the syntax tree (parser), and the diagnostics they share.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hlsl_compiler.h"

namespace shadekit::hlsl {

struct Location {
  int file = 0;  // index into Diagnostics::files
  int line = 1;
  int column = 1;
};

// Collects errors and warnings; a fatal error unwinds as FatalError.
class Diagnostics {
 public:
  std::vector<std::string> files;
  std::vector<Diagnostic> list;
  int errorCount = 0;

  void Error(Location at, const std::string& message) { Add(at, false, message); }
  void Warning(Location at, const std::string& message) { Add(at, true, message); }
  [[noreturn]] void Fatal(Location at, const std::string& message);

 private:
  void Add(Location at, bool warning, const std::string& message);
};

struct FatalError : std::runtime_error {
  FatalError() : std::runtime_error("fatal") {}
};

// ---- Tokens --------------------------------------------------------------
enum class TokenKind { End, Identifier, Integer, Float, String, Punct, Pragma };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;
  Location at;
  bool lineStart = false;  // first token of a source line
  bool spaceBefore = false;
  double number = 0;
  // Macro names not to expand again inside their own expansion.
  std::shared_ptr<const std::vector<std::string>> hidden;
};

// Splits source into tokens; file is the Diagnostics file index.
std::vector<Token> Lex(const std::string& source, int file, Diagnostics* diagnostics);

// Runs the preprocessor on the named file's text; #pragma pack_matrix comes
// through as a Pragma token whose text is "row_major" or "column_major".
std::vector<Token> Preprocess(const std::string& name, const std::string& source,
                              const Options& options, const FileReader& reader,
                              Diagnostics* diagnostics);

// ---- Syntax tree -----------------------------------------------------------
enum class BaseType { Void, Bool, Int, Uint, Float, Sampler, Struct };

struct Type {
  BaseType base = BaseType::Void;
  int rows = 0;  // 0 for scalars and vectors; matrices rows x cols
  int cols = 1;  // vector size (1 for scalars), or matrix columns
  bool matrix = false;
  int rowMajor = -1;  // -1: the default packing
  int structIndex = -1;
  int samplerDim = 2;  // 1, 2, 3, 4 (cube)
  int arraySize = 0;   // 0: not an array

  bool IsScalar() const { return !matrix && cols == 1 && IsNumeric(); }
  bool IsNumeric() const {
    return base == BaseType::Bool || base == BaseType::Int || base == BaseType::Uint ||
           base == BaseType::Float;
  }
  int Components() const { return matrix ? rows * cols : cols; }
  Type Element() const {
    Type t = *this;
    t.arraySize = 0;
    return t;
  }
};

enum class NodeKind {
  // expressions
  Number, BoolLiteral, Name, Unary, PostIncrement, Binary, Assign, Ternary, Call, Construct, Cast,
  Member, Index, Comma, InitList,
  // statements
  Block, VarDecl, ExprStmt, If, For, While, DoWhile, Break, Continue, Return, Discard, Switch,
  Case, Empty,
  // declarations
  Function, Struct, Global, Typedef
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
  NodeKind kind;
  Location at;
  std::string text;  // name, operator, member, semantic of a declaration
  double number = 0;
  bool isInteger = false;
  Type type;  // of a declaration, a cast or a constructor
  std::vector<NodePtr> kids;
  // Declarations: semantic, register binding ("c4", "s0"), storage.
  std::string semantic;
  std::string registerBinding;
  bool isStatic = false, isUniform = false, isConst = false;
  std::string paramDirection;  // "in", "out", "inout"
  std::string attribute;       // [unroll], [loop], [branch], [flatten]
  bool hasDefault = false;
};

struct StructField {
  std::string name;
  Type type;
  std::string semantic;
};
struct StructDef {
  std::string name;
  std::vector<StructField> fields;
};

struct Program {
  std::vector<NodePtr> declarations;  // Function, Global (VarDecl list), Struct, Typedef
  std::vector<StructDef> structs;
};

Program Parse(const std::vector<Token>& tokens, bool rowMajorDefault, Diagnostics* diagnostics);

// ---- Back end ----------------------------------------------------------------
struct Profile {
  std::string name;
  bool pixel = false;
  int major = 2;
  // The limits the profile sets.
  int temporaries = 12;
  int floatConstants = 32;
  int arithmeticSlots = 64;
  int textureSlots = 32;  // ps only
  int instructionSlots = 96;
  int dependentReads = 4;  // ps_2_0
  int samplers = 16;
  int texcoords = 8;
  bool arbitrarySwizzle = false;
};

bool FindProfile(const std::string& name, Profile* profile);

// Lowers, optimises and writes the program's entry point as assembly text
// with its constant table; false (errors in diagnostics) when it cannot.
bool GenerateAssembly(const Program& program, const Profile& profile, const std::string& entry,
                      Diagnostics* diagnostics, std::string* listing,
                      std::vector<Constant>* constants, int* slots);

}  // namespace shadekit::hlsl
