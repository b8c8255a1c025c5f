#pragma once

#include <string_view>

namespace parlandrix::framework {

// True when the web engine will draw without a GPU: its flags disable it, or no render node can be
// opened.
bool runs_without_gpu(std::string_view chromium_flags, bool render_node_usable);

// Draws the windows with Qt Quick's software scene graph when the web engine runs without a GPU,
// instead of software OpenGL. Must run before the QApplication exists.
void choose_graphics_backend();

}  // namespace parlandrix::framework
