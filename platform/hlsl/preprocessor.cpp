// The lexer and the C-style preprocessor in front of the parser.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <set>

#include "hlsl_internal.h"

namespace shadekit::hlsl {

void Diagnostics::Add(Location at, bool warning, const std::string& message) {
  if (!warning) ++errorCount;
  // A runaway input stops at a readable number of lines.
  if (list.size() >= 100) return;
  Diagnostic d;
  d.file = at.file >= 0 && static_cast<std::size_t>(at.file) < files.size() ? files[at.file] : "";
  d.line = at.line;
  d.column = at.column;
  d.warning = warning;
  d.message = message;
  list.push_back(d);
}

void Diagnostics::Fatal(Location at, const std::string& message) {
  Error(at, message);
  throw FatalError();
}

std::string FormatDiagnostic(const Diagnostic& d) {
  return d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) +
         (d.warning ? ": warning: " : ": error: ") + d.message;
}

namespace {

const char* const kPuncts[] = {"<<=", ">>=", "...", "##", "++", "--", "+=", "-=", "*=", "/=",
                               "%=",  "&=",  "|=",  "^=", "<<", ">>", "<=", ">=", "==", "!=",
                               "&&",  "||",  "::",  "->"};

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::vector<Token> Lex(const std::string& s, int file, Diagnostics* diagnostics) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  int line = 1, column = 1;
  bool lineStart = true, space = false;
  auto advance = [&](std::size_t n) {
    for (std::size_t k = 0; k < n && i < s.size(); ++k, ++i) {
      if (s[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      advance(1);
      lineStart = true;
      space = false;
      continue;
    }
    if (c == '\\' && (i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r'))) {
      advance(s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n' ? 3 : 2);
      space = true;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      advance(1);
      space = true;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') advance(1);
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const Location start{file, line, column};
      advance(2);
      while (i < s.size() && !(s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/')) advance(1);
      if (i >= s.size()) diagnostics->Fatal(start, "unterminated comment");
      advance(2);
      space = true;
      continue;
    }
    Token t;
    t.at = {file, line, column};
    t.lineStart = lineStart;
    t.spaceBefore = space;
    lineStart = false;
    space = false;
    const std::size_t start = i;
    if (IsIdentStart(c)) {
      while (i < s.size() && IsIdent(s[i])) advance(1);
      t.kind = TokenKind::Identifier;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      bool isFloat = false;
      if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        advance(2);
        while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) advance(1);
        t.number = static_cast<double>(std::strtoull(s.substr(start, i - start).c_str(), nullptr, 16));
      } else {
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
          if (s[i] == '.') isFloat = true;
          advance(1);
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
          std::size_t j = i + 1;
          if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
          if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            isFloat = true;
            advance(j - i);
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) advance(1);
          }
        }
        t.number = std::strtod(s.substr(start, i - start).c_str(), nullptr);
      }
      while (i < s.size() && std::strchr("fFhHlLuU", s[i]) && s[i] != '\0') {
        if (std::strchr("fFhH", s[i])) isFloat = true;
        advance(1);
      }
      if (i < s.size() && IsIdent(s[i])) {
        diagnostics->Fatal(t.at, "invalid number '" + s.substr(start, i - start + 1) + "'");
      }
      t.kind = isFloat ? TokenKind::Float : TokenKind::Integer;
    } else if (c == '"') {
      advance(1);
      while (i < s.size() && s[i] != '"' && s[i] != '\n') advance(1);
      if (i >= s.size() || s[i] != '"') diagnostics->Fatal(t.at, "unterminated string");
      advance(1);
      t.kind = TokenKind::String;
    } else {
      std::size_t length = 1;
      for (const char* p : kPuncts) {
        const std::size_t n = std::strlen(p);
        if (s.compare(i, n, p) == 0 && n > length) length = n;
      }
      if (!std::strchr("+-*/%<>=!&|^~?:;,.()[]{}#", c)) {
        diagnostics->Fatal(t.at, std::isprint(static_cast<unsigned char>(c))
                                     ? std::string("unexpected character '") + c + "'"
                                     : "unexpected byte " + std::to_string(static_cast<unsigned char>(c)));
      }
      advance(length);
      t.kind = TokenKind::Punct;
    }
    t.text = s.substr(start, i - start);
    tokens.push_back(std::move(t));
  }
  return tokens;
}

namespace {

constexpr int kMaxIncludeDepth = 32;
// A few thousand lines of source are some tens of thousands of tokens.
constexpr std::size_t kMaxTokens = 1'000'000;
constexpr std::size_t kMaxExpansion = 100'000;
constexpr int kMaxExpansionDepth = 256;

struct Macro {
  bool function = false;
  std::vector<std::string> params;
  std::vector<Token> body;
};

class Preprocessor {
 public:
  Preprocessor(const Options& options, FileReader reader, Diagnostics* d)
      : options_(options), reader_(std::move(reader)), d_(d) {
    for (const auto& [name, value] : options.defines) {
      Macro m;
      m.body = Lex(value.empty() ? "1" : value, 0, d_);
      macros_[name] = m;
    }
  }

