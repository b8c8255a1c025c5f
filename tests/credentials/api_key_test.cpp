/*
 * Tests the API-key commands (save, load, has and clear) against an in-memory credential store
 * that can be forced to fail and that counts its calls. It also covers the credential entry's
 * names and length limits, and the error texts for Windows codes. The UTF-16LE codec is checked on
 * every BMP scalar value and a spread above it, and trim_whitespace against the White_Space
 * property. Keys are compared by loads_key, which never prints them. Saving trims the key, refuses
 * blank, malformed or over-long input before touching the store, and stores the UTF-16LE form.
 * Reads return the stored text untrimmed.
 */
#include "service/api_key.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "credentials/default_credential_store.hpp"
#include "credentials/memory_credential_store.hpp"
#include "key_operations.hpp"
#include "service/unicode_whitespace.hpp"
#include "service/utf16.hpp"

namespace {

using namespace parlandrix::service;
using parlandrix::Result;
using parlandrix::Status;
using parlandrix::platform::make_default_credential_store;
using parlandrix::platform::MemoryCredentialStore;

// The same text is expected both from credential_too_long and from saving a key over the length
// limit.
const std::string too_long_text =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
const std::string bad_encoding_text = "Data is not UTF-8 encoded";

// Compares without printing: keys never reach test output, fake or not.
::testing::AssertionResult loads_key(CredentialStore& store, const std::string& expected) {
    // Reports only whether the load failed or differed, never the key values themselves.
    Result<std::string> key = load_api_key(store);
    if (!key.ok()) return ::testing::AssertionFailure() << "load_api_key failed: " << key.error();
    if (key.value() != expected)
        return ::testing::AssertionFailure() << "load_api_key returned another key";
    return ::testing::AssertionSuccess();
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// Each int is truncated to a byte, so callers pass values from 0 to 255.
std::vector<std::uint8_t> blob_of(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> blob;
    for (int b : bytes) blob.push_back(static_cast<std::uint8_t>(b));
    return blob;
}

TEST(CredentialEntry, NamesTheApiKeyCredentialAsEarlierBuildsDid) {
    Result<CredentialEntry> entry = api_key_entry();
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(entry->target_name, "tessaline-api-key.dev.tessaline.parlandrix");
    EXPECT_EQ(entry->user_name, "tessaline-api-key");
    EXPECT_EQ(entry->alias, "");
    EXPECT_FALSE(entry->comment.empty());
    // The comment must be non-empty and fit within the store's comment limit.
    EXPECT_LE(entry->comment.size(), CREDENTIAL_COMMENT_LIMIT);
}

TEST(CredentialEntry, RefusesTextsOverTheirLimitsInUtf8Bytes) {
    // User names are measured in UTF-8 bytes: 513 bytes are accepted and 514 are refused.
    EXPECT_TRUE(open_credential_entry("svc", std::string(513, 'u')).ok());
    const auto long_user = open_credential_entry("svc", std::string(514, 'u'));
    ASSERT_FALSE(long_user.ok());
    EXPECT_EQ(credential_error_text(long_user.failure()),
              "Attribute 'user' is longer than platform limit of 513 chars");
    // 257 two-byte characters are 514 UTF-8 bytes.
    EXPECT_FALSE(open_credential_entry("svc", repeated("\xC3\xA9", 257)).ok());
    // A 32767-byte target is refused and a 32765-byte one is accepted.
    const auto long_target = open_credential_entry(std::string(32767, 's'), "u");
    ASSERT_FALSE(long_target.ok());
    EXPECT_EQ(credential_error_text(long_target.failure()),
              "Attribute 'target' is longer than platform limit of 32767 chars");
    EXPECT_TRUE(open_credential_entry(std::string(32765, 's'), "u").ok());
}

TEST(CredentialErrorText, GivesEachKindAndWindowsCodeItsText) {
    struct Case {
        std::uint32_t code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {5, "Platform secure storage failure: Windows error code 5"},
        {1783, "Platform secure storage failure: Windows error code 1783"},
        {4294967295u, "Platform secure storage failure: Windows error code 4294967295"},
        {1168, "No matching entry found in secure storage"},
    };
    // Four named codes are shown by name, and 1312 alone gets the "Couldn't access" wording. Other
    // codes appear in decimal, up to the largest 32-bit value, and 1168 becomes the no-entry text.
    for (const Case& c : cases)
        EXPECT_EQ(credential_error_text(classify_windows_error(c.code)), c.text) << c.code;
    EXPECT_EQ(credential_error_text(credential_bad_encoding()), bad_encoding_text);
    EXPECT_EQ(credential_error_text(credential_too_long("password encoded as UTF-16", 2560)),
              too_long_text);
}

TEST(ApiKeyCommands, FailingStoreCallsRejectWithTheirCodeTextsAndChangeNothing) {
    // For each code, every operation from the key_operations helper is run with only its next
    // store call failing.
    for (std::uint32_t code : {87u, 1004u, 1312u, 2202u, 5u}) {
        const std::string text = credential_error_text(classify_windows_error(code));
        MemoryCredentialStore store;
        ASSERT_TRUE(save_api_key(store, "tsn_fake_before").ok());

        for (const auto& operation : parlandrix::testing::key_operations()) {
            store.fail_next_call(code);
            EXPECT_EQ(operation.failure(store), text) << operation.name << " with " << code;
            // After every failed operation, the key saved beforehand is still loadable.
            EXPECT_TRUE(loads_key(store, "tsn_fake_before"))
                << "a failed " << operation.name << " keeps the key";
        }
    }
}

TEST(ApiKeyCommands, NoEntryIsFalseForHasSuccessForClearAndNamedForLoad) {
    MemoryCredentialStore store;
    Result<bool> has = has_api_key(store);
    ASSERT_TRUE(has.ok());
    EXPECT_FALSE(has.value());
    // Clearing with no entry succeeds, and a second clear succeeds again.
    EXPECT_TRUE(clear_api_key(store).ok());
    EXPECT_TRUE(clear_api_key(store).ok());
    Result<std::string> key = load_api_key(store);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), "No Tessaline API key has been saved.");
}

