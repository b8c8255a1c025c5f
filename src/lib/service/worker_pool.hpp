#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parlandrix::service {

// The threads that run command bodies. A command never waits on the network here: it hands
// its request to the I/O thread and continues in a new task when the answer is in.
class WorkerPool {
  public:
    using Task = std::function<void()>;

    // threads == 0 means one per core.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs the task on a worker; false once the pool has stopped (the task is then dropped).
    bool post(Task task);

    // Runs every task already queued or posted by running tasks, then joins the workers.
    void stop();

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    bool joined_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace parlandrix::service