  void File(const std::string& name, const std::string& source, int depth) {
    const int index = static_cast<int>(d_->files.size());
    d_->files.push_back(name);
    std::vector<Token> tokens = Lex(source, index, d_);
    std::size_t i = 0;
    const std::size_t conditionalDepth = conditions_.size();
    while (i < tokens.size()) {
      // One logical line.
      std::size_t end = i + 1;
      while (end < tokens.size() && !tokens[end].lineStart) ++end;
      std::vector<Token> line(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                              tokens.begin() + static_cast<std::ptrdiff_t>(end));
      if (line[0].kind == TokenKind::Punct && line[0].text == "#") {
        lineChange_ = {};
        Directive(line, name, depth);
        if (lineChange_.set) {
          // Later lines are numbered from the given one (and named so).
          int file = index;
          if (!lineChange_.name.empty()) {
            file = static_cast<int>(d_->files.size());
            d_->files.push_back(lineChange_.name);
          }
          const int delta = lineChange_.line - (line[0].at.line + 1);
          for (std::size_t k = end; k < tokens.size(); ++k) {
            tokens[k].at.line += delta;
            tokens[k].at.file = file;
          }
        }
      } else if (Active()) {
        pending_.insert(pending_.end(), line.begin(), line.end());
      }
      i = end;
    }
    Flush();
    if (conditions_.size() > conditionalDepth) {
      d_->Error(tokens.empty() ? Location{index, 1, 1} : tokens.back().at,
                "#if without #endif at the end of the file");
      conditions_.resize(conditionalDepth);
    }
  }

  std::vector<Token> Take() {
    Flush();
    return std::move(out_);
  }

 private:
  struct Condition {
    bool active;      // this branch is taken
    bool taken;       // some branch was taken
    bool outerActive;
    bool sawElse = false;
  };

  bool Active() const { return conditions_.empty() || conditions_.back().active; }

  // Expands the text lines gathered so far into the output (a function-like
  // macro's arguments may run over several lines).
  void Flush() {
    if (pending_.empty()) return;
    std::vector<Token> expanded = Expand(pending_, 0);
    pending_.clear();
    out_.insert(out_.end(), expanded.begin(), expanded.end());
    if (out_.size() > kMaxTokens) d_->Fatal(out_.back().at, "the source expands to too many tokens");
  }

