#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace parlandrix::service {

// The arguments of one call from the page, as the bridge parsed them: a JSON value
// (objects keep their members sorted by key), or a raw bytes payload.
struct InvokeArgs {
    std::variant<nlohmann::json, std::vector<std::uint8_t>> body = nlohmann::json::object();

    const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&body); }
    bool is_bytes() const { return std::holds_alternative<std::vector<std::uint8_t>>(body); }
};

// A command's answer: the result written as JSON text, or one error text.
using CommandResult = Result<std::string>;

// Called exactly once, from whichever thread finished the command.
using Responder = std::function<void(CommandResult)>;

}  // namespace parlandrix::service
