#pragma once

#include "framework/operation_registry.hpp"
#include "framework/store.hpp"

namespace parlandrix::framework {

// The store plugin's fourteen operations, `plugin:store|...`, on stores held by resource id.
void register_store_operations(OperationRegistry& registry, StoreRegistry& stores);

}  // namespace parlandrix::framework
