/*
 * Builds credential failures of each kind and turns them into the text the page receives, and maps
 * Windows credential error codes onto those kinds. Each constructor leaves `locked` false. Code
 * 1168 becomes no_entry, 1312 becomes no_storage_access, and every other code becomes a platform
 * failure. Failures that carry a code keep its wording from windows_error_code_text as their
 * detail.
 */
#include "service/credential_store.hpp"

namespace parlandrix::service {

// No detail and limit 0, so the page gets only the fixed no-entry text.
CredentialFailure credential_no_entry() { return {CredentialFailureKind::no_entry, {}, 0}; }

CredentialFailure credential_no_storage_access(std::string code_text) {
    return {CredentialFailureKind::no_storage_access, std::move(code_text), 0};
}

CredentialFailure credential_platform_failure(std::string code_text) {
    return {CredentialFailureKind::platform_failure, std::move(code_text), 0};
}

CredentialFailure credential_bad_encoding() { return {CredentialFailureKind::bad_encoding, {}, 0}; }

CredentialFailure credential_too_long(std::string what, std::size_t limit) {
    return {CredentialFailureKind::too_long, std::move(what), limit};
}

std::string credential_error_text(const CredentialFailure& failure) {
    switch (failure.kind) {
        case CredentialFailureKind::no_entry:
            return "No matching entry found in secure storage";
        case CredentialFailureKind::no_storage_access:
            return "Couldn't access platform secure storage: " + failure.detail;
        case CredentialFailureKind::platform_failure:
            return "Platform secure storage failure: " + failure.detail;
        case CredentialFailureKind::bad_encoding:
            return "Data is not UTF-8 encoded";
        case CredentialFailureKind::too_long:
            return "Attribute '" + failure.detail + "' is longer than platform limit of " +
                   std::to_string(failure.limit) + " chars";
    }
    // Reached only if the kind holds a value outside the enumerators; it then reads as a platform
    // failure.
    return "Platform secure storage failure: " + failure.detail;
}

std::string windows_error_code_text(std::uint32_t code) {
    switch (code) {
        case 87:
            return "Windows ERROR_INVALID_PARAMETER";
        case 1004:
            return "Windows ERROR_INVALID_FLAGS";
        case 1312:
            return "Windows ERROR_NO_SUCH_LOGON_SESSION";
        case 2202:
            return "Windows ERROR_BAD_USERNAME";
        // For example, 5 yields "Windows error code 5".
        default:
            return "Windows error code " + std::to_string(code);
    }
}

CredentialFailure classify_windows_error(std::uint32_t code) {
    // No code text is kept, so callers can tell an absent entry apart from a failing store.
    if (code == WINDOWS_ERROR_NOT_FOUND) return credential_no_entry();
    if (code == WINDOWS_ERROR_NO_SUCH_LOGON_SESSION)
        return credential_no_storage_access(windows_error_code_text(code));
    return credential_platform_failure(windows_error_code_text(code));
}

}  // namespace parlandrix::service
