/*
 * Turns the fixed tables into per-group permission catalogues and expands a named permission or
 * set into the commands and scopes it stands for. build_catalogue derives an allow- and a deny-
 * definition for each operation, plus any scope-carrying definitions and a default set.
 * expand_permission then follows set members depth first, within the same catalogue or across to
 * another group's set, and collects results in member order. A set met again while it is still
 * being expanded ends the whole expansion with nullopt.
 */
#include "config/permission_catalogue.hpp"

#include <algorithm>
#include <set>

#include "config/permission_tables.hpp"

namespace parlandrix::config {
namespace {

// Turns an operation name into its permission suffix: "set_size" becomes "set-size".
std::string kebab(std::string_view snake) {
    std::string out(snake);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

PermissionCatalogue build_catalogue(const CatalogueTable& table) {
    PermissionCatalogue catalogue;
    // Every catalogue gets a default set, even when its table lists no members; that set is then
    // empty.
    catalogue.default_set = PermissionSetDefinition{
        std::string(DEFAULT_SET_NAME), "",
        std::vector<std::string>(table.default_members.begin(), table.default_members.end())};
    for (const auto& row : table.scoped_definitions) {
        PermissionDefinition scoped;
        scoped.identifier = std::string(row.identifier);
        std::vector<ScopeValue> values;
        for (auto value : row.allowed_values) {
            ScopeValue entry = ScopeValue::object();
            // Each allowed value becomes a one-key object under the row's field name: field "url"
            // and value "tel:*" give {"url": "tel:*"}.
            entry[std::string(row.field)] = std::string(value);
            values.push_back(std::move(entry));
        }
        scoped.allowed_scope_values = std::move(values);
        std::string id = scoped.identifier;
        catalogue.definitions.insert_or_assign(std::move(id), std::move(scoped));
    }
    // Operation definitions are inserted after scoped ones, so an operation whose derived
    // identifier equals a scoped row's would replace it.
    for (auto operation : table.operations) {
        PermissionDefinition allow;
        allow.identifier = std::string(ALLOW_PREFIX) + kebab(operation);
        allow.allowed_commands = {std::string(operation)};
        std::string id = allow.identifier;
        catalogue.definitions.insert_or_assign(std::move(id), std::move(allow));
    }
    for (auto operation : table.operations) {
        PermissionDefinition deny;
        deny.identifier = std::string(DENY_PREFIX) + kebab(operation);
        deny.denied_commands = {std::string(operation)};
        std::string id = deny.identifier;
        catalogue.definitions.insert_or_assign(std::move(id), std::move(deny));
    }
    return catalogue;
}

// A member naming another catalogue's set: "<group key>:<set>", where the group key is known.
bool split_reference(const CatalogueMap& catalogues, std::string_view member,
                     std::string_view& group, std::string_view& set) {
    // Splits at the last colon so group keys that contain colons stay whole: "core:window:default"
    // gives "core:window" and "default".
    auto colon = member.rfind(':');
    if (colon == std::string_view::npos) return false;
    group = member.substr(0, colon);
    set = member.substr(colon + 1);
    // A prefix that names no catalogue makes the whole member an identifier of the current
    // catalogue instead.
    return catalogues.find(group) != catalogues.end();
}

bool expand_into(const CatalogueMap& catalogues, std::string_view group_key,
                 std::string_view identifier, std::set<std::string>& visiting,
                 ExpandedPermissions& out) {
    auto found = catalogues.find(group_key);
    if (found == catalogues.end()) return false;
    const PermissionCatalogue& catalogue = found->second;

    // A definition wins over a set of the same identifier; it adds its commands and, when it has
    // scope values, one scope entry.
    if (const PermissionDefinition* definition = catalogue.definition(identifier)) {
        for (const auto& command : definition->allowed_commands) {
            out.allowed.push_back({std::string(group_key), command});
        }
        for (const auto& command : definition->denied_commands) {
            out.denied.push_back({std::string(group_key), command});
        }
        if (definition->allowed_scope_values || definition->denied_scope_values) {
            // The scope counts as global when the definition names no command, as with the
            // opener's allow-default-urls.
            out.scopes.push_back(
                {std::string(group_key),
                 definition->allowed_scope_values.value_or(std::vector<ScopeValue>{}),
                 definition->denied_scope_values.value_or(std::vector<ScopeValue>{}),
                 definition->allowed_commands.empty() && definition->denied_commands.empty()});
        }
        return true;
    }

    const PermissionSetDefinition* set = nullptr;
    // "default" reaches the default set, which build_catalogue always fills in; other names are
    // looked up among the named sets.
    if (identifier == DEFAULT_SET_NAME && catalogue.default_set) {
        set = &*catalogue.default_set;
    } else {
        set = catalogue.named_set(identifier);
    }
    if (set == nullptr) return false;

    std::string self = std::string(group_key) + ":" + std::string(identifier);
    // visiting holds the sets on the current path, so meeting one again means a cycle, and the
    // expansion fails instead of recursing forever.
    if (!visiting.insert(self).second) return false;
    for (const auto& member : set->members) {
        std::string_view other_group, other_set;
        bool ok = split_reference(catalogues, member, other_group, other_set)
                      ? expand_into(catalogues, other_group, other_set, visiting, out)
                      : expand_into(catalogues, group_key, member, visiting, out);
        // One unresolvable member fails the whole expansion, and everything collected so far is
        // discarded.
        if (!ok) return false;
    }
    // Leaving the path lets a set reached by another route expand a second time, so results may
    // hold duplicates; resolve_grants collapses them per grant.
    visiting.erase(self);
    return true;
}

}  // namespace

const PermissionDefinition* PermissionCatalogue::definition(std::string_view identifier) const {
    auto found = definitions.find(identifier);
    return found == definitions.end() ? nullptr : &found->second;
}

const PermissionSetDefinition* PermissionCatalogue::named_set(std::string_view identifier) const {
    auto found = named_sets.find(identifier);
    return found == named_sets.end() ? nullptr : &found->second;
}

CatalogueMap build_permission_catalogues() {
    CatalogueMap catalogues;
    for (const auto& table : catalogue_tables()) {
        catalogues.insert_or_assign(std::string(table.group_key), build_catalogue(table));
    }
    return catalogues;
}

std::string_view page_group_name(std::string_view group_key) {
    // The colon is part of the prefix, so "core" and "opener" come back unchanged, while
    // "core:window" gives "window".
    const std::string core_prefix = std::string(CORE_GROUP_KEY) + ":";
    if (group_key.starts_with(core_prefix)) group_key.remove_prefix(core_prefix.size());
    return group_key;
}

std::optional<ExpandedPermissions> expand_permission(const CatalogueMap& catalogues,
                                                     std::string_view group_key,
                                                     std::string_view identifier) {
    // Fresh state per call, so nothing carries over between expansions.
    ExpandedPermissions out;
    std::set<std::string> visiting;
    if (!expand_into(catalogues, group_key, identifier, visiting, out)) return std::nullopt;
    return out;
}

}  // namespace parlandrix::config
