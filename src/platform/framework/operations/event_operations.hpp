#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/operation_registry.hpp"

namespace parlandrix::framework {

inline constexpr char INVALID_EVENT_NAME[] =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
bool valid_event_name(std::string_view name);

// Where events go: listeners belong to a window's current document.
class EventRouter {
  public:
    virtual ~EventRouter() = default;
    virtual void listen(std::string_view window, const std::string& event, double handler) = 0;
    virtual void unlisten(std::string_view window, const std::string& event, double handler) = 0;
    // To every window, or to the windows of the target label.
    virtual Status send(const std::string& event, const nlohmann::json& payload,
                        const std::string* target) = 0;
};

// The event group, `plugin:event|listen`, `unlisten`, `emit` and `emit_to`.
void register_event_operations(OperationRegistry& registry, EventRouter& events);

}  // namespace parlandrix::framework
