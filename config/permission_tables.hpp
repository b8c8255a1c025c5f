#pragma once

#include <span>
#include <string_view>

namespace parlandrix::config {

// A definition outside the allow/deny pattern: allows no command, carries URL patterns.
struct ScopedDefinitionRow {
    std::string_view identifier;
    std::string_view field;  // the scope value's one member
    std::span<const std::string_view> allowed_values;
};

// One catalogue as data. Each operation gets "allow-<kebab>" and "deny-<kebab>".
struct CatalogueTable {
    std::string_view group_key;
    std::span<const std::string_view> operations;       // snake case, text order
    std::span<const std::string_view> default_members;  // identifiers, in set order
    std::span<const ScopedDefinitionRow> scoped_definitions;
};

// The thirteen catalogue tables, in key order.
std::span<const CatalogueTable> catalogue_tables();

}  // namespace parlandrix::config