TEST(ApiKeyCommands, SaveTrimsBlanksAndStoresTheCredentialAsUtf16le) {
    MemoryCredentialStore store;
    // The leading and trailing blank characters are dropped, and only the key text between them is
    // stored.
    ASSERT_TRUE(
        save_api_key(store, " \t\r\n\xE3\x80\x80tsn_fake_\xC3\xA9\xF0\x9F\x98\x80\xC2\xA0\n").ok());
    const auto stored = store.stored(CREDENTIAL_TARGET_NAME);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->user_name, "tessaline-api-key");
    EXPECT_EQ(stored->alias, "");
    EXPECT_EQ(stored->comment, std::string(CREDENTIAL_COMMENT));
    std::vector<std::uint8_t> expected;
    // Each ASCII character becomes two bytes: the character itself, then zero.
    for (char c : std::string("tsn_fake_"))
        expected.insert(expected.end(), {static_cast<std::uint8_t>(c), 0});
    // U+00E9, then U+1F600 as the surrogate pair D83D DE00, low byte first.
    expected.insert(expected.end(), {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE});
    EXPECT_TRUE(stored->blob == expected) << "blob is not the UTF-16LE form of the trimmed key";
    Result<bool> has = has_api_key(store);
    ASSERT_TRUE(has.ok());
    EXPECT_TRUE(has.value());
    EXPECT_TRUE(loads_key(store, "tsn_fake_\xC3\xA9\xF0\x9F\x98\x80"));
}

TEST(ApiKeyCommands, SecondSaveReplacesTheFirst) {
    MemoryCredentialStore store;
    ASSERT_TRUE(save_api_key(store, "tsn_fake_first").ok());
    ASSERT_TRUE(save_api_key(store, "tsn_fake_second").ok());
    EXPECT_TRUE(has_api_key(store).value());
    EXPECT_TRUE(loads_key(store, "tsn_fake_second"));
    ASSERT_TRUE(clear_api_key(store).ok());
    // After the clear, load fails, so the replaced first key has not been left behind.
    EXPECT_FALSE(load_api_key(store).ok());
}

