#pragma once

// The service's reply records, as the native half reads them from successful bodies. Each
// reader takes a complete body; its failure's text is a debug description that is never shown
// or logged (commands answer "error decoding response body" instead).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace parlandrix::service {

struct ModelInfo {
    std::string id;
    // Absent when missing or null.
    std::optional<std::string> status;

    bool operator==(const ModelInfo&) const = default;
};

struct ModelList {
    std::vector<ModelInfo> data;

    bool operator==(const ModelList&) const = default;
};

struct PublishInfo {
    std::string url;
    std::string token;

    bool operator==(const PublishInfo&) const = default;
};

struct CreateStreamResponse {
    std::string id;
    PublishInfo publish;
    std::optional<std::int64_t> expires_at_ms;
    std::optional<std::int64_t> ttl_seconds;

    bool operator==(const CreateStreamResponse&) const = default;
};

struct KeepaliveStreamResponse {
    std::optional<PublishInfo> publish;
    std::optional<std::int64_t> expires_at_ms;
    std::optional<std::int64_t> ttl_seconds;

    bool operator==(const KeepaliveStreamResponse&) const = default;
};

struct ChatMessage {
    std::optional<std::string> content;

    bool operator==(const ChatMessage&) const = default;
};

struct ChatChoice {
    ChatMessage message;

    bool operator==(const ChatChoice&) const = default;
};

struct ChatCompletionResponse {
    std::vector<ChatChoice> choices;

    bool operator==(const ChatCompletionResponse&) const = default;
};

Result<ModelList> read_model_list(std::string_view body);
Result<std::vector<ModelInfo>> read_model_info_list(std::string_view body);
Result<ModelInfo> read_model_info(std::string_view body);
Result<CreateStreamResponse> read_create_stream_response(std::string_view body);
Result<PublishInfo> read_publish_info(std::string_view body);
// null gives an absent record.
Result<std::optional<PublishInfo>> read_optional_publish_info(std::string_view body);
Result<KeepaliveStreamResponse> read_keepalive_stream_response(std::string_view body);
Result<ChatCompletionResponse> read_chat_completion_response(std::string_view body);
Result<std::vector<ChatChoice>> read_chat_choice_list(std::string_view body);
Result<ChatChoice> read_chat_choice(std::string_view body);
Result<ChatMessage> read_chat_message(std::string_view body);

// Each record's description in fault descriptions: "struct ModelList" and so on.
std::string_view describe_model_list();
std::string_view describe_model_info();
std::string_view describe_create_stream_response();
std::string_view describe_publish_info();
std::string_view describe_keepalive_stream_response();
std::string_view describe_chat_completion_response();
std::string_view describe_chat_choice();
std::string_view describe_chat_message();

}  // namespace parlandrix::service
