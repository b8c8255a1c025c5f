#include "credentials/secret_service_credential_store.hpp"

#include <libsecret/secret.h>

#include <string>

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
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    ~AttributesHolder() { g_hash_table_unref(table); }
    void add(const char* name, const std::string& value) {
        g_hash_table_insert(table, const_cast<char*>(name), const_cast<char*>(value.c_str()));
    }
};

// The bus or the service behind it is not there, or the collection stays locked.
bool is_storage_unreachable(const GError* error) {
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
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message ? std::string(error->message) : std::string("unknown error");
}

CredentialFailure classify(GError* error) {
    if (is_storage_unreachable(error))
        return service::credential_no_storage_access(message_of(error));
    return service::credential_platform_failure(message_of(error));
}

// Connects to the session's Secret Service; any failure here means no storage is reachable.
CredentialOutcome<SecretService*> connect() {
    ErrorHolder failure;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &failure.error);
    if (!service) {
        if (!failure.error) return service::credential_no_storage_access("no Secret Service");
        return service::credential_no_storage_access(message_of(failure.error));
    }
    return service;
}

}  // namespace

CredentialOutcome<std::vector<std::uint8_t>> SecretServiceCredentialStore::read_generic(
    std::string_view target_name) {
    CredentialOutcome<SecretService*> connected = connect();
    if (!connected) return connected.failure();
    ServiceHolder service{connected.value()};
    const std::string target(target_name);
    AttributesHolder attributes;
    attributes.add("target", target);
    ErrorHolder failure;
    SecretValue* value = secret_service_lookup_sync(service.service, &credential_schema,
                                                    attributes.table, nullptr, &failure.error);
    if (failure.error) return classify(failure.error);
    if (!value) return service::credential_no_entry();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::vector<std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(bytes),
                                   reinterpret_cast<const std::uint8_t*>(bytes) + length);
    secret_value_unref(value);
    return blob;
}

CredentialOutcome<CredentialDone> SecretServiceCredentialStore::write_generic(
    const service::GenericCredential& credential) {
    CredentialOutcome<SecretService*> connected = connect();
    if (!connected) return connected.failure();
    ServiceHolder service{connected.value()};
    AttributesHolder attributes;
    attributes.add("target", credential.target_name);
    attributes.add("user", credential.user_name);
    const char* bytes =
        credential.blob.empty() ? "" : reinterpret_cast<const char*>(credential.blob.data());
    SecretValue* value = secret_value_new(bytes, static_cast<gssize>(credential.blob.size()),
                                          "application/octet-stream");
    ErrorHolder failure;
    const gboolean stored = secret_service_store_sync(
        service.service, &credential_schema, attributes.table, SECRET_COLLECTION_DEFAULT,
        credential.target_name.c_str(), value, nullptr, &failure.error);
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
    AttributesHolder attributes;
    attributes.add("target", target);
    ErrorHolder failure;
    const gboolean removed = secret_service_clear_sync(service.service, &credential_schema,
                                                       attributes.table, nullptr, &failure.error);
    if (failure.error) return classify(failure.error);
    if (!removed) return service::credential_no_entry();
    return CredentialDone{};
}

}  // namespace parlandrix::platform
