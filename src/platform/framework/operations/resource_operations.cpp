/*
 * Registers plugin:resources|close, which closes the loaded store with the given numeric rid.
 */
#include "framework/operations/resource_operations.hpp"

#include "framework/arguments.hpp"

namespace parlandrix::framework {

void register_resource_operations(OperationRegistry& registry, StoreRegistry& stores) {
    registry.add("resources", "close",
                 [&stores](const OperationCall& call) -> Result<nlohmann::json> {
                     Result<std::uint64_t> rid = take_u64(call.args, "rid");
                     if (!rid) return rid.failure();
                     // An unknown rid fails with its number, for example "resource id 7 is
                     // invalid".
                     if (!stores.close(*rid))
                         return fail("resource id " + std::to_string(*rid) + " is invalid");
                     return nlohmann::json(nullptr);
                 });
}

}  // namespace parlandrix::framework
