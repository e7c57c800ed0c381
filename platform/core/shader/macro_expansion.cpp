#include "shader/macro_expansion.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace shadekit {
namespace {

using Token = std::string_view;

bool IsIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text with its /* */ comments made blanks, line breaks kept.
std::string WithoutBlockComments(std::string_view text) {
  std::string plain(text);
  for (std::size_t at = plain.find("/*"); at != std::string::npos; at = plain.find("/*", at)) {
    const std::size_t end = plain.find("*/", at + 2);
    const std::size_t stop = end == std::string::npos ? plain.size() : end + 2;
    for (std::size_t i = at; i < stop; ++i) {
      if (plain[i] != '\n') plain[i] = ' ';
    }
    at = stop;
  }
  return plain;
}

// The tokens of one line, up to its ; or // comment, as the preprocessor
// splits them closely enough to count them. False when a quote does not
// close on the line.
bool Tokenize(std::string_view line, std::vector<Token>* tokens) {
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\\') {
      ++i;
      continue;
    }
    if (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) break;
    const std::size_t start = i++;
    if (IsIdentifierStart(c)) {
      while (i < line.size() && IsIdentifierPart(line[i])) ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < line.size() && (IsIdentifierPart(line[i]) || line[i] == '.')) ++i;
    } else if (c == '"' || c == '\'') {
      while (i < line.size() && line[i] != c) i += line[i] == '\\' ? 2 : 1;
      if (i >= line.size()) return false;
      ++i;
    } else if (c == '#' && i < line.size() && line[i] == '#') {
      ++i;
    }
    tokens->push_back(line.substr(start, i - start));
  }
  return true;
}

class Expansion {
 public:
  Expansion(const IncludeReader& readInclude, std::size_t maxTokens, int maxIncludeDepth,
            int maxIncludes)
      : readInclude_(readInclude),
        maxTokens_(maxTokens),
        maxIncludeDepth_(maxIncludeDepth),
        maxIncludes_(maxIncludes) {}

  // False when the budget ran out, with the line of text it ran out on.
  // The lines between directives are expanded as one run of tokens: a
  // macro's arguments may go on over several lines.
  bool Run(std::string_view source, int depth, int* line) {
    const std::string& text = texts_.emplace_back(WithoutBlockComments(source));
    std::vector<Token> run;
    std::vector<int> runLines;
    auto fail = [&] {
      *line = line_;
      return false;
    };
    int number = 1;
    for (std::size_t start = 0; start < text.size();) {
      // A logical line: lines that end with a backslash go on.
      const int first = number;
      std::size_t end = start;
      while (true) {
        end = text.find('\n', end);
        if (end == std::string::npos) end = text.size();
        ++number;
        std::size_t last = end;
        while (last > start && (text[last - 1] == '\r' || text[last - 1] == ' ')) --last;
        if (end == text.size() || last == start || text[last - 1] != '\\') break;
        ++end;
      }
      std::vector<Token> tokens;
      if (!Tokenize(std::string_view(text).substr(start, end - start), &tokens)) {
        // MojoShader's lexer never returns from a quote left open at the end
        // of the text or of what a macro expands to.
        failure_ = "a quote that does not close on its line";
        *line = first;
        return false;
      }
      start = end + 1;
      if (tokens.empty() || tokens[0] != "#") {
        run.insert(run.end(), tokens.begin(), tokens.end());
        runLines.insert(runLines.end(), tokens.size(), first);
        continue;
      }
      if (!ExpandRun(run, runLines)) return fail();
      line_ = first;
      if (!Directive(tokens, depth)) return fail();
    }
    return ExpandRun(run, runLines) || fail();
  }

  const std::string& Failure() const { return failure_; }

 private:
  // The most MojoShader's preprocessor takes in an #if.
  static constexpr std::size_t kMaxConditionTokens = 127;

  struct Macro {
    bool function = false;
    std::vector<Token> parameters;
    std::vector<Token> body;
  };
  struct Frame {
    std::vector<Token> tokens;
    std::size_t next = 0;
  };

