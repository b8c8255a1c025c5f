#include "framework/bounded_json.hpp"

#include <optional>

namespace parlandrix::framework {

namespace {

struct Scan {
    // The deepest nesting of arrays and objects, brackets inside strings not counted.
    std::size_t deepest = 0;
    // Where the escape of the first unpaired surrogate begins (its backslash), if there is one.
    std::optional<std::size_t> lone_surrogate;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a `\uXXXX` escape whose backslash is at `at`, if the text holds one there.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

Scan scan(std::string_view text) {
    Scan found;
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                const std::optional<unsigned> unit = unicode_escape(text, i);
                if (!unit) {
                    ++i;  // the escaped character, a quotation mark among them
                    continue;
                }
                std::size_t length = 6;
                if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                    const std::optional<unsigned> low = unicode_escape(text, i + 6);
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        length = 12;
                    } else if (!found.lone_surrogate) {
                        found.lone_surrogate = i;
                    }
                } else if (*unit >= 0xDC00 && *unit <= 0xDFFF && !found.lone_surrogate) {
                    found.lone_surrogate = i;
                }
                i += length - 1;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            found.deepest = std::max(found.deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return found;
}

}  // namespace

BoundedJson parse_bounded_json(std::string_view text) {
    const Scan found = scan(text);
    if (found.deepest > MAX_JSON_DEPTH) return JsonRefused{JsonRefusal::too_deep, TOO_DEEP};
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        // The parser stops past the first fault it meets; the surrogate is the fault when it stops
        // at or after that escape rather than at something earlier.
        const bool at_surrogate = found.lone_surrogate && error.byte > *found.lone_surrogate;
        return JsonRefused{at_surrogate ? JsonRefusal::unpaired_surrogate : JsonRefusal::invalid,
                           error.what()};
    } catch (const nlohmann::json::exception& error) {
        return JsonRefused{JsonRefusal::invalid, error.what()};
    }
}

}  // namespace parlandrix::framework
