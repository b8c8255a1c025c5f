#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/command.hpp"
#include "credentials/memory_credential_store.hpp"
#include "https_test_server.hpp"
#include "service/service_commands.hpp"
#include "service/service_runtime.hpp"

namespace parlandrix::testing {

using service::CommandResult;
using Command = void (*)(service::ServiceRuntime&, service::InvokeArgs, service::Responder);

inline constexpr const char* kFakeKey = "tsn_fake_key_for_tests";

// The arguments of a translate_frame call, for tests where only the service's answer matters.
inline const nlohmann::json kTranslateArgs = {
    {"args", {{"streamId", "s1"}, {"modelId", "m"}, {"targetLanguage", "English"}}}};

// Opens once; every waiter goes on. Handlers that hold a reply wait on one.
class Gate {
  public:
    void open() {
        std::call_once(once_, [this] { promise_.set_value(); });
    }
    void wait() { future_.wait(); }

  private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
    std::once_flag once_;
};

// Whether the request carries the key as its bearer token; compared without printing the key.
inline bool carries_key(const RecordedRequest& request, const std::string& key = kFakeKey) {
    return request.header("Authorization") == "Bearer " + key;
}

// Clears the proxy settings of the environment, so that only a test's own ones count.
void clear_proxy_environment();

class ServiceTest : public ::testing::Test {
  protected:
    ServiceTest();
    ~ServiceTest() override;

    void save_key(const std::string& key = kFakeKey);
    // The runtime, made on first use, pointed at `server` (or at base_url when set before).
    service::ServiceRuntime& runtime();

    std::future<CommandResult> start(Command command, nlohmann::json args);
    CommandResult call(Command command, nlohmann::json args);

    // The result, which must be a success, parsed as JSON.
    nlohmann::json call_ok(Command command, nlohmann::json args);
    // The error text of a call that must fail.
    std::string call_error(Command command, nlohmann::json args);

    Gate release;  // opened before the server stops, so held replies end
    TestServer server;
    platform::MemoryCredentialStore store;
    service::ServiceRuntimeOptions options;

  private:
    std::unique_ptr<service::ServiceRuntime> runtime_;
};

}  // namespace parlandrix::testing