TEST(ApiKeyCommands, BlankKeyIsRefusedWithoutTouchingTheStore) {
    for (const char* blank :
         {"", " ", "\t\r\n", "\v\f", "\xC2\x85\xC2\xA0\xE1\x9A\x80", "\xE2\x80\x80\xE2\x80\x8A",
          "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"}) {
        MemoryCredentialStore store;
        ASSERT_TRUE(save_api_key(store, "tsn_fake_kept").ok());
        // The call count is taken after the setup save, so any store call made by the blank save
        // would raise it.
        const std::size_t calls = store.call_count();
        Status saved = save_api_key(store, blank);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), "API key cannot be empty.");
        EXPECT_EQ(store.call_count(), calls) << "the store was called for a blank key";
        EXPECT_TRUE(loads_key(store, "tsn_fake_kept"));
    }
}

// The limit is 1280 UTF-16 code units, which is 2560 bytes of UTF-16LE, the figure the error text
// carries. 1280 two-byte UTF-8 characters are 1280 units and are accepted. 640 characters outside
// the BMP are 1280 units as surrogate pairs and are accepted, while one more ASCII character makes
// 1281 and is refused.
TEST(ApiKeyCommands, KeyLimitIs1280Utf16CodeUnitsCountingSurrogatePairsAsTwo) {
    struct Case {
        const char* name;
        std::string key;
        bool stored;
    };
    const std::string smile = "\xF0\x9F\x98\x80";
    const std::vector<Case> cases = {
        {"1,280 ASCII", std::string(1280, 'k'), true},
        {"1,281 ASCII", std::string(1281, 'k'), false},
        {"1,280 two-byte UTF-8 characters", repeated("\xC3\xA9", 1280), true},
        {"640 outside the BMP", repeated(smile, 640), true},
        {"640 outside the BMP plus one", repeated(smile, 640) + "k", false},
        {"641 outside the BMP", repeated(smile, 641), false},
    };
    for (const Case& c : cases) {
        MemoryCredentialStore store;
        ASSERT_TRUE(save_api_key(store, "tsn_fake_kept").ok());
        const std::size_t calls = store.call_count();
        Status saved = save_api_key(store, c.key);
        if (c.stored) {
            EXPECT_TRUE(saved.ok()) << c.name;
            EXPECT_TRUE(loads_key(store, c.key)) << c.name;
        } else {
            ASSERT_FALSE(saved.ok()) << c.name;
            EXPECT_EQ(saved.error(), too_long_text) << c.name;
            // An unchanged call count shows that an over-long key is refused without any store
            // call.
            EXPECT_EQ(store.call_count(), calls)
                << c.name << ": refused only after calling the store";
            EXPECT_TRUE(loads_key(store, "tsn_fake_kept")) << c.name;
        }
    }
}

TEST(ApiKeyCommands, UndecodableBlobFailsReadsButCanBeCleared) {
    const std::vector<std::vector<std::uint8_t>> blobs = {
        blob_of({'a', 0, 'b'}),                      // odd length
        blob_of({'a', 0, 0x3D, 0xD8}),               // high surrogate at the end
        blob_of({0x00, 0xDE, 'a', 0}),               // lone low surrogate
        blob_of({0x3D, 0xD8, 'a', 0}),               // high surrogate before a plain unit
        blob_of({0x3D, 0xD8, 0x3D, 0xD8, 0, 0xDE}),  // two highs in a row
    };
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        MemoryCredentialStore store;
        // put_blob stores raw bytes without going through the encoder, so the stored value can be
        // malformed UTF-16.
        store.put_blob(CREDENTIAL_TARGET_NAME, blobs[i]);
        Result<bool> has = has_api_key(store);
        ASSERT_FALSE(has.ok()) << i;
        EXPECT_EQ(has.error(), bad_encoding_text) << i;
        Result<std::string> key = load_api_key(store);
        ASSERT_FALSE(key.ok()) << i;
        EXPECT_EQ(key.error(), bad_encoding_text) << i;
        // Clear does not decode the blob, so it still removes an entry that cannot be read.
        EXPECT_TRUE(clear_api_key(store).ok()) << i;
        EXPECT_FALSE(store.stored(CREDENTIAL_TARGET_NAME).has_value()) << i;
    }
}

