/*
 * Checks the service's argument extractors and result writers. Each extractor takes InvokeArgs,
 * which hold either parsed JSON or a bytes payload, and returns either a record or a rejection
 * text. Every rejection has the form "invalid args `<key>` for command `<command>`: " followed by
 * a detail. The details name JSON kinds the way describe_json_value does, so the wrong-type texts
 * are checked both inside the extractors and on their own. The writers produce compact JSON with
 * every key present in a fixed order, nulls included, and they escape strings so that parsing
 * gives them back.
 */
#include "service/command_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace parlandrix::service {
namespace {

using nlohmann::json;

// json::parse throws on malformed text, so a broken table row fails here instead of reaching the
// extractor.
InvokeArgs args_of(const char* text) { return InvokeArgs{json::parse(text)}; }
// Gives a bytes payload instead of JSON, to reach the branch where each extractor refuses because
// there are no keys to look up.
InvokeArgs bytes_payload() { return InvokeArgs{std::vector<std::uint8_t>{1, 2, 3}}; }

// One table row holds the raw request text and either the expected record or the exact rejection
// text; on accepted rows the text is left empty.
template <class Record>
struct ArgCase {
    const char* args;
    // Set: the record; otherwise `text` is the whole rejection text.
    std::optional<Record> expected;
    std::string text;
};

// SCOPED_TRACE adds the request text to any failure. ASSERT inside this void helper returns from
// the helper, so the first row that fails also skips every row after it.
template <class Record>
void expect_extracts(Result<Record> (*extract)(const InvokeArgs&),
                     const std::vector<ArgCase<Record>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result<Record> got = extract(args_of(c.args));
        if (c.expected) {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.text);
        }
    }
}

// Prefixes for every rejection from the two record extractors: the key is always args, followed by
// the command name.
const std::string CREATE = "invalid args `args` for command `create_stream`: ";
const std::string TRANSLATE = "invalid args `args` for command `translate_frame`: ";

// args may be an object keyed modelPreference or an array holding the preference at position 0. A
// null, an absent key and [null] all give the empty preference. Unknown keys are ignored, and
// strings are kept as given, spaces and all. A top-level array counts as a missing args key.
TEST(CreateStreamArgs, TakesPreferenceOrRejectsWithInvalidArgumentText) {
    using P = ModelPreference;
    expect_extracts<P>(
        extract_create_stream_args,
        {
            {R"({"args":{"modelPreference":null}})", P{}, ""},
            {R"({"args":{}})", P{}, ""},
            {R"({"args":[null]})", P{}, ""},
            {R"({"args":{"modelPreference":"m1","other":1}})", P{"m1"}, ""},
            {R"({"args":{"modelPreference":""}})", P{""}, ""},
            {R"({"args":{"modelPreference":" m1 "}})", P{" m1 "}, ""},
            {R"({"args":["m1"]})", P{"m1"}, ""},
            {R"({"other":1})", std::nullopt,
             CREATE + "command create_stream missing required key args"},
            {R"([{"args":{}}])", std::nullopt,
             CREATE + "command create_stream missing required key args"},
            {R"({"args":null})", std::nullopt,
             CREATE + "invalid type: null, expected struct ModelPreference"},
            {R"({"args":"m1"})", std::nullopt,
             CREATE + "invalid type: string \"m1\", expected struct ModelPreference"},
            {R"({"args":true})", std::nullopt,
             CREATE + "invalid type: boolean `true`, expected struct ModelPreference"},
            {R"({"args":{"modelPreference":5}})", std::nullopt,
             CREATE + "invalid type: integer `5`, expected a string"},
            {R"({"args":{"modelPreference":{}}})", std::nullopt,
             CREATE + "invalid type: map, expected a string"},
            {R"({"args":[]})", std::nullopt,
             CREATE + "invalid length 0, expected struct ModelPreference with 1 element"},
            {R"({"args":["m1","x"]})", std::nullopt,
             CREATE + "invalid length 2, expected fewer elements in array"},
            {R"({"args":[[],"x"]})", std::nullopt,
             CREATE + "invalid type: sequence, expected a string"},
        });
}