  bool Spend(std::size_t tokens) {
    used_ += tokens;
    if (used_ <= maxTokens_) return true;
    failure_ =
        "the macros and includes expand to more than " + std::to_string(maxTokens_) + " tokens";
    return false;
  }

  // Expands the tokens of the lines since the last directive, each known by
  // its line, and empties them.
  bool ExpandRun(std::vector<Token>& run, std::vector<int>& runLines) {
    runLines_ = &runLines;
    const bool within = Expand(run, nullptr);
    runLines_ = nullptr;
    run.clear();
    runLines.clear();
    return within;
  }

  bool Directive(const std::vector<Token>& tokens, int depth) {
    if (!Spend(tokens.size())) return false;
    if (tokens.size() < 2) return true;
    if (tokens[1] == "define" && tokens.size() >= 3 && IsIdentifierStart(tokens[2][0])) {
      Macro macro;
      std::size_t at = 3;
      // A function-like macro's ( follows its name with no blank between.
      if (at < tokens.size() && tokens[at] == "(" &&
          tokens[2].data() + tokens[2].size() == tokens[at].data()) {
        macro.function = true;
        for (++at; at < tokens.size() && tokens[at] != ")"; ++at) {
          if (tokens[at] != ",") macro.parameters.push_back(tokens[at]);
        }
        ++at;
      }
      if (at < tokens.size())
        macro.body.assign(tokens.begin() + static_cast<std::ptrdiff_t>(at), tokens.end());
      macros_[tokens[2]] = std::move(macro);
    } else if (tokens[1] == "undef" && tokens.size() >= 3) {
      macros_.erase(tokens[2]);
    } else if (tokens[1] == "if" || tokens[1] == "elif") {
      // MojoShader's preprocessor holds a condition in a fixed array and
      // stops the program on one longer.
      std::vector<Token> condition;
      if (!Expand({tokens.begin() + 2, tokens.end()}, &condition)) return false;
      if (condition.size() > kMaxConditionTokens) {
        failure_ = "#" + std::string(tokens[1]) + " with a condition of " +
                   std::to_string(condition.size()) + " tokens, more than " +
                   std::to_string(kMaxConditionTokens);
        return false;
      }
    } else if (tokens[1] == "include") {
      if (tokens.size() < 3 || depth >= maxIncludeDepth_ || includes_ >= maxIncludes_) return true;
      const Token quoted = tokens[2];
      std::string name;
      if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') {
        name = quoted.substr(1, quoted.size() - 2);
      } else if (quoted == "<") {
        for (std::size_t at = 3; at < tokens.size() && tokens[at] != ">"; ++at) name += tokens[at];
      }
      std::string included;
      ++includes_;
      int ignored = 0;
      if (!name.empty() && readInclude_(name, &included) && !Run(included, depth + 1, &ignored))
        return false;
    } else {
      // Any other line that starts with # (a directive, one the preprocessor
      // does not know, or a mistyped one) may have the rest expanded.
      if (!Expand({tokens.begin() + 1, tokens.end()}, nullptr)) return false;
    }
    return true;
  }

  static std::size_t ParameterOf(const Macro& macro, Token token) {
    std::size_t parameter = 0;
    while (parameter < macro.parameters.size() && macro.parameters[parameter] != token) ++parameter;
    return parameter;
  }

  // Joins the tokens either side of each ## into one, as the preprocessor
  // pastes them; what they make may be a macro's name.
  void Paste(std::vector<Token>* tokens) {
    if (std::find(tokens->begin(), tokens->end(), "##") == tokens->end()) return;
    std::vector<Token> pasted;
    for (std::size_t at = 0; at < tokens->size(); ++at) {
      if ((*tokens)[at] == "##" && !pasted.empty() && at + 1 < tokens->size()) {
        pasted.back() =
            texts_.emplace_back(std::string(pasted.back()) + std::string((*tokens)[++at]));
      } else {
        pasted.push_back((*tokens)[at]);
      }
    }
    *tokens = std::move(pasted);
  }

  // Expands tokens as MojoShader's preprocessor does: a function-like
  // macro's arguments go into its body as written, and what a macro expands
  // to is rescanned, so F(F(F())) with F(x) naming x four times costs 4^3
  // expansions whatever they make. Nor does it turn a macro off inside its
  // own expansion (only a macro that expands to its own name at once is
  // refused): "#define A x A" expands without end there, and here until the
  // budget runs out. Spends a token for each token made and each
  // expansion; what is made goes to made, where asked.
  bool Expand(const std::vector<Token>& tokens, std::vector<Token>* made) {
    std::vector<Frame> frames;
    frames.push_back({tokens, 0});
    auto next = [&](Token* token) {
      while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next < frame.tokens.size()) {
          if (frames.size() == 1 && runLines_) line_ = (*runLines_)[frame.next];
          *token = frame.tokens[frame.next++];
          return true;
        }
        frames.pop_back();
      }
      return false;
    };
    auto peek = [&](Token* token) {
      for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        if (frame->next < frame->tokens.size()) {
          *token = frame->tokens[frame->next];
          return true;
        }
      }
      return false;
    };
    Token token;
    while (next(&token)) {
      if (!Spend(1)) return false;
      const auto found = IsIdentifierStart(token[0]) ? macros_.find(token) : macros_.end();
      if (found == macros_.end()) {
        if (made) made->push_back(token);
        continue;
      }
      const Macro& macro = found->second;
      std::vector<Token> body;
      if (!macro.function) {
        body = macro.body;
      } else {
        Token open;
        if (!peek(&open) || open != "(") {
          if (made) made->push_back(token);
          continue;
        }
        next(&open);
        std::vector<std::vector<Token>> arguments(1);
        int parentheses = 1;
        Token part;
        while (next(&part)) {
          if (!Spend(1)) return false;
          if (part == "(") ++parentheses;
          if (part == ")" && --parentheses == 0) break;
          if (part == "," && parentheses == 1) {
            arguments.emplace_back();
          } else {
            arguments.back().push_back(part);
          }
        }
        const std::vector<Token>& pieces = macro.body;
        for (std::size_t at = 0; at < pieces.size(); ++at) {
          const std::size_t parameter = ParameterOf(macro, pieces[at]);
          if (pieces[at] == "#" && at + 1 < pieces.size() &&
              ParameterOf(macro, pieces[at + 1]) < macro.parameters.size()) {
            body.push_back("\"\"");  // #x: one string, nothing expanded
            ++at;
          } else if (parameter < macro.parameters.size()) {
            // As written: what it expands to is expanded when the body is
            // rescanned, once for each time the body names it.
            const std::vector<Token> none;
            const std::vector<Token>& argument =
                parameter >= arguments.size() ? none : arguments[parameter];
            if (!Spend(argument.size())) return false;
            body.insert(body.end(), argument.begin(), argument.end());
          } else {
            body.push_back(pieces[at]);
          }
        }
      }
      Paste(&body);
      if (!Spend(body.size())) return false;
      frames.push_back({std::move(body), 0});
    }
    return true;
  }

  const IncludeReader& readInclude_;
  const std::size_t maxTokens_;
  const int maxIncludeDepth_;
  const int maxIncludes_;
  std::size_t used_ = 0;
  int includes_ = 0;
  std::unordered_map<Token, Macro> macros_;
  std::string failure_;
  // The line being expanded, and the line of each token of the current run.
  int line_ = 1;
  const std::vector<int>* runLines_ = nullptr;
  // Every text read, kept while its tokens are in use.
  std::deque<std::string> texts_;
};

}  // namespace

bool ExpandsWithin(std::string_view text, const IncludeReader& readInclude, std::size_t maxTokens,
                   int maxIncludeDepth, int maxIncludes, int* line, std::string* cause) {
  Expansion expansion(readInclude, maxTokens, maxIncludeDepth, maxIncludes);
  if (expansion.Run(text, 0, line)) return true;
  *cause = expansion.Failure();
  return false;
}

}  // namespace shadekit
