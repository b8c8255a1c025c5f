#pragma once

// How a window definition becomes a window on this platform: what is honoured is computed here,
// and what cannot be honoured is listed here.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>
#include <optional>
#include <string_view>

#include "config/window_definition.hpp"

namespace parlandrix::framework {

Qt::WindowFlags window_flags(const config::WindowDefinition& spec);

// Where the window's frame goes when it is created: the definition's position, the middle of the
// screen's work area when it asks to be centred, or nothing when the system places it.
std::optional<QPoint> initial_position(const config::WindowDefinition& spec, QSize size,
                                       QRect work_area);

Qt::WindowStates initial_states(const config::WindowDefinition& spec);

// Settings this platform cannot honour, each with the reason; they are read nowhere else.
struct UnhonouredSetting {
    std::string_view setting;
    std::string_view reason;
};
inline constexpr UnhonouredSetting UNHONOURED_WINDOW_SETTINGS[] = {
    {"content_protected", "X11 has no way to keep a window out of screen captures"},
    {"shadow", "the window manager draws or omits shadows on X11"},
    {"visible_on_all_workspaces", "left to the window manager"},
    {"theme", "the page draws its own theme"},
    {"window_class_name", "every window carries the application's class"},
    {"parent", "windows here are top-level windows"},
    {"devtools",
     "the web engine's remote debugging is process-wide (QTWEBENGINE_REMOTE_DEBUGGING)"},
    {"user_agent", "windows share one web profile, so one user agent"},
    {"proxy_url", "the web engine's proxy is process-wide"},
    {"additional_browser_args",
     "the web engine's arguments are process-wide (QTWEBENGINE_CHROMIUM_FLAGS)"},
    {"data_directory", "windows share one web profile"},
};

}  // namespace parlandrix::framework
