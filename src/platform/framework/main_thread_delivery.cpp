#include "framework/main_thread_delivery.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <mutex>

namespace parlandrix::framework {

namespace {

std::mutex delivery_mutex;
bool delivery_closed = false;

}  // namespace

bool deliver_on_main_thread(std::function<void()> work) {
    std::unique_lock lock(delivery_mutex);
    QCoreApplication* application = QCoreApplication::instance();
    if (delivery_closed || application == nullptr) return false;
    if (QThread::currentThread() == application->thread()) {
        lock.unlock();
        work();
        return true;
    }
    // Queued under the lock, so the application cannot be deleted between the check and the post.
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    return true;
}

void close_main_thread_delivery() {
    std::lock_guard lock(delivery_mutex);
    delivery_closed = true;
}

}  // namespace parlandrix::framework
