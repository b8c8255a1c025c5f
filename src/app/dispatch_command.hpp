#pragma once

#include <memory>
#include <mutex>

#include "framework/framework.hpp"
#include "service/credential_store.hpp"
#include "service/service_runtime.hpp"

namespace parlandrix::app {

// What the seven commands run against: the credential store, and the asynchronous runtime of
// the service commands, started with the first of them.
class CommandServices {
public:
    explicit CommandServices(std::unique_ptr<service::CredentialStore> store,
                             service::ServiceRuntimeOptions options = {})
        : store_(std::move(store)), options_(std::move(options)) {}

    service::CredentialStore& credentials() { return *store_; }
    service::ServiceRuntime& runtime();

private:
    std::unique_ptr<service::CredentialStore> store_;
    service::ServiceRuntimeOptions options_;
    std::once_flag started_;
    std::unique_ptr<service::ServiceRuntime> runtime_;
};

// Routes one application command by its exact name; false, with the invocation untouched, for
// a name that is none of the seven.
bool dispatch_command(CommandServices& services, framework::Invocation& invocation);

}  // namespace parlandrix::app
