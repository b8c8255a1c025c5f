// What each service command sends, compared with what the service expects to receive.
#include <gtest/gtest.h>

#include <string>

#include "service_fixture.hpp"

namespace parlandrix::testing {
namespace {

using nlohmann::json;
using namespace service;

// Headers every request carries or leaves out, whatever the command.
void expect_plain_client_headers(const RecordedRequest& request) {
    EXPECT_EQ(request.header("Accept"), "*/*") << request.target;
    EXPECT_FALSE(request.has_header("User-Agent")) << request.target;
    EXPECT_FALSE(request.has_header("Accept-Encoding")) << request.target;
    EXPECT_FALSE(request.has_header("Expect")) << request.target;
}

// Applies to GET, to the keepalive and stream-creating POSTs, and to DELETE: an empty body and no
// Content-Type.
void expect_bodiless(const RecordedRequest& request) {
    EXPECT_TRUE(request.body.empty()) << request.target;
    EXPECT_FALSE(request.has_header("Content-Type")) << request.target;
}

class RequestShape : public ServiceTest {};

TEST_F(RequestShape, CreateStreamListsModelsWithoutKeyThenCreatesStreamWithBearerKey) {
    save_key();
    // gemma has no status and Holo3 is "ready". Holo3 is still chosen for a null preference, so
    // the built-in order puts Holo3 before gemma.
    server.answer("GET", "/v1/models", 200,
                  R"({"data":[{"id":"google/gemma-4-26B-A4B-it"},)"
                  R"({"id":"Hcompany/Holo3-35B-A3B","status":"ready"}]})");
    server.answer(
        "POST", "/v1/streams", 201,
        R"({"id":"s1","publish":{"url":"wss://lk.test","token":"tok"},"ttl_seconds":600})");

    auto result = call(create_stream, {{"args", {{"modelPreference", nullptr}}}});
    ASSERT_TRUE(result.ok()) << result.error();
    // Reply fields are renamed: id to streamId, publish.url to livekitUrl, publish.token to
    // livekitToken, ttl_seconds to ttlSeconds. An absent expires_at_ms becomes null.
    EXPECT_EQ(result.value(),
              R"({"streamId":"s1","livekitUrl":"wss://lk.test","livekitToken":"tok",)"
              R"("expiresAtMs":null,"ttlSeconds":600,"modelId":"Hcompany/Holo3-35B-A3B"})");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/models");
    // Listing models sends no key; only the POST that creates the stream carries it.
    EXPECT_FALSE(requests[0].has_header("Authorization"));
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/v1/streams");
    EXPECT_TRUE(carries_key(requests[1]));
    for (const auto& request : requests) {
        expect_plain_client_headers(request);
        // The stream-creating POST carries no body either.
        expect_bodiless(request);
    }
}

TEST_F(RequestShape, CreateStreamHonoursAReadyPreferenceAndOtherwiseFollowsTheBuiltInOrder) {
    // Holo3 is ready, the first model of the order is not; gemma-4-31B is listed but loading.
    const std::string models = R"({"data":[{"id":"Qwen/Qwen3.6-27B-FP8","status":"loading"},)"
                               R"({"id":"Hcompany/Holo3-35B-A3B"},)"
                               R"({"id":"google/gemma-4-26B-A4B-it","status":"READY"},)"
                               R"({"id":"google/gemma-4-31B-it","status":"loading"}]})";
    struct Case {
        json preference;
        const char* model_id;
    };
    // A listed model is ready when its status is "ready" in any case, or when it has none. A ready
    // preference is used as given. A loading, unlisted, empty or null preference falls back to
    // Holo3, because Qwen, though first in the order, is loading.
    const Case cases[] = {
        {"google/gemma-4-26B-A4B-it", "google/gemma-4-26B-A4B-it"},
        {"google/gemma-4-31B-it", "Hcompany/Holo3-35B-A3B"},
        {"not/listed", "Hcompany/Holo3-35B-A3B"},
        {"", "Hcompany/Holo3-35B-A3B"},
        {nullptr, "Hcompany/Holo3-35B-A3B"},
    };
    save_key();
    server.answer("GET", "/v1/models", 200, models);
    // Status 200 is accepted as well as 201, and a reply without ttl_seconds still succeeds.
    server.answer("POST", "/v1/streams", 200, R"({"id":"s1","publish":{"url":"u","token":"t"}})");
    for (const auto& c : cases) {
        auto result = call_ok(create_stream, {{"args", {{"modelPreference", c.preference}}}});
        EXPECT_EQ(result["modelId"], c.model_id) << c.preference.dump();
    }
}

TEST_F(RequestShape, OnlyCreateStreamsTwoRequestsShareAConnection) {
    save_key();
    server.answer("GET", "/v1/models", 200, R"({"data":[{"id":"google/gemma-4-31B-it"}]})");
    server.answer("POST", "/v1/streams", 200, R"({"id":"s1","publish":{"url":"u","token":"t"}})");
    server.answer("POST", "/v1/streams/s1/keepalive", 200, "{}");
    ASSERT_TRUE(call(create_stream, {{"args", json::object()}}).ok());
    ASSERT_TRUE(call(keepalive_stream, {{"streamId", "s1"}}).ok());
    ASSERT_TRUE(call(keepalive_stream, {{"streamId", "s1"}}).ok());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // cpp-httplib adds REMOTE_PORT to each request with the client's port, so equal ports mean a
    // shared connection. The models and streams requests of one create_stream share a connection;
    // each later keepalive opens its own.
    const auto port = [&](std::size_t i) { return requests[i].header("REMOTE_PORT"); };
    EXPECT_EQ(port(0), port(1));
    EXPECT_NE(port(1), port(2));
    EXPECT_NE(port(2), port(3));
}

TEST_F(RequestShape, KeepaliveAndDeleteWriteTheStreamIdAsOneEncodedSegment) {
    save_key();
    struct Case {
        std::string stream_id;
        std::string encoded;
    };
    // Unreserved characters stay as they are. "/" becomes %2F so the id stays one path segment.
    // Each UTF-8 byte of é is encoded. ".." becomes %2E%2E although a single "." is kept inside
    // "Az09-._~". An empty id yields "/v1/streams//keepalive".
    const Case cases[] = {
        {"s1", "s1"},
        {"a/b", "a%2Fb"},
        {"", ""},
        {"Az09-._~", "Az09-._~"},
        {"\xC3\xA9 ?#%", "%C3%A9%20%3F%23%25"},
        {"..", "%2E%2E"},
    };
    for (const auto& c : cases) {
        // Registered under the encoded target because the server matches the raw target.
        server.answer("POST", "/v1/streams/" + c.encoded + "/keepalive", 200, "{}");
        server.answer("DELETE", "/v1/streams/" + c.encoded, 204, "");
        // A keepalive reply of "{}" gives null for all three fields.
        EXPECT_EQ(call_ok(keepalive_stream, {{"streamId", c.stream_id}}),
                  json::parse(R"({"livekitToken":null,"expiresAtMs":null,"ttlSeconds":null})"))
            << c.encoded;
        // A 204 delete returns null.
        EXPECT_EQ(call_ok(delete_stream, {{"streamId", c.stream_id}}), nullptr) << c.encoded;
    }
    auto requests = server.requests();
    // Two requests per case, keepalive then delete, in case order.
    ASSERT_EQ(requests.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& keepalive = requests[2 * i];
        const auto& deletion = requests[2 * i + 1];
        EXPECT_EQ(keepalive.method, "POST");
        EXPECT_EQ(keepalive.target, "/v1/streams/" + cases[i].encoded + "/keepalive");
        EXPECT_EQ(deletion.method, "DELETE");
        EXPECT_EQ(deletion.target, "/v1/streams/" + cases[i].encoded);
        for (const auto* request : {&keepalive, &deletion}) {
            EXPECT_TRUE(carries_key(*request)) << request->target;
            expect_plain_client_headers(*request);
            expect_bodiless(*request);
        }
    }
}

TEST_F(RequestShape, KeepalivePassesOnTheNewTokenAndTimes) {
    save_key();
    // publish.url is dropped; only the token is passed on. A negative expiry and a ttl of the
    // largest 64-bit signed value come back exactly.
    server.answer("POST", "/v1/streams/s1/keepalive", 200,
                  R"({"publish":{"url":"wss://other","token":"t2"},"expires_at_ms":-5,)"
                  R"("ttl_seconds":9223372036854775807})");
    auto result = call(keepalive_stream, {{"streamId", "s1"}});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(),
              R"({"livekitToken":"t2","expiresAtMs":-5,"ttlSeconds":9223372036854775807})");
}

TEST_F(RequestShape, TranslateFramePostsTheChatBodyByteForByte) {
    save_key();
    server.answer("POST", "/v1/chat/completions", 200,
                  R"({"choices":[{"message":{"role":"assistant","content":"{\"items\":[]}"}}]})");
    auto result = call(translate_frame, {{"args",
                                          {{"streamId", "abc"},
                                           {"modelId", "google/gemma-4-31B-it"},
                                           {"targetLanguage", "French"}}}});
    ASSERT_TRUE(result.ok()) << result.error();
    // The content comes back as a JSON string holding its text, unparsed.
    EXPECT_EQ(result.value(), R"("{\"items\":[]}")");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_TRUE(carries_key(request));
    // The chat POST is the only request shown here that carries a body and a Content-Type.
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    expect_plain_client_headers(request);
    // Keys appear in sorted order at every level and temperature is the integer 0. Any change to
    // key order, wording or number form breaks this byte comparison.
    const std::string expected =
        R"({"max_tokens":900,"messages":[{"content":"You are Parlandrix. Detect visible )"
        R"(on-screen text that is not already in the target language, translate it, and return )"
        R"(strict JSON only. Never include prose or markdown.","role":"system"},{"content":[)"
        R"({"text":"Translate all visible non-English text into French. Return exactly this )"
        R"(JSON shape: {\"items\":[{\"sourceText\":\"...\",\"translatedText\":\"...\",)"
        R"(\"sourceLanguage\":\"...\",\"confidence\":0.0,\"bbox\":{\"x\":0.0,\"y\":0.0,)"
        R"(\"width\":0.0,\"height\":0.0}}]}. BBox values must be normalized 0..1 relative to )"
        R"(the full image. Skip English text, decorative logos, unreadable text, and anything )"
        R"(below 0.45 confidence.","type":"text"},{"image_url":{"url":)"
        R"("tsn://streams/abc?frame_index=-1"},"type":"image_url"}],"role":"user"}],)"
        R"("model":"google/gemma-4-31B-it","temperature":0})";
    EXPECT_EQ(request.body, expected);
}

