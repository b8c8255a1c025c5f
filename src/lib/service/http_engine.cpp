#include "service/http_engine.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "service/curl_library.hpp"

namespace parlandrix::service {

namespace {

std::string environment_value(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Only once the engine has loaded the library.
const CurlLibrary& curl() { return *curl_library(); }

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl().global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

ProxySettings proxy_settings_from_environment() {
    ProxySettings settings;
    const std::string all = environment_value("ALL_PROXY", "all_proxy");
    settings.http = environment_value("HTTP_PROXY", "http_proxy");
    settings.https = environment_value("HTTPS_PROXY", "https_proxy");
    if (settings.http.empty()) settings.http = all;
    if (settings.https.empty()) settings.https = all;
    settings.no_proxy = environment_value("NO_PROXY", "no_proxy");
    return settings;
}

struct HttpClientState {
    CURLSH* share = nullptr;
    ProxySettings proxies;
};

namespace {

struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpRequest request;
    HttpCallback done;
    std::shared_ptr<HttpClientState> client;
    HttpResponse response;
    long head_status = 0;
    bool in_head = false;
    long complete_heads = 0;     // heads of final or redirect responses, interim ones left out
    std::size_t head_bytes = 0;  // of the head being read
    long interim_heads = 0;
    bool stopped_after_head = false;
    bool body_too_large = false;
    HttpFailure head_failure = HttpFailure::none;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy != nullptr) curl().easy_cleanup(easy);
        if (headers != nullptr) curl().slist_free_all(headers);
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (length > MAX_RESPONSE_BODY_BYTES - transfer->response.body.size()) {
        transfer->body_too_large = true;
        return 0;  // ends the transfer, so the rest of the body is never received
    }
    transfer->response.body.append(data, length);
    return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    if (starts_with_ignoring_case(line, "http/")) transfer->head_bytes = 0;
    transfer->head_bytes += length;
    if (transfer->head_bytes > MAX_RESPONSE_HEAD_BYTES) {
        transfer->head_failure = HttpFailure::head_too_large;
        return 0;  // ends the transfer, so a head that never ends is not waited for
    }
    if (starts_with_ignoring_case(line, "http/")) {
        const auto blank = line.find(' ');
        transfer->head_status = 0;
        if (blank != std::string_view::npos) {
            transfer->head_status =
                std::strtol(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
        }
        transfer->in_head = true;
        transfer->response.body.clear();
        return length;
    }
    if (transfer->in_head && (line == "\r\n" || line == "\n")) {
        transfer->in_head = false;
        const long status = transfer->head_status;
        if (status >= 200) {
            ++transfer->complete_heads;
        } else if (++transfer->interim_heads > MAX_INTERIM_RESPONSES) {
            transfer->head_failure = HttpFailure::too_many_interim_responses;
            return 0;
        }
        const bool not_followed = status < 300 || status >= 400;
        if (not_followed && transfer->request.body_unneeded &&
            transfer->request.body_unneeded(status)) {
            transfer->stopped_after_head = true;
            return 0;  // ends the transfer here, so a body that never comes is never waited for
        }
    }
    return length;
}

}  // namespace

struct HttpEngine::Impl {
    std::string ca_file;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex stop_mutex;
    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> incoming;
    std::vector<CURLSH*> released_shares;
    bool stopping = false;
    bool stopped = false;

    std::map<CURL*, std::unique_ptr<Transfer>> active;

    void run();
    void start(std::unique_ptr<Transfer> transfer);
    void finish(CURL* easy, CURLcode result);
    void complete(std::unique_ptr<Transfer> transfer);
    void wake() {
        if (multi != nullptr) curl().multi_wakeup(multi);
    }

