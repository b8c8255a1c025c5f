/*
 * Wraps a credential store so that the one API key can be read, checked, saved and erased. Each
 * key command first builds the key's entry with api_key_entry, which checks the texts' limits and
 * calls no store, then passes the entry to read_credential, store_credential or erase_credential.
 * Those move the key as UTF-16LE bytes and zero every secret byte buffer they held before
 * returning. Store failures keep their kind up to the key commands, which turn a missing entry
 * into a plain answer and any other failure into one error text.
 */
#include "service/api_key.hpp"

#include <cstdint>
#include <vector>

#include "service/unicode_whitespace.hpp"
#include "service/utf16.hpp"

// The build sets the version; a stray compile of this file still works.
#ifndef PARLANDRIX_CREDENTIAL_WRITER_VERSION
#define PARLANDRIX_CREDENTIAL_WRITER_VERSION "unversioned"
#endif

namespace parlandrix::service {

// Adjacent literals join at compile time, so this reads "Parlandrix credential store client
// unversioned" when the build sets no version; open_credential_entry still checks it against
// CREDENTIAL_COMMENT_LIMIT.
const std::string_view CREDENTIAL_COMMENT =
    "Parlandrix credential store client " PARLANDRIX_CREDENTIAL_WRITER_VERSION;

namespace {

// Secret bytes do not outlive the call that needed them.
void wipe(std::vector<std::uint8_t>& bytes) {
    // Writing through a volatile pointer keeps the zeroing from being dropped as a dead store
    // before clear() releases the contents.
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

// Handed to classify_windows_error so an empty target fails with the same classification the
// platform's own refusal would give.
constexpr std::uint32_t WINDOWS_ERROR_INVALID_PARAMETER = 87;

}  // namespace

CredentialOutcome<CredentialEntry> open_credential_entry(std::string_view service,
                                                         std::string_view user) {
    CredentialEntry entry;
    // For the API key this yields "tessaline-api-key.dev.tessaline.parlandrix", which is
    // CREDENTIAL_TARGET_NAME, so keys saved earlier are found again.
    entry.target_name = std::string(user) + "." + std::string(service);
    entry.user_name = std::string(user);
    entry.alias = std::string(CREDENTIAL_ALIAS);
    entry.comment = std::string(CREDENTIAL_COMMENT);
    // Limits are checked one at a time in this order, so only the first text over its limit is
    // reported.
    if (entry.user_name.size() > CREDENTIAL_USER_LIMIT)
        return credential_too_long("user", CREDENTIAL_USER_LIMIT);
    // The platform refuses an empty target name as an invalid parameter.
    if (entry.target_name.empty()) return classify_windows_error(WINDOWS_ERROR_INVALID_PARAMETER);
    if (entry.target_name.size() > CREDENTIAL_TARGET_LIMIT)
        return credential_too_long("target", CREDENTIAL_TARGET_LIMIT);
    if (entry.alias.size() > CREDENTIAL_ALIAS_LIMIT)
        return credential_too_long("target alias", CREDENTIAL_ALIAS_LIMIT);
    if (entry.comment.size() > CREDENTIAL_COMMENT_LIMIT)
        return credential_too_long("comment", CREDENTIAL_COMMENT_LIMIT);
    return entry;
}

Result<CredentialEntry> api_key_entry() {
    CredentialOutcome<CredentialEntry> entry =
        open_credential_entry(CREDENTIAL_SERVICE, CREDENTIAL_USER);
    if (!entry) return fail(credential_error_text(entry.failure()));
    return std::move(entry).value();
}

CredentialOutcome<std::string> read_credential(CredentialStore& store, const CredentialEntry& entry,
                                               UnlockPrompt prompt) {
    // With the prompt refused, a locked store answers with a failure marked locked instead of
    // asking the person to unlock it.
    CredentialOutcome<std::vector<std::uint8_t>> blob =
        prompt == UnlockPrompt::allowed ? store.read_generic(entry.target_name)
                                        : store.read_generic_if_unlocked(entry.target_name);
    if (!blob) return blob.failure();
    std::optional<std::string> text = decode_utf16le(blob.value());
    // The bytes are zeroed before the decoding result is examined, so they are cleared on a bad
    // encoding as well as on success.
    wipe(blob.value());
    if (!text) return credential_bad_encoding();
    return std::move(*text);
}

CredentialOutcome<CredentialDone> store_credential(CredentialStore& store,
                                                   const CredentialEntry& entry,
                                                   std::string_view secret) {
    // The limit applies to the encoded bytes: a 1280-character ASCII key is 2560 bytes and is
    // accepted, a 1281-character one is refused.
    std::optional<std::vector<std::uint8_t>> blob = encode_utf16le(secret);
    if (!blob) return credential_bad_encoding();
    if (blob->size() > CREDENTIAL_SECRET_LIMIT) {
        wipe(*blob);
        return credential_too_long("password encoded as UTF-16", CREDENTIAL_SECRET_LIMIT);
    }
    GenericCredential credential{entry.target_name, entry.user_name, entry.alias, entry.comment,
                                 std::move(*blob)};
    CredentialOutcome<CredentialDone> written = store.write_generic(credential);
    // The copy handed to the store is zeroed whatever the write returned.
    wipe(credential.blob);
    return written;
}

CredentialOutcome<CredentialDone> erase_credential(CredentialStore& store,
                                                   const CredentialEntry& entry) {
    return store.erase_generic(entry.target_name);
}

Result<std::string> load_api_key(CredentialStore& store) {
    Result<CredentialEntry> entry = api_key_entry();
    if (!entry) return entry.failure();
    CredentialOutcome<std::string> key = read_credential(store, *entry);
    // The key is returned untrimmed; save_api_key trims before storing.
    if (key) return std::move(key).value();
    if (key.failure().kind == CredentialFailureKind::no_entry)
        return fail(std::string(NO_SAVED_KEY_TEXT));
    return fail(credential_error_text(key.failure()));
}

Result<bool> has_api_key(CredentialStore& store) {
    Result<CredentialEntry> entry = api_key_entry();
    if (!entry) return entry.failure();
    CredentialOutcome<std::string> key = read_credential(store, *entry, UnlockPrompt::refused);
    // A readable key that is only whitespace counts as not saved.
    if (key) return !trim_whitespace(key.value()).empty();
    if (key.failure().kind == CredentialFailureKind::no_entry) return false;
    if (key.failure().locked) return true;
    return fail(credential_error_text(key.failure()));
}

Status save_api_key(CredentialStore& store, std::string_view api_key) {
    const std::string trimmed = trim_whitespace(api_key);
    // The key is trimmed before the empty check, so "  " is refused here and the store is never
    // called.
    if (trimmed.empty()) return fail(std::string(EMPTY_KEY_TEXT));
    Result<CredentialEntry> entry = api_key_entry();
    if (!entry) return entry.failure();
    CredentialOutcome<CredentialDone> stored = store_credential(store, *entry, trimmed);
    if (!stored) return fail(credential_error_text(stored.failure()));
    return success();
}

Status clear_api_key(CredentialStore& store) {
    Result<CredentialEntry> entry = api_key_entry();
    if (!entry) return entry.failure();
    CredentialOutcome<CredentialDone> erased = erase_credential(store, *entry);
    // Erasing an entry that does not exist counts as success, so clearing twice is not an error.
    if (erased || erased.failure().kind == CredentialFailureKind::no_entry) return success();
    return fail(credential_error_text(erased.failure()));
}

}  // namespace parlandrix::service
