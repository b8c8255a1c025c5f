// Runs under Wine: the Windows backend against a real Credential Manager.
// <wincred.h> needs the types of <windows.h> first.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

#include "credentials/windows_credential_store.hpp"
#include "service/api_key.hpp"

namespace {

using namespace parlandrix::service;
using parlandrix::Result;
using parlandrix::Status;

// Counted by check and turned into main's exit status.
int failures = 0;

// Reports the case only: keys and blobs never reach the output.
void check(bool condition, const char* what) {
    // Only the case description is printed, so keys and blobs never reach the output.
    std::printf("%s: %s\n", condition ? "ok" : "FAIL", what);
    if (!condition) ++failures;
}

bool loads(CredentialStore& store, const std::string& expected) {
    Result<std::string> key = load_api_key(store);
    return key.ok() && key.value() == expected;
}

bool fails_with(const Status& status, const std::string& text) {
    return !status.ok() && status.error() == text;
}

void save_read_replace_clear(CredentialStore& store) {
    const std::string first = "tsn_fake_first_key";
    const std::string second = "tsn_fake_second_key_\xC3\xA9\xF0\x9F\x98\x80";
    // The key is saved with blanks and a CRLF around it and must read back trimmed.
    check(save_api_key(store, "  " + first + "\r\n").ok(), "save with blanks around the key");
    check(loads(store, first), "the saved key reads back trimmed");
    Result<bool> has = has_api_key(store);
    check(has.ok() && has.value(), "has_api_key is true after a save");

    // Reads the credential straight through CredReadW, with the names widened char by char, to
    // check its stored form apart from the store's own read path.
    PCREDENTIALW raw = nullptr;
    const std::wstring target(CREDENTIAL_TARGET_NAME.begin(), CREDENTIAL_TARGET_NAME.end());
    if (CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        const std::wstring user(CREDENTIAL_USER.begin(), CREDENTIAL_USER.end());
        check(raw->Type == CRED_TYPE_GENERIC, "written as a generic credential");
        check(raw->UserName && user == raw->UserName, "user name is the credential user");
        check(raw->Persist == CRED_PERSIST_ENTERPRISE, "persisted for the enterprise");
        // first has 18 characters, so the blob must be 36 bytes; the stored key is the trimmed
        // one, without the blanks.
        check(raw->CredentialBlobSize == 2 * first.size(),
              "blob is two bytes per code unit, no terminator");
        // The first code unit 't', stored little-endian, gives 't' then 0; a byte-order mark would
        // put other bytes first.
        check(raw->CredentialBlobSize >= 2 && raw->CredentialBlob[0] == 't' &&
                  raw->CredentialBlob[1] == 0,
              "blob is little-endian without byte-order mark");
        check(raw->AttributeCount == 0, "no attributes");
        CredFree(raw);
    } else {
        check(false, "the saved credential is readable with CredReadW");
    }

    check(save_api_key(store, second).ok(), "second save");
    check(loads(store, second), "second save replaces the first key");
    check(clear_api_key(store).ok(), "clear");
    has = has_api_key(store);
    check(has.ok() && !has.value(), "has_api_key is false after clear");
    Result<std::string> missing = load_api_key(store);
    check(!missing.ok() && missing.error() == NO_SAVED_KEY_TEXT,
          "load after clear names the missing key");
    // clear_api_key succeeds on an absent key while erase_generic reports no_entry, so the service
    // layer turns that failure into success.
    check(clear_api_key(store).ok(), "clear again succeeds");
    check(store.erase_generic(CREDENTIAL_TARGET_NAME).failure().kind ==
              CredentialFailureKind::no_entry,
          "a second delete finds no entry");
}

// Writes a three-byte blob holding a zero byte through CredWriteW, with a persistence other than
// the store's, so both reads must refuse it and clear must still delete it.
void odd_blob_written_directly(CredentialStore& store) {
    std::wstring target(CREDENTIAL_TARGET_NAME.begin(), CREDENTIAL_TARGET_NAME.end());
    std::wstring user(CREDENTIAL_USER.begin(), CREDENTIAL_USER.end());
    BYTE bytes[3] = {'a', 0, 'b'};
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = sizeof bytes;
    credential.CredentialBlob = bytes;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    check(CredWriteW(&credential, 0) != 0, "odd blob written directly");
    Result<bool> has = has_api_key(store);
    check(!has.ok() && has.error() == "Data is not UTF-8 encoded",
          "has_api_key refuses an odd blob");
    Result<std::string> key = load_api_key(store);
    check(!key.ok() && key.error() == "Data is not UTF-8 encoded",
          "load_api_key refuses an odd blob");
    check(clear_api_key(store).ok(), "clear deletes the odd blob");
    has = has_api_key(store);
    check(has.ok() && !has.value(), "nothing left after clearing the odd blob");
}

void length_limit(CredentialStore& store) {
    check(save_api_key(store, "tsn_fake_kept").ok(), "save a key to keep");
    // 1,281 code units need 2,562 bytes, over the 2,560 in the message, while 1,280 need exactly
    // 2,560 and are stored.
    const Status refused = save_api_key(store, std::string(1281, 'k'));
    check(fails_with(
              refused,
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"),
          "1,281 code units refused with the too-long text");
    check(loads(store, "tsn_fake_kept"), "the refused save leaves the saved key");
    const std::string longest(1280, 'k');
    check(save_api_key(store, longest).ok(), "1,280 code units stored");
    check(loads(store, longest), "1,280 code units read back");
    check(clear_api_key(store).ok(), "clean up");
}

}  // namespace

int main() {
    parlandrix::platform::WindowsCredentialStore store;
    // Clears any key left by an earlier run and ignores the result; the three groups then run in
    // order, each leaving the key cleared for the next.
    clear_api_key(store);
    save_read_replace_clear(store);
    odd_blob_written_directly(store);
    length_limit(store);
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
