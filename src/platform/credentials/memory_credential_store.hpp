#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service/credential_store.hpp"

namespace parlandrix::platform {

// Credentials held in memory: for tests, and for runs that must not touch the user's keyring.
class MemoryCredentialStore final : public service::CredentialStore {
  public:
    MemoryCredentialStore();
    // A handle on one store shared by the whole process.
    static MemoryCredentialStore process_wide();

    service::CredentialOutcome<std::vector<std::uint8_t>> read_generic(
        std::string_view target_name) override;
    service::CredentialOutcome<service::CredentialDone> write_generic(
        const service::GenericCredential& credential) override;
    service::CredentialOutcome<service::CredentialDone> erase_generic(
        std::string_view target_name) override;

    // The next call fails as the Credential Manager does with this error code, and changes nothing.
    void fail_next_call(std::uint32_t windows_error_code);
    // Stores raw bytes under the target name, as another program could.
    void put_blob(std::string_view target_name, std::vector<std::uint8_t> blob);
    std::optional<service::GenericCredential> stored(std::string_view target_name) const;
    // How many read, write and erase calls reached this store.
    std::size_t call_count() const;

  private:
    struct State {
        mutable std::mutex mutex;
        std::map<std::string, service::GenericCredential, std::less<>> credentials;
        std::optional<std::uint32_t> failure_code;
        std::size_t calls = 0;
    };
    explicit MemoryCredentialStore(std::shared_ptr<State> state);
    // Counts the call and takes the armed failure, if any; the caller holds the lock.
    std::optional<service::CredentialFailure> begin_call();

    std::shared_ptr<State> state_;
};

}  // namespace parlandrix::platform
