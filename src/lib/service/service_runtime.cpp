#include "service/service_runtime.hpp"

#include "service/http_engine.hpp"
#include "service/worker_pool.hpp"

namespace parlandrix::service {

std::string_view compiled_test_ca_file() { return PARLANDRIX_TEST_CA_FILE; }

ServiceRuntime::ServiceRuntime(CredentialStore& credentials, ServiceRuntimeOptions options)
    : credentials_(credentials),
      options_(std::move(options)),
      engine_(std::make_unique<HttpEngine>(options_.ca_file)),
      pool_(std::make_unique<WorkerPool>(options_.worker_threads)) {}

ServiceRuntime::~ServiceRuntime() { shutdown(); }

void ServiceRuntime::shutdown() {
    // The engine first: its aborted transfers hand their answers to the still running pool.
    engine_->stop();
    pool_->stop();
}

}  // namespace parlandrix::service
