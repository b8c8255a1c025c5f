/*
 * Writes the results of create_stream and keepalive_stream as compact JSON text, built by hand
 * field by field in a fixed key order. Strings go through append_json_string, which copies runs of
 * plain bytes in one append and escapes only the quotation mark, reverse solidus and control
 * bytes. Optional integers become decimal digits or null.
 */
#include <charconv>

#include "service/command_records.hpp"

namespace parlandrix::service {
namespace {

void append_integer(std::string& out, std::int64_t value) {
    // 24 bytes hold any int64_t in decimal: at most 19 digits plus a minus sign, so to_chars
    // cannot run out of room here.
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

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The unsigned cast matters: as plain char, bytes from 0x80 up could be negative and would
        // be escaped as control characters instead of being copied.
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes 0x80 and above stay in the plain run, so UTF-8 sequences are copied byte for byte.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the plain run before this byte; the next run starts just after it.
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
    // The trailing run; for text that needs no escapes, this is the whole text in one append.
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
    // An estimate only: 128 covers the keys, punctuation and integers, and escaped text may still
    // make the string grow.
    out.reserve(128 + result.livekit_token.size() + result.livekit_url.size());
    out += "{\"streamId\":";
    append_json_string(out, result.stream_id);
    out += ",\"livekitUrl\":";
    append_json_string(out, result.livekit_url);
    out += ",\"livekitToken\":";
    append_json_string(out, result.livekit_token);
    out += ",\"expiresAtMs\":";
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
