/*
 * Pins down, case by case, the error text built from a failed response's status and body, the
 * lossy UTF-8 decoding it relies on, and the percent-encoding of path segments. Each table of
 * cases is run through one loop that compares against the exact expected string and streams the
 * input on a mismatch, so a failure names its case. A randomized round checks the decoder against
 * nlohmann::json's own UTF-8 validation rather than against the decoder itself.
 */
#include "service/response_error_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "service/service_request.hpp"

namespace parlandrix::service {
namespace {

// The prefix every 503 case shares: an empty or whitespace-only body adds only a period, and any
// other body adds a colon, a space and the message.
const std::string k503 = "Tessaline request failed with status 503 Service Unavailable";

// Only a body that parses as exactly one JSON object with a string detail at its top level yields
// that string, spaces kept. Arrays, a non-string or nested detail, trailing text, leading bytes
// before the brace and an embedded NUL all fall back to the whole body with only surrounding
// whitespace trimmed. The cases show that this trimming includes the multibyte kinds of
// whitespace.
TEST(ResponseErrorText, MessageIsTheDetailStringOrTheTrimmedBody) {
    struct Case {
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"", k503 + "."},
        {" \t\r\n  \n", k503 + "."},
        {"\xC2\xA0\xE3\x80\x80", k503 + "."},  // no-break space and ideographic space
        {R"({"detail":"Model is loading"})", k503 + ": Model is loading"},
        {R"({"detail":""})", k503 + ": "},
        {R"({"detail":"  x  "})", k503 + ":   x  "},
        {" \n{\"detail\":\"x\"} \n", k503 + ": x"},
        {R"({"detail":"a\nb\u00e9"})", k503 + ": a\nb\xC3\xA9"},
        {R"({"a":1,"detail":"later","b":[{"detail":"inner"}]})", k503 + ": later"},
        {R"({"detail":[{"msg":"bad"}]})", k503 + R"(: {"detail":[{"msg":"bad"}]})"},
        {R"({"detail":null})", k503 + R"(: {"detail":null})"},
        {R"({"detail":5})", k503 + R"(: {"detail":5})"},
        {R"({"detail":{"x":"y"}})", k503 + R"(: {"detail":{"x":"y"}})"},
        {R"({"other":"x"})", k503 + R"(: {"other":"x"})"},
        {R"({"nested":{"detail":"inner"}})", k503 + R"(: {"nested":{"detail":"inner"}})"},
        {R"(["detail","x"])", k503 + R"(: ["detail","x"])"},
        {R"("detail")", k503 + R"(: "detail")"},
        {R"({"detail":"x"} and more)", k503 + R"(: {"detail":"x"} and more)"},
        {R"({"detail":"x"}{})", k503 + R"(: {"detail":"x"}{})"},
        {R"({"detail":"x")", k503 + R"(: {"detail":"x")"},
        {"\xEF\xBB\xBF{\"detail\":\"x\"}", k503 + ": \xEF\xBB\xBF{\"detail\":\"x\"}"},
        {std::string("{\"detail\":\"x\"}\0junk", 19),
         k503 + ": " + std::string("{\"detail\":\"x\"}\0junk", 19)},
        {"  Service down\n", k503 + ": Service down"},
        {"\xE2\x80\x83padded\xE2\x80\xA8", k503 + ": padded"},
    };
    // Streaming the body after the comparison makes a failing case report its own input.
    for (const auto& c : cases) {
        EXPECT_EQ(response_error_text(503, c.body, true), c.text) << c.body;
    }
}

// The false argument marks a body that was not received completely: even a readable start of a
// detail string is ignored, and the text ends in a period as for an empty body.
TEST(ResponseErrorText, BodyThatBrokeOffCountsAsEmpty) {
    EXPECT_EQ(response_error_text(503, R"({"detail":"par)", false), k503 + ".");
}

// Known codes carry their reason phrase; 306, 419, 509, 599 and 999 are among the codes that get
// the fixed unknown marker instead.
TEST(ResponseErrorText, StatusCarriesItsReasonPhraseOrUnknown) {
    struct Case {
        long status;
        std::string status_text;
    };
    const Case cases[] = {
        {100, "100 Continue"},
        {103, "103 Early Hints"},
        {300, "300 Multiple Choices"},
        {308, "308 Permanent Redirect"},
        {306, "306 <unknown status code>"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {413, "413 Payload Too Large"},
        {418, "418 I'm a teapot"},
        {421, "421 Misdirected Request"},
        {429, "429 Too Many Requests"},
        {431, "431 Request Header Fields Too Large"},
        {451, "451 Unavailable For Legal Reasons"},
        {419, "419 <unknown status code>"},
        {500, "500 Internal Server Error"},
        {504, "504 Gateway Timeout"},
        {508, "508 Loop Detected"},
        {509, "509 <unknown status code>"},
        {511, "511 Network Authentication Required"},
        {599, "599 <unknown status code>"},
        {999, "999 <unknown status code>"},
    };
    for (const auto& c : cases) {
        // Each status is checked with an empty and a non-empty body, so the phrase is shown to be
        // the same whether the text ends in a period or in a message.
        EXPECT_EQ(response_error_text(c.status, "", true),
                  "Tessaline request failed with status " + c.status_text + ".");
        EXPECT_EQ(response_error_text(c.status, "x", true),
                  "Tessaline request failed with status " + c.status_text + ": x");
    }
}

// A valid prefix that is cut short becomes a single mark, while bytes that can never be part of a
// valid sequence each become their own mark. This is why the surrogate, overlong and out-of-range
// cases give three, two and four marks.
TEST(ResponseErrorText, InvalidUtf8BecomesReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"ok \xC3\xA9 \xF0\x9F\x98\x80", "ok \xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"a\xC3", "a" + r},  // cut short at the end
        {"\xF0\x9F\x98"
         "A",
         r + "A"},                                 // one mark for the valid prefix
        {"\xED\xA0\x80", r + r + r},               // an encoded surrogate
        {"\xC0\xAF", r + r},                       // an overlong form
        {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
        {"\xE2\x82\xAC\x80", "\xE2\x82\xAC" + r},  // a stray continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
    // The same decoding applies to the body inside a full error text.
    EXPECT_EQ(response_error_text(502, "bad \xFF byte", true),
              "Tessaline request failed with status 502 Bad Gateway: bad " + r + " byte");
}

// Random strings of 0 to 12 bytes from a fixed seed, so a failure repeats exactly. Valid input
// must come back unchanged, and invalid input must contain at least one replacement mark.
TEST(ResponseErrorText, LossyDecodingAlwaysGivesValidUtf8AndKeepsValidTextUnchanged) {
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 12);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        for (int i = length(random); i > 0; --i) bytes.push_back(static_cast<char>(byte(random)));
        const std::string text = decode_utf8_lossy(bytes);
        // The JSON writer refuses invalid UTF-8, so it checks the result independently.
        std::string dumped;
        // ASSERT stops the test at the first input whose decoded text is still not valid UTF-8.
        ASSERT_NO_THROW(dumped = nlohmann::json(text).dump()) << testing::PrintToString(bytes);
        bool valid = true;
        // Validity of the raw bytes is judged only by whether dump throws type_error.
        try {
            (void)nlohmann::json(bytes).dump();
        } catch (const nlohmann::json::type_error&) {
            valid = false;
        }
        if (valid) {
            EXPECT_EQ(text, bytes) << testing::PrintToString(bytes);
        } else {
            EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
        }
    }
}

// A 200000-byte body passes through whole, with no truncation.
TEST(ResponseErrorText, LongBodyIsKeptWhole) {
    const std::string page(200000, 'x');
    EXPECT_EQ(response_error_text(500, page, true),
              "Tessaline request failed with status 500 Internal Server Error: " + page);
}

// Letters, digits and -._~ pass through; every other byte, including NUL and bytes from 0x80 up,
// becomes a percent sign and two upper-case hex digits.
TEST(PathSegment, OnlyUnreservedBytesStayAndTheRestIsUpperCaseHex) {
    EXPECT_EQ(encode_path_segment("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(encode_path_segment("a/b c?d#e%f+g"), "a%2Fb%20c%3Fd%23e%25f%2Bg");
    EXPECT_EQ(encode_path_segment("\xC3\xA9\xFF"), "%C3%A9%FF");
    EXPECT_EQ(encode_path_segment(std::string("\0\x7F", 2)), "%00%7F");
    EXPECT_EQ(encode_path_segment(""), "");
    // A dot-only segment would climb the path; written encoded it stays the stream's id.
    EXPECT_EQ(encode_path_segment("."), "%2E");
    EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
    // Only segments made entirely of one or two dots are encoded; three dots, or dots after other
    // characters, stay literal.
    EXPECT_EQ(encode_path_segment("..."), "...");
    EXPECT_EQ(encode_path_segment("a.."), "a..");
}

}  // namespace
}  // namespace parlandrix::service
