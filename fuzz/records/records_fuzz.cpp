// Feeds any bytes to the record readers, the tokenizer and the argument extraction. Besides
// crashes and sanitizer reports it traps when our tokenizer and nlohmann's SAX parser disagree
// (but for a number beyond a double, which only nlohmann's refuses),
// or when a written result does not parse back to the texts it was written from.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "service/command_records.hpp"
#include "service/json_scanner.hpp"
#include "service/record_fields.hpp"
#include "service/records.hpp"

namespace {

using namespace parlandrix::service;
using parlandrix::Result;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Records each parse event as a tagged string, so that two parsers agree only if their event lists
// are equal, value by value and in the same order.
struct EventLog {
    std::vector<std::string> events;
    bool beyond_double = false;

    bool null() { return add("n"); }
    bool boolean(bool v) { return add(v ? "t" : "f"); }
    bool number_integer(std::int64_t v) { return add("i" + std::to_string(v)); }
    bool number_unsigned(std::uint64_t v) { return add("u" + std::to_string(v)); }
    // An infinite value marks a number beyond a double. The event also holds the raw spelling and
    // the double's exact bit pattern, so a difference in rounding shows as a mismatch.
    bool number_float(double v, const std::string& raw) {
        if (std::isinf(v)) beyond_double = true;
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return add("d" + raw + "/" + std::to_string(bits));
    }
    bool string(std::string& v) { return add("s" + v); }
    bool binary(nlohmann::json::binary_t&) { return add("b"); }
    bool start_object(std::size_t) { return add("{"); }
    bool key(std::string& v) { return add("k" + v); }
    bool end_object() { return add("}"); }
    bool start_array(std::size_t) { return add("["); }
    bool end_array() { return add("]"); }
    // Returning false ends nlohmann's parse as a failure, so no event is recorded after an error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
        return false;
    }
    bool malformed(std::size_t, const char*) { return false; }
    bool add(std::string event) {
        events.push_back(std::move(event));
        return true;
    }
};

// Whether the text holds a number beyond a double, which only nlohmann's parser refuses.
bool compare_tokenizers(std::string_view text) {
    // The result is true only when our scanner accepted the text and read a number beyond a
    // double.
    EventLog ours;
    const bool ours_ok = scan_json(text, ours);
    // A byte-order mark and a NUL byte are the two places where nlohmann's lexer is lenient.
    const bool lenient_input =
        text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
    // nlohmann's parser is not run on these inputs, because it could accept what our scanner must
    // refuse.
    if (lenient_input) {
        require(!ours_ok);
        return false;
    }
    EventLog theirs;
    const bool theirs_ok =
        nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &theirs);
    // Only nlohmann's parser refuses such a number, so its refusal is the one agreement required
    // here.
    if (ours_ok && ours.beyond_double) {
        require(!theirs_ok);
        return true;
    }
    // Otherwise both must give the same verdict and, on success, the same events.
    require(ours_ok == theirs_ok);
    if (ours_ok) require(ours.events == theirs.events);
    return false;
}

// Reads the body as V once through each JSON source. For a number beyond a double only the
// nlohmann read is checked, and it must fail; otherwise the two results must match in success and
// in value.
template <class V>
void compare_readers(std::string_view body, bool beyond_double) {
    const Result<V> ours = read_json_body<V>(body, JsonSource::scanner);
    const Result<V> theirs = read_json_body<V>(body, JsonSource::nlohmann_sax);
    if (beyond_double) {
        require(!theirs.ok());
        return;
    }
    require(ours.ok() == theirs.ok());
    if (ours.ok()) require(*ours == *theirs);
}

// write_json_string's output must parse back as a JSON string equal to the input. A failed parse
// gives a discarded value, which is not a string, so it fails the check as well.
void check_written_text(const std::string& text) {
    const nlohmann::json parsed = nlohmann::json::parse(write_json_string(text), nullptr, false);
    require(parsed.is_string() && parsed.get<std::string>() == text);
}

// Text that is not JSON is skipped. Each value is tried both as the arguments themselves and
// wrapped under an "args" key, so both the top level and the nested form are exercised.
void check_arguments(std::string_view body) {
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) return;
    for (nlohmann::json args : {value, nlohmann::json{{"args", value}}}) {
        const InvokeArgs invoke{std::move(args)};
        if (auto preference = extract_create_stream_args(invoke); preference.ok()) {
            if (preference->model_preference) check_written_text(*preference->model_preference);
        } else {
            // A refused create_stream argument must give the fixed message prefix, not any other
            // text.
            require(preference.error().starts_with(
                "invalid args `args` for command `create_stream`: "));
        }
        if (auto request = extract_translate_frame_args(invoke); request.ok()) {
            check_written_text(request->stream_id);
            check_written_text(request->model_id);
            check_written_text(request->target_language);
        }
        // Each string that an extractor accepted must survive writing as JSON.
        if (auto key = take_string_argument(invoke, "save_api_key", "apiKey"); key.ok()) {
            check_written_text(*key);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // The tokenizer check comes first, because its verdict decides what the reader checks expect.
    const bool beyond_double = compare_tokenizers(body);
    compare_readers<ModelList>(body, beyond_double);
    compare_readers<CreateStreamResponse>(body, beyond_double);
    compare_readers<KeepaliveStreamResponse>(body, beyond_double);
    compare_readers<ChatCompletionResponse>(body, beyond_double);
    compare_readers<std::optional<PublishInfo>>(body, beyond_double);

    // A response that reads is written back as a result with the model "m". The written JSON must
    // give back the stream id and the token, and ttlSeconds must be either the same value or null
    // when the response had none.
    if (auto reply = read_create_stream_response(body); reply.ok()) {
        const CreateStreamResult result{reply->id,
                                        reply->publish.url,
                                        reply->publish.token,
                                        reply->expires_at_ms,
                                        reply->ttl_seconds,
                                        "m"};
        const auto parsed =
            nlohmann::json::parse(write_create_stream_result(result), nullptr, false);
        require(!parsed.is_discarded() && parsed["streamId"] == result.stream_id &&
                parsed["livekitToken"] == result.livekit_token &&
                (result.ttl_seconds ? parsed["ttlSeconds"] == *result.ttl_seconds
                                    : parsed["ttlSeconds"].is_null()));
    }
    // The full parse and the two extraction passes run only for bodies of at most 4096 bytes.
    if (body.size() <= 4096) check_arguments(body);
    return 0;
}
