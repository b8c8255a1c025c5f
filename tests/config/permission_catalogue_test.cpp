/*
 * Tests build_permission_catalogues and expand_permission against hand-written expectations. The
 * CATALOGUES table fixes the catalogue keys, their order and their counts. Further tests check
 * that every operation has one allow-/deny- definition pair naming one command, that default sets
 * hold only known allowing members, and that expansion walks set members in order, including
 * core's default through the nine group defaults. They also cover the opener's URL scope values
 * and the failures for unknown names or a cycle. Each test gets a freshly built CatalogueMap from
 * the fixture, so the one test that edits it leaves the others untouched.
 */
#include "config/permission_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace parlandrix::config {
namespace {

// One expected row per catalogue. operations is the total number of allowed commands across its
// definitions. definitions is twice that for a plain catalogue, and opener has 7 for 3 operations
// because of its extra allow-default-urls. default_members is the size of its default set.
struct Counts {
    std::string key;
    std::size_t operations;
    std::size_t definitions;
    std::size_t default_members;
};

// The thirteen catalogues in key order, which is also their order of insertion.
const std::vector<Counts> CATALOGUES = {
    {"core", 0, 0, 9},
    {"core:app", 15, 30, 8},
    {"core:event", 4, 8, 4},
    {"core:image", 5, 10, 5},
    {"core:menu", 22, 44, 22},
    {"core:path", 8, 16, 8},
    {"core:resources", 1, 2, 1},
    {"core:tray", 12, 24, 12},
    {"core:webview", 18, 36, 4},
    {"core:window", 79, 158, 28},
    {"global-shortcut", 5, 10, 0},
    {"opener", 3, 7, 3},
    {"store", 14, 28, 14},
};

// Turns the words after an allow- or deny- prefix into a command name, for example "set-icon"
// becomes "set_icon".
std::string snake(std::string text) {
    std::replace(text.begin(), text.end(), '-', '_');
    return text;
}

// Keeps the expansion's order, so tests can compare commands in the order expand_permission
// produced them.
std::vector<std::string> names(const std::vector<ExpandedPermissions::Command>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.name);
    return out;
}

// Records a non-fatal failure naming the group and identifier when expansion finds nothing. It
// then returns an empty ExpandedPermissions, so later checks fail on the contents instead of
// dereferencing an empty optional.
ExpandedPermissions expand(const CatalogueMap& catalogues, const std::string& group,
                           const std::string& identifier) {
    auto expanded = expand_permission(catalogues, group, identifier);
    EXPECT_TRUE(expanded.has_value()) << group << ":" << identifier;
    return expanded.value_or(ExpandedPermissions{});
}

class PermissionCatalogues : public ::testing::Test {
  protected:
    // The fixture is constructed anew for each test, so the catalogue edited in the cycle test
    // does not leak into other tests.
    CatalogueMap catalogues = build_permission_catalogues();
};

TEST_F(PermissionCatalogues, ThirteenCataloguesInOrderWithTheirCounts) {
    std::vector<std::string> keys;
    // Iterating the map must yield the keys in exactly the CATALOGUES order, not merely the same
    // set of keys.
    for (const auto& [key, catalogue] : catalogues) keys.push_back(key);
    std::vector<std::string> expected;
    for (const auto& row : CATALOGUES) expected.push_back(row.key);
    EXPECT_EQ(keys, expected);

    for (const auto& row : CATALOGUES) {
        const PermissionCatalogue& catalogue = catalogues.at(row.key);
        EXPECT_EQ(catalogue.definitions.size(), row.definitions) << row.key;
        // Every catalogue has a default set, including global-shortcut, whose default set has zero
        // members.
        ASSERT_TRUE(catalogue.default_set.has_value()) << row.key;
        EXPECT_EQ(catalogue.default_set->members.size(), row.default_members) << row.key;
        // Summing allowed commands counts operations, because each operation has exactly one
        // allow- definition naming one command. For core:window, 79 allow- and 79 deny-
        // definitions give 158 definitions and 79 operations. Opener's allow-default-urls adds
        // nothing to the sum.
        std::size_t allowing = 0;
        for (const auto& [id, definition] : catalogue.definitions) {
            allowing += definition.allowed_commands.size();
        }
        EXPECT_EQ(allowing, row.operations) << row.key;
    }
}

