#pragma once

#include <span>
#include <string_view>

#include "config/page_assets.hpp"

namespace parlandrix::app {

// The built page, Brotli-compressed into the program at build time.
extern const std::span<const config::EmbeddedAsset> PAGE_ASSETS;
// "'sha256-" + Base64 of the decoded script's SHA-256 + "'".
extern const std::span<const std::string_view> PAGE_SCRIPT_HASHES;

inline config::AssetProvider page_asset_provider() { return {PAGE_ASSETS, PAGE_SCRIPT_HASHES}; }

}  // namespace parlandrix::app
