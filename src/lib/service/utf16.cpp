/*
 * Converts between UTF-8 text and UTF-16, either as code units or as little-endian bytes. Encoding
 * reads each UTF-8 character with next_code_point, whose allowed ranges come from utf8_lead, and
 * splits code points above U+FFFF into surrogate pairs. Decoding joins the pairs again and writes
 * UTF-8 through encode_utf8. Any ill-formed input makes the whole call return nothing rather than
 * partly converted text.
 */
#include "service/utf16.hpp"

#include "service/utf8.hpp"

namespace parlandrix::service {

namespace {

// Decodes one UTF-8 character at text[i], advancing i; nothing for ill-formed bytes.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const Utf8Lead shape = utf8_lead(lead);
    const std::size_t length = shape.length;
    // Length 0 marks a byte that cannot lead a sequence; the size test also stops a sequence that
    // the end of the text cuts short.
    if (length < 2 || text.size() - i < length) return std::nullopt;
    const unsigned char second = byte(i + 1);
    if (second < shape.second_low || second > shape.second_high) return std::nullopt;
    // Keeps the lead's payload bits. For "é", C3 A9, the mask is 0x7F >> 2 = 0x1F, giving 0x03;
    // the loop then makes (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if (!is_utf8_continuation(next)) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    i += length;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, encode_utf8(c, bytes));
}

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string units;
    // UTF-16 never needs more units than UTF-8 has bytes, so this one reservation is enough.
    units.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::optional<char32_t> c = next_code_point(text, i);
        if (!c) return std::nullopt;
        if (*c < 0x10000) {
            units.push_back(static_cast<char16_t>(*c));
        } else {
            // U+1F600 gives v = 0xF600, so the pair is 0xD83D and 0xDE00.
            const char32_t v = *c - 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return units;
}

std::optional<std::vector<std::uint8_t>> encode_utf16le(std::string_view text) {
    const std::optional<std::u16string> units = utf8_to_utf16(text);
    if (!units) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(units->size() * 2);
    for (char16_t unit : *units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

std::optional<std::string> decode_utf16le(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string text;
    text.reserve(bytes.size() / 2);
    const std::size_t count = bytes.size() / 2;
    auto unit_at = [&](std::size_t k) {
        return static_cast<char32_t>(bytes[2 * k] | (static_cast<unsigned>(bytes[2 * k + 1]) << 8));
    };
    for (std::size_t k = 0; k < count; ++k) {
        const char32_t unit = unit_at(k);
        // A high surrogate must be followed by a low one; a low surrogate on its own fails in the
        // next branch.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (k + 1 >= count) return std::nullopt;
            const char32_t low = unit_at(k + 1);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++k;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            append_utf8(text, unit);
        }
    }
    return text;
}

}  // namespace parlandrix::service
