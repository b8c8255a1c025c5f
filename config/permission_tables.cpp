/*
 * Holds the fixed name lists from which build_permission_catalogues makes the thirteen catalogues,
 * one CatalogueTable per group key. Each table pairs snake-case operation names, from which allow-
 * and deny- permissions are derived, with the members of the group's default set and any
 * scope-carrying definitions. A default member must name a derived or scoped identifier of the
 * same table, or another group's set written as "<group key>:<set>". A name that matches nothing
 * makes expanding that set fail, and resolve_grants then fails for any grant that reaches it.
 */
#include "config/permission_tables.hpp"

#include <array>

namespace parlandrix::config {
namespace {

using Names = std::string_view;

// The core group has no operations of its own; its default set only gathers the other core groups'
// defaults. split_reference splits each at the last colon, so "core:window:default" becomes group
// "core:window" and set "default".
constexpr std::array<Names, 9> CORE_DEFAULT = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// Operation order does not matter to the catalogue, whose definitions map sorts by identifier.
// Each name yields "allow-" and "deny-" plus the name with dashes for underscores, e.g. "app_hide"
// gives "allow-app-hide".
constexpr std::array<Names, 15> APP_OPERATIONS = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "toolkit_version",
    "version",
};
// Allows eight of the fifteen app operations. The others, such as app_hide or set_app_theme, are
// reachable only through their own allow- permission, which application_grants does not name.
constexpr std::array<Names, 8> APP_DEFAULT = {
    "allow-version",         "allow-name",
    "allow-toolkit-version", "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr std::array<Names, 4> EVENT_OPERATIONS = {"emit", "emit_to", "listen", "unlisten"};
// Default members expand in the listed order, so this order, not the operation order, sets the
// order of the allowed commands.
constexpr std::array<Names, 4> EVENT_DEFAULT = {"allow-listen", "allow-unlisten", "allow-emit",
                                                "allow-emit-to"};

constexpr std::array<Names, 5> IMAGE_OPERATIONS = {"from_bytes", "from_path", "new", "rgba",
                                                   "size"};
constexpr std::array<Names, 5> IMAGE_DEFAULT = {"allow-new", "allow-from-bytes", "allow-from-path",
                                                "allow-rgba", "allow-size"};

constexpr std::array<Names, 22> MENU_OPERATIONS = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// Covers all twenty-two menu operations; "set_as_help_menu_for_nsapp" turns into
// "allow-set-as-help-menu-for-nsapp", matching the listed member.
constexpr std::array<Names, 22> MENU_DEFAULT = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

constexpr std::array<Names, 8> PATH_OPERATIONS = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<Names, 8> PATH_DEFAULT = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

constexpr std::array<Names, 1> RESOURCES_OPERATIONS = {"close"};
constexpr std::array<Names, 1> RESOURCES_DEFAULT = {"allow-close"};

constexpr std::array<Names, 12> TRAY_OPERATIONS = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
constexpr std::array<Names, 12> TRAY_DEFAULT = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-template",
    "allow-set-show-menu-on-left-click",
};

constexpr std::array<Names, 18> WEBVIEW_OPERATIONS = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Only four of the eighteen webview operations: listing webviews, reading their position and size,
// and the devtools toggle. Creating, moving, showing or closing webviews is not in the default
// set.
constexpr std::array<Names, 4> WEBVIEW_DEFAULT = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

constexpr std::array<Names, 79> WINDOW_OPERATIONS = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_shape",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// Twenty-eight of the seventy-nine window operations, mostly queries such as is_visible or title.
// Changing operations like set_size, show and hide are absent, which is why application_grants
// names them separately for the main and overlay windows.
constexpr std::array<Names, 28> WINDOW_DEFAULT = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

// Global shortcuts get derived permissions but an empty default list. build_catalogue still
// creates the default set, so "global-shortcut:default" expands to nothing instead of failing.
constexpr std::array<Names, 5> GLOBAL_SHORTCUT_OPERATIONS = {
    "is_registered", "register", "register_all", "unregister", "unregister_all"};

constexpr std::array<Names, 3> OPENER_OPERATIONS = {"open_path", "open_url", "reveal_item_in_dir"};
// "allow-default-urls" comes from the scoped row below, not from an operation. open_path has no
// default member, so opening paths would need "allow-open-path".
constexpr std::array<Names, 3> OPENER_DEFAULT = {"allow-open-url", "allow-reveal-item-in-dir",
                                                 "allow-default-urls"};
// Each pattern becomes one allowed scope value under the row's field, e.g. "mailto:*" gives
// {"url": "mailto:*"}.
constexpr std::array<Names, 4> OPENER_DEFAULT_URLS = {"mailto:*", "tel:*", "http://*", "https://*"};
// allow-default-urls carries scope values and no commands, so its expanded scope counts as global,
// and resolve_grants files it under the page group "opener".
constexpr std::array<ScopedDefinitionRow, 1> OPENER_SCOPED = {
    ScopedDefinitionRow{"allow-default-urls", "url", OPENER_DEFAULT_URLS},
};

constexpr std::array<Names, 14> STORE_OPERATIONS = {
    "clear",  "delete", "entries", "get",   "get_store", "has", "keys",
    "length", "load",   "reload",  "reset", "save",      "set", "values",
};
// All fourteen store operations, listed in a different order from the operation list above.
constexpr std::array<Names, 14> STORE_DEFAULT = {
    "allow-load",    "allow-get-store", "allow-set",    "allow-get",  "allow-has",
    "allow-delete",  "allow-clear",     "allow-reset",  "allow-keys", "allow-values",
    "allow-entries", "allow-length",    "allow-reload", "allow-save",
};

// Thirteen tables, one per group key. build_permission_catalogues stores them in a map, so a
// repeated key would keep only the last table.
constexpr std::array<CatalogueTable, 13> TABLES = {
    CatalogueTable{"core", {}, CORE_DEFAULT, {}},
    CatalogueTable{"core:app", APP_OPERATIONS, APP_DEFAULT, {}},
    CatalogueTable{"core:event", EVENT_OPERATIONS, EVENT_DEFAULT, {}},
    CatalogueTable{"core:image", IMAGE_OPERATIONS, IMAGE_DEFAULT, {}},
    CatalogueTable{"core:menu", MENU_OPERATIONS, MENU_DEFAULT, {}},
    CatalogueTable{"core:path", PATH_OPERATIONS, PATH_DEFAULT, {}},
    CatalogueTable{"core:resources", RESOURCES_OPERATIONS, RESOURCES_DEFAULT, {}},
    CatalogueTable{"core:tray", TRAY_OPERATIONS, TRAY_DEFAULT, {}},
    CatalogueTable{"core:webview", WEBVIEW_OPERATIONS, WEBVIEW_DEFAULT, {}},
    CatalogueTable{"core:window", WINDOW_OPERATIONS, WINDOW_DEFAULT, {}},
    CatalogueTable{"global-shortcut", GLOBAL_SHORTCUT_OPERATIONS, {}, {}},
    CatalogueTable{"opener", OPENER_OPERATIONS, OPENER_DEFAULT, OPENER_SCOPED},
    CatalogueTable{"store", STORE_OPERATIONS, STORE_DEFAULT, {}},
};

}  // namespace

// Returns a view of the namespace-scope array, which has static storage and stays valid for the
// whole run of the program.
std::span<const CatalogueTable> catalogue_tables() { return TABLES; }

}  // namespace parlandrix::config