  void Directive(std::vector<Token>& line, const std::string& fileName, int depth) {
    const Location at = line[0].at;
    if (line.size() == 1) return;  // a lone # is allowed
    const std::string name = line[1].text;
    std::vector<Token> rest(line.begin() + 2, line.end());
    if (name == "if" || name == "ifdef" || name == "ifndef") {
      bool value = false;
      if (Active()) {
        if (name == "if") {
          value = Evaluate(rest, at) != 0;
        } else {
          if (rest.empty() || rest[0].kind != TokenKind::Identifier)
            d_->Fatal(at, "#" + name + " needs a macro name");
          value = macros_.count(rest[0].text) == (name == "ifdef" ? 1u : 0u);
        }
      }
      conditions_.push_back({Active() && value, Active() && value, Active()});
      return;
    }
    if (name == "elif" || name == "else") {
      if (conditions_.empty()) d_->Fatal(at, "#" + name + " without #if");
      Condition& c = conditions_.back();
      if (c.sawElse) d_->Fatal(at, "#" + name + " after #else");
      if (name == "else") c.sawElse = true;
      const bool value = c.outerActive && !c.taken && (name == "else" || Evaluate(rest, at) != 0);
      c.active = value;
      c.taken = c.taken || value;
      return;
    }
    if (name == "endif") {
      if (conditions_.empty()) d_->Fatal(at, "#endif without #if");
      conditions_.pop_back();
      return;
    }
    if (!Active()) return;
    Flush();
    if (name == "define") {
      if (rest.empty() || rest[0].kind != TokenKind::Identifier)
        d_->Fatal(at, "#define needs a macro name");
      Macro m;
      std::size_t k = 1;
      if (rest.size() > 1 && rest[1].text == "(" && !rest[1].spaceBefore) {
        m.function = true;
        k = 2;
        while (k < rest.size() && rest[k].text != ")") {
          if (rest[k].kind == TokenKind::Identifier) m.params.push_back(rest[k].text);
          else if (rest[k].text != ",") d_->Fatal(rest[k].at, "bad macro parameter list");
          ++k;
        }
        if (k >= rest.size()) d_->Fatal(at, "unterminated macro parameter list");
        ++k;
      }
      m.body.assign(rest.begin() + static_cast<std::ptrdiff_t>(k), rest.end());
      macros_[rest[0].text] = std::move(m);
    } else if (name == "undef") {
      if (!rest.empty()) macros_.erase(rest[0].text);
    } else if (name == "include") {
      std::vector<Token> expanded = rest.empty() || rest[0].kind == TokenKind::String ||
                                            rest[0].text == "<"
                                        ? rest
                                        : Expand(rest, 0);
      std::string path;
      bool quoted = false;
      if (!expanded.empty() && expanded[0].kind == TokenKind::String) {
        path = expanded[0].text.substr(1, expanded[0].text.size() - 2);
        quoted = true;
      } else if (!expanded.empty() && expanded[0].text == "<") {
        for (std::size_t k = 1; k < expanded.size() && expanded[k].text != ">"; ++k)
          path += expanded[k].text;
      } else {
        d_->Fatal(at, "#include needs \"FILE\" or <FILE>");
      }
      if (depth >= kMaxIncludeDepth) d_->Fatal(at, "#include nested more than 32 deep");
      std::vector<std::string> candidates;
      if (quoted) {
        candidates.push_back(
            (std::filesystem::path(fileName).parent_path() / path).lexically_normal().string());
      }
      for (const std::string& dir : options_.includeDirs)
        candidates.push_back((std::filesystem::path(dir) / path).lexically_normal().string());
      std::string text, cause = "not found";
      for (const std::string& candidate : candidates) {
        std::string why;
        if (reader_(candidate, &text, &why)) {
          File(candidate, text, depth + 1);
          return;
        }
        if (why != "no such file") cause = candidate + ": " + why;
      }
      d_->Fatal(at, "cannot include '" + path + "': " + cause);
    } else if (name == "pragma") {
      if (!rest.empty() && rest[0].text == "pack_matrix") {
        std::string packing;
        for (const Token& t : rest)
          if (t.text == "row_major" || t.text == "column_major") packing = t.text;
        if (packing.empty()) d_->Fatal(at, "#pragma pack_matrix needs row_major or column_major");
        Token t = rest[0];
        t.kind = TokenKind::Pragma;
        t.text = packing;
        out_.push_back(t);
      } else if (!rest.empty() && rest[0].text == "warning") {
        // Warning control has nothing to act on here.
      } else if (!rest.empty()) {
        d_->Warning(rest[0].at, "unknown #pragma '" + rest[0].text + "' ignored");
      }
    } else if (name == "line") {
      std::vector<Token> expanded = Expand(rest, 0);
      if (expanded.empty() || expanded[0].kind != TokenKind::Integer)
        d_->Fatal(at, "#line needs a line number");
      lineChange_.set = true;
      lineChange_.line = static_cast<int>(std::min(expanded[0].number, 1e9));
      if (expanded.size() > 1 && expanded[1].kind == TokenKind::String)
        lineChange_.name = expanded[1].text.substr(1, expanded[1].text.size() - 2);
    } else if (name == "error") {
      std::string text;
      for (const Token& t : rest) text += (text.empty() ? "" : " ") + t.text;
      d_->Fatal(at, "#error " + text);
    } else {
      d_->Fatal(line[1].at, "unknown directive #" + name);
    }
  }

  struct LineChange {
    bool set = false;
    int line = 0;
    std::string name;
  } lineChange_;

  static bool Hidden(const Token& t, const std::string& name) {
    return t.hidden && std::find(t.hidden->begin(), t.hidden->end(), name) != t.hidden->end();
  }

