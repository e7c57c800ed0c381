// A bound on what the preprocessor makes of shader assembly text, checked
// before MojoShader's preprocessor sees it. That one expands macros and
// includes without limit (ten macros, each made of ten of the one before,
// make 10^10 tokens of a 300-byte source) and, once started, cannot be
// stopped, so the expansion is counted here first.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace shadekit {

// Reads an included file's text by the name an #include gives; false when
// it cannot (the preprocessor reports that itself).
using IncludeReader = std::function<bool(const std::string& name, std::string* text)>;

// Counts the tokens the preprocessor would make of text: every token of the
// text and of what its macros (object-like and function-like, #undef
// honoured) and its includes (at most maxIncludes in all, nested at most
// maxIncludeDepth deep) expand to, each expansion counted too. Conditional
// blocks are all taken, so the count is not below the preprocessor's.
// Counted as MojoShader expands: arguments go in as written and are
// expanded each time the body names them, and a macro is not turned off
// inside its own expansion. False when the count passes maxTokens, an #if
// condition is longer than MojoShader's preprocessor takes (it stops the
// program on one) or a quote does not close on its line (its lexer never
// returns from one left open at the end of a macro's expansion), with the
// line of text (from 1) at fault and the cause.
bool ExpandsWithin(std::string_view text, const IncludeReader& readInclude, std::size_t maxTokens,
                   int maxIncludeDepth, int maxIncludes, int* line, std::string* cause);

}  // namespace shadekit
