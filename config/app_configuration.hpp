#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/page_assets.hpp"
#include "config/permission_catalogue.hpp"
#include "config/permission_grants.hpp"
#include "config/window_definition.hpp"

namespace parlandrix::config {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view OVERLAY_WINDOW_LABEL = "overlay";

// A parsed absolute http(s) address.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string path;  // "/" at least
};
Result<ParsedUrl> parse_url(std::string_view text);

struct SecurityConfig {
    std::optional<std::string> csp;         // none: no page carries a content security policy
    std::optional<std::string> dev_csp;     // none
    std::vector<std::string> capabilities;  // none of its own: the grants are compiled tables
};

struct BundleConfig {
    std::vector<std::string> icons;  // package icon files, relative to the configuration's folder
};

struct AppConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowDefinition> windows;  // "main" first, then "overlay"
    ParsedUrl dev_url;
    std::string frontend_dist;  // "../dist"
    BundleConfig bundle;
    SecurityConfig security;
    std::map<std::string, nlohmann::json, std::less<>> plugins;  // empty: every plugin at defaults

    const WindowDefinition* window(std::string_view label) const;
};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build_metadata;
    bool operator==(const SemanticVersion&) const = default;
};
// "MAJOR.MINOR.PATCH[-pre][+build]"; no leading zeros, no empty parts.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageIdentity {
    std::string name;
    SemanticVersion version;
    std::string_view authors;
    std::string_view description;
    std::string_view lower_case_name;
};

// An RGBA image, 8 bits per channel, rows top to bottom.
struct WindowIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// 16 x 16, 1,024 bytes; also the tray icon.
extern const WindowIcon DEFAULT_WINDOW_ICON;

// What the framework's permission authority is made from.
struct PermissionAuthority {
    CatalogueMap catalogues;
    ResolvedCommandTable table;
};

struct AppContext {
    AppConfiguration config;
    std::unique_ptr<AssetProvider> assets;
    WindowIcon default_window_icon;
    std::optional<WindowIcon> app_icon;   // none
    std::optional<WindowIcon> tray_icon;  // none: the shell builds its tray icon itself
    PackageIdentity package_info;
    PermissionAuthority authority;
    std::vector<std::string> plugin_global_scripts;  // none
};

// Assembles the application context; fails only if a fixed value (address, version, label
// pattern) does not parse, which start-up treats as fatal.
Result<AppContext> build_app_context(AssetProvider assets);

// The job of the context-creation thread (8 MiB stack, started and joined by start-up).
Result<AppContext> context_thread_job(AssetProvider assets);

}  // namespace parlandrix::config
