#include "credentials/default_credential_store.hpp"

#include <cstdlib>
#include <string_view>

#include "credentials/memory_credential_store.hpp"

#ifdef _WIN32
#include "credentials/windows_credential_store.hpp"
#else
#include "credentials/secret_service_credential_store.hpp"
#endif

namespace parlandrix::platform {

std::unique_ptr<service::CredentialStore> make_default_credential_store() {
    // Test builds only: keeps keys out of the user's real credential store. A shipped program
    // cannot be talked out of its keyring by its environment.
    if constexpr (PARLANDRIX_TEST_HOOKS != 0) {
        const char* forced = std::getenv("PARLANDRIX_CREDENTIAL_STORE");
        if (forced && std::string_view(forced) == "memory")
            return std::make_unique<MemoryCredentialStore>(MemoryCredentialStore::process_wide());
    }
#ifdef _WIN32
    return std::make_unique<WindowsCredentialStore>();
#else
    return std::make_unique<SecretServiceCredentialStore>();
#endif
}

}  // namespace parlandrix::platform
