// Holds the key's UTF-16LE form and the white-space trim to their round-trip properties.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "service/unicode_whitespace.hpp"
#include "service/utf16.hpp"

namespace {

using namespace parlandrix::service;

// Aborting makes libFuzzer record the current input as a crash, so every property below is checked
// through this one call.
void require(bool condition) {
    if (!condition) std::abort();
}

// The first and the last code point of valid UTF-8 text.
char32_t code_point_at(const std::u16string& units, std::size_t i) {
    const char32_t unit = units[i];
    // A high surrogate is joined with the unit after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF)
        return 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
    return unit;
}

// Bytes that decode as UTF-16LE must encode back to exactly the same bytes.
void check_blob(const std::vector<std::uint8_t>& blob) {
    const std::optional<std::string> text = decode_utf16le(blob);
    if (!text) return;
    require(encode_utf16le(*text) == blob);
}

// The trimmed text must occur inside the original, and trimming it a second time must change
// nothing.
void check_text(std::string_view text) {
    const std::string trimmed = trim_whitespace(text);
    require(text.find(trimmed) != std::string_view::npos);
    require(trim_whitespace(trimmed) == trimmed);
    const std::optional<std::vector<std::uint8_t>> blob = encode_utf16le(text);
    // Text that does not encode is not checked further.
    if (!blob) return;
    require(decode_utf16le(*blob) == std::string(text));
    const std::u16string units = *utf8_to_utf16(trimmed);
    if (units.empty()) return;
    require(!is_unicode_white_space(code_point_at(units, 0)));
    const std::size_t last = units.size() - 1;
    // When the last unit is a low surrogate, the code point starts one unit earlier, at its high
    // surrogate.
    const bool pair_at_end = last > 0 && units[last] >= 0xDC00 && units[last] <= 0xDFFF;
    require(!is_unicode_white_space(code_point_at(units, pair_at_end ? last - 1 : last)));
}

}  // namespace

// The same bytes are checked once as a UTF-16LE blob and once as UTF-8 text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_blob(std::vector<std::uint8_t>(data, data + size));
    check_text(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
