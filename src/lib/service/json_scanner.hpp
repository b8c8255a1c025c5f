#pragma once

// A strict one-pass JSON tokenizer that drives a handler with the same events, in the same
// order, as nlohmann::json::sax_parse (null, boolean, number_integer, number_unsigned,
// number_float, string, start_object, key, end_object, start_array, end_array), so that one
// record filler serves both. It exists for speed: nlohmann's lexer copies every byte twice.
//
// It accepts what sax_parse accepts in strict mode, RFC 8259 JSON with white space of space,
// tab, line feed and carriage return, strings of valid UTF-8 without raw control characters or
// unpaired surrogate escapes, with two differences: it never skips a byte-order mark, and a
// number too large for a double is well-formed JSON here, reported as number_float with an
// infinite value (sax_parse refuses it). Integers that do not fit 64 bits are reported as
// floating point, as sax_parse does. A fault calls handler.malformed(byte offset, what).
// The fuzz target holds the two to the same events on every input that sax_parse accepts.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "service/utf8.hpp"

namespace parlandrix::service {

template <class Handler>
class JsonScanner {
  public:
    JsonScanner(std::string_view text, Handler& handler)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), handler_(handler) {
        // A handler may follow the read position, to say where in the text a fault lies.
        if constexpr (requires { handler.track_position(&p_, begin_); }) {
            handler.track_position(&p_, begin_);
        }
    }

    // True when the whole text is one value and the handler accepted every event.
    bool run() {
        bool need_value = true;
        for (;;) {
            skip_white_space();
            if (need_value) {
                if (p_ == end_) return malformed("unexpected end of input, expected a value");
                switch (*p_) {
                    case '{':
                        ++p_;
                        if (!handler_.start_object(UNKNOWN_SIZE)) return false;
                        skip_white_space();
                        if (p_ != end_ && *p_ == '}') {
                            ++p_;
                            if (!handler_.end_object()) return false;
                            break;
                        }
                        if (!read_key()) return false;
                        containers_.push_back('{');
                        continue;
                    case '[':
                        ++p_;
                        if (!handler_.start_array(UNKNOWN_SIZE)) return false;
                        skip_white_space();
                        if (p_ != end_ && *p_ == ']') {
                            ++p_;
                            if (!handler_.end_array()) return false;
                            break;
                        }
                        containers_.push_back('[');
                        continue;
                    case '"':
                        if (!read_string(text_)) return false;
                        if (!handler_.string(text_)) return false;
                        break;
                    case 't':
                        if (!literal("true")) return false;
                        if (!handler_.boolean(true)) return false;
                        break;
                    case 'f':
                        if (!literal("false")) return false;
                        if (!handler_.boolean(false)) return false;
                        break;
                    case 'n':
                        if (!literal("null")) return false;
                        if (!handler_.null()) return false;
                        break;
                    default:
                        if (!read_number()) return false;
                        break;
                }
                need_value = false;
                continue;
            }
            // A value has just ended.
            if (containers_.empty()) {
                return p_ == end_ ? true : malformed("text after the value");
            }
            if (p_ == end_) return malformed("unexpected end of input inside a container");
            const char c = *p_++;
            if (containers_.back() == '{') {
                if (c == ',') {
                    skip_white_space();
                    if (!read_key()) return false;
                    need_value = true;
                } else if (c == '}') {
                    containers_.pop_back();
                    if (!handler_.end_object()) return false;
                } else {
                    return malformed_at(p_ - 1, "expected ',' or '}'");
                }
            } else {
                if (c == ',') {
                    need_value = true;
                } else if (c == ']') {
                    containers_.pop_back();
                    if (!handler_.end_array()) return false;
                } else {
                    return malformed_at(p_ - 1, "expected ',' or ']'");
                }
            }
        }
    }

  private:
    static constexpr std::size_t UNKNOWN_SIZE = static_cast<std::size_t>(-1);

