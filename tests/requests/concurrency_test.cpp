// Commands wait on the network without holding a thread, so a hung request blocks nothing else.
#include <gtest/gtest.h>

#include <chrono>

#include "service_fixture.hpp"

namespace parlandrix::testing {
namespace {

using nlohmann::json;
using namespace service;

const json kTranslateArgs = {
    {"args", {{"streamId", "s1"}, {"modelId", "m"}, {"targetLanguage", "English"}}}};

class Concurrency : public ServiceTest {
  protected:
    Concurrency() {
        // One worker: any command that held its thread while waiting would stall the rest.
        options.worker_threads = 1;
        server.on("POST", "/v1/chat/completions",
                  [this](const httplib::Request&, httplib::Response& response) {
                      held.open();
                      release.wait();
                      response.set_content(R"({"choices":[{"message":{"content":"late"}}]})",
                                           "application/json");
                  });
        server.answer("GET", "/v1/models", 200, R"({"data":[{"id":"google/gemma-4-31B-it"}]})");
        server.answer("POST", "/v1/streams", 200,
                      R"({"id":"s1","publish":{"url":"u","token":"t"}})");
        server.answer("POST", "/v1/streams/s1/keepalive", 200, "{}");
        server.answer("DELETE", "/v1/streams/s1", 204, "");
    }

    Gate held;
};

TEST_F(Concurrency, OtherCommandsFinishWhileOneReplyIsHeldOpen) {
    save_key();
    auto translation = start(translate_frame, kTranslateArgs);
    held.wait();
    EXPECT_EQ(call_ok(create_stream, {{"args", json::object()}})["modelId"],
              "google/gemma-4-31B-it");
    EXPECT_TRUE(call(keepalive_stream, {{"streamId", "s1"}}).ok());
    EXPECT_TRUE(call(delete_stream, {{"streamId", "s1"}}).ok());
    EXPECT_EQ(translation.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    release.open();
    auto result = translation.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), R"("late")");
}

TEST_F(Concurrency, ShutdownEndsAHeldRequestAndLaterCommandsAnswerAtOnce) {
    save_key();
    auto translation = start(translate_frame, kTranslateArgs);
    held.wait();
    runtime().shutdown();
    EXPECT_EQ(translation.get().error(),
              "error sending request for url (" + server.base_url() + "/chat/completions)");
    EXPECT_EQ(call_error(keepalive_stream, {{"streamId", "s1"}}), "Parlandrix is shutting down.");
}

}  // namespace
}  // namespace parlandrix::testing
