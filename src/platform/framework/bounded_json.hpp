#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.hpp"

namespace parlandrix::framework {

// Deeper JSON than this is refused where it enters: copying or printing a value recurses once
// per level, so a page could otherwise overflow the stack with a deep enough array.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;
inline constexpr char TOO_DEEP[] = "more than 128 levels of nested arrays and objects";

// The value of a JSON text; fails with TOO_DEEP, or with the parser's message.
Result<nlohmann::json> parse_bounded_json(std::string_view text);

}  // namespace parlandrix::framework
