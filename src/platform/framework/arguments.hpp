/*
 * Helpers that read typed members from a command's JSON arguments. Each take_ function returns the
 * value, or a Failure whose text begins "invalid args `key`: ". Arguments that are not an object
 * are treated as lacking every key.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"

namespace parlandrix::framework {

// Readers of the framework operations' arguments; their texts name the key.
inline const nlohmann::json* find_member(const nlohmann::json& args, const char* key) {
    // An array, null or scalar argument gives null here, so a take_ function reports the key as
    // missing.
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

inline Failure invalid_argument(const char* key, const std::string& detail) {
    return fail(std::string("invalid args `") + key + "`: " + detail);
}

inline Result<std::string> take_string(const nlohmann::json& args, const char* key) {
    const nlohmann::json* value = find_member(args, key);
    // The key appears twice in this text, for example "invalid args `id`: command is missing
    // required key id".
    if (!value) return invalid_argument(key, std::string("command is missing required key ") + key);
    if (!value->is_string()) return invalid_argument(key, "expected a string");
    return value->get<std::string>();
}

inline Result<bool> take_bool(const nlohmann::json& args, const char* key) {
    const nlohmann::json* value = find_member(args, key);
    if (!value) return invalid_argument(key, std::string("command is missing required key ") + key);
    if (!value->is_boolean()) return invalid_argument(key, "expected a boolean");
    return value->get<bool>();
}

inline Result<std::uint64_t> take_u64(const nlohmann::json& args, const char* key) {
    const nlohmann::json* value = find_member(args, key);
    if (!value) return invalid_argument(key, std::string("command is missing required key ") + key);
    // A non-negative integer held as signed is still accepted, so 5 passes while -1 and 1.5 are
    // refused.
    if (!value->is_number_unsigned()) {
        if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
            return value->get<std::uint64_t>();
        return invalid_argument(key, "expected a non-negative integer");
    }
    return value->get<std::uint64_t>();
}

inline Result<double> take_number(const nlohmann::json& args, const char* key) {
    const nlohmann::json* value = find_member(args, key);
    if (!value) return invalid_argument(key, std::string("command is missing required key ") + key);
    if (!value->is_number()) return invalid_argument(key, "expected a number");
    // Integers are accepted too and converted to double.
    return value->get<double>();
}

}  // namespace parlandrix::framework
