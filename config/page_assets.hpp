#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace parlandrix::config {

// One page file built into the program, Brotli-compressed.
struct EmbeddedAsset {
    std::string_view path;  // request path, e.g. "/index.html"
    std::string_view mime_type;
    std::span<const std::uint8_t> brotli;
};

// What start-up hands to the context: the embedded page and its script hashes.
struct AssetProvider {
    std::span<const EmbeddedAsset> assets;            // PAGE_ASSETS
    std::span<const std::string_view> script_hashes;  // PAGE_SCRIPT_HASHES
};

}  // namespace parlandrix::config
