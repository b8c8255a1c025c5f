/*
 * Binds each reply record type in records.hpp to the generic reader by instantiating
 * read_json_body, so the FieldSchema tables from record_fields.hpp are built once, in this file.
 * The read_ functions differ only in the top-level shape they accept: a bare record, an optional
 * record or a list of records. The describe_ functions expose the description each table uses in
 * fault texts.
 */
#include "service/records.hpp"

#include "service/record_fields.hpp"

namespace parlandrix::service {

Result<ModelList> read_model_list(std::string_view body) { return read_json_body<ModelList>(body); }
// Reads a bare top-level array of models, unlike read_model_list, which expects them under the
// `data` key.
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
// The body "null" reads as an absent record, while a missing or empty body still fails.
Result<std::optional<PublishInfo>> read_optional_publish_info(std::string_view body) {
    return read_json_body<std::optional<PublishInfo>>(body);
}
Result<KeepaliveStreamResponse> read_keepalive_stream_response(std::string_view body) {
    return read_json_body<KeepaliveStreamResponse>(body);
}
Result<ChatCompletionResponse> read_chat_completion_response(std::string_view body) {
    return read_json_body<ChatCompletionResponse>(body);
}
// Each element must be a ChatChoice object, or an array holding its one field.
Result<std::vector<ChatChoice>> read_chat_choice_list(std::string_view body) {
    return read_json_body<std::vector<ChatChoice>>(body);
}
Result<ChatChoice> read_chat_choice(std::string_view body) {
    return read_json_body<ChatChoice>(body);
}
Result<ChatMessage> read_chat_message(std::string_view body) {
    return read_json_body<ChatMessage>(body);
}

// These return the same strings that head fault descriptions, so a caller can match a fault to its
// record.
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
