/*
 * Checks scan_json, a tokenizer that calls handler methods as it reads, against nlohmann's
 * sax_parse. Both are fed an EventLog handler. Where both accept a text, their event lists must
 * match exactly, and where the text is bad, both must refuse it. Separate tests pin down where
 * they differ: scan_json reports numbers beyond a double as infinite floats, and it refuses a NUL
 * byte that nlohmann treats as the end of input. A false return from any handler method stops the
 * scan.
 */
#include "service/json_scanner.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace parlandrix::service {
namespace {

// Writes down every event, so that the two tokenizers can be compared event by event.
struct EventLog {
    std::vector<std::string> events;
    bool failed = false;

    bool null() { return add("null"); }
    bool boolean(bool v) { return add(v ? "true" : "false"); }
    bool number_integer(std::int64_t v) { return add("int " + std::to_string(v)); }
    bool number_unsigned(std::uint64_t v) { return add("uint " + std::to_string(v)); }
    // A float is logged with its raw text and its exact bit pattern, so the two parsers must agree
    // on the rounded value down to the last bit, sign included.
    bool number_float(double v, const std::string& raw) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return add("float " + raw + " " + std::to_string(bits));
    }
    bool string(std::string& v) { return add("string " + v); }
    bool binary(nlohmann::json::binary_t&) { return add("binary"); }
    bool start_object(std::size_t) { return add("{"); }
    bool key(std::string& v) { return add("key " + v); }
    bool end_object() { return add("}"); }
    bool start_array(std::size_t) { return add("["); }
    bool end_array() { return add("]"); }
    // Both failure callbacks mark the log as failed and stop. malformed is not part of nlohmann's
    // SAX interface, so only scan_json can call it.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
        failed = true;
        return false;
    }
    bool malformed(std::size_t, const char*) {
        failed = true;
        return false;
    }
    // Every event method returns true through here, so scanning goes on to the end unless a
    // failure callback stops it.
    bool add(std::string event) {
        events.push_back(std::move(event));
        return true;
    }
};

// Events are compared only when both parsers accept the text; on refused text, only the verdicts
// are checked.
void expect_same_as_nlohmann(const std::string& text, bool accepted) {
    SCOPED_TRACE(text);
    EventLog ours;
    EventLog theirs;
    const bool ours_ok = scan_json(text, ours);
    const bool theirs_ok =
        nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &theirs);
    EXPECT_EQ(ours_ok, accepted);
    EXPECT_EQ(theirs_ok, accepted);
    if (accepted) {
        EXPECT_EQ(ours.events, theirs.events);
    }
}

// The list covers values on both sides of the 64-bit integer limits, where the kind of number
// event changes, as well as surrogate pairs, escapes, whitespace around values and a duplicate
// key, which must be reported the same way by both.
TEST(JsonScanner, AcceptsWhatNlohmannAcceptsWithTheSameEvents) {
    for (const std::string& text : std::vector<std::string>{
             "0",
             "-0",
             "7",
             "-7",
             "1.5",
             "-1.25e-3",
             "1E+5",
             "1e5",
             "0.0",
             "123456789012345678",
             "18446744073709551615",
             "18446744073709551616",
             "-9223372036854775808",
             "-9223372036854775809",
             "1e-400",
             "-1e-400",
             "123456789012345678901234567890",
             "true",
             "false",
             "null",
             R"("")",
             R"("plain")",
             R"("\"\\\/\b\f\n\r\t")",
             R"("\u0000\u001f\u00e9\u20AC\uD83D\uDE00")",
             "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
             "\"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"",
             "\"0123456789abcdef0123456789abcdef\"",
             "\"\x7f\"",
             "[]",
             "{}",
             " [ 1 , [ ] , { } ] ",
             R"({"a":{"b":[1,{"c":null}]},"a":2})",
             "\t\r\n[\"x\"]\n",
         }) {
        expect_same_as_nlohmann(text, true);
    }
}

