#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlandrix::config {

// Naming scheme of the framework's permissions (docs/bridge.md).
inline constexpr std::string_view CORE_GROUP_KEY = "core";  // core groups are "core:<group>"
inline constexpr std::string_view DEFAULT_SET_NAME = "default";
inline constexpr std::string_view ALLOW_PREFIX = "allow-";
inline constexpr std::string_view DENY_PREFIX = "deny-";

// A scope value: a boolean, a number, a text, a list of values or a map from text to value.
using ScopeValue = nlohmann::json;

enum class TargetPlatform { windows, macos, linux, android, ios };

struct PermissionDefinition {
    std::string identifier;
    std::vector<std::string> allowed_commands;  // operation names in snake case, e.g. "set_size"
    std::vector<std::string> denied_commands;
    std::optional<std::string> description;
    std::optional<std::vector<ScopeValue>> allowed_scope_values;
    std::optional<std::vector<ScopeValue>> denied_scope_values;
    std::optional<std::vector<TargetPlatform>> platforms;
    std::optional<std::uint64_t> version;

    bool operator==(const PermissionDefinition&) const = default;
};

struct PermissionSetDefinition {
    std::string identifier;
    std::string description;
    // A definition of the same catalogue by identifier, or "<group key>:default".
    std::vector<std::string> members;

    bool operator==(const PermissionSetDefinition&) const = default;
};

struct PermissionCatalogue {
    std::optional<PermissionSetDefinition> default_set;
    std::map<std::string, PermissionDefinition, std::less<>> definitions;
    std::map<std::string, PermissionSetDefinition, std::less<>> named_sets;
    std::optional<nlohmann::json> global_scope_schema;

    const PermissionDefinition* definition(std::string_view identifier) const;
    const PermissionSetDefinition* named_set(std::string_view identifier) const;
};

// Group key ("core", "core:window", "opener", ...) -> catalogue, in key order.
using CatalogueMap = std::map<std::string, PermissionCatalogue, std::less<>>;

// The thirteen catalogues of this application, built from their tables.
CatalogueMap build_permission_catalogues();

// The group name as pages use it in command keys: "core:window" -> "window".
std::string_view page_group_name(std::string_view group_key);

// What a set or permission stands for once every member is followed.
struct ExpandedPermissions {
    struct Command {
        std::string group_key;  // the catalogue the command belongs to
        std::string name;       // e.g. "set_size"
        bool operator==(const Command&) const = default;
    };
    std::vector<Command> allowed;
    std::vector<Command> denied;
    struct Scope {
        std::string group_key;
        std::vector<ScopeValue> allowed;
        std::vector<ScopeValue> denied;
        bool global = true;  // from a definition that allows and denies no command
    };
    std::vector<Scope> scopes;  // from definitions that carry scope values
};

// Expands the permission or set `identifier` of the catalogue `group_key`, in member order;
// nullopt when either is unknown or a set refers to itself through its members.
std::optional<ExpandedPermissions> expand_permission(const CatalogueMap& catalogues,
                                                     std::string_view group_key,
                                                     std::string_view identifier);

}  // namespace parlandrix::config
