/*
 * Holds the settings of one window as a plain aggregate in which every member has a default, so a
 * definition that names only some settings is still complete. Sizes and positions are doubles in
 * logical pixels. Each std::optional member stays empty until a value is given, which tells an
 * unset setting apart from every value it could hold, including false, zero and the empty string.
 */
#pragma once

#include <optional>
#include <string>

namespace parlandrix::config {

// One window's settings; sizes in logical pixels. Defaults are the framework's.
struct WindowDefinition {
    std::string label;
    std::string url = "index.html";  // a path inside the embedded page
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height;
    std::optional<double> max_width, max_height;
    std::optional<double> x, y;
    bool create = true;
    bool visible = true;
    bool resizable = true;
    bool focusable = true;
    bool focus = true;
    bool transparent = false;
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool content_protected = false;  // kept out of screen captures
    bool skip_taskbar = false;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool shadow = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool visible_on_all_workspaces = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    std::optional<bool> devtools;
    std::optional<std::string> user_agent;
    std::optional<std::string> background_color;
    std::optional<std::string> theme;
    std::optional<std::string> window_class_name;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> data_directory;
};

}  // namespace parlandrix::config
