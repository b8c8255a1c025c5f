/*
 * Stores generic credentials in the Secret Service through libsecret's synchronous calls. Each
 * operation connects afresh with connect(), builds an attribute table that owns nothing, then
 * searches or stores. Any GError goes through classify and becomes either a no_storage_access
 * failure (service absent, bus down, collection locked) or a platform failure. Small holder types
 * release the error, the service, the table and the item list on every return path. Reads take the
 * first match, while erase searches all collections and deletes every match.
 */
#include "credentials/secret_service_credential_store.hpp"

#include <libsecret/secret.h>

#include <string>
#include <utility>

namespace parlandrix::platform {

using service::CredentialDone;
using service::CredentialFailure;
using service::CredentialOutcome;

namespace {

// Looked up by "target" alone, so an item written by any build under the target name is found.
const SecretSchema credential_schema = {
    "dev.tessaline.parlandrix.GenericCredential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
};

struct ServiceHolder {
    SecretService* service = nullptr;
    ~ServiceHolder() { g_clear_object(&service); }
};

struct AttributesHolder {
    // The table owns neither its keys nor its values: add stores pointers to the given name and
    // string, which must outlive the table.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    ~AttributesHolder() { g_hash_table_unref(table); }
    void add(const char* name, const std::string& value) {
        g_hash_table_insert(table, const_cast<char*>(name), const_cast<char*>(value.c_str()));
    }
};

// The bus or the service behind it is not there, or the collection stays locked.
bool is_storage_unreachable(const GError* error) {
    // Among libsecret's own errors, only a locked collection counts as unreachable; domains other
    // than D-Bus give platform failures.
    if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
    }
}

std::string message_of(GError* error) {
    // Removes the remote error name that D-Bus puts in front of the service's message, so only the
    // message text reaches the failure.
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message ? std::string(error->message) : std::string("unknown error");
}

CredentialFailure classify(GError* error) {
    if (is_storage_unreachable(error))
        return service::credential_no_storage_access(message_of(error));
    return service::credential_platform_failure(message_of(error));
}

struct ItemsHolder {
    GList* items = nullptr;
    ItemsHolder() = default;
    // Movable so that a search can return its list inside a CredentialOutcome; the moved-from
    // holder is left with nothing to free.
    ItemsHolder(ItemsHolder&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
    ItemsHolder& operator=(ItemsHolder&&) = delete;
    ~ItemsHolder() { g_list_free_full(items, g_object_unref); }
};

// Connects to the session's Secret Service; any failure here means no storage is reachable.
CredentialOutcome<SecretService*> connect() {
    ErrorHolder failure;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &failure.error);
    if (!service) {
        // A failed connection without a GError still gets a reason text.
        if (!failure.error) return service::credential_no_storage_access("no Secret Service");
        return service::credential_no_storage_access(message_of(failure.error));
    }
    return service;
}

// The items of every collection under the target name; unlocked ones first.
CredentialOutcome<ItemsHolder> search(SecretService* service, const std::string& target,
                                      SecretSearchFlags flags) {
    AttributesHolder attributes;
    attributes.add("target", target);
    ErrorHolder failure;
    ItemsHolder found;
    found.items = secret_service_search_sync(
        service, &credential_schema, attributes.table,
        static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &failure.error);
    if (failure.error) return classify(failure.error);
    return found;
}

// The secret of the first item found; an item that stayed locked has none, and the service
// says why when asked for it.
CredentialOutcome<std::vector<std::uint8_t>> read_first_item(std::string_view target_name,
                                                             SecretSearchFlags flags) {
    CredentialOutcome<SecretService*> connected = connect();
    if (!connected) return connected.failure();
    ServiceHolder service{connected.value()};
    CredentialOutcome<ItemsHolder> found = search(service.service, std::string(target_name), flags);
    if (!found) return found.failure();
    // An empty list means that no item carries this target.
    if (found.value().items == nullptr) return service::credential_no_entry();
    // Without SECRET_SEARCH_ALL, libsecret returns at most one item, so the first node is the
    // match.
    SecretItem* item = SECRET_ITEM(found.value().items->data);
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
        ErrorHolder failure;
        // Asking for the secret of a still-locked item yields the service's reason, which is
        // classified like any other error.
        if (!secret_item_load_secret_sync(item, nullptr, &failure.error)) {
            if (!failure.error)
                return service::credential_platform_failure("the secret could not be read");
            CredentialFailure refused = classify(failure.error);
            // locked is set only when the failure is a no_storage_access one and the item itself
            // is still locked.
            refused.locked = refused.kind == service::CredentialFailureKind::no_storage_access &&
                             secret_item_get_locked(item);
            return refused;
        }
        value = secret_item_get_secret(item);
        if (value == nullptr)
            return service::credential_platform_failure("the secret could not be read");
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::vector<std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(bytes),
                                   reinterpret_cast<const std::uint8_t*>(bytes) + length);
    // The bytes were already copied into blob; secret_value_get does not hand over their
    // ownership.
    secret_value_unref(value);
    return blob;
}

}  // namespace