TEST(ApiKeyCommands, EmptyOrBlankStoredTextIsNoUsableKeyButLoadsUnchanged) {
    for (std::string stored : {std::string(), std::string(" \t"), std::string("\xE3\x80\x80")}) {
        MemoryCredentialStore store;
        // Has treats stored text that trims to empty as no key. Load still returns the text as
        // stored, without trimming it.
        store.put_blob(CREDENTIAL_TARGET_NAME, *encode_utf16le(stored));
        Result<bool> has = has_api_key(store);
        ASSERT_TRUE(has.ok());
        EXPECT_FALSE(has.value());
        EXPECT_TRUE(loads_key(store, stored));
    }
}

TEST(ApiKeyCommands, NulCodeUnitsSurviveTheRoundTrip) {
    MemoryCredentialStore store;
    // The explicit length keeps the embedded NUL, giving 8 characters and 16 bytes once encoded.
    const std::string key("tsn\0fake", 8);
    ASSERT_TRUE(save_api_key(store, key).ok());
    EXPECT_EQ(store.stored(CREDENTIAL_TARGET_NAME)->blob.size(), 16u);
    EXPECT_TRUE(loads_key(store, key));
}

TEST(ApiKeyCommands, InvalidUtf8KeyIsRefusedAndNothingIsStored) {
    MemoryCredentialStore store;
    for (const char* key :
         {"tsn_\xFF", "tsn_\xC3", "tsn_\xED\xA0\x80", "tsn_\xC0\xAF", "tsn_\xF4\x90\x80\x80"}) {
        Status saved = save_api_key(store, key);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), bad_encoding_text);
    }
    // None of the malformed keys reached the store across all five attempts.
    EXPECT_EQ(store.call_count(), 0u);
}

TEST(Utf16le, DecodesWhatItEncodes) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBF";
    const auto bytes = encode_utf16le(text);
    ASSERT_TRUE(bytes.has_value());
    // 8 code units make 16 bytes; the two characters outside the BMP take two units each.
    EXPECT_EQ(bytes->size(), 2u * (1 + 1 + 1 + 2 + 2 + 1));
    EXPECT_EQ(decode_utf16le(*bytes), text);
    EXPECT_EQ(decode_utf16le({}), std::string());
}

// A scalar value as UTF-16LE, low byte first; a pair for those outside the BMP.
std::vector<std::uint8_t> utf16le_of(char32_t c) {
    // Builds the code-unit bytes directly. For 0x1F600, v is 0xF600, high is 0xD800 + 0x3D =
    // 0xD83D and low is 0xDC00 + 0x200 = 0xDE00. Values from 0xD800 to 0xDFFF pass through as a
    // single lone surrogate.
    if (c < 0x10000) return blob_of({static_cast<int>(c & 0xFF), static_cast<int>(c >> 8)});
    const char32_t v = c - 0x10000;
    const char32_t high = 0xD800 + (v >> 10), low = 0xDC00 + (v & 0x3FF);
    return blob_of({static_cast<int>(high & 0xFF), static_cast<int>(high >> 8),
                    static_cast<int>(low & 0xFF), static_cast<int>(low >> 8)});
}

// The whole BMP, where every White_Space character lies, and a spread above it with its ends.
std::vector<char32_t> code_points_to_check() {
    std::vector<char32_t> points;
    for (char32_t c = 0; c < 0x10000; ++c) points.push_back(c);
    // A step of 0xFF from 0x10000 never lands on 0x10FFFF, so the top value is added separately.
    // 0x103FF and 0x10400 straddle the point where the low unit wraps: 0x103FF gives D800 DFFF and
    // 0x10400 gives D801 DC00.
    for (char32_t c = 0x10000; c <= 0x10FFFF; c += 0xFF) points.push_back(c);
    points.insert(points.end(), {0x103FF, 0x10400, 0x10FFFF});
    return points;
}

