#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "service/credential_store.hpp"

namespace parlandrix::service {

inline constexpr std::string_view CREDENTIAL_SERVICE = "dev.tessaline.parlandrix";
inline constexpr std::string_view CREDENTIAL_USER = "tessaline-api-key";
// CREDENTIAL_USER, a full stop, CREDENTIAL_SERVICE: keys saved by earlier builds live here.
inline constexpr std::string_view CREDENTIAL_TARGET_NAME =
    "tessaline-api-key.dev.tessaline.parlandrix";
inline constexpr std::string_view CREDENTIAL_ALIAS = "";
// Names the writer and its version; never read back.
extern const std::string_view CREDENTIAL_COMMENT;

// Limits in bytes of the texts' UTF-8 form, and of the key as UTF-16.
inline constexpr std::size_t CREDENTIAL_USER_LIMIT = 513;
inline constexpr std::size_t CREDENTIAL_TARGET_LIMIT = 32767;
inline constexpr std::size_t CREDENTIAL_ALIAS_LIMIT = 256;
inline constexpr std::size_t CREDENTIAL_COMMENT_LIMIT = 256;
inline constexpr std::size_t CREDENTIAL_SECRET_LIMIT = 2560;

inline constexpr std::string_view NO_SAVED_KEY_TEXT = "No Tessaline API key has been saved.";
inline constexpr std::string_view EMPTY_KEY_TEXT = "API key cannot be empty.";

// The described entry of one service and user; holds no secret.
struct CredentialEntry {
    std::string target_name;
    std::string user_name;
    std::string alias;
    std::string comment;
};

// Describes the entry and checks the limits of its texts; calls no store.
CredentialOutcome<CredentialEntry> open_credential_entry(std::string_view service,
                                                         std::string_view user);
// The API key's entry, or the failure's text.
Result<CredentialEntry> api_key_entry();

enum class UnlockPrompt { allowed, refused };

CredentialOutcome<std::string> read_credential(CredentialStore& store, const CredentialEntry& entry,
                                               UnlockPrompt prompt = UnlockPrompt::allowed);
// Too long or bad encoding is refused before the store is called.
CredentialOutcome<CredentialDone> store_credential(CredentialStore& store,
                                                   const CredentialEntry& entry,
                                                   std::string_view secret);
CredentialOutcome<CredentialDone> erase_credential(CredentialStore& store,
                                                   const CredentialEntry& entry);

// The key for one service command, exactly as stored.
Result<std::string> load_api_key(CredentialStore& store);

// The three key commands, without their JSON wrapping. has_api_key opens no unlock prompt: a key
// in a locked store counts as saved, since only a person can say when it will be readable.
Result<bool> has_api_key(CredentialStore& store);
Status save_api_key(CredentialStore& store, std::string_view api_key);
Status clear_api_key(CredentialStore& store);

}  // namespace parlandrix::service
