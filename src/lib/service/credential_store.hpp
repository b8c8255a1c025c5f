#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace parlandrix::service {

// How a credential-store call failed; the callers treat no_entry themselves.
enum class CredentialFailureKind {
    no_entry,
    no_storage_access,
    platform_failure,
    bad_encoding,
    too_long,
};

struct CredentialFailure {
    CredentialFailureKind kind = CredentialFailureKind::platform_failure;
    // no_storage_access and platform_failure: the code text; too_long: what was too long.
    std::string detail;
    // too_long only: the limit that was exceeded.
    std::size_t limit = 0;
    // no_storage_access only: the entry is there, but its store is locked.
    bool locked = false;
};

CredentialFailure credential_no_entry();
CredentialFailure credential_no_storage_access(std::string code_text);
CredentialFailure credential_platform_failure(std::string code_text);
CredentialFailure credential_bad_encoding();
CredentialFailure credential_too_long(std::string what, std::size_t limit);

// The failure's text as it reaches the page.
std::string credential_error_text(const CredentialFailure& failure);

// "Windows ERROR_INVALID_PARAMETER" for 87, ..., else "Windows error code <decimal>".
std::string windows_error_code_text(std::uint32_t code);

// 1168 is no entry, 1312 no storage access, every other code a platform failure.
CredentialFailure classify_windows_error(std::uint32_t code);

inline constexpr std::uint32_t WINDOWS_ERROR_NOT_FOUND = 1168;
inline constexpr std::uint32_t WINDOWS_ERROR_NO_SUCH_LOGON_SESSION = 1312;

// A value or one classified credential failure.
template <class T>
class CredentialOutcome {
  public:
    CredentialOutcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    CredentialOutcome(CredentialFailure failure)
        : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    const CredentialFailure& failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, CredentialFailure> state_;
};

struct CredentialDone {};

// One generic credential as written: every text is UTF-8, the blob is raw bytes.
struct GenericCredential {
    std::string target_name;
    std::string user_name;
    std::string alias;
    std::string comment;
    std::vector<std::uint8_t> blob;
};

// A platform store of generic credentials addressed by target name alone.
// Implementations may be called from several threads at once.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    // The blob stored under the target name; no_entry when there is none. May wait for the user
    // to unlock the store.
    virtual CredentialOutcome<std::vector<std::uint8_t>> read_generic(
        std::string_view target_name) = 0;
    // The same, but never asks the user to unlock: a locked entry is a no_storage_access
    // failure with `locked` set. For stores that never lock it is read_generic.
    virtual CredentialOutcome<std::vector<std::uint8_t>> read_generic_if_unlocked(
        std::string_view target_name) {
        return read_generic(target_name);
    }
    // Writes the credential, replacing one of the same target name.
    virtual CredentialOutcome<CredentialDone> write_generic(
        const GenericCredential& credential) = 0;
    // Deletes the credential of the target name; no_entry when there is none.
    virtual CredentialOutcome<CredentialDone> erase_generic(std::string_view target_name) = 0;
};

}  // namespace parlandrix::service