CredentialOutcome<std::vector<std::uint8_t>> SecretServiceCredentialStore::read_generic(
    std::string_view target_name) {
    // SECRET_SEARCH_UNLOCK lets the search ask the desktop to unlock items that are locked.
    return read_first_item(target_name, SECRET_SEARCH_UNLOCK);
}

CredentialOutcome<std::vector<std::uint8_t>> SecretServiceCredentialStore::read_generic_if_unlocked(
    std::string_view target_name) {
    // Without the unlock flag nothing prompts the user; a locked item fails instead of asking.
    return read_first_item(target_name, SECRET_SEARCH_NONE);
}

CredentialOutcome<CredentialDone> SecretServiceCredentialStore::write_generic(
    const service::GenericCredential& credential) {
    CredentialOutcome<SecretService*> connected = connect();
    if (!connected) return connected.failure();
    ServiceHolder service{connected.value()};
    AttributesHolder attributes;
    attributes.add("target", credential.target_name);
    // Only target and user become attributes; alias and comment are not stored by this backend.
    attributes.add("user", credential.user_name);
    const char* bytes =
        credential.blob.empty() ? "" : reinterpret_cast<const char*>(credential.blob.data());
    SecretValue* value = secret_value_new(bytes, static_cast<gssize>(credential.blob.size()),
                                          "application/octet-stream");
    ErrorHolder failure;
    const gboolean stored = secret_service_store_sync(
        service.service, &credential_schema, attributes.table, SECRET_COLLECTION_DEFAULT,
        credential.target_name.c_str(), value, nullptr, &failure.error);
    // Released before the result is checked, so it is freed on both paths.
    secret_value_unref(value);
    if (!stored) {
        if (!failure.error) return service::credential_platform_failure("the item was not stored");
        return classify(failure.error);
    }
    return CredentialDone{};
}

CredentialOutcome<CredentialDone> SecretServiceCredentialStore::erase_generic(
    std::string_view target_name) {
    CredentialOutcome<SecretService*> connected = connect();
    if (!connected) return connected.failure();
    ServiceHolder service{connected.value()};
    const std::string target(target_name);
    CredentialOutcome<ItemsHolder> found =
        search(service.service, target,
               static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
    if (!found) return found.failure();
    if (found.value().items == nullptr) return service::credential_no_entry();
    for (GList* node = found.value().items; node != nullptr; node = node->next) {
        ErrorHolder failure;
        // Deletion stops at the first item that fails; the items deleted before it stay deleted.
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &failure.error)) {
            if (!failure.error)
                return service::credential_platform_failure("the item was not deleted");
            return classify(failure.error);
        }
    }
    return CredentialDone{};
}

}  // namespace parlandrix::platform
