// A connection whose peer vanishes without a word fails the command within about a minute, while
// a live service that stays silent for minutes still gets to answer.
//
// DeadConnection needs a network namespace of its own (in_network_namespace.sh), where it brings
// loopback up and drops the packets of one connection with nftables; elsewhere it is skipped.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "service_fixture.hpp"

namespace parlandrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace service;

constexpr const char* kOwnNamespace = "PARLANDRIX_OWN_NETWORK_NAMESPACE";
const std::string kReply = R"({"choices":[{"message":{"content":"ok"}}]})";

bool bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// From now on every packet to or from the port is lost, as on a network that went away: nothing
// is refused or reset, the peer simply never hears anything again.
void drop_every_packet_of(int port) {
    const std::string p = std::to_string(port);
    const std::string rules =
        "table inet lost {\n"
        "  chain input {\n"
        "    type filter hook input priority 0; policy accept;\n"
        "    tcp sport " +
        p +
        " drop\n"
        "    tcp dport " +
        p +
        " drop\n"
        "  }\n"
        "}\n";
    const std::string command = "nft -f - <<'EOF'\n" + rules + "EOF\n";
    ASSERT_EQ(std::system(command.c_str()), 0) << "nft refused:\n" << rules;
}

class DeadConnection : public ServiceTest {
  protected:
    void SetUp() override {
        if (std::getenv(kOwnNamespace) == nullptr)
            GTEST_SKIP() << "needs a network namespace of its own (in_network_namespace.sh)";
    }
};

TEST_F(DeadConnection, RequestWhoseConnectionGoesSilentFailsWithinAMinute) {
    save_key();
    // The client's port, once the chat request has arrived; the reply waits until the end.
    auto arrived = std::make_shared<std::promise<int>>();
    auto once = std::make_shared<std::once_flag>();
    server.on("POST", "/v1/chat/completions",
              [this, arrived, once](const httplib::Request& request, httplib::Response& response) {
                  std::call_once(*once, [&] { arrived->set_value(request.remote_port); });
                  release.wait();
                  response.set_content(kReply, "application/json");
              });
    std::future<CommandResult> pending = start(translate_frame, kTranslateArgs);
    std::future<int> port = arrived->get_future();
    ASSERT_EQ(port.wait_for(30s), std::future_status::ready) << "the request never arrived";
    drop_every_packet_of(port.get());
    const Clock::time_point dropped = Clock::now();

    // 50 s of silence end it; the margin is for a loaded machine.
    ASSERT_EQ(pending.wait_for(80s), std::future_status::ready)
        << "still waiting 80 s after the connection went silent";
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - dropped);
    const CommandResult result = pending.get();
    ASSERT_FALSE(result.ok()) << result.value();
    EXPECT_EQ(result.error(),
              "error sending request for url (" + server.base_url() + "/chat/completions)");
    std::cout << "failed " << waited.count() << " s after the connection went silent\n";
}

class SlowLiveService : public ServiceTest {};

TEST_F(SlowLiveService, AnswerAfterNinetySecondsOfSilenceIsStillRead) {
    save_key();
    server.on("POST", "/v1/chat/completions",
              [](const httplib::Request&, httplib::Response& response) {
                  std::this_thread::sleep_for(90s);
                  response.set_content(kReply, "application/json");
              });
    const Clock::time_point sent = Clock::now();
    const CommandResult result = call(translate_frame, kTranslateArgs);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), "\"ok\"");
    EXPECT_GE(Clock::now() - sent, 90s);
}

}  // namespace
}  // namespace parlandrix::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any test's server binds 127.0.0.1, which a new namespace has only once loopback is up.
    if (std::getenv(parlandrix::testing::kOwnNamespace) != nullptr &&
        !parlandrix::testing::bring_loopback_up()) {
        std::cerr << "cannot bring loopback up: " << std::strerror(errno) << "\n";
        return 1;
    }
    return RUN_ALL_TESTS();
}
