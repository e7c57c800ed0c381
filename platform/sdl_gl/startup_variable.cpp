#include "startup_variable.h"

#include <cstdlib>

#include "session_bus.h"

namespace shadekit {

StartupVariable::StartupVariable(const char* name, const char* value, bool wanted)
    : name_(name), active_(wanted && !std::getenv(name)) {
  if (active_) setenv(name_, value, 1);
}

StartupVariable::~StartupVariable() {
  if (active_) unsetenv(name_);
}

// An empty file: libX11 opens and parses it like any table.
NoComposeTable::NoComposeTable()
    : variable_("XCOMPOSEFILE", "/dev/null", !SessionBusMayBeLaunched()) {}

}  // namespace shadekit
