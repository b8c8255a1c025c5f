#pragma once

#include <cstddef>

#include "framework/operation_registry.hpp"
#include "framework/window_control.hpp"

namespace parlandrix::framework {

// The largest coordinate a window may be given, in physical pixels: the X11 protocol's 16-bit
// range.
inline constexpr int MAX_WINDOW_COORDINATE = 32767;
inline constexpr int MIN_WINDOW_COORDINATE = -32768;
// A size must also fit on one of the monitors; this bounds a side whatever the monitors report,
// so that a window stays far below the 2^31 bytes (at 4 a pixel) past which the engine fails.
inline constexpr int MAX_WINDOW_EXTENT = 16384;
// A window's drawn parts: X11 keeps a rectangle's sides in 16 bits; the count is far above the
// boxes a page draws and keeps the shape one request well inside the X server's limit.
inline constexpr int MAX_SHAPE_EXTENT = 65535;
inline constexpr std::size_t MAX_SHAPE_RECTANGLES = 65536;

// The window group, `plugin:window|...`; each operation acts on the window named by `label`,
// the calling window's own when none is given.
void register_window_operations(OperationRegistry& registry, WindowDirectory& windows);

}  // namespace parlandrix::framework
