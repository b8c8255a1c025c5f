// Requests go through the proxy that the environment names, and around it for NO_PROXY hosts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "service/api_key.hpp"
#include "service_fixture.hpp"

// Passed to posix_spawnp so tinyproxy inherits this process's environment.
extern char** environ;

namespace parlandrix::testing {
namespace {

using nlohmann::json;
using namespace service;

// Binding port 0 makes the kernel pick an unused loopback port. Closing the socket leaves that
// port with no listener, either for tinyproxy to take or, in UnreachableProxyIsASendingFailure, to
// refuse connections.
int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A successful connect means something is listening on the port.
bool accepts_connections(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Debian's tinyproxy on a loopback port of its own, logging every connection to a file.
class LocalProxy {
  public:
    LocalProxy() : port_(free_loopback_port()) {
        const auto config = folder_.path() / "tinyproxy.conf";
        log_ = folder_.path() / "tinyproxy.log";
        // LogLevel Connect makes tinyproxy log each CONNECT, which the tests search for. Listen
        // and Allow keep it on loopback.
        std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 600\n"
                              << "LogLevel Connect\nMaxClients 20\nAllow 127.0.0.1\n";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both stdout and stderr of the child go into log_, which is truncated at start.
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string config_path = config.string();
        char* argv[] = {const_cast<char*>("tinyproxy"), const_cast<char*>("-d"),
                        const_cast<char*>("-c"), const_cast<char*>(config_path.c_str()), nullptr};
        // If tinyproxy cannot be spawned, pid_ stays -1, running() is false, and each test stops
        // at its ASSERT_TRUE.
        if (posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Polls every 10 ms, up to 500 times (about five seconds), until the proxy accepts
        // connections.
        for (int attempt = 0; attempt < 500 && pid_ > 0 && !accepts_connections(port_); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~LocalProxy() {
        if (pid_ > 0) {
            // Waiting after SIGTERM reaps the child before the temp folder holding its config and
            // log is removed.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool running() const { return pid_ > 0 && accepts_connections(port_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Reads the whole log on each call. Callers compare it with an earlier snapshot.
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    TempDir folder_;
    int port_;
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

const json kKeepaliveArgs = {{"streamId", "s1"}};

class Proxy : public ServiceTest {
  protected:
    // Every Proxy test calls keepalive on s1, so the answer is set once here.
    Proxy() { server.answer("POST", "/v1/streams/s1/keepalive", 200, "{}"); }
    LocalProxy proxy;
};

TEST_F(Proxy, HttpsRequestsTunnelThroughTheProxyOfEitherCase) {
    ASSERT_TRUE(proxy.running());
    save_key();
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
        clear_proxy_environment();
        setenv(name, proxy.url().c_str(), 1);
        const auto before = proxy.log();
        EXPECT_TRUE(call(keepalive_stream, kKeepaliveArgs).ok()) << name;
        const auto after = proxy.log();
        // The search starts at before.size(), so only log text written during this call counts for
        // this variable name.
        EXPECT_NE(after.find("CONNECT 127.0.0.1:" + std::to_string(server.port()), before.size()),
                  std::string::npos)
            << name;
    }
}

TEST_F(Proxy, NoProxyHostsAreReachedDirectly) {
    ASSERT_TRUE(proxy.running());
    save_key();
    setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
    setenv("NO_PROXY", "localhost,127.0.0.1", 1);
    EXPECT_TRUE(call(keepalive_stream, kKeepaliveArgs).ok());
    EXPECT_EQ(proxy.log().find("CONNECT 127.0.0.1"), std::string::npos);
}

TEST_F(Proxy, UnreachableProxyIsASendingFailure) {
    save_key();
    // A fresh free port has no listener, so reaching the proxy fails. The error must name the full
    // request URL, and the server must receive nothing.
    setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(free_loopback_port())).c_str(), 1);
    EXPECT_EQ(call_error(keepalive_stream, kKeepaliveArgs),
              "error sending request for url (" + server.base_url() + "/streams/s1/keepalive)");
    EXPECT_TRUE(server.requests().empty());
}

class PlainHttpProxy : public ::testing::Test {
  protected:
    PlainHttpProxy() { clear_proxy_environment(); }
    // Shuts the runtime down before any member is destroyed.
    ~PlainHttpProxy() override { runtime.shutdown(); }

    // With a plain HTTP server the request is forwarded by the proxy rather than tunnelled, so
    // tinyproxy can add the Via header checked below.
    TestServer server{/*tls=*/false};
    LocalProxy proxy;
    platform::MemoryCredentialStore store;
    // No TLS here, so no CA file is given.
    ServiceRuntime runtime{store,
                           ServiceRuntimeOptions{.base_url = server.base_url(), .ca_file = ""}};
};

TEST_F(PlainHttpProxy, UpperCaseHttpProxyServesAnHttpBase) {
    ASSERT_TRUE(proxy.running());
    auto entry = api_key_entry();
    ASSERT_TRUE(store_credential(store, *entry, kFakeKey).ok());
    server.answer("DELETE", "/v1/streams/s1", 204, "");
    setenv("HTTP_PROXY", proxy.url().c_str(), 1);

    std::promise<CommandResult> done;
    delete_stream(runtime, InvokeArgs{json{{"streamId", "s1"}}},
                  [&done](CommandResult result) { done.set_value(std::move(result)); });
    ASSERT_TRUE(done.get_future().get().ok());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].header("Via").find("tinyproxy"), std::string::npos);
    EXPECT_TRUE(carries_key(requests[0]));
}

}  // namespace
}  // namespace parlandrix::testing