TEST_F(PermissionCatalogues, EveryOperationHasOneAllowingAndOneDenyingDefinitionOfOneCommand) {
    for (const auto& [key, catalogue] : catalogues) {
        std::set<std::string> allowed_commands, denied_commands;
        for (const auto& [id, d] : catalogue.definitions) {
            EXPECT_EQ(id, d.identifier) << key;
            // No definition carries a description, platform list, version or denied scope values.
            EXPECT_FALSE(d.description || d.platforms || d.version || d.denied_scope_values)
                << key << " " << id;
            // allow-default-urls is the single definition that has scope values and no command, so
            // the pairing rules below skip it.
            if (key == "opener" && id == "allow-default-urls") continue;
            EXPECT_FALSE(d.allowed_scope_values) << key << " " << id;
            const bool allow = id.starts_with(ALLOW_PREFIX);
            ASSERT_TRUE(allow || id.starts_with(DENY_PREFIX)) << key << " " << id;
            const auto& own = allow ? d.allowed_commands : d.denied_commands;
            const auto& other = allow ? d.denied_commands : d.allowed_commands;
            ASSERT_EQ(own.size(), 1u) << key << " " << id;
            EXPECT_TRUE(other.empty()) << key << " " << id;
            // Strips the prefix so the remainder can be checked against the command, for example
            // deny-set-title leaves set-title, which must name set_title.
            const std::string words = id.substr(allow ? ALLOW_PREFIX.size() : DENY_PREFIX.size());
            EXPECT_EQ(own[0], snake(words)) << key << " " << id;
            // A command may appear once on each side; a second would mean two operations share it.
            EXPECT_TRUE((allow ? allowed_commands : denied_commands).insert(own[0]).second)
                << key << " " << id;
            // The partner swaps the prefix on the same words, so allow-set-title requires
            // deny-set-title to exist and the reverse.
            const std::string partner = std::string(allow ? DENY_PREFIX : ALLOW_PREFIX) + words;
            EXPECT_NE(catalogue.definition(partner), nullptr) << key << " " << id;
        }
        // Both sides end with the same command set, so no command is only allowed or only denied.
        EXPECT_EQ(allowed_commands, denied_commands) << key;
    }
}

TEST_F(PermissionCatalogues,
       DefaultSetsAreNamedDefaultWithEmptyDescriptionsAndKnownAllowingMembers) {
    for (const auto& [key, catalogue] : catalogues) {
        const auto& set = *catalogue.default_set;
        EXPECT_EQ(set.identifier, DEFAULT_SET_NAME) << key;
        EXPECT_EQ(set.description, "") << key;
        EXPECT_TRUE(catalogue.named_sets.empty()) << key;
        EXPECT_FALSE(catalogue.global_scope_schema.has_value()) << key;
        // Looking up "default" as a named set finds nothing, because the default set is held apart
        // from named_sets, which must be empty.
        EXPECT_EQ(catalogue.named_set("default"), nullptr) << key;
        // Core's members are references to other groups' default sets rather than allow-
        // definitions, so the member checks do not apply to it.
        if (key == "core") continue;
        for (const auto& member : set.members) {
            EXPECT_TRUE(member.starts_with(ALLOW_PREFIX)) << key << " " << member;
            EXPECT_NE(catalogue.definition(member), nullptr) << key << " " << member;
        }
    }
}

