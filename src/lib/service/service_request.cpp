/*
 * Builds service URLs, encoded path segments and bearer headers, and turns a transfer's outcome
 * into either its body or one error text. It also moves command work onto the worker pool:
 * run_command hands a command body its responder on a worker, and send_then passes the client's
 * response to a worker before the continuation runs. When the pool refuses a post, run_command
 * answers with the shutdown text, while send_then runs the continuation on the calling thread.
 */
#include "service/service_request.hpp"

#include "service/response_error_text.hpp"
#include "service/worker_pool.hpp"

namespace parlandrix::service {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // A segment of only dots has every byte escaped, so "." becomes "%2E" and ".." becomes
    // "%2E%2E".
    const bool only_dots = (text == "." || text == "..");
    std::string encoded;
    encoded.reserve(text.size());
    for (unsigned char c : text) {
        if (is_unreserved(c) && !only_dots) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            // The high nibble comes first, then the low one; for example, a space, 0x20, becomes
            // "%20".
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 0x0F]);
        }
    }
    return encoded;
}

std::string service_url(const ServiceRuntime& runtime, std::string_view path) {
    return runtime.options().base_url + std::string(path);
}

std::string bearer_header(std::string_view api_key) {
    return "Authorization: Bearer " + std::string(api_key);
}

std::string http_failure_text(const HttpResponse& response) {
    switch (response.failure) {
        case HttpFailure::build:
            return std::string(BUILD_FAILURE_TEXT);
        case HttpFailure::redirect:
            return "error following redirect for url (" + response.failure_url + ")";
        case HttpFailure::head_too_large:
            return std::string(HEAD_TOO_LARGE_TEXT);
        case HttpFailure::too_many_interim_responses:
            return std::string(TOO_MANY_INTERIM_RESPONSES_TEXT);
        // Send failures and none both fall through to the sending text after the switch.
        case HttpFailure::send:
        case HttpFailure::none:
            break;
    }
    return "error sending request for url (" + response.failure_url + ")";
}

Result<std::string> successful_body(const HttpResponse& response) {
    // Order matters: a transport failure outranks any status, and a failed status gives its error
    // text even when its body was too large or broke off.
    if (response.failure != HttpFailure::none) return fail(http_failure_text(response));
    if (!is_success_status(response.status)) return fail(response_error_text(response));
    if (response.body_too_large) return fail(std::string(BODY_TOO_LARGE_TEXT));
    if (!response.body_complete) return fail(std::string(DECODE_FAILURE_TEXT));
    return response.body;
}

void run_command(ServiceRuntime& runtime, Responder respond, std::function<void(Responder)> body) {
    // The responder is shared so that it is still reachable here when the pool refuses the task,
    // which then answers with the shutdown text.
    auto shared = std::make_shared<Responder>(std::move(respond));
    const bool posted =
        runtime.pool().post([shared, body = std::move(body)] { body(std::move(*shared)); });
    if (!posted) (*shared)(fail(std::string(RUNTIME_STOPPED_TEXT)));
}

void send_then(ServiceRuntime& runtime, HttpClient& client, HttpRequest request,
               std::function<void(HttpResponse)> next) {
    WorkerPool& pool = runtime.pool();
    client.send(std::move(request), [&pool, next = std::move(next)](HttpResponse response) {
        auto shared = std::make_shared<HttpResponse>(std::move(response));
        // Decoding runs on a worker so that a large body never stalls the I/O thread.
        if (!pool.post([next, shared] { next(std::move(*shared)); })) next(std::move(*shared));
    });
}

}  // namespace parlandrix::service
