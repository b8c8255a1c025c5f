#pragma once

// The records that cross between the page and the native half: the argument records taken
// from a call, single named text arguments, and the results written back as JSON text.
// Argument failures carry the full invalid-argument text the page receives.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/command.hpp"
#include "base/result.hpp"

namespace parlandrix::service {

// The argument of create_stream, under "args".
struct ModelPreference {
    // Absent when null or missing; any text, the empty one included, is a preference.
    std::optional<std::string> model_preference;

    bool operator==(const ModelPreference&) const = default;
};

// The argument of translate_frame, under "args".
struct TranslateFrameRequest {
    std::string stream_id;
    std::string model_id;
    std::string target_language;

    bool operator==(const TranslateFrameRequest&) const = default;
};

// What create_stream returns to the page.
struct CreateStreamResult {
    std::string stream_id;
    std::string livekit_url;
    std::string livekit_token;
    std::optional<std::int64_t> expires_at_ms;
    std::optional<std::int64_t> ttl_seconds;
    std::string model_id;

    bool operator==(const CreateStreamResult&) const = default;
};

// What keepalive_stream returns to the page.
struct KeepaliveStreamResult {
    std::optional<std::string> livekit_token;
    std::optional<std::int64_t> expires_at_ms;
    std::optional<std::int64_t> ttl_seconds;

    bool operator==(const KeepaliveStreamResult&) const = default;
};

Result<ModelPreference> extract_create_stream_args(const InvokeArgs& args);
Result<TranslateFrameRequest> extract_translate_frame_args(const InvokeArgs& args);

// The record from the value of "args" in its object or array form; the failure is the detail
// that follows "invalid args `args` for command `...`: ".
Result<ModelPreference> model_preference_from_object(const nlohmann::json& object);
Result<ModelPreference> model_preference_from_array(const nlohmann::json& array);
Result<TranslateFrameRequest> translate_frame_request_from_object(const nlohmann::json& object);
Result<TranslateFrameRequest> translate_frame_request_from_array(const nlohmann::json& array);

std::string_view describe_model_preference();
std::string_view describe_translate_frame_request();

// One named text argument of a command, such as `apiKey` of save_api_key or `streamId` of
// keepalive_stream; missing, null or any other type fails with the invalid-argument text.
Result<std::string> take_string_argument(const InvokeArgs& args, std::string_view command,
                                         std::string_view key);

// "invalid args `" + key + "` for command `" + command + "`: " + detail
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view detail);

// The value found, as fault details word it: "null", "sequence", "map", "integer `5`",
// "floating point `1.5`", "boolean `true`", "string \"abc\"".
std::string describe_json_value(const nlohmann::json& value);

// Compact JSON, keys in the record's order, absent values as null.
std::string write_create_stream_result(const CreateStreamResult& result);
std::string write_keepalive_stream_result(const KeepaliveStreamResult& result);

// A text as a JSON string: quotation mark and reverse solidus escaped, \b \t \n \f \r, the other
// control characters as \u00xx, everything else unchanged.
void append_json_string(std::string& out, std::string_view text);
std::string write_json_string(std::string_view text);

}  // namespace parlandrix::service
