#pragma once

#include <memory>

#include "service/credential_store.hpp"

namespace parlandrix::platform {

// The platform's store: Secret Service on Linux, the Credential Manager on Windows.
// PARLANDRIX_CREDENTIAL_STORE=memory selects a process-wide in-memory store, only for testing
// purposes.
std::unique_ptr<service::CredentialStore> make_default_credential_store();

}  // namespace parlandrix::platform
