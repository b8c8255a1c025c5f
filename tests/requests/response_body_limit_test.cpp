// A service that answers with an endless body: the command stops reading it, fails with a text, and
// the process never holds much more than the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "service/http_engine.hpp"
#include "service/service_request.hpp"
#include "service_fixture.hpp"

namespace parlandrix::testing {
namespace {

using nlohmann::json;
using namespace service;

constexpr std::size_t kMiB = std::size_t{1} << 20;
const std::string kContentOpening = R"({"choices":[{"message":{"content":")";
const std::string kContentClosing = R"("}}]})";

// A chat reply whose content is `content_bytes` letters, streamed in chunks as it is made, so the
// server itself holds no more than one chunk.
TestServer::Handler streamed_reply(int status, std::size_t content_bytes) {
    return [status, content_bytes](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_chunked_content_provider(
            "application/json", [content_bytes, sent = std::size_t{0}, closed = false](
                                    std::size_t, httplib::DataSink& sink) mutable {
                static const std::string letters(64 * 1024, 'a');
                if (sent == 0 && !sink.write(kContentOpening.data(), kContentOpening.size())) {
                    return false;
                }
                if (sent < content_bytes) {
                    const std::size_t length = std::min(letters.size(), content_bytes - sent);
                    sent += length;
                    return sink.write(letters.data(), length);
                }
                if (!closed) {
                    closed = true;
                    if (!sink.write(kContentClosing.data(), kContentClosing.size())) return false;
                }
                sink.done();
                return true;
            });
    };
}

// A figure of /proc/self/status in KiB, such as "VmRSS" or "VmHWM".
std::size_t status_kib(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stoul(line.substr(name.size() + 1));
    }
    ADD_FAILURE() << name << " is not in /proc/self/status";
    return 0;
}

// Sets the peak resident size back to the present one.
bool reset_peak_resident_size() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

class ResponseBodyLimit : public ServiceTest {};

TEST_F(ResponseBodyLimit, BodyFarOverTheLimitFailsTheCommandAndMemoryStaysBounded) {
    save_key();
    // A first answer loads libcurl and sets TLS up, which the figures below should not count.
    server.on("POST", "/v1/chat/completions", streamed_reply(200, 10));
    ASSERT_EQ(call_ok(translate_frame, kTranslateArgs), std::string(10, 'a'));

    server.on("POST", "/v1/chat/completions", streamed_reply(200, 256 * kMiB));
    ASSERT_TRUE(reset_peak_resident_size());
    const std::size_t before_kib = status_kib("VmRSS");
    const CommandResult result = call(translate_frame, kTranslateArgs);
    const std::size_t peak_kib = status_kib("VmHWM");
    const std::size_t after_kib = status_kib("VmRSS");

    const std::size_t bound_kib = (MAX_RESPONSE_BODY_BYTES + 40 * kMiB) / 1024;
    EXPECT_LT(peak_kib - before_kib, bound_kib) << "before " << before_kib << " KiB";
    EXPECT_LT(after_kib - std::min(after_kib, before_kib), bound_kib);
    ASSERT_FALSE(result.ok()) << "a reply of " << result.value().size() << " bytes came back";
    EXPECT_EQ(result.error(), BODY_TOO_LARGE_TEXT);
}

TEST_F(ResponseBodyLimit, FailedStatusWithABodyOverTheLimitKeepsItsStatusText) {
    save_key();
    server.on("POST", "/v1/chat/completions", streamed_reply(503, 64 * kMiB));
    const std::string text = call_error(translate_frame, kTranslateArgs);
    // Shown cut short: a text holding the whole body would flood the log.
    EXPECT_TRUE(text == "Tessaline request failed with status 503 Service Unavailable.")
        << text.size() << " bytes: " << text.substr(0, 200);
}

TEST_F(ResponseBodyLimit, BodyOfExactlyTheLimitIsReadAndOneByteMoreIsNot) {
    save_key();
    const std::size_t envelope = kContentOpening.size() + kContentClosing.size();
    const std::size_t fits = MAX_RESPONSE_BODY_BYTES - envelope;
    server.on("POST", "/v1/chat/completions", streamed_reply(200, fits));
    const CommandResult whole = call(translate_frame, kTranslateArgs);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole.value().size(), fits + 2);  // the content as a JSON string

    server.on("POST", "/v1/chat/completions", streamed_reply(200, fits + 1));
    const CommandResult over = call(translate_frame, kTranslateArgs);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), BODY_TOO_LARGE_TEXT);
}

}  // namespace
}  // namespace parlandrix::testing
