// A page that dies is loaded again, but not in a loop: a few times within a span, then never.
#include "framework/page_restarts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace parlandrix::framework {
namespace {

using namespace std::chrono_literals;

TEST(PageRestarts, AFewWithinTheSpanThenNeverAgain) {
    struct Case {
        const char* what;
        std::vector<std::chrono::milliseconds> deaths;  // after the start
        std::vector<bool> restarted;
    };
    const std::vector<Case> cases = {
        {"five in a row", {0ms, 10ms, 20ms, 30ms, 40ms}, {true, true, true, false, false}},
        {"one a minute, for ever",
         {0s, 60s, 120s, 180s, 240s, 300s},
         {true, true, true, true, true, true}},
        {"the span slides", {0s, 30s, 59s, 61s, 89s}, {true, true, true, true, false}},
        {"given up stays given up", {0s, 1s, 2s, 3s, 3600s}, {true, true, true, false, false}},
    };
    for (const Case& c : cases) {
        PageRestarts restarts;
        const auto start = PageRestarts::Clock::now();
        std::vector<bool> got;
        for (auto after : c.deaths) got.push_back(restarts.allow(start + after));
        EXPECT_EQ(got, c.restarted) << c.what;
        EXPECT_EQ(restarts.given_up(), !c.restarted.back()) << c.what;
    }
}

}  // namespace
}  // namespace parlandrix::framework
