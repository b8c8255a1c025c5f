#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/http_engine.hpp"

namespace parlandrix::service {

// The reason phrase of a status code; empty when the code has none.
std::string_view reason_phrase(long status);

// "503 Service Unavailable", or "599 <unknown status code>".
std::string status_text(long status);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The "detail" string of a body that is exactly one JSON object with such a member.
std::optional<std::string> json_detail_string(std::string_view text);

// "Tessaline request failed with status " + status + "." for a blank body, otherwise
// + ": " + the body's "detail" string or the trimmed body. A body that broke off counts as empty.
std::string response_error_text(long status, std::string_view body, bool body_complete);
std::string response_error_text(const HttpResponse& response);

}  // namespace parlandrix::service
