#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlandrix::service {

// UTF-8 text as UTF-16 code units; nothing when the text is no valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// UTF-16LE bytes without byte-order mark or terminator; nothing when the text is no valid UTF-8.
std::optional<std::vector<std::uint8_t>> encode_utf16le(std::string_view text);

// The text of UTF-16LE bytes; nothing for an odd length or an unpaired surrogate.
std::optional<std::string> decode_utf16le(const std::vector<std::uint8_t>& bytes);

}  // namespace parlandrix::service
