#pragma once

#include <functional>

namespace parlandrix::framework {

// Runs `work` on the application's thread: at once when called there, otherwise queued to it.
// Once delivery has closed (the application is going away) the work is dropped and false comes
// back, so a command that finishes on a worker during exit never reaches a deleted application.
bool deliver_on_main_thread(std::function<void()> work);

// Called on the application's thread before the application object is deleted; later
// deliveries are dropped. Waits for a delivery that another thread is queueing at that moment.
void close_main_thread_delivery();

}  // namespace parlandrix::framework
