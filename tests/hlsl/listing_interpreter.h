// Runs the assembly listing the HLSL compiler writes, on the CPU, for the
// instructions it emits: enough to check compiled shaders against values
// worked out by hand without a device.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "feature_cases.h"

namespace listing {

using Vec = feature_cases::Vec;

struct Machine {
  std::map<std::string, Vec> registers;  // "c3", "v0", "t1", "r2", "oC0", "oPos", ...
  bool killed = false;
  std::string error;  // an instruction the interpreter does not know

  // A sampled texel: the feature table's image, whose texels tests can
  // work out by hand.
  static Vec Sample(const Vec& uv) { return feature_cases::Sample(uv); }

  Vec Read(const std::string& text) {
    std::string s = text;
    bool negate = false;
    if (!s.empty() && s[0] == '-') {
      negate = true;
      s = s.substr(1);
    }
    // c[a0.x + N] (spaces gone): relative to the address register.
    std::string name;
    std::size_t dot;
    if (s.rfind("c[a0.x+", 0) == 0) {
      const int offset = std::stoi(s.substr(7));
      name = "c" + std::to_string(offset + static_cast<int>(registers["a0"][0]));
      dot = std::string::npos;
    } else {
      dot = s.find('.');
      name = s.substr(0, dot);
    }
    const Vec value = registers[name];
    int swizzle[4] = {0, 1, 2, 3};
    if (dot != std::string::npos) {
      const std::string sw = s.substr(dot + 1);
      for (int c = 0; c < 4; ++c) {
        const char ch = sw[std::min<std::size_t>(static_cast<std::size_t>(c), sw.size() - 1)];
        swizzle[c] = static_cast<int>(std::string("xyzw").find(ch));
      }
    }
    Vec out;
    for (int c = 0; c < 4; ++c) out[static_cast<std::size_t>(c)] = (negate ? -1.0f : 1.0f) * value[static_cast<std::size_t>(swizzle[c])];
    return out;
  }

  void Write(const std::string& dest, const Vec& value, bool saturate) {
    const std::size_t dot = dest.find('.');
    const std::string name = dest.substr(0, dot);
    int mask = 0xF;
    if (dot != std::string::npos) {
      mask = 0;
      for (char ch : dest.substr(dot + 1)) mask |= 1 << std::string("xyzw").find(ch);
    }
    Vec& r = registers[name];
    for (int c = 0; c < 4; ++c) {
      if (!(mask >> c & 1)) continue;
      float v = value[static_cast<std::size_t>(c)];
      if (saturate) v = std::fmin(std::fmax(v, 0.0f), 1.0f);
      r[static_cast<std::size_t>(c)] = v;
    }
  }

  // Runs every line; false (with error set) on an instruction it does not know.
  bool Run(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] == ';' || line.rfind("vs_", 0) == 0 || line.rfind("ps_", 0) == 0 ||
          line.rfind("dcl", 0) == 0)
        continue;
      std::string op = line.substr(0, line.find(' '));
      std::vector<std::string> args;
      std::string rest = line.substr(op.size());
      std::string arg;
      for (char ch : rest) {
        if (ch == ',') {
          args.push_back(arg);
          arg.clear();
        } else if (ch != ' ') {
          arg += ch;
        }
      }
      if (!arg.empty()) args.push_back(arg);
      if (op == "def") {
        registers[args[0]] = {std::stof(args[1]), std::stof(args[2]), std::stof(args[3]), std::stof(args[4])};
        continue;
      }
      if (op == "texkill") {
        const Vec v = Read(args[0]);
        for (float x : v) killed = killed || x < 0;
        continue;
      }
      bool sat = false;
      if (op.size() > 4 && op.substr(op.size() - 4) == "_sat") {
        sat = true;
        op = op.substr(0, op.size() - 4);
      }
      std::vector<Vec> s;
      for (std::size_t i = 1; i < args.size(); ++i) s.push_back(Read(args[i]));
      Vec d{};
      auto each = [&](auto f) {
        for (std::size_t c = 0; c < 4; ++c) d[c] = f(c);
      };
      auto all = [&](float v) { d = {v, v, v, v}; };
      if (op == "mov") each([&](std::size_t c) { return s[0][c]; });
      else if (op == "mova") each([&](std::size_t c) { return std::round(s[0][c]); });
      else if (op == "add") each([&](std::size_t c) { return s[0][c] + s[1][c]; });
      else if (op == "mul") each([&](std::size_t c) { return s[0][c] * s[1][c]; });
      else if (op == "mad") each([&](std::size_t c) { return s[0][c] * s[1][c] + s[2][c]; });
      else if (op == "min") each([&](std::size_t c) { return std::fmin(s[0][c], s[1][c]); });
      else if (op == "max") each([&](std::size_t c) { return std::fmax(s[0][c], s[1][c]); });
      else if (op == "slt") each([&](std::size_t c) { return s[0][c] < s[1][c] ? 1.0f : 0.0f; });
      else if (op == "sge") each([&](std::size_t c) { return s[0][c] >= s[1][c] ? 1.0f : 0.0f; });
      else if (op == "cmp") each([&](std::size_t c) { return s[0][c] >= 0 ? s[1][c] : s[2][c]; });
      else if (op == "frc") each([&](std::size_t c) { return s[0][c] - std::floor(s[0][c]); });
      else if (op == "abs") each([&](std::size_t c) { return std::fabs(s[0][c]); });
      else if (op == "lrp") each([&](std::size_t c) { return s[2][c] + s[0][c] * (s[1][c] - s[2][c]); });
      else if (op == "dp3") all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2]);
      else if (op == "dp4") all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2] + s[0][3] * s[1][3]);
      else if (op == "rcp") all(1.0f / s[0][0]);
      else if (op == "rsq") all(1.0f / std::sqrt(std::fabs(s[0][0])));
      else if (op == "exp") all(std::exp2(s[0][0]));
      else if (op == "log") all(std::log2(std::fabs(s[0][0])));
      else if (op == "pow") all(std::pow(std::fabs(s[0][0]), s[1][0]));
      else if (op == "nrm") {
        const float inv = 1.0f / std::sqrt(s[0][0] * s[0][0] + s[0][1] * s[0][1] + s[0][2] * s[0][2]);
        each([&](std::size_t c) { return s[0][c] * inv; });
      } else if (op == "sincos") {
        d = {std::cos(s[0][0]), std::sin(s[0][0]), 0, 0};
      } else if (op == "texld" || op == "texldl" || op == "texldb" || op == "texldd") {
        d = Sample(s[0]);
      } else if (op == "texldp") {
        Vec p = s[0];
        for (float& x : p) x /= s[0][3];
        d = Sample(p);
      } else {
        error = "unknown instruction: " + line;
        return false;
      }
      Write(args[0], d, sat);
    }
    return true;
  }
};

}  // namespace listing
