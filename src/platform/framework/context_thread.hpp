/*
 * Runs one job on a new thread that has a chosen stack size and name, and waits for it to finish.
 * The caller gets the job's value, the reason the thread could not start, or a mark that the job
 * threw. The job, its result slot and the name sit in a struct on the caller's stack, and the
 * thread reaches them through a pointer. Joining before returning keeps that struct alive while
 * the thread runs.
 */
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <variant>

namespace parlandrix::framework {

struct ThreadStartFailed {
    std::string system_error;
};
struct JobFailed {};

template <class T>
using ThreadOutcome = std::variant<T, ThreadStartFailed, JobFailed>;

// Runs a job on a named thread with the given stack size and joins it at once.
template <class T>
ThreadOutcome<T> spawn_context_thread(const char* name, std::size_t stack_size,
                                      std::function<T()> job) {
    struct Shared {
        std::function<T()> job;
        std::optional<T> result;
        const char* name;
    } shared{std::move(job), std::nullopt, name};

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Setting the size can fail, for example below PTHREAD_STACK_MIN; then no thread is created
    // and the error's text is returned.
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (error == 0) {
        error = pthread_create(
            &thread, &attributes,
            [](void* raw) -> void* {
                auto* state = static_cast<Shared*>(raw);
                // Linux allows thread names of at most 15 characters plus the terminator, so
                // longer names are cut here rather than making pthread_setname_np fail.
                char short_name[16] = {};
                std::strncpy(short_name, state->name, sizeof short_name - 1);
                pthread_setname_np(pthread_self(), short_name);
                try {
                    state->result.emplace(state->job());
                } catch (const std::exception& fault) {
                    std::cerr << "thread '" << state->name << "' failed: " << fault.what() << "\n";
                } catch (...) {
                    std::cerr << "thread '" << state->name << "' failed\n";
                }
                return nullptr;
            },
            &shared);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) return ThreadStartFailed{std::strerror(error)};
    pthread_join(thread, nullptr);
    // An empty result means the job threw; the exception was written to stderr on that thread and
    // does not cross the join.
    if (!shared.result) return JobFailed{};
    return std::move(*shared.result);
}

}  // namespace parlandrix::framework
