#pragma once

#include <string>
#include <string_view>

namespace parlandrix::service {

// Whether the code point has Unicode's White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The UTF-8 text without White_Space characters at either end; bytes that are no
// valid UTF-8 are not white space and stop the trimming.
std::string trim_whitespace(std::string_view text);

}  // namespace parlandrix::service
