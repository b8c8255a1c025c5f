/*
 * Tests resolve_grants on the real catalogues and application_grants. The expected command table
 * is written out by hand and does not use the catalogue tables: 108 keys granted to both windows,
 * 2 to main only and 5 to overlay only. Further checks cover the table's empty deny and scope
 * parts, the opener's global URL scope, the shape of the three grants, merging of duplicate
 * references within a grant, and the error texts produced for unknown references, broken label
 * patterns and a permission that scopes its own command.
 */
#include "config/permission_grants.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlandrix::config {
namespace {

// Written out independently of the catalogue tables: the table the grants must expand to.
const std::vector<std::string> BOTH_WINDOWS_KEYS = {
    // app
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|toolkit_version",
    "plugin:app|version",
    // event
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // opener
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    // path
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // resources
    "plugin:resources|close",
    // store
    "plugin:store|clear",
    "plugin:store|delete",
    "plugin:store|entries",
    "plugin:store|get",
    "plugin:store|get_store",
    "plugin:store|has",
    "plugin:store|keys",
    "plugin:store|length",
    "plugin:store|load",
    "plugin:store|reload",
    "plugin:store|reset",
    "plugin:store|save",
    "plugin:store|set",
    "plugin:store|values",
    // tray
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // webview
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window, queries and the internal maximize toggle
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};
// Keys only the main window is granted.
const std::vector<std::string> MAIN_ONLY_KEYS = {"plugin:window|hide", "plugin:window|show"};
// Keys only the overlay window is granted; together with the previous two lists, 108 + 2 + 5 makes
// the 115 keys.
const std::vector<std::string> OVERLAY_ONLY_KEYS = {
    "plugin:window|set_always_on_top", "plugin:window|set_ignore_cursor_events",
    "plugin:window|set_position", "plugin:window|set_shape", "plugin:window|set_size"};

// Converts each compiled window-label pattern back to its source text so grants can be compared
// with plain strings.
std::vector<std::string> labels_of(const CommandGrant& grant) {
    std::vector<std::string> labels;
    for (const auto& pattern : grant.window_labels) labels.push_back(pattern.text());
    return labels;
}

// Resolves the application's grants against freshly built catalogues, and reports the resolver's
// error text as the failure message if resolution fails.
ResolvedCommandTable resolved() {
    auto table = resolve_grants(build_permission_catalogues(), application_grants());
    EXPECT_TRUE(table.ok()) << (table.ok() ? "" : table.error());
    return std::move(table).value();
}

TEST(PermissionGrants, ExpandToThe115KeyTableWithOneLocalEntryEach) {
    const ResolvedCommandTable table = resolved();

    std::map<std::string, std::vector<std::string>> expected;
    // Keys are listed per window set, so a key granted to both windows maps to main followed by
    // overlay.
    for (const auto& key : BOTH_WINDOWS_KEYS) expected[key] = {"main", "overlay"};
    for (const auto& key : MAIN_ONLY_KEYS) expected[key] = {"main"};
    for (const auto& key : OVERLAY_ONLY_KEYS) expected[key] = {"overlay"};
    // Both counts are checked first, so an edit to the key lists that introduces a duplicate shows
    // up here rather than as a puzzling table mismatch.
    ASSERT_EQ(BOTH_WINDOWS_KEYS.size(), 108u);
    ASSERT_EQ(expected.size(), 115u);

    std::map<std::string, std::vector<std::string>> actual;
    for (const auto& [key, grants] : table.allowed_commands) {
        // Each key comes from only one of the three grants, so it has exactly one grant entry.
        ASSERT_EQ(grants.size(), 1u) << key;
        const CommandGrant& grant = grants.front();
        EXPECT_TRUE(grant.page_origin.local) << key;
        EXPECT_TRUE(grant.page_origin.remote_urls.empty()) << key;
        EXPECT_TRUE(grant.webview_labels.empty()) << key;
        EXPECT_FALSE(grant.scope_ref.has_value()) << key;
        actual[key] = labels_of(grant);
    }
    EXPECT_EQ(actual, expected);
}

TEST(PermissionGrants, DenyNothingScopeNothingButTheOpenerAndLeaveAppCommandsUnchecked) {
    const ResolvedCommandTable table = resolved();
    EXPECT_TRUE(table.denied_commands.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    // Commands defined by the app itself are not checked against this table.
    EXPECT_FALSE(table.check_app_commands);

    // The only global scope is keyed by the opener group and holds the four URL patterns from
    // allow-default-urls.
    ASSERT_EQ(table.global_scopes.size(), 1u);
    const ScopeSet& opener = table.global_scopes.at("opener");
    const std::vector<ScopeValue> urls = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    EXPECT_EQ(opener.allow_values, urls);
    EXPECT_TRUE(opener.deny_values.empty());
}

TEST(PermissionGrants, TheThreeGrantsAreLocalWithoutWebviewLabels) {
    const auto grants = application_grants();
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(grants[0].window_labels, (std::vector<std::string>{"main", "overlay"}));
    EXPECT_EQ(grants[1].window_labels, (std::vector<std::string>{"main"}));
    EXPECT_EQ(grants[2].window_labels, (std::vector<std::string>{"overlay"}));
    for (const auto& grant : grants) {
        EXPECT_TRUE(grant.page_origin.local);
        EXPECT_TRUE(grant.webview_labels.empty());
    }
    std::vector<std::string> first;
    // References are joined as group:identifier for comparison.
    for (const auto& ref : grants[0].permission_refs)
        first.push_back(ref.group_key + ":" + ref.identifier);
    // These three sets produce the 108 keys shared by both windows. Core's default reaches 8 + 4 +
    // 5 + 8 + 22 + 1 + 12 + 4 + 28 = 92 commands, opener's default adds 2 and store's default adds
    // 14.
    EXPECT_EQ(first, (std::vector<std::string>{"core:default", "opener:default", "store:default"}));
}

TEST(PermissionGrants, ASetReachedTwiceByOneGrantAddsOneEntryPerKey) {
    // The core:event default already contains allow-emit, so emit is reached twice within one
    // grant.
    CapabilityGrant twice{
        {"main"}, {}, {}, {{"core:event", "default"}, {"core:event", "allow-emit"}}};
    auto table = resolve_grants(build_permission_catalogues(), {twice});
    ASSERT_TRUE(table.ok());
    // The second path to emit adds no second grant entry.
    EXPECT_EQ(table->allowed_commands.at("plugin:event|emit").size(), 1u);
}

TEST(PermissionGrants, UnknownReferencesAndBrokenLabelPatternsFailTheBuild) {
    const auto catalogues = build_permission_catalogues();
    struct Case {
        const char* name;
        CapabilityGrant grant;
        const char* error;
    };
    // Reference errors name the full group:identifier, and pattern errors quote the pattern. The
    // webview case is x followed by one backslash.
    const std::vector<Case> cases = {
        {"unknown group",
         {{"main"}, {}, {}, {{"core:nothing", "default"}}},
         "Permission core:nothing:default not found"},
        {"unknown permission",
         {{"main"}, {}, {}, {{"core:window", "allow-fly"}}},
         "Permission core:window:allow-fly not found"},
        {"unknown named set",
         {{"main"}, {}, {}, {{"store", "everything"}}},
         "Permission store:everything not found"},
        {"unclosed window pattern",
         {{"main["}, {}, {}, {{"core", "default"}}},
         "Pattern main[ has an unclosed bracket"},
        {"broken webview pattern",
         {{"main"}, {"x\\"}, {}, {{"core", "default"}}},
         "Pattern x\\ ends in a backslash"},
    };
    for (const auto& c : cases) {
        auto table = resolve_grants(catalogues, {c.grant});
        ASSERT_FALSE(table.ok()) << c.name;
        EXPECT_EQ(table.error(), c.error) << c.name;
    }
}

TEST(PermissionGrants, APermissionThatScopesItsOwnCommandIsRefusedRatherThanRunUnscoped) {
    // Copies the catalogues so that the edit below affects only this resolution.
    auto catalogues = build_permission_catalogues();
    auto& open_url = catalogues.at("opener").definitions.at("allow-open-url");
    // allow-open-url now has both a command and scope values, which the resolver refuses rather
    // than granting the command without its scope.
    open_url.allowed_scope_values = std::vector<ScopeValue>{{{"url", "https://*"}}};
    auto table = resolve_grants(catalogues, application_grants());
    ASSERT_FALSE(table.ok());
    // The error names opener:default, the reference through which the edited definition was
    // reached.
    EXPECT_NE(table.error().find("opener:default"), std::string::npos);
}

}  // namespace
}  // namespace parlandrix::config
