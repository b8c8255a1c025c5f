#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlandrix::testing {

// A folder under the system's temp folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A certificate for 127.0.0.1 made at test time; it is its own CA.
struct TestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};
TestCertificate make_test_certificate(const std::filesystem::path& folder);

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent, before any percent-decoding
    httplib::Headers headers;
    std::string body;

    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const;
};

// An HTTP or HTTPS server on 127.0.0.1 that records what it receives and answers each
// "METHOD target" with the handler set for it (unknown ones get 500 "no handler").
class TestServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit TestServer(bool tls = true);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void on(const std::string& method, const std::string& target, Handler handler);
    // A fixed answer with a status and a body.
    void answer(const std::string& method, const std::string& target, int status, std::string body,
                std::string content_type = "application/json");

    std::vector<RecordedRequest> requests() const;
    int port() const { return port_; }
    // "https://127.0.0.1:<port>/v1" (or http://).
    std::string base_url() const;
    std::string origin() const;
    // The CA bundle that trusts this server.
    std::string ca_file() const { return certificate_.certificate.string(); }

  private:
    void dispatch(const httplib::Request& request, httplib::Response& response);

    bool tls_;
    TempDir folder_;
    TestCertificate certificate_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace parlandrix::testing
