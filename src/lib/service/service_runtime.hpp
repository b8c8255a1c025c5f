#pragma once

#include <memory>
#include <string>

#include "service/service_base_url.hpp"

namespace parlandrix::service {

class CredentialStore;
class HttpEngine;
class WorkerPool;

// The test CA bundle compiled into this build; empty in shipped builds.
std::string_view compiled_test_ca_file();

struct ServiceRuntimeOptions {
    // The service endpoint, ending in "/v1" with no "/" after it.
    std::string base_url = std::string(compiled_service_base_url());
    // An extra CA bundle trusted beside the system roots; only tests set it.
    std::string ca_file = std::string(compiled_test_ca_file());
    // Threads that run command bodies; 0 means one per core.
    unsigned worker_threads = 0;
};

// Created once at start-up: owns the I/O thread that drives every transfer and the worker
// pool that runs command bodies. The service commands only borrow it.
class ServiceRuntime {
  public:
    explicit ServiceRuntime(CredentialStore& credentials, ServiceRuntimeOptions options = {});
    // Same as shutdown().
    ~ServiceRuntime();

    ServiceRuntime(const ServiceRuntime&) = delete;
    ServiceRuntime& operator=(const ServiceRuntime&) = delete;

    // Aborts every transfer still in flight, lets the commands that are running answer, and joins
    // the threads. A request that had no complete response head answers with its sending failure;
    // one whose head had arrived ends as a body that broke off: a failed status gives its status
    // text, a success the decoding text. Never waits on the network. Commands started afterwards
    // answer at once with a failure. Idempotent.
    void shutdown();

    const ServiceRuntimeOptions& options() const { return options_; }
    CredentialStore& credentials() { return credentials_; }
    HttpEngine& engine() { return *engine_; }
    WorkerPool& pool() { return *pool_; }

  private:
    CredentialStore& credentials_;
    ServiceRuntimeOptions options_;
    std::unique_ptr<HttpEngine> engine_;
    std::unique_ptr<WorkerPool> pool_;
};

}  // namespace parlandrix::service