TEST_F(PermissionCatalogues, CoreHoldsOnlyADefaultSetOfTheNineGroupDefaultsInOrder) {
    const PermissionCatalogue& core = catalogues.at("core");
    EXPECT_TRUE(core.definitions.empty());
    // Core holds no definitions, so any definition lookup in it returns null.
    EXPECT_EQ(core.definition("allow-version"), nullptr);
    EXPECT_EQ(core.default_set->members,
              (std::vector<std::string>{
                  "core:path:default", "core:event:default", "core:window:default",
                  "core:webview:default", "core:app:default", "core:image:default",
                  "core:resources:default", "core:menu:default", "core:tray:default"}));

    const ExpandedPermissions expanded = expand(catalogues, "core", "default");
    EXPECT_TRUE(expanded.denied.empty());
    EXPECT_TRUE(expanded.scopes.empty());
    std::map<std::string, std::size_t> per_group;
    std::vector<std::string> group_order;
    for (const auto& command : expanded.allowed) {
        // The post-increment is zero only for a group's first command, so group_order records the
        // order in which groups first appear in the expansion.
        if (per_group[command.group_key]++ == 0) group_order.push_back(command.group_key);
    }
    // Each group's count equals its default_members in CATALOGUES, showing that the group defaults
    // reached through core expand to the same commands as when expanded directly.
    EXPECT_EQ(per_group, (std::map<std::string, std::size_t>{{"core:app", 8},
                                                             {"core:event", 4},
                                                             {"core:image", 5},
                                                             {"core:menu", 22},
                                                             {"core:path", 8},
                                                             {"core:resources", 1},
                                                             {"core:tray", 12},
                                                             {"core:webview", 4},
                                                             {"core:window", 28}}));
    // The first-appearance order matches the order of core's default-set members, not the
    // alphabetical key order used above.
    EXPECT_EQ(group_order, (std::vector<std::string>{"core:path", "core:event", "core:window",
                                                     "core:webview", "core:app", "core:image",
                                                     "core:resources", "core:menu", "core:tray"}));
}

TEST_F(PermissionCatalogues, DefaultSetsExpandToTheirCommandsInMemberOrder) {
    struct Case {
        std::string group;
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases = {
        {"core:app",
         {"version", "name", "toolkit_version", "identifier", "bundle_type", "register_listener",
          "remove_listener", "supports_multiple_windows"}},
        {"core:event", {"listen", "unlisten", "emit", "emit_to"}},
        {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"core:path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"core:menu",
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "set_as_windows_menu_for_nsapp",
          "set_as_help_menu_for_nsapp",
          "is_checked",
          "set_checked",
          "set_icon"}},
        {"core:resources", {"close"}},
        {"core:tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_template",
          "set_show_menu_on_left_click"}},
        {"core:webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"core:window", {"get_all_windows",    "scale_factor",
                         "inner_position",     "outer_position",
                         "inner_size",         "outer_size",
                         "is_fullscreen",      "is_minimized",
                         "is_maximized",       "is_focused",
                         "is_decorated",       "is_resizable",
                         "is_maximizable",     "is_minimizable",
                         "is_closable",        "is_visible",
                         "is_enabled",         "title",
                         "current_monitor",    "primary_monitor",
                         "monitor_from_point", "available_monitors",
                         "cursor_position",    "theme",
                         "is_always_on_top",   "activity_name",
                         "scene_identifier",   "internal_toggle_maximize"}},
        {"global-shortcut", {}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"store",
         {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values",
          "entries", "length", "reload", "save"}},
    };
    // Each list must match exactly and in member order. global-shortcut's empty default set
    // expands to no commands without failing.
    for (const auto& c : cases) {
        const ExpandedPermissions expanded = expand(catalogues, c.group, "default");
        EXPECT_EQ(names(expanded.allowed), c.commands) << c.group;
        EXPECT_TRUE(expanded.denied.empty()) << c.group;
        // Every command records the group whose default was expanded, since these default sets
        // reach no other group.
        for (const auto& command : expanded.allowed) EXPECT_EQ(command.group_key, c.group);
    }
}

