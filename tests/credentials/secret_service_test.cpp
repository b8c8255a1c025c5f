/*
 * Runs the libsecret-backed credential store through the service-level key functions, inside a
 * private keyring that a script starts, so the user's own keyring is never touched. The fixture
 * tests share one store member and begin and end with the key cleared, so they can run in any
 * order. The locked-keyring and no-service tests are plain tests with a store of their own, each
 * skipped unless its own environment variable is set.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "credentials/secret_service_credential_store.hpp"
#include "key_operations.hpp"
#include "service/api_key.hpp"

namespace {

using namespace parlandrix::service;
using parlandrix::Result;
using parlandrix::Status;
using parlandrix::platform::SecretServiceCredentialStore;

// Only inside the private keyring that with_private_keyring.sh starts: never the user's own.
class SecretService : public ::testing::Test {
  protected:
    // Skipping here without that variable keeps every fixture test off the user's keyring;
    // clearing first removes a key left behind by an earlier failed run.
    void SetUp() override {
        if (!std::getenv("PARLANDRIX_PRIVATE_KEYRING"))
            GTEST_SKIP() << "needs with_private_keyring.sh";
        ASSERT_TRUE(clear_api_key(store).ok());
    }
    void TearDown() override {
        // GoogleTest still calls TearDown after a skip in SetUp, so the variable is checked again
        // before clearing.
        if (std::getenv("PARLANDRIX_PRIVATE_KEYRING")) {
            EXPECT_TRUE(clear_api_key(store).ok());
        }
    }

    ::testing::AssertionResult loads_key(const std::string& expected) {
        Result<std::string> key = load_api_key(store);
        if (!key.ok())
            return ::testing::AssertionFailure() << "load_api_key failed: " << key.error();
        if (key.value() != expected)
            return ::testing::AssertionFailure() << "load_api_key returned another key";
        return ::testing::AssertionSuccess();
    }

    SecretServiceCredentialStore store;
};

TEST_F(SecretService, SavesReadsReplacesAndClearsTheKey) {
    Result<bool> has = has_api_key(store);
    ASSERT_TRUE(has.ok()) << has.error();
    EXPECT_FALSE(has.value());

    // The key is saved with blanks and a newline around it and must load back trimmed.
    ASSERT_TRUE(save_api_key(store, "  tsn_fake_first\n").ok());
    has = has_api_key(store);
    ASSERT_TRUE(has.ok()) << has.error();
    EXPECT_TRUE(has.value());
    EXPECT_TRUE(loads_key("tsn_fake_first"));

    // A second save over the first must replace it and load back unchanged, byte for byte.
    const std::string second = "tsn_fake_\xC3\xA9\xF0\x9F\x98\x80";
    ASSERT_TRUE(save_api_key(store, second).ok());
    EXPECT_TRUE(loads_key(second));

    ASSERT_TRUE(clear_api_key(store).ok());
    has = has_api_key(store);
    ASSERT_TRUE(has.ok()) << has.error();
    EXPECT_FALSE(has.value());
    // After a clear, loading fails with the no-key text, and clearing again still succeeds, so an
    // absent key is not an error for clear.
    Result<std::string> missing = load_api_key(store);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No Tessaline API key has been saved.");
    EXPECT_TRUE(clear_api_key(store).ok());
}

TEST_F(SecretService, KeepsTheBlobByteForByte) {
    // write_generic stores the blob as given, bypassing save_api_key, so it can hold a zero byte,
    // and reading back a size of 3 shows the zero is kept. has_api_key then fails with the
    // encoding text instead of answering true, so it checks the stored data and not only that an
    // entry exists.
    GenericCredential odd{
        std::string(CREDENTIAL_TARGET_NAME), std::string(CREDENTIAL_USER), "", "", {'a', 0, 'b'}};
    ASSERT_TRUE(store.write_generic(odd).ok());
    auto blob = store.read_generic(CREDENTIAL_TARGET_NAME);
    ASSERT_TRUE(blob.ok());
    EXPECT_EQ(blob.value().size(), 3u);
    Result<bool> has = has_api_key(store);
    ASSERT_FALSE(has.ok());
    EXPECT_EQ(has.error(), "Data is not UTF-8 encoded");
    ASSERT_TRUE(clear_api_key(store).ok());

    // An empty blob counts as no key for has_api_key, yet it loads successfully as an empty
    // string.
    GenericCredential empty{
        std::string(CREDENTIAL_TARGET_NAME), std::string(CREDENTIAL_USER), "", "", {}};
    ASSERT_TRUE(store.write_generic(empty).ok());
    has = has_api_key(store);
    ASSERT_TRUE(has.ok()) << has.error();
    EXPECT_FALSE(has.value());
    EXPECT_TRUE(loads_key(""));
}

TEST_F(SecretService, RefusedSaveKeepsTheSavedKey) {
    ASSERT_TRUE(save_api_key(store, "tsn_fake_kept").ok());
    // 1,281 characters take 2,562 bytes as UTF-16, just over the 2,560 in the message, and the
    // refused save must leave the earlier key in place.
    Status refused = save_api_key(store, std::string(1281, 'k'));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_TRUE(loads_key("tsn_fake_kept"));
}

// Four readers make ten loads each, odd loads through a store of their own and even ones through
// the shared fixture store, while the main thread saves the new key. A failed load or any third
// value counts as unexpected. Nothing orders the readers against the save, so how many loads
// overlap it varies from run to run.
TEST_F(SecretService, ConcurrentLoadsDuringASaveSeeTheOldOrTheNewKey) {
    ASSERT_TRUE(save_api_key(store, "tsn_fake_old").ok());
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            SecretServiceCredentialStore own;
            for (int i = 0; i < 10; ++i) {
                Result<std::string> key = load_api_key(i % 2 ? own : store);
                if (!key.ok() || (key.value() != "tsn_fake_old" && key.value() != "tsn_fake_new"))
                    ++unexpected;
            }
        });
    }
    EXPECT_TRUE(save_api_key(store, "tsn_fake_new").ok());
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_TRUE(loads_key("tsn_fake_new"));
}

// Run alone in its own keyring, which it locks: with no display for the prompter, every unlock
// prompt is dismissed at once, as if the user had pressed Cancel.
TEST(LockedSecretService, LockedKeyIsSavedButNeitherReadableNorReplaceableNorClearable) {
    if (!std::getenv("PARLANDRIX_PRIVATE_KEYRING") || !std::getenv("PARLANDRIX_LOCK_KEYRING"))
        GTEST_SKIP() << "needs with_private_keyring.sh and PARLANDRIX_LOCK_KEYRING";
    SecretServiceCredentialStore store;
    // The key is saved before locking, so the locked collection holds an entry to find.
    ASSERT_TRUE(save_api_key(store, "tsn_fake_locked").ok());
    // The collection behind the default alias is locked through libsecret directly: the
    // one-element list is built on the stack, and the lock call returns how many objects it
    // locked, hence 1.
    GError* error = nullptr;
    ::SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* login = secret_collection_for_alias_sync(
        service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(login, nullptr) << (error ? error->message : "");
    GList objects{login, nullptr, nullptr};
    ASSERT_EQ(secret_service_lock_sync(service, &objects, nullptr, nullptr, &error), 1)
        << (error ? error->message : "");
    g_object_unref(login);
    g_object_unref(service);

    // Presence can still be answered while the collection is locked.
    Result<bool> has = has_api_key(store);
    ASSERT_TRUE(has.ok()) << has.error();
    EXPECT_TRUE(has.value()) << "a locked key is still a saved key";

    const std::string prefix = "Couldn't access platform secure storage: ";
    // Every other operation must fail with the storage prefix and a reason that mentions the lock.
    for (const auto& operation : parlandrix::testing::key_operations()) {
        if (operation.name == std::string_view("has_api_key")) continue;
        const auto failure = operation.failure(store);
        ASSERT_TRUE(failure) << operation.name << " succeeded";
        EXPECT_TRUE(failure->rfind(prefix, 0) == 0 && failure->find("locked") != std::string::npos)
            << operation.name << ": " << *failure;
    }
}

// Run with no Secret Service reachable: the bus leads nowhere, or nothing on it provides one.
TEST(NoSecretService, KeyCommandsAreRejectedWithTheNoStorageAccessText) {
    if (!std::getenv("PARLANDRIX_EXPECT_NO_BUS"))
        GTEST_SKIP() << "needs a session without a Secret Service";
    SecretServiceCredentialStore store;
    const std::string prefix = "Couldn't access platform secure storage: ";
    // All four operations, has_api_key included, must fail with the storage prefix followed by
    // some reason.
    for (const auto& operation : parlandrix::testing::key_operations()) {
        const auto failure = operation.failure(store);
        ASSERT_TRUE(failure) << operation.name << " succeeded";
        EXPECT_EQ(failure->rfind(prefix, 0), 0u) << operation.name << ": " << *failure;
        EXPECT_GT(failure->size(), prefix.size()) << operation.name << " gives no reason";
    }
}

}  // namespace
