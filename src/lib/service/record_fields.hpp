/*
 * Declares, for each reply record in records.hpp, the JSON key, kind and required-or-null rule of
 * every member, which record_schema turns into the tables the generic reader walks. The
 * `description` string is used in fault texts, both as the record's name and as the "expected"
 * type when a nested record is found with the wrong kind of value. None of these tables sets
 * `array_form`, so array_form_of gives true and each record can also be read from a JSON array
 * that holds its fields in declaration order.
 */
#pragma once

// The field tables of the service's reply records: one declaration per record, read by the one
// generic reader (record_reader.hpp).

#include <array>
#include <string_view>

#include "service/record_reader.hpp"
#include "service/records.hpp"

namespace parlandrix::service {

// With no `array_form`, a body such as ["m1", null] reads as a ModelInfo with id "m1" and no
// status; both an object key and an array position follow this order.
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

// `publish` is itself a declared record, so its value must be a PublishInfo object, or a
// two-element array in the url-then-token order.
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

// Every field is "or null", so the empty object {} reads as a response with all three absent.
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

// `message` is required and may not be null, though its own `content` may be.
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

}  // namespace parlandrix::service
