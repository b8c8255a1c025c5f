/*
 * Reads the page's call arguments into records and writes command results back as JSON text.
 * Reading goes through find_argument for a named member of the body, then extract_args, which
 * hands the "args" member to an object or positional reader by its shape and wraps any failure
 * with the command and key. Writing builds each result object by hand with a fixed member order,
 * escaping strings with append_json_string and writing absent optionals as null. Fault texts name
 * the found value through describe_json_value, quoting strings with their control bytes escaped.
 */
#include "service/command_records.hpp"

#include <charconv>

namespace parlandrix::service {
namespace {

using nlohmann::json;

constexpr std::string_view ARGS_KEY = "args";
constexpr std::string_view MODEL_PREFERENCE_DESCRIPTION = "struct ModelPreference";
constexpr std::string_view TRANSLATE_FRAME_REQUEST_DESCRIPTION = "struct TranslateFrameRequest";

// The first pass only sums the sizes so the appends after the reserve need no further allocation.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    out.reserve(size);
    for (std::string_view part : parts) out += part;
    return out;
}

// For 5 expected as "a string" this gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const json& found, std::string_view expected) {
    return cat({"invalid type: ", describe_json_value(found), ", expected ", expected});
}

// The named argument of a call, or the detail of why there is none.
Result<const json*> find_argument(const InvokeArgs& args, std::string_view command,
                                  std::string_view key) {
    // A bytes payload has no named members, so every key lookup fails on it.
    if (args.is_bytes()) {
        return fail(cat({"command ", command, " expected a value for key ", key,
                         " but the IPC call used a bytes payload"}));
    }
    const json* body = args.json();
    // A body that is not an object, or lacks the key, gives the same missing-key text. A member
    // whose value is null is found here and fails later on its type.
    if (body != nullptr && body->is_object()) {
        const auto& members = body->get_ref<const json::object_t&>();
        const auto found = members.find(key);
        if (found != members.end()) return &found->second;
    }
    return fail(cat({"command ", command, " missing required key ", key}));
}

template <class Record>
Result<Record> extract_args(const InvokeArgs& args, std::string_view command,
                            std::string_view description,
                            Result<Record> (*from_object)(const json&),
                            Result<Record> (*from_array)(const json&)) {
    Result<const json*> value = find_argument(args, command, ARGS_KEY);
    if (!value) return fail(invalid_argument_text(command, ARGS_KEY, value.error()));
    const json& found = **value;
    // Any shape other than object or array fails with the record's description, e.g. a string
    // gives "invalid type: string \"x\", expected struct TranslateFrameRequest".
    Result<Record> record = found.is_object() ? from_object(found)
                            : found.is_array()
                                ? from_array(found)
                                : Result<Record>(fail(invalid_type(found, description)));
    // The reader's detail is wrapped once, as "invalid args `args` for command `translate_frame`:
    // " followed by the detail.
    if (!record) return fail(invalid_argument_text(command, ARGS_KEY, record.error()));
    return record;
}

void append_integer(std::string& out, std::int64_t value) {
    // The longest int64 text, "-9223372036854775808", is 20 characters, so 24 bytes always hold it
    // and to_chars cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_optional_integer(std::string& out, const std::optional<std::int64_t>& value) {
    if (value) {
        append_integer(out, *value);
    } else {
        out += "null";
    }
}

// Only ASCII control bytes, quote and backslash are escaped; bytes 0x80 and up are copied
// unchanged. Casting to unsigned char keeps those bytes, negative when char is signed, out of the
// control-byte test.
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

