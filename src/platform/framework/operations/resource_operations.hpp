#pragma once

#include "framework/operation_registry.hpp"
#include "framework/store.hpp"

namespace parlandrix::framework {

// The resource group, `plugin:resources|close`: the loaded stores are the only resources.
void register_resource_operations(OperationRegistry& registry, StoreRegistry& stores);

}  // namespace parlandrix::framework
