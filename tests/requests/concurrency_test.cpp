// Commands wait on the network without holding a thread, so a hung request blocks nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "service_fixture.hpp"

namespace parlandrix::testing {
namespace {

using nlohmann::json;
using namespace service;

// One worker thread, a chat handler that blocks until the test opens release, and canned replies
// for the model list and stream commands. Any command that held the lone worker while it waited
// would stall every other command here.
class Concurrency : public ServiceTest {
  protected:
    Concurrency() {
        // One worker: any command that held its thread while waiting would stall the rest.
        options.worker_threads = 1;
        server.on("POST", "/v1/chat/completions",
                  [this](const httplib::Request&, httplib::Response& response) {
                      // Opens held once the request reaches the server, then blocks until the test
                      // opens release.
                      held.open();
                      release.wait();
                      response.set_content(R"({"choices":[{"message":{"content":"late"}}]})",
                                           "application/json");
                  });
        // Canned replies that let the stream commands finish while the translation is still
        // outstanding.
        server.answer("GET", "/v1/models", 200, R"({"data":[{"id":"google/gemma-4-31B-it"}]})");
        server.answer("POST", "/v1/streams", 200,
                      R"({"id":"s1","publish":{"url":"u","token":"t"}})");
        server.answer("POST", "/v1/streams/s1/keepalive", 200, "{}");
        server.answer("DELETE", "/v1/streams/s1", 204, "");
    }

    // Opened from the chat handler once the request has arrived. Tests wait on it before issuing
    // other commands, so those run while the reply is held back.
    Gate held;
};

TEST_F(Concurrency, OtherCommandsFinishWhileOneReplyIsHeldOpen) {
    save_key();
    auto translation = start(translate_frame, kTranslateArgs);
    // From here on the chat request is in flight and its reply is held.
    held.wait();
    EXPECT_EQ(call_ok(create_stream, {{"args", json::object()}})["modelId"],
              "google/gemma-4-31B-it");
    EXPECT_TRUE(call(keepalive_stream, {{"streamId", "s1"}}).ok());
    EXPECT_TRUE(call(delete_stream, {{"streamId", "s1"}}).ok());
    // A zero-timeout poll shows the translation is still pending after all three stream commands
    // finished.
    EXPECT_EQ(translation.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Lets the handler reply. The command's value is the content as a JSON string, hence the
    // quotes.
    release.open();
    auto result = translation.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), R"("late")");
}

TEST_F(Concurrency, ShutdownEndsAHeldRequestAndLaterCommandsAnswerAtOnce) {
    save_key();
    auto translation = start(translate_frame, kTranslateArgs);
    held.wait();
    // Shutting down while the reply is held ends the command with the send-failure text built from
    // the server's base URL. Commands issued afterwards are refused at once with the shutting-down
    // text.
    runtime().shutdown();
    EXPECT_EQ(translation.get().error(),
              "error sending request for url (" + server.base_url() + "/chat/completions)");
    EXPECT_EQ(call_error(keepalive_stream, {{"streamId", "s1"}}), "Parlandrix is shutting down.");
}

// A reply whose head is in when the runtime stops ends like one whose body broke off.
class ShutdownAfterTheHead : public Concurrency,
                             public ::testing::WithParamInterface<std::pair<int, std::string>> {};

TEST_P(ShutdownAfterTheHead, EndsTheRequestWithItsStatusText) {
    const int status = GetParam().first;
    const std::string& expected = GetParam().second;
    save_key();
    Gate head_sent;
    server.on("POST", "/v1/streams/s1/keepalive",
              [this, status, &head_sent](const httplib::Request&, httplib::Response& response) {
                  response.status = status;
                  response.set_chunked_content_provider(
                      "application/json", [this, &head_sent](std::size_t, httplib::DataSink& sink) {
                          // Sends one body byte after the status line and headers, then blocks.
                          // Returning false ends the stream, so the body stays cut short.
                          sink.write("{", 1);
                          head_sent.open();
                          release.wait();
                          return false;
                      });
              });
    auto keepalive = start(keepalive_stream, {{"streamId", "s1"}});
    // The handler has run, so the status and headers were written before the pause that follows.
    head_sent.wait();
    // The head is on the wire; give the client a moment to have read it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    runtime().shutdown();
    // A 503 head yields the status text, while a 200 head fails at decoding the cut-off body.
    EXPECT_EQ(keepalive.get().error(), expected);
}

// Each pair is a status and the error text expected once shutdown ends the request after that
// status has arrived.
INSTANTIATE_TEST_SUITE_P(FailedAndSuccessfulStatus, ShutdownAfterTheHead,
                         ::testing::Values(
                             std::pair<int, std::string>{
                                 503,
                                 "Tessaline request failed with status 503 Service Unavailable."},
                             std::pair<int, std::string>{200, "error decoding response body"}));

}  // namespace
}  // namespace parlandrix::testing
