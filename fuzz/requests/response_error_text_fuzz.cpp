// Error bodies come from the network: the text built from any body must be valid UTF-8 with
// the status in it, and the one-pass "detail" reader must agree with a full JSON parse.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "service/response_error_text.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::optional<std::string> detail_by_tree(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    auto found = value.find("detail");
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parlandrix::service;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string decoded = decode_utf8_lossy(bytes);
    check(decode_utf8_lossy(decoded) == decoded);

    const long status = size > 0 ? 100 + data[0] * 2 : 503;
    const std::string text = response_error_text(status, bytes, true);
    check(text.starts_with("Tessaline request failed with status " + std::to_string(status) + " "));
    try {
        (void)nlohmann::json(text).dump();
    } catch (const nlohmann::json::type_error&) {
        std::abort();
    }

    // The tree parser skips a byte-order mark and takes a raw NUL for the end of the text; the
    // error text treats both as no JSON.
    if (decoded.starts_with("\xEF\xBB\xBF") || decoded.find('\0') != std::string::npos)
        check(!json_detail_string(decoded));
    else
        check(json_detail_string(decoded) == detail_by_tree(decoded));
    return 0;
}
