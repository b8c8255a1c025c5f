/*
 * Builds the wording of argument faults: how a found JSON value is named, and the texts that wrap
 * a detail with the command and key. Each text is assembled by join_text, which sizes the result
 * once before appending. Strings inside a fault are shown as quoted literals with their control
 * bytes escaped, so a fault text stays on one line.
 */
#include "service/argument_faults.hpp"

#include "service/command_records.hpp"

namespace parlandrix::service {
namespace {

using nlohmann::json;

// Only ASCII control bytes, quote and backslash are escaped; bytes 0x80 and up are copied
// unchanged, so UTF-8 passes through. Casting to unsigned char keeps those bytes, negative when
// char is signed, out of the control-byte test.
void append_string_literal_for_fault(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    const auto byte = static_cast<unsigned char>(c);
                    out += "\\u{";
                    if (byte >= 0x10) out += HEX[byte >> 4];
                    out += HEX[byte & 0xf];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

std::string join_text(std::initializer_list<std::string_view> parts) {
    std::string out;
    std::size_t size = 0;
    // The first pass only sums the sizes so the reserve makes the appends need no further
    // allocation.
    for (std::string_view part : parts) size += part.size();
    out.reserve(size);
    for (std::string_view part : parts) out += part;
    return out;
}

std::string invalid_type(const json& found, std::string_view expected) {
    // For 5 expected as "a string" this gives "invalid type: integer `5`, expected a string".
    return join_text({"invalid type: ", describe_json_value(found), ", expected ", expected});
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view detail) {
    return join_text({"invalid args `", key, "` for command `", command, "`: ", detail});
}

std::string describe_json_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            // Unsigned integers get their own case so values above the int64 range, such as
            // 18446744073709551615, print exactly.
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string: {
            std::string out = "string ";
            // A string "a\"b" is named as string "a\"b", with the quote escaped as in the literal.
            append_string_literal_for_fault(out, value.get_ref<const std::string&>());
            return out;
        }
        case json::value_t::binary:
            return "byte array";
        case json::value_t::discarded:
            break;
    }
    return "unknown value";
}

}  // namespace parlandrix::service
