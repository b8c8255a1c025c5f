/*
 * Checks the JSON readers for the service's records. Each record can be read from an object form
 * and, where its RecordFields allows, from a positional array form, through either tokenizer
 * selected by JsonSource. Table-driven cases go through expect_reads, which runs every body
 * through both tokenizers and compares the result with an expected record or expects a failure.
 * Further tests cover byte-order marks, fault texts naming the record and field, very deep
 * nesting, long escaped content, the description strings, and a record declared here by
 * specializing RecordFields.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/record_fields.hpp"
#include "service/records.hpp"

namespace parlandrix::service {
namespace {

// Record must support == and printing for EXPECT_EQ.
template <class Record>
struct Case {
    // Names the case in the scoped trace, together with the tokenizer used.
    const char* name;
    std::string body;
    // nullopt: the read must fail.
    std::optional<Record> expected;
    // The body holds a number too large for a double, which nlohmann's parser refuses outright.
    bool beyond_double = false;
};

// Every case is read through both tokenizers, which must agree but where a number is beyond a
// double.
template <class Record>
void expect_reads(const std::vector<Case<Record>>& cases) {
    for (const auto& c : cases) {
        // The braced list of the two enum values makes each case run once per tokenizer.
        for (JsonSource source : {JsonSource::scanner, JsonSource::nlohmann_sax}) {
            SCOPED_TRACE(std::string(c.name) +
                         (source == JsonSource::scanner ? " (scanner)" : " (nlohmann sax)"));
            Result<Record> read = read_json_body<Record>(c.body, source);
            // For such cases only the scanner is held to expected; the nlohmann path must fail
            // whatever expected says.
            if (c.beyond_double && source == JsonSource::nlohmann_sax) {
                EXPECT_FALSE(read.ok());
            } else if (c.expected) {
                ASSERT_TRUE(read.ok()) << read.error();
                EXPECT_EQ(*read, *c.expected);
            } else {
                EXPECT_FALSE(read.ok());
            }
        }
    }
}

// The publish block expected by the stream-response cases. Its url and token match the text those
// bodies send.
const PublishInfo PUBLISH{"wss://lk.example", "tok"};

TEST(ModelListReader, ReadsListsAndRefusesFaultyBodies) {
    using L = ModelList;
    // The cases pin these rules. A null status and a missing status read the same as absent.
    // Unknown members are skipped at any depth but must still be valid JSON. Keys match exactly,
    // even after their escapes are decoded. A repeated key fails, even when its first value was
    // null. Only the four JSON white-space bytes may surround the record. The array form is a
    // one-element array whose entries are objects or [id, status] pairs of exactly two.
    expect_reads<L>({
        {"empty list", R"({"data":[]})", L{}},
        {"null status is absent", R"({"data":[{"id":"m1","status":null}]})", L{{{"m1", {}}}}},
        {"missing status is absent", R"({"data":[{"id":"m1"}]})", L{{{"m1", {}}}}},
        {"unknown members dropped",
         R"({"data":[{"id":"m1","status":"ready","extra":{"a":[1,2]},"more":true}],"object":"list"})",
         L{{{"m1", "ready"}}}},
        {"entries in order", R"({"data":[{"id":"b"},{"status":"x","id":"a"}]})",
         L{{{"b", {}}, {"a", "x"}}}},
        {"escaped key matches", R"({"d\u0061ta":[]})", L{}},
        {"escapes decoded", R"({"data":[{"id":"\u00e9\ud83d\ude00\n\/\""}]})",
         L{{{"\xC3\xA9\xF0\x9F\x98\x80\n/\"", {}}}}},
        {"deep unknown value", R"({"x":[[[{"a":{"b":[]}}]],{}],"data":[],"y":null})", L{}},
        {"white space of four kinds", " \t\r\n{ \"data\" :\n[ ] }\r\n\t ", L{}},
        {"array forms", R"([[{"id":"m1"},["m2","ready"],["m3",null]]])",
         L{{{"m1", {}}, {"m2", "ready"}, {"m3", {}}}}},
        {"status of wrong type", R"({"data":[{"id":"m1","status":5}]})", std::nullopt},
        {"null list", R"({"data":null})", std::nullopt},
        {"missing list", R"({})", std::nullopt},
        {"object for list", R"({"data":{}})", std::nullopt},
        {"key in other case", R"({"Data":[]})", std::nullopt},
        {"one faulty entry", R"({"data":[{"id":"a"},{"status":"ready"}]})", std::nullopt},
        {"null entry", R"({"data":[null]})", std::nullopt},
        {"text entry", R"({"data":["m1"]})", std::nullopt},
        {"repeated key", R"({"data":[],"data":[]})", std::nullopt},
        {"repeated key after null", R"({"data":[{"id":"a","status":null,"status":"ready"}]})",
         std::nullopt},
        {"number beyond a double in unknown member", R"({"data":[{"id":"m1"}],"x":1e400})",
         L{{{"m1", {}}}}, true},
        {"numbers beyond a double deep in unknown member",
         R"({"data":[{"id":"m1","more":[-1e400,{"y":123456789e999999}]}]})", L{{{"m1", {}}}}, true},
        {"number beyond a double for a text", R"({"data":[{"id":1e400}]})", std::nullopt, true},
        {"malformed unknown member", R"({"data":[],"x":[1,]})", std::nullopt},
        {"bad literal in unknown member", R"({"data":[],"x":tru})", std::nullopt},
        {"invalid UTF-8 in unknown member", "{\"data\":[],\"x\":\"\xFF\"}", std::nullopt},
        {"raw control character", "{\"data\":[{\"id\":\"a\x01\"}]}", std::nullopt},
        {"unpaired surrogate escape", R"({"data":[{"id":"\ud800"}]})", std::nullopt},
        {"trailing comma", R"({"data":[],})", std::nullopt},
        {"short array form", R"([])", std::nullopt},
        {"long array form", R"([[],1])", std::nullopt},
        {"model array form too long", R"({"data":[["m1",null,null]]})", std::nullopt},
        {"top-level null", "null", std::nullopt},
        {"top-level text", R"("data")", std::nullopt},
        {"top-level number", "5", std::nullopt},
        {"text after the record", R"({"data":[]} x)", std::nullopt},
        {"second value after the record", R"({"data":[]}{})", std::nullopt},
        {"form feed after the record", "{\"data\":[]}\f", std::nullopt},
        {"no-break space after the record", "{\"data\":[]}\xC2\xA0", std::nullopt},
        {"NUL byte after the record", std::string("{\"data\":[]}\0x", 13), std::nullopt},
        {"empty body", "", std::nullopt},
        {"only white space", " \n", std::nullopt},
        {"cut short", R"({"data":[{"id":"m1"})", std::nullopt},
        {"HTML page", "<!doctype html><html></html>", std::nullopt},
    });
}

TEST(ModelListReader, RefusesLeadingByteOrderMark) {
    // nlohmann's SAX parser skips a byte-order mark; the records refuse one before it is seen.
    for (JsonSource source : {JsonSource::scanner, JsonSource::nlohmann_sax}) {
        // Both tokenizers refuse the mark when called directly.
        EXPECT_FALSE(read_json_body<ModelList>("\xEF\xBB\xBF{\"data\":[]}", source).ok());
    }
    // The second line reads the same body without the mark and succeeds, so the mark alone causes
    // the failure.
    EXPECT_FALSE(read_model_list("\xEF\xBB\xBF{\"data\":[]}").ok());
    EXPECT_TRUE(read_model_list("{\"data\":[]}").ok());
}

TEST(ModelListReader, FaultDescriptionNamesRecordAndField) {
    const auto read = read_model_list(R"({"data":[{"id":"m1","status":5}]})");
    ASSERT_FALSE(read.ok());
    // The fault text must carry the record's description string and the field name in backticks.
    EXPECT_NE(read.error().find("struct ModelInfo"), std::string::npos) << read.error();
    EXPECT_NE(read.error().find("`status`"), std::string::npos) << read.error();
}

TEST(ModelListReader, SurvivesDeeplyNestedUnknownMember) {
    // The body is 200000 opening brackets, then 200000 closing ones, inside an unknown member. The
    // test passes only if reading returns at this depth.
    const std::string body =
        "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"data\":[]}";
    EXPECT_TRUE(read_model_list(body).ok());
    // The same depth left unclosed must end in a failure, not success.
    EXPECT_FALSE(read_model_list("{\"x\":" + std::string(200000, '[') + "}").ok());
}

TEST(CreateStreamResponseReader, ReadsFieldsByTypeAndPresence) {
    using R = CreateStreamResponse;
    const std::string publish = R"("publish":{"url":"wss://lk.example","token":"tok"})";
    // The numbers take only JSON integers within signed 64-bit range, and -0 reads as 0.
    // Fractions, exponents, text, booleans and leading zeros fail even when the value is whole.
    // Null or missing numbers are absent, but id and publish are required. The array form needs
    // exactly four elements, and its publish element may be in either form.
    expect_reads<R>({
        {"numbers absent", R"({"id":"s1",)" + publish + "}", R{"s1", PUBLISH, {}, {}}},
        {"numbers given", R"({"id":"s1",)" + publish + R"(,"expires_at_ms":42,"ttl_seconds":600})",
         R{"s1", PUBLISH, 42, 600}},
        {"numbers null", R"({"expires_at_ms":null,"ttl_seconds":null,"id":"s1",)" + publish + "}",
         R{"s1", PUBLISH, {}, {}}},
        {"negative ttl", R"({"id":"s1",)" + publish + R"(,"ttl_seconds":-1})",
         R{"s1", PUBLISH, {}, -1}},
        {"signed 64-bit bounds",
         R"({"id":"s1",)" + publish +
             R"(,"expires_at_ms":9223372036854775807,"ttl_seconds":-9223372036854775808})",
         R{"s1", PUBLISH, INT64_MAX, INT64_MIN}},
        {"minus zero", R"({"id":"s1",)" + publish + R"(,"ttl_seconds":-0})",
         R{"s1", PUBLISH, {}, 0}},
        {"unknown member in publish",
         R"({"id":"s1","publish":{"token":"tok","room":"r","url":"wss://lk.example"}})",
         R{"s1", PUBLISH, {}, {}}},
        {"array form", R"(["s1",["wss://lk.example","tok"],null,null])", R{"s1", PUBLISH, {}, {}}},
        {"array form with object", R"(["s1",{"url":"wss://lk.example","token":"tok"},1,2])",
         R{"s1", PUBLISH, 1, 2}},
        {"fraction", R"({"id":"s1",)" + publish + R"(,"expires_at_ms":42.0})", std::nullopt},
        {"exponent", R"({"id":"s1",)" + publish + R"(,"expires_at_ms":4.2e1})", std::nullopt},
        {"one above the largest",
         R"({"id":"s1",)" + publish + R"(,"ttl_seconds":9223372036854775808})", std::nullopt},
        {"one below the smallest",
         R"({"id":"s1",)" + publish + R"(,"ttl_seconds":-9223372036854775809})", std::nullopt},
        {"beyond 64 bits", R"({"id":"s1",)" + publish + R"(,"ttl_seconds":99999999999999999999})",
         std::nullopt},
        {"beyond a double", R"({"id":"s1",)" + publish + R"(,"ttl_seconds":1e400})", std::nullopt,
         true},
        {"beyond a double, negative", R"({"id":"s1",)" + publish + R"(,"expires_at_ms":-1e400})",
         std::nullopt, true},
        {"beyond a double beside known fields",
         R"({"id":"s1",)" + publish + R"(,"ttl_seconds":600,"x":-1e400})",
         R{"s1", PUBLISH, {}, 600}, true},
        {"number as text", R"({"id":"s1",)" + publish + R"(,"ttl_seconds":"600"})", std::nullopt},
        {"boolean number", R"({"id":"s1",)" + publish + R"(,"ttl_seconds":true})", std::nullopt},
        {"leading zero", R"({"id":"s1",)" + publish + R"(,"ttl_seconds":0600})", std::nullopt},
        {"null publish", R"({"id":"s1","publish":null})", std::nullopt},
        {"missing publish", R"({"id":"s1"})", std::nullopt},
        {"numeric id", R"({"id":7,)" + publish + "}", std::nullopt},
        {"repeated id", R"({"id":"a","id":"b",)" + publish + "}", std::nullopt},
        {"publish without token", R"({"id":"s1","publish":{"url":"u"}})", std::nullopt},
        {"array form without its nulls", R"(["s1",["wss://lk.example","tok"]])", std::nullopt},
        {"array form with a fifth element", R"(["s1",["u","t"],null,null,null])", std::nullopt},
        {"publish as text", R"({"id":"s1","publish":"wss://lk.example"})", std::nullopt},
    });
}

TEST(CreateStreamResponseReader, ReportsFirstMissingFieldInDeclarationOrder) {
    // Both required fields are missing. The text names id, the first declared, so the order of
    // fields decides which fault is reported.
    const auto read = read_create_stream_response("{}");
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("missing field `id`"), std::string::npos) << read.error();
}

TEST(KeepaliveStreamResponseReader, TreatsEveryFieldAsOptional) {
    using R = KeepaliveStreamResponse;
    // Every field may be null or missing. The array form must still hold exactly three elements,
    // and a present publish must be complete.
    expect_reads<R>({
        {"empty object", "{}", R{}},
        {"null publish", R"({"publish":null})", R{}},
        {"everything",
         R"({"publish":{"url":"wss://lk.example","token":"tok"},"expires_at_ms":5,"ttl_seconds":6})",
         R{PUBLISH, 5, 6}},
        {"array form of nulls", "[null,null,null]", R{}},
        {"publish without token", R"({"publish":{"url":"u"}})", std::nullopt},
        {"empty array form", "[]", std::nullopt},
        {"array form missing one", "[null,null]", std::nullopt},
    });
}

TEST(PublishInfoReader, ReadsBothFormsAndOptionalNull) {
    expect_reads<PublishInfo>({
        {"array of two texts", R"(["wss://lk.example","tok"])", PUBLISH},
        {"array of one text", R"(["u"])", std::nullopt},
        {"array of three texts", R"(["u","t","x"])", std::nullopt},
    });
    // The object form, read without the case table.
    EXPECT_EQ(*read_publish_info(R"({"url":"wss://lk.example","token":"tok"})"), PUBLISH);
    // read_optional_publish_info turns a null body into success with no value, while
    // read_publish_info refuses null.
    const auto absent = read_optional_publish_info("null");
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());
    EXPECT_FALSE(read_publish_info("null").ok());
}

TEST(ChatCompletionReader, ReadsChoicesAndContent) {
    using R = ChatCompletionResponse;
    // Content must be a string, null or missing. The array-of-parts and object shapes fail, as
    // does a missing or null message or choice.
    expect_reads<R>({
        {"no choices", R"({"choices":[]})", R{}},
        {"null content", R"({"choices":[{"message":{"role":"assistant","content":null}}]})",
         R{{ChatChoice{ChatMessage{}}}}},
        {"missing content", R"({"choices":[{"message":{}}]})", R{{ChatChoice{ChatMessage{}}}}},
        {"text content",
         R"({"id":"c","choices":[{"index":0,"message":{"content":"{\"items\":[]}"},"finish_reason":"stop"}]})",
         R{{ChatChoice{ChatMessage{"{\"items\":[]}"}}}}},
        {"two choices", R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})",
         R{{ChatChoice{ChatMessage{"a"}}, ChatChoice{ChatMessage{"b"}}}}},
        {"message missing", R"({"choices":[{"extra":0}]})", std::nullopt},
        {"null message", R"({"choices":[{"message":null}]})", std::nullopt},
        {"null choice", R"({"choices":[null]})", std::nullopt},
        {"null choices", R"({"choices":null})", std::nullopt},
        {"content as parts",
         R"({"choices":[{"message":{"content":[{"type":"text","text":"a"}]}}]})", std::nullopt},
        {"content as object", R"({"choices":[{"message":{"content":{}}}]})", std::nullopt},
    });
}

TEST(ChatCompletionReader, KeepsLongContentByteForByte) {
    std::string content;
    std::string escaped;
    for (int i = 0; content.size() < 8192; ++i) {
        content += "{\"t\":\"caf\xC3\xA9 " + std::to_string(i) + "\\\"\"}\n\t";
        escaped += "{\\\"t\\\":\\\"caf\\u00e9 " + std::to_string(i) + "\\\\\\\"\\\"}\\n\\t";
    }
    const auto read = read_chat_completion_response("{\"choices\":[{\"message\":{\"content\":\"" +
                                                    escaped + "\"}}]}");
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->choices.size(), 1u);
    // Any lost or altered byte across the whole 8192-byte run fails this comparison.
    EXPECT_EQ(read->choices[0].message.content, content);
}

TEST(RecordDescriptions, NameEachRecord) {
    // These strings are the record names that fault texts embed, as
    // FaultDescriptionNamesRecordAndField checks.
    EXPECT_EQ(describe_model_list(), "struct ModelList");
    EXPECT_EQ(describe_model_info(), "struct ModelInfo");
    EXPECT_EQ(describe_create_stream_response(), "struct CreateStreamResponse");
    EXPECT_EQ(describe_publish_info(), "struct PublishInfo");
    EXPECT_EQ(describe_keepalive_stream_response(), "struct KeepaliveStreamResponse");
    EXPECT_EQ(describe_chat_completion_response(), "struct ChatCompletionResponse");
    EXPECT_EQ(describe_chat_choice(), "struct ChatChoice");
    EXPECT_EQ(describe_chat_message(), "struct ChatMessage");
}

// The shape the failed-body text builds on: an object-only record with one "or null" field.
struct ErrorDetail {
    // A null detail reads as nullopt, which stays distinct from an empty string.
    std::optional<std::string> detail;
};

}  // namespace

// Specializing RecordFields makes a struct readable by read_json_body. description feeds the fault
// texts, fields binds each JSON key to a member, and array_form says whether the positional array
// form is accepted. The specialization sits in the service namespace, outside the anonymous one.
template <>
struct RecordFields<ErrorDetail> {
    static constexpr std::string_view description = "struct ErrorDetail";
    // or_null_field lets the key hold null or be left out; both read as an absent value.
    static constexpr std::array fields{or_null_field<&ErrorDetail::detail>("detail")};
    static constexpr bool array_form = false;
};

namespace {

TEST(AdHocRecord, ObjectOnlyRecordRefusesArrayForm) {
    // Uses the default tokenizer of read_json_body.
    const auto detail = [](std::string_view body) { return read_json_body<ErrorDetail>(body); };
    // Surrounding spaces in the text are kept, and the unknown code member is skipped.
    EXPECT_EQ(detail(R"({"detail":"  x  ","code":1})")->detail, "  x  ");
    // An empty string reads as a present but empty value, not as absent.
    EXPECT_FALSE(detail(R"({"detail":""})")->detail->size());
    EXPECT_FALSE(detail(R"({"detail":null})")->detail.has_value());
    // An array where a text is expected fails the whole read.
    EXPECT_FALSE(detail(R"({"detail":[{"msg":"bad"}]})").ok());
    // With array_form false, an array body is refused.
    EXPECT_FALSE(detail(R"(["x"])").ok());
    EXPECT_FALSE(detail(R"({"detail":"x"} trailing)").ok());
}

}  // namespace
}  // namespace parlandrix::service
