// When a page counts as done: no call under way and a quiet moment since the last one.
#include "framework/page_calls.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace parlandrix::framework {
namespace {

using namespace std::chrono_literals;

TEST(PageCalls, SettleOnlyWithNoCallUnderWayAndAQuietMomentSinceTheLast) {
    PageCalls calls;
    int answers = 0;
    service::Responder first = calls.begin(1, [&](service::CommandResult) { ++answers; });
    service::Responder second = calls.begin(1, [&](service::CommandResult) { ++answers; });
    const auto later = PageCalls::Clock::now() + 1h;
    EXPECT_FALSE(calls.settled(400ms, later));

    // Answered from another thread, as the service commands are; a second answer counts once.
    std::thread([&] {
        first(std::string("null"));
        first(std::string("null"));
    }).join();
    EXPECT_EQ(answers, 2);
    EXPECT_FALSE(calls.settled(400ms, later));

    second(fail("refused"));
    const auto answered = PageCalls::Clock::now();
    EXPECT_FALSE(calls.settled(400ms, answered));
    EXPECT_TRUE(calls.settled(400ms, answered + 400ms));
    EXPECT_TRUE(calls.settled(400ms, later));
}

TEST(PageCalls, ADocumentThatIsGoneNoLongerKeepsThePagesUnsettled) {
    PageCalls calls;
    int answers = 0;
    service::Responder dead = calls.begin(1, [&](service::CommandResult) { ++answers; });
    service::Responder live = calls.begin(2, [&](service::CommandResult) { ++answers; });
    const auto later = PageCalls::Clock::now() + 1h;

    calls.forget(1);
    EXPECT_FALSE(calls.settled(400ms, later)) << "the live document's call is still under way";
    live(std::string("null"));
    const auto answered = PageCalls::Clock::now();
    EXPECT_TRUE(calls.settled(400ms, answered + 400ms));

    // The dead document's answer still reaches its responder, but neither counts nor restarts the
    // quiet moment; nor does a document forgotten twice or never seen change anything.
    dead(std::string("null"));
    EXPECT_EQ(answers, 2);
    calls.forget(1);
    calls.forget(7);
    EXPECT_TRUE(calls.settled(400ms, answered + 400ms));
}

}  // namespace
}  // namespace parlandrix::framework
