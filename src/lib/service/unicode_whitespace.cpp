#include "service/unicode_whitespace.hpp"

#include <array>

namespace parlandrix::service {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// Every White_Space character above ASCII, as its UTF-8 bytes.
constexpr std::array<std::string_view, 18> wide_white_space = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view ideographic_space = "\xE3\x80\x80";

bool is_ascii_white_space(char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }

// Length of the white space that opens the text, 0 when none.
std::size_t leading_white_space(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_white_space(text.front())) return 1;
    for (std::string_view w : wide_white_space)
        if (text.starts_with(w)) return w.size();
    if (text.starts_with(ideographic_space)) return ideographic_space.size();
    return 0;
}

// Length of the white space that closes the text, 0 when none; a lead byte cannot
// be a continuation byte, so a matching tail is always a whole character.
std::size_t trailing_white_space(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_white_space(text.back())) return 1;
    for (std::string_view w : wide_white_space)
        if (text.ends_with(w)) return w.size();
    if (text.ends_with(ideographic_space)) return ideographic_space.size();
    return 0;
}

}  // namespace

std::string trim_whitespace(std::string_view text) {
    while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
    return std::string(text);
}

}  // namespace parlandrix::service
