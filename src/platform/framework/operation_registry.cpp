/*
 * Keeps framework operations in a map keyed by "plugin:" + group + "|" + operation; adding a key
 * again replaces the earlier operation, and the transparent comparator lets lookup take a
 * string_view without building a string.
 */
#include "framework/operation_registry.hpp"

namespace parlandrix::framework {

void OperationRegistry::add(std::string_view group, std::string_view operation, Operation run) {
    std::string key(PLUGIN_PREFIX);
    key.append(group).append("|").append(operation);
    operations_.insert_or_assign(std::move(key), std::move(run));
}

const Operation* OperationRegistry::find(std::string_view command) const {
    auto found = operations_.find(command);
    return found == operations_.end() ? nullptr : &found->second;
}

}  // namespace parlandrix::framework
