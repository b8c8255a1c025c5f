// The engine as built with a libcurl name that cannot be loaded: the program still runs, and every
// request fails as a sending failure that names its address, as with no network.
#include <gtest/gtest.h>

#include <future>

#include "service/curl_library.hpp"
#include "service/http_engine.hpp"

namespace parlandrix::service {
namespace {

TEST(HttpEngineWithoutCurl, SaysWhyAndFailsEveryRequestAsASendingFailure) {
    std::string why;
    EXPECT_EQ(curl_library(&why), nullptr);
    EXPECT_NE(why.find(PARLANDRIX_CURL_SONAME), std::string::npos) << why;

    testing::internal::CaptureStderr();
    HttpEngine engine("");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Parlandrix: service requests cannot be sent: " + why + "\n");
    for (const char* url : {"https://127.0.0.1:9/models", "https://127.0.0.1:9/streams"}) {
        std::promise<HttpResponse> answered;
        HttpClient(engine).send(
            HttpRequest{"GET", url, {}, std::nullopt, {}},
            [&](HttpResponse response) { answered.set_value(std::move(response)); });
        const HttpResponse response = answered.get_future().get();
        EXPECT_EQ(response.failure, HttpFailure::send);
        EXPECT_EQ(response.failure_url, url);
    }
    engine.stop();
}

}  // namespace
}  // namespace parlandrix::service
