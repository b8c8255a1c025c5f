#pragma once

#include "desktop/desktop_platform.hpp"

namespace parlandrix::desktop {

// Puts this monitor first in the monitor list the web engine reads, for every capture granted
// from now on; false when the X server lists no such monitor.
bool capture_monitor_first(const MonitorArea& monitor);

// Whether the toolkit's X server is XWayland, which a Wayland session runs rootless.
bool x_server_is_xwayland();

}  // namespace parlandrix::desktop
