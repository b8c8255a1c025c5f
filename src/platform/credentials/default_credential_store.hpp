#pragma once

#include <memory>

#include "service/credential_store.hpp"

namespace parlandrix::platform {

// The platform's store: Secret Service on Linux, the Credential Manager on Windows.
// In a build with PARLANDRIX_TEST_HOOKS, PARLANDRIX_CREDENTIAL_STORE=memory selects a process-wide
// in-memory store, for tests; other builds ignore it.
std::unique_ptr<service::CredentialStore> make_default_credential_store();

}  // namespace parlandrix::platform
