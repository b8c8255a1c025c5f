#pragma once

#include <chrono>
#include <deque>

namespace parlandrix::framework {

// How often a window's page is loaded again after its render process ended: a page that dies
// again and again (a crash on load, memory the machine does not have) is given up on instead of
// being reloaded in a loop.
class PageRestarts {
  public:
    using Clock = std::chrono::steady_clock;
    // At most this many restarts within `SPAN`; the next death within it gives up.
    static constexpr int LIMIT = 3;
    static constexpr std::chrono::seconds SPAN{60};

    // Counts a restart at `now`; false, for good, when `LIMIT` were made in the `SPAN` before it.
    bool allow(Clock::time_point now);
    bool given_up() const { return given_up_; }

  private:
    std::deque<Clock::time_point> recent_;
    bool given_up_ = false;
};

}  // namespace parlandrix::framework
