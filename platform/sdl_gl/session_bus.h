// SDL's connection to the D-Bus session bus as it starts, where no session
// bus can be found.
#pragma once

#include "startup_variable.h"

namespace shadekit {

// Whether libdbus, asked for the session bus, could only fail, and fail
// after a fork: no DBUS_SESSION_BUS_ADDRESS (set at all, even empty, it is
// the user's), no per-user bus at $XDG_RUNTIME_DIR/bus, and no dbus-launch
// to run, neither in /usr/bin (where libdbus looks first) nor on PATH (where
// it looks next; unset, "/bin:/usr/bin"). libdbus would otherwise fork, try
// to run dbus-launch from every folder of PATH, and report no bus.
bool SessionBusCanOnlyFail();

// Whether libdbus, asked for the session bus, could start one: no bus to find
// and a dbus-launch to run, or an address the user gave that asks for the
// launch. The bus daemon then lives on for the whole display, with the
// environment it was started in.
bool SessionBusMayBeLaunched();

// While it lives, DBUS_SESSION_BUS_ADDRESS names no bus where
// SessionBusCanOnlyFail(), so libdbus gives up at once; the variable is
// removed again at its end, so neither the program nor what it starts sees it.
// Elsewhere it changes nothing.
class NoSessionBusLookup {
 public:
  NoSessionBusLookup();
  bool Active() const { return variable_.Active(); }

 private:
  StartupVariable variable_;
};

}  // namespace shadekit
