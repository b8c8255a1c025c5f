#pragma once

#include <memory>
#include <mutex>

#include "app/key_command_queue.hpp"
#include "framework/framework.hpp"
#include "service/credential_store.hpp"
#include "service/service_runtime.hpp"

namespace parlandrix::app {

// What the seven commands run against: the credential store, the key commands' own threads, and
// the asynchronous runtime of the service commands, started with the first of them.
class CommandServices {
  public:
    explicit CommandServices(std::unique_ptr<service::CredentialStore> store,
                             service::ServiceRuntimeOptions options = {})
        : store_(std::move(store)), options_(std::move(options)) {}
    // Ends the key commands' threads before the framework that their answers go to.
    ~CommandServices();

    service::CredentialStore& credentials() { return *store_; }
    // The store stays alive for a command that is still running when the services go.
    const std::shared_ptr<service::CredentialStore>& shared_credentials() const { return store_; }
    service::ServiceRuntime& runtime();
    // save_api_key and clear_api_key, in the order they came.
    KeyCommandQueue& key_changes() { return key_changes_; }
    // has_api_key, which never waits behind a change that waits on an unlock prompt.
    KeyCommandQueue& key_reads() { return key_reads_; }

  private:
    std::shared_ptr<service::CredentialStore> store_;
    service::ServiceRuntimeOptions options_;
    KeyCommandQueue key_changes_;
    KeyCommandQueue key_reads_;
    std::once_flag started_;
    std::unique_ptr<service::ServiceRuntime> runtime_;
};

// Routes one application command by its exact name; false, with the invocation untouched, for
// a name that is none of the seven.
bool dispatch_command(CommandServices& services, framework::Invocation& invocation);

}  // namespace parlandrix::app