// The refusals cover number grammar, misspelled or wrongly cased literals, stray commas,
// unterminated strings and bad escapes, unpaired surrogates, raw control characters, invalid UTF-8
// sequences, trailing values, form feed and non-ASCII space used as whitespace, an embedded NUL
// and comments.
TEST(JsonScanner, RefusesWhatNlohmannRefuses) {
    for (const std::string& text : std::vector<std::string>{
             "",
             " ",
             "01",
             "-",
             "-a",
             "+1",
             ".5",
             "1.",
             "1e",
             "1e+",
             "1.e5",
             "--1",
             "0x10",
             "tru",
             "nul",
             "True",
             "NaN",
             "Infinity",
             "[1,]",
             "[,1]",
             "{,}",
             R"({"a"})",
             R"({"a":})",
             R"({"a":1,})",
             R"({1:2})",
             "{'a':1}",
             "[1 2]",
             "[",
             "]",
             "{",
             R"("unterminated)",
             R"("\x")",
             R"("\u12")",
             R"("\u12G4")",
             R"("\ud800")",
             R"("\udc00")",
             R"("\ud800\u0041")",
             R"("\ud800\ue000")",
             R"("\ud800x")",
             "\"\x01\"",
             "\"\n\"",
             "\"\x80\"",
             "\"\xC0\x80\"",
             "\"\xC1\xBF\"",
             "\"\xE0\x9F\xBF\"",
             "\"\xED\xA0\x80\"",
             "\"\xF0\x8F\xBF\xBF\"",
             "\"\xF4\x90\x80\x80\"",
             "\"\xF5\x80\x80\x80\"",
             "\"\xFF\"",
             "\"\xC3\"",
             "\"\xE2\x82\"",
             "1 2",
             "[] []",
             "{}x",
             "\f1",
             "1\f",
             "\xC2\xA0"
             "1",
             std::string("\"a\0b\"", 5),
             "/* c */ 1",
         }) {
        expect_same_as_nlohmann(text, false);
    }
}

TEST(JsonScanner, ReportsANumberBeyondADoubleAsInfinityWhereNlohmannRefusesIt) {
    // Bit patterns are compared because EventLog logs them, so both the infinity and its sign must
    // match.
    const std::uint64_t infinity = 0x7FF0000000000000ULL;
    const std::uint64_t minus_infinity = 0xFFF0000000000000ULL;
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"1e400", {"float 1e400 " + std::to_string(infinity)}},
        {"-1e400", {"float -1e400 " + std::to_string(minus_infinity)}},
        {"[123456789e999999,0.5E+309]",
         {"[", "float 123456789e999999 " + std::to_string(infinity),
          "float 0.5E+309 " + std::to_string(infinity), "]"}},
    };
    for (const auto& [text, events] : cases) {
        SCOPED_TRACE(text);
        EventLog ours;
        ASSERT_TRUE(scan_json(text, ours));
        EXPECT_EQ(ours.events, events);
        EventLog theirs;
        // nlohmann refuses these same texts, so this test checks only that it refuses them; its
        // events are not compared.
        EXPECT_FALSE(nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &theirs));
    }
    // Far below the smallest double still underflows to zero, as it does for nlohmann.
    expect_same_as_nlohmann("1e-99999", true);
}

TEST(JsonScanner, RefusesNulByteThatNlohmannTakesForTheEnd) {
    // The string's length of 5 includes the NUL and a trailing bracket. scan_json reads all five
    // bytes and refuses them, while sax_parse stops at the NUL and accepts [1].
    const std::string text("[1]\0[", 5);
    EventLog ours;
    EXPECT_FALSE(scan_json(text, ours));
    EventLog theirs;
    EXPECT_TRUE(nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &theirs));
}

TEST(JsonScanner, ReadsLongStringsAcrossEscapesAndMultibyteCharacters) {
    std::string text = "\"";
    std::string expected;
    // 300 repeats build one long string that crosses many escape and multibyte boundaries. Each
    // repeat ends in a different number, so a dropped or duplicated piece would show up.
    for (int i = 0; i < 300; ++i) {
        text += "abcdefghij\xC3\xA9\\n\\u00e9\xF0\x9F\x98\x80" + std::to_string(i);
        expected += "abcdefghij\xC3\xA9\n\xC3\xA9\xF0\x9F\x98\x80" + std::to_string(i);
    }
    text += "\"";
    EventLog log;
    ASSERT_TRUE(scan_json(text, log));
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], "string " + expected);
    expect_same_as_nlohmann(text, true);
}

TEST(JsonScanner, StopsWhenTheHandlerRefuses) {
    // Returning false from key stops the scan at once: only the opening brace gets logged, and
    // scan_json reports failure.
    struct StopAtKey : EventLog {
        bool key(std::string&) { return false; }
    } log;
    EXPECT_FALSE(scan_json(R"({"a":1,"b":2})", log));
    EXPECT_EQ(log.events, std::vector<std::string>{"{"});
}

}  // namespace
}  // namespace parlandrix::service
