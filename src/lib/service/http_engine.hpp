#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlandrix::service {

// 4 MiB: over 40 times a 900-token reply, under 100 KiB even with every character escaped.
inline constexpr std::size_t MAX_RESPONSE_BODY_BYTES = std::size_t{4} << 20;

// 256 KiB: a real head is a few KiB; a browser allows as much.
inline constexpr std::size_t MAX_RESPONSE_HEAD_BYTES = std::size_t{256} << 10;
// Informational (1xx) heads before the final one: a server sends one or two, and one that sends
// "102 Processing" now and then during a long answer stays well below this.
inline constexpr long MAX_INTERIM_RESPONSES = 100;

struct HttpRequest {
    std::string method;                // "GET", "POST" or "DELETE"
    std::string url;                   // sent exactly as written
    std::vector<std::string> headers;  // "Name: value", besides Accept "*/*"
    std::optional<std::string> body;   // a POST without one sends an empty body
    // Final statuses whose body is never read: the transfer ends with their head.
    std::function<bool(long status)> body_unneeded;
};

enum class HttpFailure {
    none,
    build,
    send,
    redirect,
    head_too_large,              // a head passed MAX_RESPONSE_HEAD_BYTES
    too_many_interim_responses,  // more than MAX_INTERIM_RESPONSES 1xx heads
};

struct HttpResponse {
    HttpFailure failure = HttpFailure::none;
    std::string failure_url;  // the URL a sending or redirect failure names
    long status = 0;          // of the final response, when failure is none
    std::string body;
    bool body_complete = false;   // false when the body broke off or was left unread
    bool body_too_large = false;  // reading stopped once the body passed MAX_RESPONSE_BODY_BYTES
};

using HttpCallback = std::function<void(HttpResponse)>;

struct ProxySettings {
    std::string http;      // proxy for http:// URLs; empty means none
    std::string https;     // proxy for https:// URLs
    std::string no_proxy;  // hosts reached directly
};

// The proxies that the environment names; upper case before lower case, an empty value
// counts as unset, ALL_PROXY serves the schemes that have no proxy of their own.
ProxySettings proxy_settings_from_environment();

struct HttpClientState;

// One I/O thread that drives every transfer through libcurl's multi interface.
class HttpEngine {
  public:
    explicit HttpEngine(std::string ca_file);
    ~HttpEngine();

    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    // Aborts the transfers in flight (each completes as a sending failure) and joins the
    // I/O thread. Later requests complete at once as sending failures.
    void stop();

  private:
    friend class HttpClient;
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The connections of one command: requests through one client may reuse a connection,
// requests of different clients never share one. Released with its connections when the
// last copy goes.
class HttpClient {
  public:
    explicit HttpClient(HttpEngine& engine);

    // Starts the request and returns; `done` runs once on the I/O thread (or at once when
    // the engine has stopped), so it should hand real work to a worker.
    void send(HttpRequest request, HttpCallback done);

  private:
    std::shared_ptr<HttpEngine::Impl> engine_;
    std::shared_ptr<HttpClientState> state_;
};

}  // namespace parlandrix::service
