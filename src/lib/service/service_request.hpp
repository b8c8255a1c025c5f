#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/command.hpp"
#include "base/result.hpp"
#include "service/http_engine.hpp"
#include "service/service_runtime.hpp"

namespace parlandrix::service {

inline constexpr std::string_view DECODE_FAILURE_TEXT = "error decoding response body";
inline constexpr std::string_view BUILD_FAILURE_TEXT = "builder error";
inline constexpr std::string_view BODY_TOO_LARGE_TEXT =
    "error reading response body: larger than 4 MiB";
static_assert(MAX_RESPONSE_BODY_BYTES == std::size_t{4} << 20, "the text names the limit");
inline constexpr std::string_view HEAD_TOO_LARGE_TEXT =
    "error reading response head: larger than 256 KiB";
static_assert(MAX_RESPONSE_HEAD_BYTES == std::size_t{256} << 10, "the text names the limit");
inline constexpr std::string_view TOO_MANY_INTERIM_RESPONSES_TEXT =
    "error reading response head: more than 100 informational responses";
static_assert(MAX_INTERIM_RESPONSES == 100, "the text names the limit");
inline constexpr std::string_view RUNTIME_STOPPED_TEXT = "Parlandrix is shutting down.";

// The text as one path segment: every byte but letters, digits and "-._~" as "%XX" in
// upper-case hex. A segment of only dots is encoded too, so it can never climb the path.
std::string encode_path_segment(std::string_view text);

// The runtime's base URL followed by the path, which begins with "/".
std::string service_url(const ServiceRuntime& runtime, std::string_view path);

// The Authorization header of the bearer key.
std::string bearer_header(std::string_view api_key);

// The text of a request that could not be built or sent, or whose redirects ran out.
std::string http_failure_text(const HttpResponse& response);

inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

// The complete body of a final response whose status counts as success, or the text that
// ends the command: the client's failure, `response_error_text`, or the decoding text.
Result<std::string> successful_body(const HttpResponse& response);

// Runs the command body on a worker; after shutdown the command answers at once.
void run_command(ServiceRuntime& runtime, Responder respond, std::function<void(Responder)> body);

// Sends the request and continues on a worker with the response.
void send_then(ServiceRuntime& runtime, HttpClient& client, HttpRequest request,
               std::function<void(HttpResponse)> next);

}  // namespace parlandrix::service
