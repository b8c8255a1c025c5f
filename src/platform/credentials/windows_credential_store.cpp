/*
 * Stores generic credentials in the Windows Credential Manager through the wide-character Cred*W
 * calls. Every name is converted from UTF-8 by wide(). Text that is not valid UTF-8 fails as
 * ERROR_INVALID_PARAMETER would, before any call is made. A failed call is classified from
 * GetLastError, read right after it. Secret bytes are zeroed in the buffers this code handles once
 * they have been copied or written.
 */
#include "credentials/windows_credential_store.hpp"

// <wincred.h> needs the types of <windows.h> first.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <optional>
#include <string>

#include "service/utf16.hpp"

namespace parlandrix::platform {

using service::CredentialDone;
using service::CredentialOutcome;

namespace {

constexpr std::uint32_t error_invalid_parameter = 87;

// The text as a zero-terminated UTF-16 string for the W calls.
std::optional<std::wstring> wide(std::string_view text) {
    const std::optional<std::u16string> units = service::utf8_to_utf16(text);
    if (!units) return std::nullopt;
    // Each UTF-16 unit maps to one wchar_t, which is 16 bits on Windows; c_str() supplies the
    // terminator.
    return std::wstring(units->begin(), units->end());
}

// Classified by the code of the failed call, taken before anything else can change it.
service::CredentialFailure last_error() { return service::classify_windows_error(GetLastError()); }

}  // namespace

CredentialOutcome<std::vector<std::uint8_t>> WindowsCredentialStore::read_generic(
    std::string_view target_name) {
    const std::optional<std::wstring> target = wide(target_name);
    if (!target) return service::classify_windows_error(error_invalid_parameter);
    PCREDENTIALW credential = nullptr;
    // CredReadW allocates the credential; CredFree releases it below.
    if (!CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &credential)) return last_error();
    std::vector<std::uint8_t> blob(credential->CredentialBlob,
                                   credential->CredentialBlob + credential->CredentialBlobSize);
    // Clears the system's copy before it is freed; the caller gets its own vector.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return blob;
}

CredentialOutcome<CredentialDone> WindowsCredentialStore::write_generic(
    const service::GenericCredential& written) {
    std::optional<std::wstring> target = wide(written.target_name);
    std::optional<std::wstring> user = wide(written.user_name);
    std::optional<std::wstring> alias = wide(written.alias);
    std::optional<std::wstring> comment = wide(written.comment);
    if (!target || !user || !alias || !comment)
        return service::classify_windows_error(error_invalid_parameter);

    // A local copy, so that the bytes handed to CredWriteW can be zeroed afterwards without
    // touching the caller's credential.
    std::vector<std::uint8_t> blob = written.blob;
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target->data();
    credential.Comment = comment->data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    // Enterprise persistence keeps the credential across logons and lets it roam with the user's
    // profile.
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    // Present and empty, as earlier builds wrote it.
    credential.TargetAlias = alias->data();
    credential.UserName = user->data();
    const BOOL stored = CredWriteW(&credential, 0);
    // The code is taken before SecureZeroMemory, so nothing can change the thread's last error
    // first.
    const DWORD code = stored ? 0 : GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    if (!stored) return service::classify_windows_error(code);
    return CredentialDone{};
}

CredentialOutcome<CredentialDone> WindowsCredentialStore::erase_generic(
    std::string_view target_name) {
    const std::optional<std::wstring> target = wide(target_name);
    if (!target) return service::classify_windows_error(error_invalid_parameter);
    if (!CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) return last_error();
    return CredentialDone{};
}

}  // namespace parlandrix::platform
