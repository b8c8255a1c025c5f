/*
 * Implements the shared fixture: each test starts with the proxy variables cleared and with
 * options pointed at its own test server and CA file. A runtime is made lazily from those options,
 * so a test can change them before its first command. Helpers turn a command's callback into a
 * blocking call. The destructor opens release before shutting the runtime down, so that handlers
 * blocked on it can finish.
 */
#include "service_fixture.hpp"

#include <cstdlib>

#include "service/api_key.hpp"

namespace parlandrix::testing {

void clear_proxy_environment() {
    // Both upper- and lower-case spellings are removed, since either may be read.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"}) {
        unsetenv(name);
    }
}

ServiceTest::ServiceTest() {
    clear_proxy_environment();
    options.base_url = server.base_url();
    options.ca_file = server.ca_file();
}

ServiceTest::~ServiceTest() {
    release.open();
    // runtime_ stays null when no command ran, and then there is nothing to shut down.
    if (runtime_) runtime_->shutdown();
}

void ServiceTest::save_key(const std::string& key) {
    // A failing ASSERT here returns from this helper only; the calling test goes on with the
    // failure recorded.
    auto entry = service::api_key_entry();
    ASSERT_TRUE(entry.ok());
    ASSERT_TRUE(service::store_credential(store, *entry, key).ok());
}

service::ServiceRuntime& ServiceTest::runtime() {
    if (!runtime_) runtime_ = std::make_unique<service::ServiceRuntime>(store, options);
    return *runtime_;
}

std::future<CommandResult> ServiceTest::start(Command command, nlohmann::json args) {
    // The promise is shared with the responder, so it stays alive however late the command
    // replies.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    command(runtime(), service::InvokeArgs{std::move(args)},
            [promise](CommandResult result) { promise->set_value(std::move(result)); });
    return future;
}

CommandResult ServiceTest::call(Command command, nlohmann::json args) {
    return start(command, std::move(args)).get();
}

nlohmann::json ServiceTest::call_ok(Command command, nlohmann::json args) {
    auto result = call(command, std::move(args));
    if (!result.ok()) {
        ADD_FAILURE() << "command failed: " << result.error();
        return nullptr;
    }
    // The success value is JSON text; on an unexpected failure, null is returned after the failure
    // is recorded.
    return nlohmann::json::parse(result.value());
}

std::string ServiceTest::call_error(Command command, nlohmann::json args) {
    auto result = call(command, std::move(args));
    if (result.ok()) {
        ADD_FAILURE() << "command succeeded: " << result.value();
        return {};
    }
    return result.error();
}

}  // namespace parlandrix::testing
