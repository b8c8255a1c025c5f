// Which credential store the program uses: the platform's own unless a test forces the memory one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "credentials/default_credential_store.hpp"
#include "credentials/memory_credential_store.hpp"
#include "credentials/secret_service_credential_store.hpp"
#include "service/credential_store.hpp"

namespace parlandrix::platform {
namespace {

TEST(DefaultCredentialStore, IsTheSecretServiceUnlessTheMemoryStoreIsForced) {
    struct Case {
        const char* forced;  // nullptr: the variable is not set
        bool memory;
    };
    const Case cases[] = {{nullptr, false},
                          {"", false},
                          {"Memory", false},
                          {"secret-service", false},
                          {"memory", true}};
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
