#include "service/records.hpp"

#include <array>

#include "service/record_reader.hpp"

namespace parlandrix::service {

template <>
struct RecordFields<ModelInfo> {
    static constexpr std::string_view description = "struct ModelInfo";
    static constexpr std::array fields{
        required_field<&ModelInfo::id>("id"),
        or_null_field<&ModelInfo::status>("status"),
    };
};

template <>
struct RecordFields<ModelList> {
    static constexpr std::string_view description = "struct ModelList";
    static constexpr std::array fields{
        required_field<&ModelList::data>("data"),
    };
};

template <>
struct RecordFields<PublishInfo> {
    static constexpr std::string_view description = "struct PublishInfo";
    static constexpr std::array fields{
        required_field<&PublishInfo::url>("url"),
        required_field<&PublishInfo::token>("token"),
    };
};

template <>
struct RecordFields<CreateStreamResponse> {
    static constexpr std::string_view description = "struct CreateStreamResponse";
    static constexpr std::array fields{
        required_field<&CreateStreamResponse::id>("id"),
        required_field<&CreateStreamResponse::publish>("publish"),
        or_null_field<&CreateStreamResponse::expires_at_ms>("expires_at_ms"),
        or_null_field<&CreateStreamResponse::ttl_seconds>("ttl_seconds"),
    };
};

template <>
struct RecordFields<KeepaliveStreamResponse> {
    static constexpr std::string_view description = "struct KeepaliveStreamResponse";
    static constexpr std::array fields{
        or_null_field<&KeepaliveStreamResponse::publish>("publish"),
        or_null_field<&KeepaliveStreamResponse::expires_at_ms>("expires_at_ms"),
        or_null_field<&KeepaliveStreamResponse::ttl_seconds>("ttl_seconds"),
    };
};

template <>
struct RecordFields<ChatMessage> {
    static constexpr std::string_view description = "struct ChatMessage";
    static constexpr std::array fields{
        or_null_field<&ChatMessage::content>("content"),
    };
};

template <>
struct RecordFields<ChatChoice> {
    static constexpr std::string_view description = "struct ChatChoice";
    static constexpr std::array fields{
        required_field<&ChatChoice::message>("message"),
    };
};

template <>
struct RecordFields<ChatCompletionResponse> {
    static constexpr std::string_view description = "struct ChatCompletionResponse";
    static constexpr std::array fields{
        required_field<&ChatCompletionResponse::choices>("choices"),
    };
};

Result<ModelList> read_model_list(std::string_view body) { return read_json_body<ModelList>(body); }
Result<std::vector<ModelInfo>> read_model_info_list(std::string_view body) {
    return read_json_body<std::vector<ModelInfo>>(body);
}
Result<ModelInfo> read_model_info(std::string_view body) { return read_json_body<ModelInfo>(body); }
Result<CreateStreamResponse> read_create_stream_response(std::string_view body) {
    return read_json_body<CreateStreamResponse>(body);
}
Result<PublishInfo> read_publish_info(std::string_view body) {
    return read_json_body<PublishInfo>(body);
}
Result<std::optional<PublishInfo>> read_optional_publish_info(std::string_view body) {
    return read_json_body<std::optional<PublishInfo>>(body);
}
Result<KeepaliveStreamResponse> read_keepalive_stream_response(std::string_view body) {
    return read_json_body<KeepaliveStreamResponse>(body);
}
Result<ChatCompletionResponse> read_chat_completion_response(std::string_view body) {
    return read_json_body<ChatCompletionResponse>(body);
}
Result<std::vector<ChatChoice>> read_chat_choice_list(std::string_view body) {
    return read_json_body<std::vector<ChatChoice>>(body);
}
Result<ChatChoice> read_chat_choice(std::string_view body) { return read_json_body<ChatChoice>(body); }
Result<ChatMessage> read_chat_message(std::string_view body) {
    return read_json_body<ChatMessage>(body);
}

std::string_view describe_model_list() { return RecordFields<ModelList>::description; }
std::string_view describe_model_info() { return RecordFields<ModelInfo>::description; }
std::string_view describe_create_stream_response() {
    return RecordFields<CreateStreamResponse>::description;
}
std::string_view describe_publish_info() { return RecordFields<PublishInfo>::description; }
std::string_view describe_keepalive_stream_response() {
    return RecordFields<KeepaliveStreamResponse>::description;
}
std::string_view describe_chat_completion_response() {
    return RecordFields<ChatCompletionResponse>::description;
}
std::string_view describe_chat_choice() { return RecordFields<ChatChoice>::description; }
std::string_view describe_chat_message() { return RecordFields<ChatMessage>::description; }

}  // namespace parlandrix::service