TEST(Utf16le, ScalarValuesRoundTripAndLoneSurrogatesAreRefused) {
    for (char32_t c : code_points_to_check()) {
        const std::vector<std::uint8_t> bytes = utf16le_of(c);
        const std::optional<std::string> text = decode_utf16le(bytes);
        // A single surrogate unit with no partner must fail to decode.
        if (c >= 0xD800 && c <= 0xDFFF) {
            ASSERT_FALSE(text.has_value()) << std::hex << static_cast<std::uint32_t>(c);
            continue;
        }
        ASSERT_TRUE(text.has_value()) << std::hex << static_cast<std::uint32_t>(c);
        // Every other value decodes, and re-encoding it gives back exactly the same bytes.
        ASSERT_EQ(encode_utf16le(*text), bytes) << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(TrimWhitespace, AgreesWithTheWhiteSpaceProperty) {
    for (char32_t c : code_points_to_check()) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string character = *decode_utf16le(utf16le_of(c));
        const std::string expected = is_unicode_white_space(c) ? "" : character;
        // The neighbouring x confines trimming to one end. Doubling the character checks that a
        // run of two is removed entirely or kept entirely.
        ASSERT_EQ(trim_whitespace("x" + character), "x" + expected)
            << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(trim_whitespace(character + "x"), expected + "x")
            << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(trim_whitespace(character + character), expected + expected)
            << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(TrimWhitespace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
    const std::vector<std::string> white = {"\t",           "\n",           "\v",
                                            "\f",           "\r",           " ",
                                            "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                            "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
                                            "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                            "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const std::string& w : white) {
        // Whitespace between a and b is kept, and only the runs at the two ends are removed.
        EXPECT_EQ(trim_whitespace(w + "a" + w + "b" + w + w), "a" + w + "b");
        EXPECT_EQ(trim_whitespace(w), "");
    }
}

TEST(TrimWhitespace, KeepsCharactersOutsideTheWhiteSpaceSet) {
    // Zero-width space, byte-order mark, Mongolian vowel separator, next-line's neighbours, NUL.
    for (const std::string& kept :
         {std::string("\xE2\x80\x8B"), std::string("\xEF\xBB\xBF"), std::string("\xE1\xA0\x8E"),
          std::string("\xC2\x84"), std::string("\xC2\xA1"), std::string("\xE2\x80\x8C"),
          std::string(1, '\0'), std::string("\x1F")}) {
        // The surrounding spaces are removed, and the character itself stays.
        EXPECT_EQ(trim_whitespace(" " + kept + " "), kept);
    }
}

TEST(TrimWhitespace, StopsAtBytesThatAreNoValidUtf8) {
    // Trimming removes valid whitespace around an invalid byte but does not remove the invalid
    // byte itself.
    EXPECT_EQ(trim_whitespace(" \xFF "), "\xFF");
    // The trailing blank sequence is removed, and the invalid leading byte stays.
    EXPECT_EQ(trim_whitespace("\x80\xC2\xA0"), "\x80");
    // A truncated lead byte stays, and the space after it is removed.
    EXPECT_EQ(trim_whitespace("\xC2 "), "\xC2");
}

TEST(DefaultCredentialStore, MemoryStoreForcedForTestingIsSharedAcrossTheProcess) {
    // The environment override is honoured only in builds compiled with the test hooks.
    if (PARLANDRIX_TEST_HOOKS == 0) GTEST_SKIP() << "a build without PARLANDRIX_TEST_HOOKS";
    ASSERT_EQ(setenv("PARLANDRIX_CREDENTIAL_STORE", "memory", 1), 0);
    auto first = make_default_credential_store();
    auto second = make_default_credential_store();
    ASSERT_TRUE(save_api_key(*first, "tsn_fake_shared").ok());
    // Two separately made stores see the same contents, so a key saved through one is loaded and
    // cleared through the other.
    EXPECT_TRUE(loads_key(*second, "tsn_fake_shared"));
    EXPECT_TRUE(clear_api_key(*second).ok());
    EXPECT_FALSE(has_api_key(*first).value());
    unsetenv("PARLANDRIX_CREDENTIAL_STORE");
}

}  // namespace