  // Expands macros left to right: a macro's body goes back in front of the
  // rest of the input, so that its result is rescanned with the tokens
  // after it (a function-like macro's arguments may follow a body). Only
  // arguments recurse, as deep as their nesting.
  std::vector<Token> Expand(const std::vector<Token>& in, int depth) {
    if (depth > kMaxExpansionDepth) d_->Fatal(in.front().at, "macro arguments nested too deep");
    std::deque<Token> rest(in.begin(), in.end());
    std::vector<Token> out;
    std::size_t produced = 0;
    std::string first;  // the macro whose expansion runs away, for the message
    while (!rest.empty()) {
      const Token t = rest.front();
      rest.pop_front();
      auto found = t.kind == TokenKind::Identifier ? macros_.find(t.text) : macros_.end();
      if (found == macros_.end() || Hidden(t, t.text)) {
        out.push_back(t);
        continue;
      }
      const Macro& m = found->second;
      if (first.empty() || !t.hidden) first = t.text;
      std::vector<std::vector<Token>> args;
      if (m.function) {
        if (rest.empty() || rest.front().text != "(") {
          out.push_back(t);
          continue;
        }
        rest.pop_front();
        int nesting = 0;
        bool closed = false;
        args.emplace_back();
        while (!rest.empty()) {
          const Token x = rest.front();
          rest.pop_front();
          if (x.kind == TokenKind::Punct && x.text == ")" && nesting == 0) {
            closed = true;
            break;
          }
          if (x.kind == TokenKind::Punct && x.text == "," && nesting == 0) {
            args.emplace_back();
            continue;
          }
          if (x.kind == TokenKind::Punct && x.text == "(") ++nesting;
          if (x.kind == TokenKind::Punct && x.text == ")") --nesting;
          args.back().push_back(x);
        }
        if (!closed) d_->Fatal(t.at, "unterminated call of macro '" + t.text + "'");
        if (args.size() == 1 && args[0].empty() && m.params.empty()) args.clear();
        if (args.size() != m.params.size()) {
          d_->Fatal(t.at, "macro '" + t.text + "' takes " + std::to_string(m.params.size()) +
                              " arguments, " + std::to_string(args.size()) + " given");
        }
      }
      auto hidden = std::make_shared<std::vector<std::string>>();
      if (t.hidden) *hidden = *t.hidden;
      hidden->push_back(t.text);
      std::vector<Token> body;
      auto paramIndex = [&](const std::string& name) {
        for (std::size_t p = 0; p < m.params.size(); ++p)
          if (m.params[p] == name) return static_cast<int>(p);
        return -1;
      };
      for (std::size_t b = 0; b < m.body.size(); ++b) {
        const Token& bt = m.body[b];
        const int param = bt.kind == TokenKind::Identifier ? paramIndex(bt.text) : -1;
        if (bt.text == "#" && m.function && b + 1 < m.body.size()) {
          // Stringising has no use in HLSL; the argument stands as it is.
          continue;
        }
        if (bt.text == "##" && !body.empty() && b + 1 < m.body.size()) {
          const Token& next = m.body[++b];
          std::string glued = body.back().text;
          const int np = paramIndex(next.text);
          if (np >= 0) {
            for (const Token& a : args[static_cast<std::size_t>(np)]) glued += a.text;
          } else {
            glued += next.text;
          }
          std::vector<Token> relexed = Lex(glued, body.back().at.file, d_);
          body.pop_back();
          body.insert(body.end(), relexed.begin(), relexed.end());
          continue;
        }
        if (param >= 0) {
          const std::vector<Token>& arg = args[static_cast<std::size_t>(param)];
          std::vector<Token> expanded = arg.empty() ? arg : Expand(arg, depth + 1);
          body.insert(body.end(), expanded.begin(), expanded.end());
        } else {
          body.push_back(bt);
        }
      }
      produced += body.size();
      if (produced > kMaxExpansion || out.size() > kMaxTokens)
        d_->Fatal(t.at, "macro '" + first + "' expands without end");
      for (auto it = body.rbegin(); it != body.rend(); ++it) {
        Token b = *it;
        b.at = t.at;
        b.lineStart = false;
        if (!b.hidden || b.hidden->size() < hidden->size()) b.hidden = hidden;
        rest.push_front(std::move(b));
      }
    }
    return out;
  }