TEST_F(RequestShape, TranslateFrameSendsArgumentsUnchangedButEscaped) {
    save_key();
    server.answer("POST", "/v1/chat/completions", 200,
                  R"({"choices":[{"message":{"content":""}}]})");
    struct Case {
        std::string stream_id, model_id, language;
    };
    // Covers a slash in the stream id, non-ASCII bytes, a quote and a newline in the language, and
    // empty values.
    const Case cases[] = {
        {"a/b", "m", ""},
        {"\xC3\xA9", "",
         "Fran\"\n\xC3\xA7"
         "ais"},
        {"", "", "English"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_ok(translate_frame, {{"args",
                                             {{"streamId", c.stream_id},
                                              {"modelId", c.model_id},
                                              {"targetLanguage", c.language}}}}),
                  "");
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    // The stream id is percent-encoded in the frame URL in the same way as in request paths, and
    // an empty id leaves "streams/" followed directly by the query.
    const char* frame_urls[] = {"tsn://streams/a%2Fb?frame_index=-1",
                                "tsn://streams/%C3%A9?frame_index=-1",
                                "tsn://streams/?frame_index=-1"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto body = json::parse(requests[i].body);
        EXPECT_EQ(body["model"], cases[i].model_id);
        EXPECT_EQ(body["messages"][1]["content"][1]["image_url"]["url"], frame_urls[i]);
        const std::string text = body["messages"][1]["content"][0]["text"];
        // Checks that the language is spliced in verbatim after the fixed opening. The rest of the
        // text is compared with itself from the shape onward, so only the opening is pinned here.
        EXPECT_EQ(text,
                  "Translate all visible non-English text into " + cases[i].language +
                      ". Return exactly this JSON shape: " + text.substr(text.find("{\"items\"")));
        EXPECT_NE(text.find("Skip English text"), std::string::npos);
    }
    // In the raw body the quote and newline are escaped as \" and \n, while ç stays as raw UTF-8
    // bytes.
    EXPECT_NE(requests[1].body.find(R"(Fran\"\n)"
                                    "\xC3\xA7"
                                    "ais. Return"),
              std::string::npos);
}

TEST_F(RequestShape, TranslateFrameReturnsTheFirstChoiceContentOrTheNoContentText) {
    save_key();
    struct Case {
        std::string reply;
        std::optional<std::string> content;  // nullopt: the call fails with `error`
        std::string error;
    };
    const std::string none = "Tessaline returned no assistant content.";
    const std::string decode = "error decoding response body";
    // Only the first choice counts. Its content string is returned verbatim, even when empty or
    // wrapped in whitespace and fences. No choices, null content or missing content gives the
    // no-content text, even if a later choice has content. A choice without a message, array
    // content, or a body that is not JSON fails with the decoding text.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":"  ```json\n{}\n```  "}}]})", "  ```json\n{}\n```  ",
         ""},
        {R"({"choices":[{"message":{"content":""}},{"message":{"content":"later"}}]})", "", ""},
        {R"({"choices":[]})", std::nullopt, none},
        {R"({"choices":[{"message":{"content":null}},{"message":{"content":"later"}}]})",
         std::nullopt, none},
        {R"({"choices":[{"message":{"role":"assistant"}}]})", std::nullopt, none},
        {R"({"choices":[{"extra":0}]})", std::nullopt, decode},
        {R"({"choices":[{"message":{"content":[{"type":"text"}]}}]})", std::nullopt, decode},
        {"<html>busy</html>", std::nullopt, decode},
    };
    const json args = {
        {"args", {{"streamId", "s"}, {"modelId", "m"}, {"targetLanguage", "English"}}}};
    for (const auto& c : cases) {
        server.answer("POST", "/v1/chat/completions", 200, c.reply);
        auto result = call(translate_frame, args);
        if (c.content) {
            ASSERT_TRUE(result.ok()) << c.reply << ": " << result.error();
            // The value is a JSON string, so it is parsed before comparing with the expected
            // content.
            EXPECT_EQ(json::parse(result.value()), *c.content) << c.reply;
        } else {
            ASSERT_FALSE(result.ok()) << c.reply;
            EXPECT_EQ(result.error(), c.error) << c.reply;
        }
    }
}

}  // namespace
}  // namespace parlandrix::testing
