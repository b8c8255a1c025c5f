/*
 * Builds the message for a failed HTTP response: "... failed with status" followed by the code and
 * its reason phrase, then the body when there is one. The body is decoded as UTF-8 with invalid
 * sequences replaced, then trimmed; a body that is only white space adds nothing. When the body is
 * a JSON object whose top-level "detail" member is a string, that string replaces the body text.
 * DetailFinder reads the body through nlohmann's SAX interface and keeps only that one member.
 */
#include "service/response_error_text.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "service/unicode_whitespace.hpp"
#include "service/utf8.hpp"

namespace parlandrix::service {

namespace {

// Standard HTTP reason phrases, searched linearly by reason_phrase.
constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Finds the one "detail" member of a top-level object in one pass; later values of a
// repeated key replace earlier ones, as for any JSON object.
class DetailFinder : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Holds a value only when the last top-level "detail" was a string; any other kind of value
    // there leaves it empty.
    std::optional<std::string> detail;

    bool null() override { return value(std::nullopt); }
    bool boolean(bool) override { return value(std::nullopt); }
    bool number_integer(number_integer_t) override { return value(std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return value(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
    bool string(string_t& text) override { return value(std::move(text)); }
    bool binary(binary_t&) override { return value(std::nullopt); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    // An array is accepted only inside an object, so a top-level array stops the parse and yields
    // no detail.
    bool start_array(std::size_t) override { return depth_ > 0 && open(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // Only keys of the top-level object count; a nested "detail" sets the flag to false.
        at_detail_ = depth_ == 1 && name == "detail";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool value(std::optional<std::string> text) {
        // A scalar at depth 0 is a top-level value that is not an object, so the parse stops and
        // no detail is found.
        if (depth_ == 0) return false;
        if (at_detail_) detail = std::move(text);
        at_detail_ = false;
        return true;
    }
    bool open() {
        // A "detail" whose value is an object or array clears any string kept from an earlier
        // "detail" key.
        if (at_detail_) detail.reset();
        at_detail_ = false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool at_detail_ = false;
};

}  // namespace

// Returns an empty view for a code missing from the table.
std::string_view reason_phrase(long status) {
    for (const auto& [code, phrase] : kReasonPhrases) {
        if (code == status) return phrase;
    }
    return {};
}

// For example, 404 gives "404 Not Found" and 299 gives "299 <unknown status code>".
std::string status_text(long status) {
    const std::string_view phrase = reason_phrase(status);
    return std::to_string(status) + " " +
           std::string(phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        const Utf8Lead shape = utf8_lead(lead);
        const std::size_t length = shape.length;
        const unsigned char low = shape.second_low, high = shape.second_high;
        // A byte that utf8_lead gives a length of 0 cannot start a sequence and becomes one
        // replacement character by itself.
        if (length == 0) {
            text.append(kReplacementCharacter);
            ++i;
            continue;
        }
        // The longest valid prefix of a broken sequence becomes one replacement character.
        std::size_t taken = 1;
        // The second byte has its own allowed range from utf8_lead; later bytes need only be
        // continuation bytes.
        while (taken < length && i + taken < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[i + taken]);
            const bool fits =
                taken == 1 ? (byte >= low && byte <= high) : is_utf8_continuation(byte);
            if (!fits) break;
            ++taken;
        }
        if (taken == length) {
            text.append(bytes.substr(i, length));
        } else {
            text.append(kReplacementCharacter);
        }
        // Only the bytes that fit are consumed, so the byte that broke the sequence is read again
        // as a new lead: a three-byte lead, one fitting byte and then an ASCII letter give one
        // replacement character followed by that letter.
        i += taken;
    }
    return text;
}

std::optional<std::string> json_detail_string(std::string_view text) {
    // The JSON reader would skip a byte-order mark, which makes the text no JSON here.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // A raw NUL is never valid JSON, but the reader would take it for the end of the text.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    DetailFinder finder;
    const bool parsed =
        nlohmann::json::sax_parse(text, &finder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true);
    // Any syntax error, trailing text or stop by DetailFinder yields no detail.
    if (!parsed) return std::nullopt;
    return std::move(finder.detail);
}

// An incomplete body is dropped entirely, giving only the status sentence ending with a period.
std::string response_error_text(long status, std::string_view body, bool body_complete) {
    const std::string body_text = body_complete ? decode_utf8_lossy(body) : std::string();
    std::string message = trim_whitespace(body_text);
    std::string text = "Tessaline request failed with status " + status_text(status);
    if (message.empty()) return text + ".";
    // The detail is searched in the decoded text, so it is taken only when the body is valid UTF-8
    // JSON; the trimmed text is the fallback.
    if (auto detail = json_detail_string(body_text)) message = std::move(*detail);
    return text + ": " + message;
}

// Uses the response's status, body and completeness flag as they are.
std::string response_error_text(const HttpResponse& response) {
    return response_error_text(response.status, response.body, response.body_complete);
}

}  // namespace parlandrix::service