TEST_F(PermissionCatalogues, OperationsLeftOutOfDefaultSetsAreStillDefined) {
    const std::map<std::string, std::vector<std::string>> outside = {
        {"core:app",
         {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
          "remove_data_store", "set_app_theme", "set_dock_visibility"}},
        {"core:window",
         {"show", "hide", "set_position", "set_size", "set_ignore_cursor_events",
          "set_always_on_top", "set_shape", "close", "set_title", "set_focus", "create"}},
        {"core:webview", {"create_webview", "webview_close", "set_webview_zoom", "print"}},
        {"global-shortcut",
         {"register", "register_all", "unregister", "unregister_all", "is_registered"}},
        {"opener", {"open_path"}},
    };
    for (const auto& [group, operations] : outside) {
        const auto granted = names(expand(catalogues, group, "default").allowed);
        for (const auto& operation : operations) {
            // The operation must not be granted by the group's default set.
            EXPECT_EQ(std::count(granted.begin(), granted.end(), operation), 0) << operation;
            std::string words = operation;
            // Reverses snake, for example set_dock_visibility becomes set-dock-visibility, and
            // then looks up allow-set-dock-visibility and deny-set-dock-visibility.
            std::replace(words.begin(), words.end(), '_', '-');
            const auto& catalogue = catalogues.at(group);
            const PermissionDefinition* allow = catalogue.definition("allow-" + words);
            const PermissionDefinition* deny = catalogue.definition("deny-" + words);
            ASSERT_TRUE(allow && deny) << group << " " << operation;
            EXPECT_EQ(allow->allowed_commands, std::vector<std::string>{operation});
            EXPECT_EQ(deny->denied_commands, std::vector<std::string>{operation});
        }
    }
}

TEST_F(PermissionCatalogues, TheOpenerDefaultUrlDefinitionCarriesTheOnlyScopeValues) {
    const std::vector<ScopeValue> urls = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    const auto& opener = catalogues.at("opener");
    // allow-default-urls is the first entry in opener's definition order.
    EXPECT_EQ(opener.definitions.begin()->first, "allow-default-urls");
    const PermissionDefinition& urls_definition = opener.definitions.at("allow-default-urls");
    EXPECT_TRUE(urls_definition.allowed_commands.empty());
    EXPECT_TRUE(urls_definition.denied_commands.empty());
    EXPECT_EQ(urls_definition.allowed_scope_values, urls);

    // Expanding the URL definition alone yields no commands and one global scope holding the four
    // URL patterns.
    const ExpandedPermissions alone = expand(catalogues, "opener", "allow-default-urls");
    EXPECT_TRUE(alone.allowed.empty());
    ASSERT_EQ(alone.scopes.size(), 1u);
    EXPECT_EQ(alone.scopes[0].allowed, urls);
    EXPECT_TRUE(alone.scopes[0].global);

    // The opener default set includes the URL definition, so its expansion carries the same single
    // scope alongside its commands.
    const ExpandedPermissions whole = expand(catalogues, "opener", "default");
    ASSERT_EQ(whole.scopes.size(), 1u);
    EXPECT_EQ(whole.scopes[0].allowed, urls);

    // These six catalogues hold 2 + 24 + 36 + 10 + 7 + 28 = 107 definitions, and exactly one of
    // them has allowed scope values.
    std::size_t scoped = 0, definitions = 0;
    for (const auto& key :
         {"core:resources", "core:tray", "core:webview", "global-shortcut", "opener", "store"}) {
        for (const auto& [id, d] : catalogues.at(key).definitions) {
            ++definitions;
            scoped += d.allowed_scope_values.has_value();
        }
    }
    EXPECT_EQ(definitions, 107u);
    EXPECT_EQ(scoped, 1u);
}

TEST_F(PermissionCatalogues, ExpansionFindsNothingForUnknownNamesOrACycle) {
    // An unknown group, an unknown definition in a known group, and an unknown set name each
    // expand to an empty optional.
    EXPECT_FALSE(expand_permission(catalogues, "core:nothing", "default"));
    EXPECT_FALSE(expand_permission(catalogues, "core:window", "allow-fly"));
    EXPECT_FALSE(expand_permission(catalogues, "store", "everything"));

    // Adding core's own default to core:event's default set lets core:default reach itself through
    // core:event, and that cycle makes expansion return nothing.
    catalogues.at("core:event").default_set->members.push_back("core:default");
    EXPECT_FALSE(expand_permission(catalogues, "core", "default"));
}

TEST(PageGroupName, DropsTheCoreKeyOnly) {
    // Only the "core:" prefix is removed; other keys are returned whole, hyphens included.
    EXPECT_EQ(page_group_name("core:window"), "window");
    EXPECT_EQ(page_group_name("core:resources"), "resources");
    EXPECT_EQ(page_group_name("opener"), "opener");
    EXPECT_EQ(page_group_name("global-shortcut"), "global-shortcut");
}

}  // namespace
}  // namespace parlandrix::config
