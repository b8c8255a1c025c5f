// How failures on the road to the service end each command, and what then reaches the network.
#include <gtest/gtest.h>

#include <string>

#include "service_fixture.hpp"

namespace parlandrix::testing {
namespace {

using nlohmann::json;
using namespace service;

// The create_stream arguments with a null modelPreference, shared by every create_stream call
// here.
const json kCreateArgs = {{"args", {{"modelPreference", nullptr}}}};
// A model list with one READY entry, for tests that must get past the model list.
const std::string kReadyModels = R"({"data":[{"id":"Qwen/Qwen3.6-27B-FP8","status":"READY"}]})";
// A stream reply carrying an id and publish details, which is enough for create_stream to succeed.
const std::string kSession = R"({"id":"s1","publish":{"url":"wss://lk","token":"t"}})";

// A reply whose head promises more body than ever comes.
TestServer::Handler broken_body(int status, std::string start) {
    // status and start are captured by value so the handler can run after broken_body has
    // returned.
    return [status, start](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        // The declared length is 100 bytes more than the provider writes; returning false after
        // the single write stops the body short of what the head promised.
        response.set_content_provider(start.size() + 100, "application/json",
                                      [start](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write(start.data(), start.size());
                                          return false;
                                      });
    };
}

// Uses the shared fixture unchanged; the name only groups these tests.
class ServiceFailure : public ServiceTest {};

// Every command checks for a saved key before sending anything, so even create_stream's model list
// request is never made.
TEST_F(ServiceFailure, WithoutSavedKeyNoCommandReachesTheNetwork) {
    server.answer("GET", "/v1/models", 200, kReadyModels);
    const std::string no_key = "No Tessaline API key has been saved.";
    EXPECT_EQ(call_error(create_stream, kCreateArgs), no_key);
    EXPECT_EQ(call_error(keepalive_stream, {{"streamId", "s1"}}), no_key);
    EXPECT_EQ(call_error(delete_stream, {{"streamId", "s1"}}), no_key);
    EXPECT_EQ(call_error(translate_frame, kTranslateArgs), no_key);
    EXPECT_TRUE(server.requests().empty());
}

// The store is primed to fail, yet its call count stays at zero, which shows that argument checks
// run before the key is read.
TEST_F(ServiceFailure, BadArgumentsFailBeforeTheKeyIsRead) {
    store.fail_next_call(5);
    EXPECT_EQ(call_error(create_stream, json::object()),
              "invalid args `args` for command `create_stream`: command create_stream missing "
              "required key args");
    // rfind at position 0 tests only that the text starts with the prefix.
    EXPECT_EQ(call_error(keepalive_stream, {{"streamId", 7}}).rfind("invalid args `streamId`", 0),
              0u);
    EXPECT_EQ(store.call_count(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

// The store's own failure text becomes the command's error, and nothing is sent.
TEST_F(ServiceFailure, CredentialStoreFailureEndsTheCommandWithItsText) {
    store.fail_next_call(5);
    EXPECT_EQ(call_error(translate_frame, kTranslateArgs),
              "Platform secure storage failure: Windows error code 5");
    EXPECT_TRUE(server.requests().empty());
}

// Answers use text/plain, and a JSON detail is still extracted, so the body is judged by its bytes
// and not by its declared type.
TEST_F(ServiceFailure, FailedStatusesGiveTheResponseErrorText) {
    save_key();
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {503, "", "Tessaline request failed with status 503 Service Unavailable."},
        {503, " \r\n\t \n", "Tessaline request failed with status 503 Service Unavailable."},
        {503, R"({"detail":"  model is busy "})",
         "Tessaline request failed with status 503 Service Unavailable:   model is busy "},
        {422, " {\"detail\":[{\"loc\":[\"body\"]}]}\n",
         "Tessaline request failed with status 422 Unprocessable Entity: "
         "{\"detail\":[{\"loc\":[\"body\"]}]}"},
        {504, "   upstream timed out\n",
         "Tessaline request failed with status 504 Gateway Timeout: upstream timed out"},
        {500, "bad \xFF byte",
         "Tessaline request failed with status 500 Internal Server Error: "
         "bad \xEF\xBF\xBD byte"},
        {599, "x", "Tessaline request failed with status 599 <unknown status code>: x"},
        {404, R"({"detail":""})", "Tessaline request failed with status 404 Not Found: "},
    };
    for (const auto& c : cases) {
        server.answer("POST", "/v1/chat/completions", c.status, c.body, "text/plain");
        EXPECT_EQ(call_error(translate_frame, kTranslateArgs), c.text) << c.status << c.body;
    }
}

// A refused model list fails create_stream, and exactly one request, the list itself, reaches the
// server.
TEST_F(ServiceFailure, ModelListRefusedEndsCreateStreamBeforeAnyStreamIsCreated) {
    save_key();
    server.answer("GET", "/v1/models", 401, R"({"detail":"Invalid API key"})");
    EXPECT_EQ(call_error(create_stream, kCreateArgs),
              "Tessaline request failed with status 401 Unauthorized: Invalid API key");
    ASSERT_EQ(server.requests().size(), 1u);
}

// An empty list, and a list whose entries have a lower-case status or no status at all, fail the
// same way. Every recorded request is the model list.
TEST_F(ServiceFailure, NoReadyModelSendsNoStreamRequest) {
    save_key();
    for (const std::string list :
         {R"({"data":[]})", R"({"data":[{"id":"Qwen/Qwen3.6-27B-FP8","status":"loading"},)"
                            R"({"id":"other/model"}]})"}) {
        server.answer("GET", "/v1/models", 200, list);
        EXPECT_EQ(call_error(create_stream, kCreateArgs),
                  "No ready Tessaline-hosted models are available.");
    }
    for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/v1/models");
}

// HTML, or JSON that lacks fields the command needs, all give the same generic decoding text under
// a 200 status.
TEST_F(ServiceFailure, UndecodableSuccessBodiesGiveTheDecodingText) {
    save_key();
    const std::string decode = "error decoding response body";
    server.answer("GET", "/v1/models", 200, "<!doctype html><html>login</html>", "text/html");
    EXPECT_EQ(call_error(create_stream, kCreateArgs), decode);

    server.answer("GET", "/v1/models", 200, kReadyModels);
    server.answer("POST", "/v1/streams", 200, R"({"id":"s1"})");
    EXPECT_EQ(call_error(create_stream, kCreateArgs), decode);

    server.answer("POST", "/v1/streams/s1/keepalive", 200, R"({"publish":{"url":"u"}})");
    EXPECT_EQ(call_error(keepalive_stream, {{"streamId", "s1"}}), decode);
}

TEST_F(ServiceFailure, BodyThatBreaksOff) {
    save_key();
    // While an error text is built the broken body counts as empty.
    server.on("POST", "/v1/chat/completions", broken_body(503, R"({"detail":"par)"));
    EXPECT_EQ(call_error(translate_frame, kTranslateArgs),
              "Tessaline request failed with status 503 Service Unavailable.");
    // A success whose body breaks off cannot be decoded.
    server.on("POST", "/v1/chat/completions", broken_body(200, R"({"choices":[)"));
    EXPECT_EQ(call_error(translate_frame, kTranslateArgs), "error decoding response body");
}

// Only delete treats 404 as done, and 204 with an empty body succeeds too; the result is null in
// both cases.
TEST_F(ServiceFailure, DeleteCountsNotFoundAsDeletedAndNeverWaitsForItsBody) {
    save_key();
    server.answer("DELETE", "/v1/streams/gone", 404, R"({"detail":"Not found"})");
    EXPECT_EQ(call_ok(delete_stream, {{"streamId", "gone"}}), nullptr);
    server.answer("DELETE", "/v1/streams/s1", 204, "");
    EXPECT_EQ(call_ok(delete_stream, {{"streamId", "s1"}}), nullptr);
    // A body that never ends is not read.
    server.on("DELETE", "/v1/streams/slow",
              [this](const httplib::Request&, httplib::Response& response) {
                  response.status = 200;
                  // The handler writes one byte and then blocks on release, which opens only in
                  // the fixture's destructor. The call can therefore return only if delete does
                  // not wait for the body.
                  response.set_chunked_content_provider(
                      "application/json", [this](std::size_t, httplib::DataSink& sink) {
                          sink.write("{", 1);
                          release.wait();
                          return false;
                      });
              });
    EXPECT_EQ(call_ok(delete_stream, {{"streamId", "slow"}}), nullptr);
    // Other failed statuses still fail delete, with the body trimmed as for other commands.
    server.answer("DELETE", "/v1/streams/s2", 500, "  database down ");
    EXPECT_EQ(call_error(delete_stream, {{"streamId", "s2"}}),
              "Tessaline request failed with status 500 Internal Server Error: database down");
}

// Outside delete, 404 is a plain failure that ends in a period for an empty body.
TEST_F(ServiceFailure, NotFoundFailsEveryOtherCommand) {
    save_key();
    server.answer("POST", "/v1/streams/s1/keepalive", 404, "");
    server.answer("POST", "/v1/chat/completions", 404, "");
    server.answer("GET", "/v1/models", 404, "");
    const std::string text = "Tessaline request failed with status 404 Not Found.";
    EXPECT_EQ(call_error(keepalive_stream, {{"streamId", "s1"}}), text);
    EXPECT_EQ(call_error(translate_frame, kTranslateArgs), text);
    EXPECT_EQ(call_error(create_stream, kCreateArgs), text);
}

TEST_F(ServiceFailure, UnreachableServiceNamesTheFullUrlOfTheFirstRequest) {
    save_key();
    int closed_port;
    {
        // A server made and destroyed in this scope leaves a port with nothing listening on it.
        TestServer gone;
        closed_port = gone.port();
    }
    options.base_url = "https://127.0.0.1:" + std::to_string(closed_port) + "/v1";
    EXPECT_EQ(call_error(create_stream, kCreateArgs),
              "error sending request for url (" + options.base_url + "/models)");
    // The text names the first request's full URL, with the slash in the stream id percent-encoded
    // as %2F.
    EXPECT_EQ(call_error(keepalive_stream, {{"streamId", "a/b"}}),
              "error sending request for url (" + options.base_url + "/streams/a%2Fb/keepalive)");
}

// With the CA file cleared, the test server's certificate fails verification, so the server
// records no request.
TEST_F(ServiceFailure, UntrustedCertificateIsASendingFailure) {
    save_key();
    options.ca_file.clear();
    EXPECT_EQ(call_error(translate_frame, kTranslateArgs),
              "error sending request for url (" + server.base_url() + "/chat/completions)");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServiceFailure, RedirectsAreFollowedTenTimesInARowButNotEleven) {
    save_key();
    // /v1/models redirects to /r/1, /r/k to /r/k+1, and /r/<last> answers.
    auto chain = [this](int last) {
        server.on("GET", "/v1/models", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/r/1", 302);
        });
        for (int k = 1; k < last; ++k) {
            server.on("GET", "/r/" + std::to_string(k),
                      [k](const httplib::Request&, httplib::Response& response) {
                          response.set_redirect("/r/" + std::to_string(k + 1), 307);
                      });
        }
        server.answer("GET", "/r/" + std::to_string(last), 200, kReadyModels);
    };
    server.answer("POST", "/v1/streams", 200, kSession);
    chain(10);
    EXPECT_EQ(call_ok(create_stream, kCreateArgs)["modelId"], "Qwen/Qwen3.6-27B-FP8");
    chain(11);
    EXPECT_EQ(call_error(create_stream, kCreateArgs),
              "error following redirect for url (" + server.origin() + "/r/10)");
}

TEST_F(ServiceFailure, KeyIsNotForwardedWhenARedirectLeavesTheService) {
    save_key();
    // Plain HTTP on another origin; a 307 to it is followed, but without the Authorization header.
    TestServer elsewhere(/*tls=*/false);
    elsewhere.answer("POST", "/keepalive", 200, "{}");
    const std::string target = elsewhere.origin() + "/keepalive";
    server.on("POST", "/v1/streams/s1/keepalive",
              [target](const httplib::Request&, httplib::Response& response) {
                  response.set_redirect(target, 307);
              });
    ASSERT_TRUE(call(keepalive_stream, {{"streamId", "s1"}}).ok());
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_FALSE(elsewhere.requests()[0].has_header("Authorization"));
}

TEST_F(ServiceFailure, KeyWithAControlCharacterIsABuilderError) {
    // A newline in the key stops the request from being built, so keepalive sends nothing.
    save_key("tsn_fake\nInjected: header");
    server.answer("GET", "/v1/models", 200, kReadyModels);
    EXPECT_EQ(call_error(keepalive_stream, {{"streamId", "s1"}}), "builder error");
    EXPECT_TRUE(server.requests().empty());
    // The model list carries no key, so create_stream gets as far as the stream request.
    EXPECT_EQ(call_error(create_stream, kCreateArgs), "builder error");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/v1/models");
}

TEST_F(ServiceFailure, BaseUrlThatIsNoHttpUrlIsABuilderError) {
    save_key();
    // The three bases have no scheme, a non-HTTP scheme, or an unparsable host. Each base gets its
    // own runtime, because runtime() would keep reusing the first one it made.
    for (const std::string base : {"127.0.0.1:1/v1", "ftp://127.0.0.1/v1", "https://[/v1"}) {
        options.base_url = base;
        ServiceRuntime other(store, options);
        std::promise<CommandResult> done;
        delete_stream(other, InvokeArgs{json{{"streamId", "s1"}}},
                      [&done](CommandResult result) { done.set_value(std::move(result)); });
        auto result = done.get_future().get();
        ASSERT_FALSE(result.ok()) << base;
        EXPECT_EQ(result.error(), "builder error") << base;
    }
}

TEST_F(ServiceFailure, KeyWithATabIsSentUnchanged) {
    // A tab, unlike a newline, is accepted in the header value and sent as given.
    save_key("tsn_fake\tkey");
    server.answer("POST", "/v1/streams/s1/keepalive", 200, "{}");
    call_ok(keepalive_stream, {{"streamId", "s1"}});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(carries_key(server.requests()[0], "tsn_fake\tkey"));
}

}  // namespace
}  // namespace parlandrix::testing