std::string_view describe_model_preference() { return MODEL_PREFERENCE_DESCRIPTION; }
std::string_view describe_translate_frame_request() { return TRANSLATE_FRAME_REQUEST_DESCRIPTION; }

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view detail) {
    // For create_stream with a missing "args" this reads "invalid args `args` for command
    // `create_stream`: command create_stream missing required key args".
    return cat({"invalid args `", key, "` for command `", command, "`: ", detail});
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
            // Unsigned integers get their own case so values above the int64 range print exactly.
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string: {
            std::string out = "string ";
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

Result<ModelPreference> model_preference_from_object(const json& object) {
    ModelPreference record;
    const auto found = object.find("modelPreference");
    // An absent or null member leaves the record default-constructed; other members are ignored.
    if (found == object.end() || found->is_null()) return record;
    if (!found->is_string()) return fail(invalid_type(*found, "a string"));
    record.model_preference = found->get<std::string>();
    return record;
}

Result<ModelPreference> model_preference_from_array(const json& array) {
    if (array.empty()) {
        return fail("invalid length 0, expected struct ModelPreference with 1 element");
    }
    ModelPreference record;
    const json& first = array[0];
    // The element's type is checked before the length, so [5, 1] fails on the type and ["x", 1]
    // fails on the length.
    if (first.is_string()) {
        record.model_preference = first.get<std::string>();
    } else if (!first.is_null()) {
        return fail(invalid_type(first, "a string"));
    }
    if (array.size() > 1) {
        return fail(cat({"invalid length ", std::to_string(array.size()),
                         ", expected fewer elements in array"}));
    }
    return record;
}

Result<TranslateFrameRequest> translate_frame_request_from_object(const json& object) {
    TranslateFrameRequest record;
    bool seen[3] = {false, false, false};
    constexpr std::string_view keys[3] = {"streamId", "modelId", "targetLanguage"};
    std::string* fields[3] = {&record.stream_id, &record.model_id, &record.target_language};
    // Members in ascending key order, as the parsed object holds them.
    for (const auto& [key, value] : object.items()) {
        // A non-string under any of the three keys fails at once; with several bad fields, the one
        // reported is the first in key order: modelId, then streamId, then targetLanguage.
        for (int i = 0; i < 3; ++i) {
            if (key != keys[i]) continue;
            if (!value.is_string()) return fail(invalid_type(value, "a string"));
            *fields[i] = value.get<std::string>();
            seen[i] = true;
        }
    }
    // Missing fields are reported in the order streamId, modelId, targetLanguage.
    for (int i = 0; i < 3; ++i) {
        if (!seen[i]) return fail(cat({"missing field `", keys[i], "`"}));
    }
    return record;
}

Result<TranslateFrameRequest> translate_frame_request_from_array(const json& array) {
    TranslateFrameRequest record;
    std::string* fields[3] = {&record.stream_id, &record.model_id, &record.target_language};
    // Elements are read by position into stream, model and target language; each is type-checked
    // before the next length check, so ["a", 5] fails on the type and ["a"] on the length.
    for (std::size_t i = 0; i < 3; ++i) {
        if (i >= array.size()) {
            return fail(cat({"invalid length ", std::to_string(array.size()),
                             ", expected struct TranslateFrameRequest with 3 elements"}));
        }
        if (!array[i].is_string()) return fail(invalid_type(array[i], "a string"));
        *fields[i] = array[i].get<std::string>();
    }
    // Extra elements are refused only after the first three have passed.
    if (array.size() > 3) {
        return fail(cat({"invalid length ", std::to_string(array.size()),
                         ", expected fewer elements in array"}));
    }
    return record;
}

Result<ModelPreference> extract_create_stream_args(const InvokeArgs& args) {
    return extract_args<ModelPreference>(args, "create_stream", MODEL_PREFERENCE_DESCRIPTION,
                                         model_preference_from_object, model_preference_from_array);
}

Result<TranslateFrameRequest> extract_translate_frame_args(const InvokeArgs& args) {
    return extract_args<TranslateFrameRequest>(
        args, "translate_frame", TRANSLATE_FRAME_REQUEST_DESCRIPTION,
        translate_frame_request_from_object, translate_frame_request_from_array);
}

Result<std::string> take_string_argument(const InvokeArgs& args, std::string_view command,
                                         std::string_view key) {
    // The key is looked up directly in the body, not under "args".
    Result<const json*> value = find_argument(args, command, key);
    if (!value) return fail(invalid_argument_text(command, key, value.error()));
    const json& found = **value;
    if (!found.is_string()) {
        return fail(invalid_argument_text(command, key, invalid_type(found, "a string")));
    }
    return found.get<std::string>();
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    // The reserve covers the text and its two quotes; escapes may still grow the string.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes that need no escape, including every byte 0x80 and up, are skipped here and copied
        // later as one run, so UTF-8 passes through unchanged.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The run of plain bytes before the escaped one is copied, and the next run starts just
        // after it.
        out.append(text, plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xf];
        }
    }
    // The run after the last escaped byte, or the whole text when nothing needed escaping, is
    // copied here.
    out.append(text, plain_from, text.size() - plain_from);
    out += '"';
}

std::string write_json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

std::string write_create_stream_result(const CreateStreamResult& result) {
    std::string out;
    // 128 bytes cover the fixed member names and the shorter values; the token and URL are added
    // since they may be long.
    out.reserve(128 + result.livekit_token.size() + result.livekit_url.size());
    // Members are written in this fixed order with these camelCase names; streamId and modelId are
    // always strings, the two counts may be null.
    out += "{\"streamId\":";
    append_json_string(out, result.stream_id);
    out += ",\"livekitUrl\":";
    append_json_string(out, result.livekit_url);
    out += ",\"livekitToken\":";
    append_json_string(out, result.livekit_token);
    out += ",\"expiresAtMs\":";
    // An absent expiry is written as null rather than leaving the member out.
    append_optional_integer(out, result.expires_at_ms);
    out += ",\"ttlSeconds\":";
    append_optional_integer(out, result.ttl_seconds);
    out += ",\"modelId\":";
    append_json_string(out, result.model_id);
    out += '}';
    return out;
}

std::string write_keepalive_stream_result(const KeepaliveStreamResult& result) {
    std::string out = "{\"livekitToken\":";
    // An absent token is written as null, so the page always finds all three members.
    if (result.livekit_token) {
        append_json_string(out, *result.livekit_token);
    } else {
        out += "null";
    }
    out += ",\"expiresAtMs\":";
    append_optional_integer(out, result.expires_at_ms);
    out += ",\"ttlSeconds\":";
    append_optional_integer(out, result.ttl_seconds);
    out += '}';
    return out;
}

}  // namespace parlandrix::service