// The same two forms, now for three strings. As an object, the fields may come in any order and
// extra keys are ignored. As an array, the order is streamId, modelId, targetLanguage. Empty
// strings are accepted.
TEST(TranslateFrameArgs, TakesThreeTextsOrRejectsWithInvalidArgumentText) {
    using T = TranslateFrameRequest;
    // In the short array [1,"m"], the wrong type of the first element is reported rather than the
    // missing third element. An over-long array is refused as wanting fewer elements.
    expect_extracts<T>(
        extract_translate_frame_args,
        {
            {R"({"args":{"streamId":"s","modelId":"m","targetLanguage":"English","zzz":1}})",
             T{"s", "m", "English"}, ""},
            {R"({"args":["s","m","English"]})", T{"s", "m", "English"}, ""},
            {R"({"args":{"streamId":"","modelId":"","targetLanguage":""}})", T{"", "", ""}, ""},
            {R"({"args":{"streamId":"s","modelId":"m"}})", std::nullopt,
             TRANSLATE + "missing field `targetLanguage`"},
            {R"({"args":{"targetLanguage":"x"}})", std::nullopt,
             TRANSLATE + "missing field `streamId`"},
            {R"({"args":{"streamId":null,"modelId":"m","targetLanguage":"English"}})", std::nullopt,
             TRANSLATE + "invalid type: null, expected a string"},
            // "modelId" sorts before "streamId", so its fault is the one reported.
            {R"({"args":{"streamId":1,"modelId":2,"targetLanguage":"English"}})", std::nullopt,
             TRANSLATE + "invalid type: integer `2`, expected a string"},
            {R"({"args":{"streamId":"s","modelId":"m","targetLanguage":-1.5}})", std::nullopt,
             TRANSLATE + "invalid type: floating point `-1.5`, expected a string"},
            {R"({"args":["s","m"]})", std::nullopt,
             TRANSLATE + "invalid length 2, expected struct TranslateFrameRequest with 3 elements"},
            {R"({"args":["s","m","English","x"]})", std::nullopt,
             TRANSLATE + "invalid length 4, expected fewer elements in array"},
            {R"({"args":[1,"m"]})", std::nullopt,
             TRANSLATE + "invalid type: integer `1`, expected a string"},
            {R"({"args":["s",{},"English"]})", std::nullopt,
             TRANSLATE + "invalid type: map, expected a string"},
            {R"({"args":7})", std::nullopt,
             TRANSLATE + "invalid type: integer `7`, expected struct TranslateFrameRequest"},
            {R"({})", std::nullopt,
             TRANSLATE + "command translate_frame missing required key args"},
        });
}

// A bytes payload has no keys, so each extractor, take_string_argument included, refuses it with a
// detail that names the command and the key it wanted.
TEST(CommandArgs, BytesPayloadIsRejectedWithItsOwnDetail) {
    EXPECT_EQ(extract_create_stream_args(bytes_payload()).error(),
              CREATE +
                  "command create_stream expected a value for key args but the IPC call used a "
                  "bytes payload");
    EXPECT_EQ(extract_translate_frame_args(bytes_payload()).error(),
              TRANSLATE +
                  "command translate_frame expected a value for key args but the IPC call used a "
                  "bytes payload");
    EXPECT_EQ(
        take_string_argument(bytes_payload(), "delete_stream", "streamId").error(),
        "invalid args `streamId` for command `delete_stream`: command delete_stream expected a "
        "value for key streamId but the IPC call used a bytes payload");
}

// Keys match with exact case, and an empty string counts as a value. A top-level null is reported
// as a missing key, not as a type fault.
TEST(TakeStringArgument, TakesTheNamedTextOrNamesKeyAndCommand) {
    struct Case {
        const char* command;
        const char* key;
        const char* args;
        std::optional<std::string> expected;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"save_api_key", "apiKey", R"({"apiKey":"tsn_fake_key"})", "tsn_fake_key", ""},
        {"save_api_key", "apiKey", R"({"apiKey":"","other":1})", "", ""},
        {"keepalive_stream", "streamId", R"({"streamId":"s/1 é"})", "s/1 é", ""},
        {"save_api_key", "apiKey", "{}", std::nullopt,
         "invalid args `apiKey` for command `save_api_key`: command save_api_key missing required "
         "key "
         "apiKey"},
        {"save_api_key", "apiKey", "null", std::nullopt,
         "invalid args `apiKey` for command `save_api_key`: command save_api_key missing required "
         "key "
         "apiKey"},
        {"save_api_key", "apiKey", R"({"apiKey":null})", std::nullopt,
         "invalid args `apiKey` for command `save_api_key`: invalid type: null, expected a string"},
        {"save_api_key", "apiKey", R"({"ApiKey":"x"})", std::nullopt,
         "invalid args `apiKey` for command `save_api_key`: command save_api_key missing required "
         "key "
         "apiKey"},
        {"delete_stream", "streamId", R"({"streamId":12})", std::nullopt,
         "invalid args `streamId` for command `delete_stream`: invalid type: integer `12`, "
         "expected a "
         "string"},
        {"delete_stream", "streamId", R"({"streamId":["s"]})", std::nullopt,
         "invalid args `streamId` for command `delete_stream`: invalid type: sequence, expected a "
         "string"},
    };
    // This repeats the row check of expect_extracts, because this extractor also takes a command
    // and a key. As there, an ASSERT failure ends the whole test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto got = take_string_argument(args_of(c.args), c.command, c.key);
        if (c.expected) {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.text);
        }
    }
}

