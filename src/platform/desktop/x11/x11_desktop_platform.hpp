#pragma once

#include <memory>

#include "desktop/desktop_platform.hpp"

namespace parlandrix::desktop {

// Whether the toolkit runs on an X11 display.
bool x11_is_available();
std::unique_ptr<DesktopPlatform> make_x11_desktop_platform();

}  // namespace parlandrix::desktop
