/*
 * Starts a cpp-httplib server on a kernel-chosen loopback port, running on its own thread. The
 * server is either HTTPS, with a certificate that the openssl command line makes in a fresh temp
 * folder, or plain HTTP. Every GET, POST, DELETE and PUT goes to dispatch. Under one mutex,
 * dispatch records the request and looks up the handler keyed by "METHOD target", so tests can set
 * handlers and read requests while the server thread answers. The constructor returns only once
 * the accept loop runs, and the destructor stops that loop and joins the thread.
 */
#include "https_test_server.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace parlandrix::testing {

TempDir::TempDir() {
    std::random_device random;
    // Each attempt tries a new random name. create_directory returns false if the name already
    // exists, so a clash just moves on to the next attempt.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("parlandrix-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temp folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ignored);
}

TestCertificate make_test_certificate(const std::filesystem::path& folder) {
    TestCertificate made{folder / "server.crt", folder / "server.key"};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
        " -addext basicConstraints=critical,CA:TRUE"
        " -keyout '" +
        made.key.string() + "' -out '" + made.certificate.string() + "' >/dev/null 2>&1";
    // A missing or failing openssl gives a nonzero status, and the server constructor then throws.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    return made;
}

std::string RecordedRequest::header(const std::string& name) const {
    auto found = headers.find(name);
    // An absent header reads as an empty string. Use has_header to tell absent from empty.
    return found == headers.end() ? std::string() : found->second;
}

TestServer::TestServer(bool tls) : tls_(tls) {
    if (tls_) {
        certificate_ = make_test_certificate(folder_.path());
        server_ = std::make_unique<httplib::SSLServer>(certificate_.certificate.c_str(),
                                                       certificate_.key.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Delete(".*", handler);
    server_->Put(".*", handler);
    // A high keep-alive count means any change of connection between requests comes from the
    // client, not from the server closing it.
    server_->set_keep_alive_max_count(1000);
    server_->set_tcp_nodelay(true);
    // A result of zero or less means no port could be bound.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the accept loop runs would be lost and leave the loop running for ever.
    while (!server_->is_running()) std::this_thread::yield();
}

TestServer::~TestServer() {
    server_->stop();
    thread_.join();
}

void TestServer::on(const std::string& method, const std::string& target, Handler handler) {
    std::lock_guard lock(mutex_);
    // Setting the same method and target again replaces the earlier handler.
    handlers_[method + " " + target] = std::move(handler);
}

void TestServer::answer(const std::string& method, const std::string& target, int status,
                        std::string body, std::string content_type) {
    on(method, target,
       [status, body, content_type](const httplib::Request&, httplib::Response& response) {
           response.status = status;
           response.set_content(body, content_type.c_str());
       });
}

std::vector<RecordedRequest> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller gets a stable snapshot.
    return requests_;
}

std::string TestServer::origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string TestServer::base_url() const { return origin() + "/v1"; }

void TestServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Every request is recorded, even one with no handler. The key uses the raw target, so a
        // handler for an encoded path must be registered in its encoded form.
        requests_.push_back({request.method, request.target, request.headers, request.body});
        auto found = handlers_.find(request.method + " " + request.target);
        // The handler is copied out so it runs outside the lock. A slow handler then blocks
        // neither on() nor requests().
        if (found != handlers_.end()) handler = found->second;
    }
    if (!handler) {
        response.status = 500;
        response.set_content("no handler", "text/plain");
        return;
    }
    handler(request, response);
}

}  // namespace parlandrix::testing