  // ---- #if expressions ----
  long long Evaluate(const std::vector<Token>& raw, Location at) {
    std::vector<Token> withDefined;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i].text == "defined") {
        std::size_t k = i + 1;
        const bool paren = k < raw.size() && raw[k].text == "(";
        if (paren) ++k;
        if (k >= raw.size() || raw[k].kind != TokenKind::Identifier)
          d_->Fatal(raw[i].at, "defined needs a macro name");
        Token v = raw[i];
        v.kind = TokenKind::Integer;
        v.number = macros_.count(raw[k].text) ? 1 : 0;
        v.text = v.number != 0 ? "1" : "0";
        withDefined.push_back(v);
        i = paren ? k + 1 : k;
        if (paren && (i >= raw.size() || raw[i].text != ")")) d_->Fatal(raw[k].at, "expected ')'");
        continue;
      }
      withDefined.push_back(raw[i]);
    }
    expr_ = withDefined.empty() ? withDefined : Expand(withDefined, 0);
    pos_ = 0;
    exprAt_ = at;
    if (expr_.empty()) d_->Fatal(at, "#if needs an expression");
    const long long v = Conditional(0);
    if (pos_ < expr_.size()) d_->Fatal(expr_[pos_].at, "unexpected '" + expr_[pos_].text + "' in #if");
    return v;
  }

  const Token* Peek() const { return pos_ < expr_.size() ? &expr_[pos_] : nullptr; }
  bool Accept(const char* p) {
    if (Peek() && Peek()->kind == TokenKind::Punct && Peek()->text == p) {
      ++pos_;
      return true;
    }
    return false;
  }

  long long Conditional(int depth) {
    if (depth > 200) d_->Fatal(exprAt_, "#if expression nested too deep");
    long long c = Binary(0, depth);
    if (Accept("?")) {
      const long long a = Conditional(depth + 1);
      if (!Accept(":")) d_->Fatal(exprAt_, "expected ':' in #if");
      const long long b = Conditional(depth + 1);
      return c ? a : b;
    }
    return c;
  }

  static int Precedence(const std::string& op) {
    static const std::map<std::string, int> table = {
        {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5},  {"==", 6}, {"!=", 6},
        {"<", 7},  {">", 7},  {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9},
        {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10}};
    auto f = table.find(op);
    return f == table.end() ? -1 : f->second;
  }

  long long Binary(int minPrec, int depth) {
    long long left = Unary(depth);
    while (Peek() && Peek()->kind == TokenKind::Punct) {
      const std::string op = Peek()->text;
      const int prec = Precedence(op);
      if (prec < 0 || prec <= minPrec - 1 || prec < minPrec) break;
      const Location at = Peek()->at;
      ++pos_;
      const long long right = Binary(prec + 1, depth + 1);
      if ((op == "/" || op == "%") && right == 0) d_->Fatal(at, "division by zero in #if");
      if (op == "||") left = left || right;
      else if (op == "&&") left = left && right;
      else if (op == "|") left |= right;
      else if (op == "^") left ^= right;
      else if (op == "&") left &= right;
      else if (op == "==") left = left == right;
      else if (op == "!=") left = left != right;
      else if (op == "<") left = left < right;
      else if (op == ">") left = left > right;
      else if (op == "<=") left = left <= right;
      else if (op == ">=") left = left >= right;
      else if (op == "<<") left = right >= 0 && right < 63 ? left << right : 0;
      else if (op == ">>") left = right >= 0 && right < 63 ? left >> right : 0;
      else if (op == "+") left = static_cast<long long>(static_cast<unsigned long long>(left) + static_cast<unsigned long long>(right));
      else if (op == "-") left = static_cast<long long>(static_cast<unsigned long long>(left) - static_cast<unsigned long long>(right));
      else if (op == "*") left = static_cast<long long>(static_cast<unsigned long long>(left) * static_cast<unsigned long long>(right));
      else if (op == "/") left = (left == INT64_MIN && right == -1) ? left : left / right;
      else left = (left == INT64_MIN && right == -1) ? 0 : left % right;
    }
    return left;
  }

  long long Unary(int depth) {
    if (depth > 200) d_->Fatal(exprAt_, "#if expression nested too deep");
    const Token* t = Peek();
    if (!t) d_->Fatal(exprAt_, "#if expression ends early");
    if (Accept("!")) return !Unary(depth + 1);
    if (Accept("-")) return -Unary(depth + 1);
    if (Accept("+")) return Unary(depth + 1);
    if (Accept("~")) return ~Unary(depth + 1);
    if (Accept("(")) {
      const long long v = Conditional(depth + 1);
      if (!Accept(")")) d_->Fatal(exprAt_, "expected ')' in #if");
      return v;
    }
    ++pos_;
    if (t->kind == TokenKind::Integer || t->kind == TokenKind::Float)
      return static_cast<long long>(t->number);
    if (t->kind == TokenKind::Identifier) return 0;  // undefined names are 0
    d_->Fatal(t->at, "unexpected '" + t->text + "' in #if");
  }

  const Options& options_;
  FileReader reader_;
  Diagnostics* d_;
  std::map<std::string, Macro> macros_;
  std::vector<Condition> conditions_;
  std::vector<Token> pending_, out_;
  std::vector<Token> expr_;
  std::size_t pos_ = 0;
  Location exprAt_;
};

}  // namespace

std::vector<Token> Preprocess(const std::string& name, const std::string& source,
                              const Options& options, const FileReader& reader,
                              Diagnostics* diagnostics) {
  Preprocessor p(options, reader, diagnostics);
  p.File(name, source, 0);
  return p.Take();
}

}  // namespace shadekit::hlsl
