/*
 * Registers plugin:app|name, identifier and version, each answering with its own copy of the
 * identity text as a JSON string, whatever the call's arguments.
 */
#include "framework/operations/app_operations.hpp"

namespace parlandrix::framework {

void register_app_operations(OperationRegistry& registry, AppIdentity identity) {
    for (auto [operation, text] :
         {std::pair{"name", identity.name}, std::pair{"identifier", identity.identifier},
          std::pair{"version", identity.version}}) {
        registry.add("app", operation,
                     [text = text](const OperationCall&) -> Result<nlohmann::json> {
                         return nlohmann::json(text);
                     });
    }
}

}  // namespace parlandrix::framework
