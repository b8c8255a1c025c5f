/*
 * Keeps credentials in a map behind a shared State, so copies of a store and every handle from
 * process_wide() see one set of entries. Each read, write and erase takes the state's mutex, and
 * begin_call then counts the call and may return a failure armed by fail_next_call. The helpers
 * put_blob, stored and call_count use the same lock but are not counted.
 */
#include "credentials/memory_credential_store.hpp"

namespace parlandrix::platform {

using service::CredentialDone;
using service::CredentialFailure;
using service::CredentialOutcome;
using service::GenericCredential;

MemoryCredentialStore::MemoryCredentialStore() : state_(std::make_shared<State>()) {}

MemoryCredentialStore::MemoryCredentialStore(std::shared_ptr<State> state)
    : state_(std::move(state)) {}

MemoryCredentialStore MemoryCredentialStore::process_wide() {
    // Created once, on first use; the static keeps it alive for the rest of the process.
    static const std::shared_ptr<State> shared = std::make_shared<State>();
    return MemoryCredentialStore(shared);
}

std::optional<CredentialFailure> MemoryCredentialStore::begin_call() {
    ++state_->calls;
    if (!state_->failure_code) return std::nullopt;
    const std::uint32_t code = *state_->failure_code;
    // Disarmed here, so an armed failure hits exactly one call; the code is classified the same
    // way the Windows store classifies its own errors.
    state_->failure_code.reset();
    return service::classify_windows_error(code);
}

CredentialOutcome<std::vector<std::uint8_t>> MemoryCredentialStore::read_generic(
    std::string_view target_name) {
    std::lock_guard lock(state_->mutex);
    if (auto failure = begin_call()) return *failure;
    auto found = state_->credentials.find(target_name);
    // An unknown target name is a no-entry failure, not an empty blob.
    if (found == state_->credentials.end()) return service::credential_no_entry();
    return found->second.blob;
}

CredentialOutcome<CredentialDone> MemoryCredentialStore::write_generic(
    const GenericCredential& credential) {
    std::lock_guard lock(state_->mutex);
    if (auto failure = begin_call()) return *failure;
    // Replaces any entry with the same target name.
    state_->credentials[credential.target_name] = credential;
    return CredentialDone{};
}

CredentialOutcome<CredentialDone> MemoryCredentialStore::erase_generic(
    std::string_view target_name) {
    std::lock_guard lock(state_->mutex);
    if (auto failure = begin_call()) return *failure;
    auto found = state_->credentials.find(target_name);
    if (found == state_->credentials.end()) return service::credential_no_entry();
    state_->credentials.erase(found);
    return CredentialDone{};
}

void MemoryCredentialStore::fail_next_call(std::uint32_t windows_error_code) {
    std::lock_guard lock(state_->mutex);
    state_->failure_code = windows_error_code;
}

void MemoryCredentialStore::put_blob(std::string_view target_name, std::vector<std::uint8_t> blob) {
    std::lock_guard lock(state_->mutex);
    // Creates the entry when it is missing; the other fields of an existing entry are kept.
    GenericCredential& credential = state_->credentials[std::string(target_name)];
    credential.target_name = std::string(target_name);
    credential.blob = std::move(blob);
}

std::optional<GenericCredential> MemoryCredentialStore::stored(std::string_view target_name) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->credentials.find(target_name);
    if (found == state_->credentials.end()) return std::nullopt;
    return found->second;
}

std::size_t MemoryCredentialStore::call_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

}  // namespace parlandrix::platform
