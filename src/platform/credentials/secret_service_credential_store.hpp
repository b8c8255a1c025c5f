#pragma once

#include "service/credential_store.hpp"

namespace parlandrix::platform {

// Generic credentials as binary secrets of the desktop's Secret Service (libsecret),
// in its default collection, found by the attribute "target". A locked item or collection asks
// the desktop's prompter to unlock it; a dismissed prompt is a no_storage_access failure with
// the service's reason, never a missing entry.
class SecretServiceCredentialStore final : public service::CredentialStore {
  public:
    service::CredentialOutcome<std::vector<std::uint8_t>> read_generic(
        std::string_view target_name) override;
    service::CredentialOutcome<std::vector<std::uint8_t>> read_generic_if_unlocked(
        std::string_view target_name) override;
    service::CredentialOutcome<service::CredentialDone> write_generic(
        const service::GenericCredential& credential) override;
    service::CredentialOutcome<service::CredentialDone> erase_generic(
        std::string_view target_name) override;
};

}  // namespace parlandrix::platform
