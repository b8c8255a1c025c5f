#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/glob_pattern.hpp"
#include "config/permission_catalogue.hpp"

namespace parlandrix::config {

// Command keys of framework operations: "plugin:<page group>|<operation>".
inline constexpr std::string_view PLUGIN_PREFIX = "plugin:";
inline constexpr std::string_view COMMAND_SEPARATOR = "|";
// The framework's own operation that hands a page the data of a channel; never access-tested.
inline constexpr std::string_view FETCH_CHANNEL_DATA_COMMAND =
    "plugin:__internal|fetch_channel_data";

// "plugin:" + page group name + "|" + operation.
std::string command_key(std::string_view group_key, std::string_view operation);

// Which pages a grant is for: local pages, or remote pages whose address matches a pattern.
struct PageOriginRule {
    bool local = true;
    std::vector<GlobPattern> remote_urls;  // only when !local

    bool operator==(const PageOriginRule&) const = default;
};

struct PermissionRef {
    std::string group_key;   // "core", "core:window", "opener", ...
    std::string identifier;  // "default", "allow-show", ...
};

struct CapabilityGrant {
    std::vector<std::string> window_labels;  // glob patterns
    std::vector<std::string> webview_labels;
    PageOriginRule page_origin;
    std::vector<PermissionRef> permission_refs;
};

// The application's three grants.
std::vector<CapabilityGrant> application_grants();

struct ScopeSet {
    std::vector<ScopeValue> allow_values;
    std::vector<ScopeValue> deny_values;

    bool operator==(const ScopeSet&) const = default;
};

struct CommandGrant {
    PageOriginRule page_origin;
    std::vector<GlobPattern> window_labels;
    std::vector<GlobPattern> webview_labels;
    std::optional<std::uint64_t> scope_ref;

    bool operator==(const CommandGrant&) const = default;
};

// What the access test consults; keys in byte order.
struct ResolvedCommandTable {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
    std::map<std::uint64_t, ScopeSet> command_scopes;
    std::map<std::string, ScopeSet, std::less<>> global_scopes;  // plugin page name -> scope
    bool check_app_commands = false;
};

// Expands grants against the catalogues; fails on a reference to no catalogue, set or
// permission, or on a label pattern that does not compile.
Result<ResolvedCommandTable> resolve_grants(const CatalogueMap& catalogues,
                                            const std::vector<CapabilityGrant>& grants);

}  // namespace parlandrix::config
