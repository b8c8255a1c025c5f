/*
 * Turns a window definition into the Qt window flags, the first position and the first states of a
 * window; the three functions share no state. The window's constructor uses the flags and
 * position, and its first show uses the states.
 */
#include "framework/window_settings.hpp"

#include <cmath>

namespace parlandrix::framework {

Qt::WindowFlags window_flags(const config::WindowDefinition& spec) {
    Qt::WindowFlags flags = spec.skip_taskbar ? Qt::Tool : Qt::Window;
    if (!spec.decorations) flags |= Qt::FramelessWindowHint;
    // When both are asked for, on top wins and the bottom hint is dropped.
    if (spec.always_on_top) {
        flags |= Qt::WindowStaysOnTopHint;
    } else if (spec.always_on_bottom) {
        flags |= Qt::WindowStaysOnBottomHint;
    }
    if (!spec.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
    // Only when some button is unwanted are the buttons named.
    if (!spec.maximizable || !spec.minimizable || !spec.closable) {
        // Naming the buttons replaces the system's set, so each wanted one is named.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
        if (spec.minimizable) flags |= Qt::WindowMinimizeButtonHint;
        if (spec.maximizable) flags |= Qt::WindowMaximizeButtonHint;
        if (spec.closable) flags |= Qt::WindowCloseButtonHint;
    }
    return flags;
}

std::optional<QPoint> initial_position(const config::WindowDefinition& spec, QSize size,
                                       QRect work_area) {
    // Both coordinates are needed; with one alone the window is centred or left to the system.
    if (spec.x && spec.y) {
        return QPoint(static_cast<int>(std::lround(*spec.x)),
                      static_cast<int>(std::lround(*spec.y)));
    }
    if (spec.center) {
        // A 1920-wide work area and an 800-wide window give x = 560; a window wider than the area
        // gets a negative offset.
        return work_area.topLeft() + QPoint((work_area.width() - size.width()) / 2,
                                            (work_area.height() - size.height()) / 2);
    }
    return std::nullopt;
}

Qt::WindowStates initial_states(const config::WindowDefinition& spec) {
    Qt::WindowStates states = Qt::WindowNoState;
    // Both states may be set together.
    if (spec.fullscreen) states |= Qt::WindowFullScreen;
    if (spec.maximized) states |= Qt::WindowMaximized;
    return states;
}

}  // namespace parlandrix::framework