    void release_share(CURLSH* share) {
        {
            std::lock_guard lock(mutex);
            if (!stopped) {
                released_shares.push_back(share);
                wake();
                return;
            }
        }
        curl().share_cleanup(share);
    }
};

void HttpEngine::Impl::run() {
    for (;;) {
        std::deque<std::unique_ptr<Transfer>> starting;
        std::vector<CURLSH*> shares;
        bool stop_now = false;
        {
            std::lock_guard lock(mutex);
            starting.swap(incoming);
            shares.swap(released_shares);
            stop_now = stopping;
        }
        for (CURLSH* share : shares) curl().share_cleanup(share);
        if (stop_now) {
            for (auto& transfer : starting) {
                transfer->response.failure = HttpFailure::send;
                transfer->response.failure_url = transfer->request.url;
                complete(std::move(transfer));
            }
            while (!active.empty()) finish(active.begin()->first, CURLE_ABORTED_BY_CALLBACK);
            return;
        }
        for (auto& transfer : starting) start(std::move(transfer));

        int running = 0;
        curl().multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl().multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        curl().multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

namespace {

bool header_value_is_valid(std::string_view header) {
    for (unsigned char c : header) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// libcurl cannot switch its connect time-out off; this is about 24 days.
constexpr long kLongestConnectSeconds = INT_MAX / 1000;

// A connection whose peer is gone without a word (a suspended laptop, a changed network, a NAT
// that forgot it) is found out by the kernel, while a live peer that takes minutes to answer is
// not: it acknowledges the probes. After 20 s of silence a probe goes out every 10 s; once
// nothing has been acknowledged for 50 s (probes at 20, 30 and 40 s) the connection fails, so a
// request waiting on a dead peer ends within a minute. The same 50 s bound holds while the
// request itself waits to be acknowledged, when no probes are sent, and for opening the
// connection (in place of the kernel's two minutes of connection attempts). Three probes that cost
// a few bytes each are nothing beside a request; fewer, or a shorter wait, would end a live
// connection over a network that loses a few seconds now and then.
constexpr long kKeepaliveIdleSeconds = 20;
constexpr long kKeepaliveIntervalSeconds = 10;
constexpr int kKeepaliveProbes = 3;
constexpr unsigned kUnacknowledgedMilliseconds =
    (kKeepaliveIdleSeconds + kKeepaliveProbes * kKeepaliveIntervalSeconds) * 1000;

// libcurl has options for the idle time and the interval, not for these two.
int on_socket(void*, curl_socket_t socket, curlsocktype purpose) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
    const int probes = kKeepaliveProbes;
    const unsigned unacknowledged = kUnacknowledgedMilliseconds;
    // A kernel without one of them still connects; the connection is then only less watched.
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
    return CURL_SOCKOPT_OK;
}

}  // namespace

void HttpEngine::Impl::start(std::unique_ptr<Transfer> transfer) {
    Transfer& t = *transfer;
    HttpResponse& response = t.response;
    // libcurl would guess a scheme for a URL without one; such a URL cannot be built.
    const bool http_url = starts_with_ignoring_case(t.request.url, "http://") ||
                          starts_with_ignoring_case(t.request.url, "https://");
    if (!http_url) {
        response.failure = HttpFailure::build;
        complete(std::move(transfer));
        return;
    }
    for (const auto& header : t.request.headers) {
        if (!header_value_is_valid(header)) {
            response.failure = HttpFailure::build;
            complete(std::move(transfer));
            return;
        }
    }
    t.easy = curl().easy_init();
    if (t.easy == nullptr) {
        response.failure = HttpFailure::send;
        response.failure_url = t.request.url;
        complete(std::move(transfer));
        return;
    }
    for (const auto& header : t.request.headers) {
        t.headers = curl().slist_append(t.headers, header.c_str());
    }
    // libcurl would otherwise add these on its own.
    t.headers = curl().slist_append(t.headers, "Expect:");
    if (t.request.method == "POST" && !t.request.body) {
        t.headers = curl().slist_append(t.headers, "Content-Type:");
    }

    const bool https = starts_with_ignoring_case(t.request.url, "https:");
    const std::string& proxy = https ? t.client->proxies.https : t.client->proxies.http;

    CURL* e = t.easy;
    CURLcode set = CURLE_OK;
    auto option = [&](CURLoption key, auto value) {
        if (set == CURLE_OK) set = curl().easy_setopt(e, key, value);
    };
    option(CURLOPT_URL, t.request.url.c_str());
    option(CURLOPT_PATH_AS_IS, 1L);
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    option(CURLOPT_FOLLOWLOCATION, 1L);
    option(CURLOPT_MAXREDIRS, 10L);
    option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    option(CURLOPT_CONNECTTIMEOUT, kLongestConnectSeconds);
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_TCP_KEEPALIVE, 1L);
    option(CURLOPT_TCP_KEEPIDLE, kKeepaliveIdleSeconds);
    option(CURLOPT_TCP_KEEPINTVL, kKeepaliveIntervalSeconds);
    option(CURLOPT_SOCKOPTFUNCTION, &on_socket);
    option(CURLOPT_SHARE, t.client->share);
    option(CURLOPT_PROXY, proxy.c_str());
    option(CURLOPT_NOPROXY, t.client->proxies.no_proxy.c_str());
    option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!ca_file.empty()) {
        option(CURLOPT_CAINFO, ca_file.c_str());
        option(CURLOPT_PROXY_CAINFO, ca_file.c_str());
    }
    option(CURLOPT_HTTPHEADER, t.headers);
    option(CURLOPT_HEADERFUNCTION, &on_header);
    option(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    option(CURLOPT_WRITEFUNCTION, &on_body);
    option(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    if (t.request.method == "POST") {
        if (!t.request.body) t.request.body.emplace();
        option(CURLOPT_POST, 1L);
        option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body->size()));
        option(CURLOPT_POSTFIELDS, t.request.body->c_str());
    } else if (t.request.method != "GET") {
        option(CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
    }
    if (set != CURLE_OK || curl().multi_add_handle(multi, e) != CURLM_OK) {
        response.failure = set == CURLE_OK ? HttpFailure::send : HttpFailure::build;
        response.failure_url = t.request.url;
        complete(std::move(transfer));
        return;
    }
    active.emplace(e, std::move(transfer));
}

void HttpEngine::Impl::finish(CURL* easy, CURLcode result) {
    auto node = active.extract(easy);
    if (node.empty()) return;
    std::unique_ptr<Transfer> transfer = std::move(node.mapped());
    Transfer& t = *transfer;
    HttpResponse& response = t.response;

    long redirects = 0;
    curl().easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    char* effective = nullptr;
    curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    // Before any redirect the URL is named as the caller wrote it, not as libcurl rebuilt it.
    const std::string current_url =
        redirects == 0 || effective == nullptr ? t.request.url : std::string(effective);
    const bool final_head = t.complete_heads == redirects + 1 && !t.in_head;

    if (t.head_failure != HttpFailure::none) {
        response.failure = t.head_failure;
        response.failure_url = current_url;
    } else if (result == CURLE_TOO_MANY_REDIRECTS) {
        response.failure = HttpFailure::redirect;
        response.failure_url = current_url;
    } else if (t.body_too_large) {
        response.status = t.head_status;
        response.body_too_large = true;
    } else if (final_head && t.head_status >= 200) {
        response.status = t.head_status;
        response.body_complete = result == CURLE_OK;
    } else if (result == CURLE_URL_MALFORMAT && redirects == 0) {
        response.failure = HttpFailure::build;
    } else if (redirects > 0 &&
               (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL)) {
        // A Location that cannot be followed.
        response.failure = HttpFailure::redirect;
        response.failure_url = current_url;
    } else {
        response.failure = HttpFailure::send;
        response.failure_url = current_url;
    }
    if (response.failure != HttpFailure::none || !response.body_complete) {
        response.body.clear();
        response.body.shrink_to_fit();
    }

    curl().multi_remove_handle(multi, easy);
    complete(std::move(transfer));
}

void HttpEngine::Impl::complete(std::unique_ptr<Transfer> transfer) {
    HttpCallback done = std::move(transfer->done);
    HttpResponse response = std::move(transfer->response);
    // The client's connections may go once its last transfer is gone.
    transfer.reset();
    done(std::move(response));
}

HttpEngine::HttpEngine(std::string ca_file) : impl_(std::make_shared<Impl>()) {
    std::string why;
    if (curl_library(&why) == nullptr) {
        // Every request then fails as a sending failure, as with no network.
        std::cerr << "Parlandrix: service requests cannot be sent: " << why << "\n";
        impl_->stopping = impl_->stopped = true;
        return;
    }
    global_init();
    impl_->ca_file = std::move(ca_file);
    impl_->multi = curl().multi_init();
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpEngine::~HttpEngine() {
    stop();
    if (impl_->multi != nullptr) curl().multi_cleanup(impl_->multi);
}

void HttpEngine::stop() {
    std::lock_guard stopping(impl_->stop_mutex);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        impl_->wake();
    }
    if (impl_->thread.joinable()) impl_->thread.join();
    std::vector<CURLSH*> shares;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopped = true;
        shares.swap(impl_->released_shares);
    }
    for (CURLSH* share : shares) curl().share_cleanup(share);
}

HttpClient::HttpClient(HttpEngine& engine) : engine_(engine.impl_) {
    CURLSH* share = curl_library() != nullptr ? curl().share_init() : nullptr;
    if (share != nullptr) curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    state_ = std::shared_ptr<HttpClientState>(new HttpClientState{share, {}},
                                              [impl = engine_](HttpClientState* state) {
                                                  if (state->share)
                                                      impl->release_share(state->share);
                                                  delete state;
                                              });
    state_->proxies = proxy_settings_from_environment();
}

void HttpClient::send(HttpRequest request, HttpCallback done) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    transfer->client = state_;
    HttpEngine::Impl& impl = *engine_;
    {
        std::lock_guard lock(impl.mutex);
        if (!impl.stopping && state_->share != nullptr) {
            impl.incoming.push_back(std::move(transfer));
            impl.wake();
            return;
        }
    }
    transfer->response.failure = HttpFailure::send;
    transfer->response.failure_url = transfer->request.url;
    impl.complete(std::move(transfer));
}

}  // namespace parlandrix::service
