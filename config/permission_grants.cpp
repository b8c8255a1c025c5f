/*
 * Defines the application's three capability grants and resolves them into the command table that
 * the access test reads. resolve_grants compiles each grant's label patterns and expands every
 * permission reference through the catalogues. It files one shared CommandGrant under each allowed
 * or denied command key and appends global scope values per page group. Any unknown reference,
 * uncompilable pattern or command-specific scope stops the whole resolution with an error.
 */
#include "config/permission_grants.hpp"

#include <set>

namespace parlandrix::config {
namespace {

// Stops at the first pattern that fails and passes its error on.
Result<std::vector<GlobPattern>> compile_all(const std::vector<std::string>& patterns) {
    std::vector<GlobPattern> compiled;
    compiled.reserve(patterns.size());
    for (const auto& pattern : patterns) {
        auto glob = GlobPattern::compile(pattern);
        if (!glob) return glob.failure();
        compiled.push_back(std::move(glob).value());
    }
    return compiled;
}

}  // namespace

// For example, "core:window" and "set_size" give "plugin:window|set_size", and "opener" and
// "open_url" give "plugin:opener|open_url".
std::string command_key(std::string_view group_key, std::string_view operation) {
    std::string key(PLUGIN_PREFIX);
    key += page_group_name(group_key);
    key += COMMAND_SEPARATOR;
    key += operation;
    return key;
}

std::vector<CapabilityGrant> application_grants() {
    // A default-constructed rule means local pages only, with no remote address patterns.
    const PageOriginRule local{};
    // Window labels are compiled as glob patterns, so plain labels such as "main" match only
    // themselves.
    return {
        CapabilityGrant{
            .window_labels = {"main", "overlay"},
            .webview_labels = {},
            .page_origin = local,
            .permission_refs = {{"core", "default"}, {"opener", "default"}, {"store", "default"}},
        },
        CapabilityGrant{
            .window_labels = {"main"},
            .webview_labels = {},
            .page_origin = local,
            .permission_refs = {{"core:window", "allow-show"}, {"core:window", "allow-hide"}},
        },
        CapabilityGrant{
            .window_labels = {"overlay"},
            .webview_labels = {},
            .page_origin = local,
            .permission_refs = {{"core:window", "allow-set-position"},
                                {"core:window", "allow-set-size"},
                                {"core:window", "allow-set-ignore-cursor-events"},
                                {"core:window", "allow-set-always-on-top"},
                                {"core:window", "allow-set-shape"}},
        },
    };
}

Result<ResolvedCommandTable> resolve_grants(const CatalogueMap& catalogues,
                                            const std::vector<CapabilityGrant>& grants) {
    ResolvedCommandTable table;
    for (const auto& grant : grants) {
        auto windows = compile_all(grant.window_labels);
        if (!windows) return windows.failure();
        auto webviews = compile_all(grant.webview_labels);
        if (!webviews) return webviews.failure();
        // Built once per grant and copied into every command key the grant reaches; scope_ref
        // stays empty because no command scopes are produced.
        const CommandGrant entry{grant.page_origin, *windows, *webviews, std::nullopt};
        // One entry per grant and key, however many of its sets reach the operation.
        std::set<std::string> allowed_here, denied_here;

        for (const auto& ref : grant.permission_refs) {
            auto expanded = expand_permission(catalogues, ref.group_key, ref.identifier);
            if (!expanded) {
                return fail("Permission " + ref.group_key + ":" + ref.identifier + " not found");
            }
            for (const auto& command : expanded->allowed) {
                std::string key = command_key(command.group_key, command.name);
                // The set records keys already filed for this grant, so two sets reaching the same
                // command add one entry, while separate grants each add their own.
                if (allowed_here.insert(key).second) table.allowed_commands[key].push_back(entry);
            }
            for (const auto& command : expanded->denied) {
                std::string key = command_key(command.group_key, command.name);
                if (denied_here.insert(key).second) table.denied_commands[key].push_back(entry);
            }
            for (const auto& scope : expanded->scopes) {
                // A scope tied to particular commands would need command scopes, which no
                // permission here has; refusing it keeps a command from running unscoped.
                if (!scope.global) {
                    return fail("Permission " + ref.group_key + ":" + ref.identifier +
                                " scopes its commands, which is not supported");
                }
                // Scopes are keyed by page group name, so the opener's default URLs land under
                // "opener". Values from every grant are appended without removing repeats.
                ScopeSet& global =
                    table.global_scopes[std::string(page_group_name(scope.group_key))];
                global.allow_values.insert(global.allow_values.end(), scope.allowed.begin(),
                                           scope.allowed.end());
                global.deny_values.insert(global.deny_values.end(), scope.denied.begin(),
                                          scope.denied.end());
            }
        }
    }
    return table;
}

}  // namespace parlandrix::config