// The kind follows how the JSON value was parsed. 1.0 stays floating point and is printed as 1.0,
// the largest 64-bit unsigned value is still an integer, and strings are quoted with their escapes
// written back.
TEST(DescribeJsonValue, WordsEachKindOfValue) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"null", "null"},
        {"[1]", "sequence"},
        {"{}", "map"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"1.0", "floating point `1.0`"},
        {R"("abc")", "string \"abc\""},
        {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
    };
    for (const auto& [text, described] : cases) {
        EXPECT_EQ(describe_json_value(json::parse(text)), described) << text;
    }
}

// Keys come out in record order with no spaces. An empty optional is written as null, and the
// 64-bit extremes are written in full.
TEST(ResultWriters, WriteCompactJsonWithEveryKeyInOrder) {
    EXPECT_EQ(write_create_stream_result({"s1", "wss://lk.example", "tok", std::nullopt, 600, "m"}),
              R"({"streamId":"s1","livekitUrl":"wss://lk.example","livekitToken":"tok",)"
              R"("expiresAtMs":null,"ttlSeconds":600,"modelId":"m"})");
    EXPECT_EQ(
        write_create_stream_result({"", "", "", INT64_MIN, INT64_MAX, ""}),
        R"({"streamId":"","livekitUrl":"","livekitToken":"","expiresAtMs":-9223372036854775808,)"
        R"("ttlSeconds":9223372036854775807,"modelId":""})");
    // A default-constructed keepalive result still writes all three keys, each as null.
    EXPECT_EQ(write_keepalive_stream_result({}),
              R"({"livekitToken":null,"expiresAtMs":null,"ttlSeconds":null})");
    EXPECT_EQ(write_keepalive_stream_result({"tok2", 1765843200000, -1}),
              R"({"livekitToken":"tok2","expiresAtMs":1765843200000,"ttlSeconds":-1})");
}

TEST(ResultWriters, EscapeTextsSoThatParsingGivesThemBack) {
    EXPECT_EQ(write_json_string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f caf\xC3\xA9 \xE6\x97\xA5"),
              "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f caf\xC3\xA9 \xE6\x97\xA5\"");
    // The string is built with an explicit length of 3, so the NUL in the middle is kept and
    // escaped instead of ending the text.
    EXPECT_EQ(write_json_string(std::string("a\0b", 3)), "\"a\\u0000b\"");

    const CreateStreamResult tricky{
        "id \"1\"\n", "wss://h/\\path", "tok\ten", 1, 2, "Qwen/\xE6\x97\xA5\xE6\x9C\xAC"};
    // A round trip through the real parser shows that every escaped field reads back as the
    // original bytes.
    const json parsed = json::parse(write_create_stream_result(tricky));
    EXPECT_EQ(parsed["streamId"], tricky.stream_id);
    EXPECT_EQ(parsed["livekitUrl"], tricky.livekit_url);
    EXPECT_EQ(parsed["livekitToken"], tricky.livekit_token);
    EXPECT_EQ(parsed["modelId"], tricky.model_id);
}

// These are the same names that end the "expected struct ..." type-fault texts above.
TEST(ArgumentDescriptions, NameEachRecord) {
    EXPECT_EQ(describe_model_preference(), "struct ModelPreference");
    EXPECT_EQ(describe_translate_frame_request(), "struct TranslateFrameRequest");
}

}  // namespace
}  // namespace parlandrix::service
