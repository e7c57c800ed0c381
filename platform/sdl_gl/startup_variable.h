// Environment variables that steer SDL's start-up alone.
#pragma once

namespace shadekit {

// While it lives, NAME is VALUE where the user set no NAME (set at all, even
// empty, it is the user's) and `wanted` holds; at its end NAME is removed
// again, so neither the program nor what it starts sees it. Elsewhere it
// changes nothing.
class StartupVariable {
 public:
  StartupVariable(const char* name, const char* value, bool wanted = true);
  ~StartupVariable();
  StartupVariable(const StartupVariable&) = delete;
  StartupVariable& operator=(const StartupVariable&) = delete;
  bool Active() const { return active_; }

 private:
  const char* name_;
  bool active_ = false;
};

// libX11 reads the Compose table named by XCOMPOSEFILE before ~/.XCompose
// and the locale's own (Compose(5)); SDL's input method parses the whole
// table (thousands of sequences) as SDL starts. The library reads keys, no
// text, so an empty table is enough, and then no dead key is held back as
// the start of a sequence either. Not where SDL's start may launch a session
// bus (session_bus.h): the bus, and every program it starts later, would
// keep the empty table.
class NoComposeTable {
 public:
  NoComposeTable();
  bool Active() const { return variable_.Active(); }

 private:
  StartupVariable variable_;
};

}  // namespace shadekit
