// The pool that runs command bodies: its workers run side by side, and stopping it loses no task.
#include "service/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace parlandrix::service {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsAsManyTasksAtOnceAsItHasThreads) {
    constexpr unsigned kThreads = 4;
    WorkerPool pool(kThreads);
    std::mutex mutex;
    std::condition_variable all_in;
    unsigned inside = 0;
    std::atomic<unsigned> met{0};
    for (unsigned i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(pool.post([&] {
            std::unique_lock lock(mutex);
            ++inside;
            all_in.notify_all();
            // Only true when every task is running at the same time on its own worker.
            if (all_in.wait_for(lock, 30s, [&] { return inside == kThreads; })) ++met;
        }));
    }
    pool.stop();
    EXPECT_EQ(met.load(), kThreads);
}

TEST(WorkerPool, StopRunsEveryQueuedTaskAndThoseTheyPostThenRefusesNewOnes) {
    WorkerPool pool(3);
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) {
        pool.post([&] {
            ++ran;
            // A follow-up posted while the pool stops still runs, or is refused so its owner knows.
            if (!pool.post([&] { ++ran; })) ++ran;
        });
    }
    pool.stop();
    EXPECT_EQ(ran.load(), 100);
    EXPECT_FALSE(pool.post([] {}));
    pool.stop();
}

}  // namespace
}  // namespace parlandrix::service
