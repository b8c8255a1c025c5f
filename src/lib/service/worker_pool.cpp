/*
 * Runs posted tasks on a fixed set of threads that share one mutex-guarded queue. Workers wait on
 * the condition variable until a task arrives or stop() sets stopping_, and they keep draining the
 * queue after that. stop() joins the workers, then runs whatever was left and sets joined_, so
 * later posts are refused.
 */
#include "service/worker_pool.hpp"

#include <algorithm>

namespace parlandrix::service {

WorkerPool::WorkerPool(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (joined_) return false;
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
    return true;
}

void WorkerPool::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& thread : threads) {
        // A worker that calls stop() cannot join itself, so its thread is detached instead.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    // A second stop(), such as the destructor's after an explicit call, finds no threads and does
    // nothing more.
    if (threads.empty()) return;
    std::deque<Task> left;
    {
        std::lock_guard lock(mutex_);
        joined_ = true;
        left.swap(tasks_);
    }
    // Posted after the last worker looked; run here so that every command still answers.
    for (auto& task : left) task();
}

void WorkerPool::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Queued tasks still run after stop() so that every command answers.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace parlandrix::service
