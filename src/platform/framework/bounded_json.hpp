#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace parlandrix::framework {

// Deeper JSON than this is refused where it enters: copying or printing a value recurses once
// per level, so a page could otherwise overflow the stack with a deep enough array.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;
inline constexpr char TOO_DEEP[] = "more than 128 levels of nested arrays and objects";

// Why a JSON text was refused; callers branch on this, never on the parser's wording.
enum class JsonRefusal {
    too_deep,
    // A `\uXXXX` escape of half a surrogate pair, which no UTF-8 text can carry.
    unpaired_surrogate,
    invalid,
};

struct JsonRefused {
    JsonRefusal why;
    // For a person to read: TOO_DEEP, or the parser's message.
    std::string text;
};

// The value of a JSON text, or why it was refused.
class BoundedJson {
  public:
    BoundedJson(nlohmann::json value) : state_(std::move(value)) {}
    BoundedJson(JsonRefused refused) : state_(std::move(refused)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    nlohmann::json& value() & { return std::get<0>(state_); }
    nlohmann::json&& value() && { return std::get<0>(std::move(state_)); }
    nlohmann::json* operator->() { return &value(); }
    nlohmann::json& operator*() & { return value(); }

    JsonRefusal refusal() const { return std::get<1>(state_).why; }
    const std::string& error() const { return std::get<1>(state_).text; }

  private:
    std::variant<nlohmann::json, JsonRefused> state_;
};

// Refuses nesting beyond MAX_JSON_DEPTH before parsing, and says which kind of refusal it is.
BoundedJson parse_bounded_json(std::string_view text);

}  // namespace parlandrix::framework