    void skip_white_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool malformed(const char* what) { return malformed_at(p_, what); }
    bool malformed_at(const char* where, const char* what) {
        handler_.malformed(static_cast<std::size_t>(where - begin_), what);
        return false;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return malformed("invalid literal");
        }
        p_ += word.size();
        return true;
    }

    // A key, white space and the colon; p_ is then at the member's value.
    bool read_key() {
        if (p_ == end_ || *p_ != '"') return malformed("expected a string key");
        if (!read_string(text_)) return false;
        if (!handler_.key(text_)) return false;
        skip_white_space();
        if (p_ == end_ || *p_ != ':') return malformed("expected ':'");
        ++p_;
        return true;
    }

    static bool has_special_byte(std::uint64_t w) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        const std::uint64_t below_space = (w - ones * 0x20) & ~w;
        const std::uint64_t quote_zero = (quote - ones) & ~quote;
        const std::uint64_t backslash_zero = (backslash - ones) & ~backslash;
        return ((below_space | quote_zero | backslash_zero | w) & highs) != 0;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hexadecimal digits after "\u"; p_ is at the first.
    bool read_hex4(unsigned& unit) {
        if (end_ - p_ < 4) return malformed("incomplete \\u escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(p_[i]);
            if (digit < 0) return malformed("invalid \\u escape");
            unit = (unit << 4) | static_cast<unsigned>(digit);
        }
        p_ += 4;
        return true;
    }

    static void write_utf8(char*& w, std::uint32_t cp) { w += encode_utf8(cp, w); }

    // One escape, written at w; p_ is just past the reverse solidus.
    bool read_escape(char*& w) {
        if (p_ == end_) return malformed("unterminated string");
        const char c = *p_++;
        switch (c) {
            case '"':
                *w++ = '"';
                return true;
            case '\\':
                *w++ = '\\';
                return true;
            case '/':
                *w++ = '/';
                return true;
            case 'b':
                *w++ = '\b';
                return true;
            case 'f':
                *w++ = '\f';
                return true;
            case 'n':
                *w++ = '\n';
                return true;
            case 'r':
                *w++ = '\r';
                return true;
            case 't':
                *w++ = '\t';
                return true;
            case 'u':
                break;
            default:
                return malformed_at(p_ - 1, "invalid escape");
        }
        unsigned unit = 0;
        if (!read_hex4(unit)) return false;
        std::uint32_t cp = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return malformed("unpaired low surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                return malformed("unpaired high surrogate");
            }
            p_ += 2;
            unsigned low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return malformed("unpaired high surrogate");
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        write_utf8(w, cp);
        return true;
    }

    static bool continuation(const char* p) {
        return (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
    }

    // One UTF-8 sequence of two to four bytes as RFC 3629 allows it; p_ is at its first byte.
    bool skip_utf8_sequence() {
        const Utf8Lead shape = utf8_lead(static_cast<unsigned char>(*p_));
        const std::ptrdiff_t left = end_ - p_;
        const auto length = static_cast<std::ptrdiff_t>(shape.length);
        const unsigned char low = shape.second_low;
        const unsigned char high = shape.second_high;
        if (length < 2) return malformed("invalid UTF-8 byte");
        if (left < length) return malformed("truncated UTF-8 sequence");
        const auto second = static_cast<unsigned char>(p_[1]);
        if (second < low || second > high) return malformed("invalid UTF-8 sequence");
        for (std::ptrdiff_t i = 2; i < length; ++i) {
            if (!continuation(p_ + i)) return malformed("invalid UTF-8 sequence");
        }
        p_ += length;
        return true;
    }

    static bool has_quote_or_backslash(std::uint64_t w) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        return ((((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs) != 0;
    }

    // The closing quotation mark of the string whose content starts at from, or null when the
    // text ends first; escapes are stepped over, not checked.
    const char* find_string_end(const char* from) const {
        const char* q = from;
        for (;;) {
            while (end_ - q >= 8) {
                std::uint64_t word;
                std::memcpy(&word, q, sizeof word);
                if (has_quote_or_backslash(word)) break;
                q += 8;
            }
            while (q != end_ && *q != '"' && *q != '\\') ++q;
            if (q == end_) return nullptr;
            if (*q == '"') return q;
            if (end_ - q < 2) return nullptr;
            q += 2;
        }
    }

    // A string with its escapes decoded into out; p_ is at the opening quotation mark. Decoding
    // never lengthens the text, so the raw length bounds the output.
    bool read_string(std::string& out) {
        ++p_;
        const char* close = find_string_end(p_);
        if (close == nullptr) {
            out.clear();
            return malformed("unterminated string");
        }
        out.resize(static_cast<std::size_t>(close - p_));
        char* const first = out.data();
        char* w = first;
        for (;;) {
            while (close - p_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p_, sizeof word);
                if (has_special_byte(word)) break;
                std::memcpy(w, &word, sizeof word);
                w += 8;
                p_ += 8;
            }
            while (p_ != close) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c < 0x20 || c == '\\' || c >= 0x80) break;
                *w++ = static_cast<char>(c);
                ++p_;
            }
            if (p_ == close) break;
            const auto c = static_cast<unsigned char>(*p_);
            if (c >= 0x80) {
                const char* sequence = p_;
                if (!skip_utf8_sequence()) return false;
                std::memcpy(w, sequence, static_cast<std::size_t>(p_ - sequence));
                w += p_ - sequence;
            } else if (c == '\\') {
                ++p_;
                if (!read_escape(w)) return false;
            } else {
                return malformed("control character in a string");
            }
        }
        out.resize(static_cast<std::size_t>(w - first));
        ++p_;
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Whether a number too large or too small for a double overflows (rather than underflows):
    // the sign of its decimal exponent settles it, since only far-out exponents get here.
    static bool overflows(const char* start, const char* int_end, const char* frac_end,
                          const char* end) {
        const char* p = (*start == '-') ? start + 1 : start;
        long long magnitude = 0;
        while (p != int_end && *p == '0') ++p;
        if (p != int_end) {
            magnitude = int_end - p;
        } else if (frac_end > int_end) {
            const char* f = int_end + 1;
            while (f != frac_end && *f == '0') ++f;
            if (f == frac_end) return false;
            magnitude = -(f - (int_end + 1));
        } else {
            return false;
        }
        if (frac_end != end) {
            const char* e = frac_end + 1;
            bool negative = false;
            if (*e == '+' || *e == '-') negative = (*e++ == '-');
            long long exponent = 0;
            for (; e != end; ++e) {
                if (exponent < 1'000'000'000LL) exponent = exponent * 10 + (*e - '0');
            }
            magnitude += negative ? -exponent : exponent;
        }
        return magnitude > 0;
    }

    bool read_number() {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return malformed("invalid number");
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && digit(*p_)) ++p_;
        } else {
            return malformed_at(start, "invalid value");
        }
        const char* int_end = p_;
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return malformed("invalid number: digit expected");
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        const char* frac_end = p_;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return malformed("invalid number: digit expected");
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (integer) {
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (const char* d = negative ? start + 1 : start; d != int_end; ++d) {
                const auto value = static_cast<std::uint64_t>(*d - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - value) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + value;
            }
            constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
            if (fits && !negative) return handler_.number_unsigned(magnitude);
            if (fits && magnitude <= most_negative) {
                const std::int64_t value = magnitude == most_negative
                                               ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
                return handler_.number_integer(value);
            }
        }
        double value = 0;
        const auto parsed = std::from_chars(start, p_, value);
        if (parsed.ec == std::errc::result_out_of_range) {
            const double magnitude = overflows(start, int_end, frac_end, p_)
                                         ? std::numeric_limits<double>::infinity()
                                         : 0.0;
            value = negative ? -magnitude : magnitude;
        } else if (parsed.ec != std::errc() || parsed.ptr != p_) {
            return malformed_at(start, "invalid number");
        }
        number_text_.assign(start, p_);
        return handler_.number_float(value, number_text_);
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    Handler& handler_;
    std::string text_;
    std::string number_text_;
    std::vector<char> containers_;
};

template <class Handler>
bool scan_json(std::string_view text, Handler& handler) {
    return JsonScanner<Handler>(text, handler).run();
}

}  // namespace parlandrix::service
