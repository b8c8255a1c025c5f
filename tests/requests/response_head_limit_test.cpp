// A peer that never ends the response head, with header lines or with informational heads: the
// command fails with a text that says so. A large head that does end is read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "service/http_engine.hpp"
#include "service/service_request.hpp"
#include "service_fixture.hpp"

namespace parlandrix::testing {
namespace {

using nlohmann::json;
using namespace service;

const std::string kReply = R"({"choices":[{"message":{"content":"ok"}}]})";

// A plain HTTP server on 127.0.0.1 that reads each request's head and then hands the connection
// to `answer`, which writes through `send` until that fails (the client hung up) or it is done.
class RawServer {
  public:
    using Send = std::function<bool(const std::string&)>;
    using Answer = std::function<void(const Send&)>;

    explicit RawServer(Answer answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot start the raw server");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  private:
    void serve() {
        while (!stopping_) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            answer_([&](const std::string& bytes) {
                return !stopping_ && ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                         static_cast<ssize_t>(bytes.size());
            });
            ::close(connection);
        }
    }

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A final head of exactly `head_bytes` bytes, blank line included, after `interim` 1xx heads.
RawServer::Answer real_answer(std::size_t head_bytes, int interim) {
    return [head_bytes, interim](const RawServer::Send& send) {
        for (int i = 0; i < interim; ++i) {
            if (!send(i % 2 == 0
                          ? "HTTP/1.1 100 Continue\r\n\r\n"
                          : "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"))
                return;
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kReply.size()) + "\r\n";
        const std::string pad_name = "X-Pad: ";
        const std::size_t shortest = pad_name.size() + 3;  // the name, one letter, CRLF
        while (head.size() + 2 < head_bytes) {
            // Lines of at most 1 KiB; the last two share what is left so neither is too short.
            const std::size_t left = head_bytes - 2 - head.size();
            std::size_t line = left <= 1024 ? left : std::min<std::size_t>(1024, left - shortest);
            head += pad_name + std::string(line - pad_name.size() - 2, 'a') + "\r\n";
        }
        head += "\r\n";
        if (head.size() != head_bytes) throw std::logic_error("the head has the wrong size");
        send(head + kReply);
    };
}

class ResponseHeadLimit : public ServiceTest {
  protected:
    // translate_frame against the raw server, on a runtime of its own pointed at it.
    CommandResult translate_at(const RawServer& raw) {
        save_key();
        ServiceRuntimeOptions own = options;
        own.base_url = raw.base_url();
        ServiceRuntime runtime(store, own);
        std::promise<CommandResult> promise;
        translate_frame(runtime, InvokeArgs{kTranslateArgs},
                        [&promise](CommandResult result) { promise.set_value(std::move(result)); });
        CommandResult result = promise.get_future().get();
        runtime.shutdown();
        return result;
    }

    void expect_failure(const RawServer::Answer& answer, std::string_view text) {
        RawServer raw(answer);
        const CommandResult result = translate_at(raw);
        ASSERT_FALSE(result.ok()) << result.value();
        EXPECT_EQ(result.error(), text);
    }

    void expect_reply(const RawServer::Answer& answer) {
        RawServer raw(answer);
        const CommandResult result = translate_at(raw);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value(), "\"ok\"");
    }
};

TEST_F(ResponseHeadLimit, HeadThatNeverEndsFailsTheCommandWithItsText) {
    {
        SCOPED_TRACE("endless header lines");
        expect_failure(
            [](const RawServer::Send& send) {
                if (!send("HTTP/1.1 200 OK\r\n")) return;
                const std::string line = "X-Filler: " + std::string(100, 'a') + "\r\n";
                while (send(line)) {
                }
            },
            HEAD_TOO_LARGE_TEXT);
    }
    {
        // A few a second, as a peer that means to hold the request sends them: the bytes add up
        // slowly, the count does not.
        SCOPED_TRACE("endless informational heads");
        expect_failure(
            [](const RawServer::Send& send) {
                while (send("HTTP/1.1 100 Continue\r\n\r\n")) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            },
            TOO_MANY_INTERIM_RESPONSES_TEXT);
    }
    {
        SCOPED_TRACE("endless header lines after informational heads");
        expect_failure(
            [](const RawServer::Send& send) {
                if (!send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n")) return;
                while (send("X-Filler: aaaaaaaaaaaaaaaa\r\n")) {
                }
            },
            HEAD_TOO_LARGE_TEXT);
    }
}

TEST_F(ResponseHeadLimit, LargeRealHeadAfterInformationalHeadsIsRead) {
    expect_reply(real_answer(200 * 1024, 4));
}

TEST_F(ResponseHeadLimit, HeadOfExactlyTheLimitIsReadAndOneByteMoreIsNot) {
    expect_reply(real_answer(MAX_RESPONSE_HEAD_BYTES, 0));
    expect_failure(real_answer(MAX_RESPONSE_HEAD_BYTES + 1, 0), HEAD_TOO_LARGE_TEXT);
}

TEST_F(ResponseHeadLimit, AsManyInformationalHeadsAsAllowedAreReadAndOneMoreIsNot) {
    const int allowed = static_cast<int>(MAX_INTERIM_RESPONSES);
    expect_reply(real_answer(200, allowed));
    expect_failure(real_answer(200, allowed + 1), TOO_MANY_INTERIM_RESPONSES_TEXT);
}

}  // namespace
}  // namespace parlandrix::testing
