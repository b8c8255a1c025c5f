// Answers reach the application's thread while it runs, and none reaches it once it is going away.
#include "framework/main_thread_delivery.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

namespace parlandrix::framework {
namespace {

// From another thread, as a service command's worker answers.
bool deliver_from_worker(std::function<void()> work) {
    // The worker writes `delivered` by reference; joining before the return makes that write
    // visible here. The work itself may still be waiting for the main thread's event loop when
    // this returns.
    bool delivered = false;
    std::thread worker([&] { delivered = deliver_on_main_thread(std::move(work)); });
    worker.join();
    return delivered;
}

TEST(MainThreadDelivery, RunsOnTheApplicationsThreadUntilClosedAndNeverAfterTheApplicationIsGone) {
    // QCoreApplication keeps a reference to argc and uses argv, so both are locals that outlive
    // the application object.
    int argc = 1;
    char name[] = "main_thread_delivery_tests";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    QThread* const main_thread = QThread::currentThread();

    bool ran_here = false;
    // Called on the application's own thread, the delivery reports true and the work has already
    // run by the time the call returns.
    EXPECT_TRUE(deliver_on_main_thread([&] { ran_here = true; }));
    EXPECT_TRUE(ran_here) << "on the application's thread the work runs at once";

    std::atomic<QThread*> ran_on{nullptr};
    ASSERT_TRUE(deliver_from_worker([&] { ran_on = QThread::currentThread(); }));
    QElapsedTimer clock;
    clock.start();
    // Work handed over from another thread runs only when the main thread processes events, so
    // events are pumped for up to 10 s until it has run.
    while (ran_on == nullptr && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(ran_on.load(), main_thread);

    std::atomic<int> late{0};
    // After closing, a delivery from either thread reports false, and `late` staying 0 shows no
    // refused work ran.
    close_main_thread_delivery();
    EXPECT_FALSE(deliver_from_worker([&] { ++late; }));
    EXPECT_FALSE(deliver_on_main_thread([&] { ++late; }));
    // Flushes anything that was posted despite the refusal, so it would show up in `late` before
    // the application is destroyed.
    QCoreApplication::processEvents();
    application.reset();
    EXPECT_FALSE(deliver_from_worker([&] { ++late; }));
    EXPECT_EQ(late.load(), 0);
}

}  // namespace
}  // namespace parlandrix::framework
