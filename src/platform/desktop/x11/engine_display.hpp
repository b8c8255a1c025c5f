#pragma once

namespace parlandrix::desktop {

// From now on the web engine's screen grants share one X server connection instead of opening one
// each (engine_display.cpp).
void share_engine_display();

}  // namespace parlandrix::desktop
