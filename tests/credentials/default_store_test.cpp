// Which credential store the program uses: the platform's own unless a test build's environment
// forces the memory one. scripts/test.sh runs this in a test build and in one without the hooks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "credentials/default_credential_store.hpp"
#include "credentials/memory_credential_store.hpp"
#include "credentials/secret_service_credential_store.hpp"
#include "service/credential_store.hpp"

namespace parlandrix::platform {
namespace {

TEST(DefaultCredentialStore, IsTheSecretServiceUnlessATestBuildForcesTheMemoryStore) {
    struct Case {
        const char* forced;  // nullptr: the variable is not set
        bool memory;
    };
    // A build without the test hooks keeps the key in the keyring whatever the environment says.
    const bool test_build = PARLANDRIX_TEST_HOOKS != 0;
    const Case cases[] = {{nullptr, false},
                          {"", false},
                          {"Memory", false},
                          {"secret-service", false},
                          {"memory", test_build}};
    for (const auto& c : cases) {
        if (c.forced) {
            setenv("PARLANDRIX_CREDENTIAL_STORE", c.forced, 1);
        } else {
            unsetenv("PARLANDRIX_CREDENTIAL_STORE");
        }
        auto store = make_default_credential_store();
        ASSERT_NE(store, nullptr);
        const bool memory = dynamic_cast<MemoryCredentialStore*>(store.get()) != nullptr;
        const bool secret_service =
            dynamic_cast<SecretServiceCredentialStore*>(store.get()) != nullptr;
        EXPECT_EQ(memory, c.memory) << (c.forced ? c.forced : "(unset)");
        EXPECT_EQ(secret_service, !c.memory) << (c.forced ? c.forced : "(unset)");
    }
    unsetenv("PARLANDRIX_CREDENTIAL_STORE");
}

}  // namespace
}  // namespace parlandrix::platform
