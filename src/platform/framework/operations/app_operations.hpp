#pragma once

#include <string>

#include "framework/operation_registry.hpp"

namespace parlandrix::framework {

struct AppIdentity {
    std::string name;
    std::string identifier;
    std::string version;
};

// The app group, `plugin:app|name`, `identifier` and `version`.
void register_app_operations(OperationRegistry& registry, AppIdentity identity);

}  // namespace parlandrix::framework
