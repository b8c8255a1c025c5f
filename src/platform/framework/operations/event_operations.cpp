/*
 * Registers the event operations, which pass a page's listen, unlisten and emit requests on to an
 * EventRouter after checking their arguments. Each operation first reads and validates the event
 * name, then its own arguments, and returns the first failure it meets unchanged.
 */
#include "framework/operations/event_operations.hpp"

#include "framework/arguments.hpp"

namespace parlandrix::framework {

using nlohmann::json;

// Accepts only non-empty names made of ASCII letters, digits and -, /, : or _: "app:ready" passes,
// while "app ready" and "" fail.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

Result<std::string> event_argument(const json& args) {
    Result<std::string> event = take_string(args, "event");
    if (!event) return event.failure();
    if (!valid_event_name(*event)) return fail(INVALID_EVENT_NAME);
    return event;
}

json payload_argument(const json& args) {
    const json* payload = find_member(args, "payload");
    // A missing payload is sent as JSON null.
    return payload ? *payload : json(nullptr);
}

// The target may be a label string or an object whose string "label" member names the window;
// anything else fails.
Result<std::string> target_argument(const json& args) {
    const json* target = find_member(args, "target");
    if (target && target->is_string()) return target->get<std::string>();
    if (const json* label = target ? find_member(*target, "label") : nullptr;
        label && label->is_string()) {
        return label->get<std::string>();
    }
    return invalid_argument("target", "expected a window label");
}

}  // namespace

void register_event_operations(OperationRegistry& registry, EventRouter& events) {
    // events is held by reference, so the router has to outlive every call of these operations.
    // The listener is filed under the caller's label, and its handler number comes back as the
    // result.
    registry.add("event", "listen", [&events](const OperationCall& call) -> Result<json> {
        Result<std::string> event = event_argument(call.args);
        if (!event) return event.failure();
        Result<double> handler = take_number(call.args, "handler");
        if (!handler) return handler.failure();
        events.listen(call.caller, *event, *handler);
        return json(*handler);
    });
    registry.add("event", "unlisten", [&events](const OperationCall& call) -> Result<json> {
        Result<std::string> event = event_argument(call.args);
        if (!event) return event.failure();
        // Unlisten names the handler by "eventId", the number that listen returned.
        Result<double> handler = take_number(call.args, "eventId");
        if (!handler) return handler.failure();
        events.unlisten(call.caller, *event, *handler);
        return json(nullptr);
    });
    registry.add("event", "emit", [&events](const OperationCall& call) -> Result<json> {
        Result<std::string> event = event_argument(call.args);
        if (!event) return event.failure();
        // A null target sends to every window.
        if (Status sent = events.send(*event, payload_argument(call.args), nullptr); !sent)
            return sent.failure();
        return json(nullptr);
    });
    registry.add("event", "emit_to", [&events](const OperationCall& call) -> Result<json> {
        Result<std::string> event = event_argument(call.args);
        if (!event) return event.failure();
        Result<std::string> target = target_argument(call.args);
        if (!target) return target.failure();
        if (Status sent = events.send(*event, payload_argument(call.args), &*target); !sent)
            return sent.failure();
        return json(nullptr);
    });
}

}  // namespace parlandrix::framework
