/*
 * Assembles the application context from fixed values: the configuration with its main and overlay
 * windows, development URL, bundle icons and empty plugin list, the package identity, and a
 * permission authority built from resolved grants. parse_url and parse_semantic_version check the
 * two values that are parsed. The first failure among them or grant resolution is returned instead
 * of a context. context_thread_job only forwards to build_app_context.
 */
#include "config/app_configuration.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace parlandrix::config {
namespace {

constexpr std::string_view PRODUCT_NAME = "Parlandrix";
constexpr std::string_view VERSION_TEXT = "0.1.0";
constexpr std::string_view IDENTIFIER = "dev.tessaline.parlandrix";
// The page's development server (vite's default port).
constexpr std::string_view DEV_URL = "http://localhost:5173";
constexpr std::string_view FRONTEND_DIST = "../dist";
constexpr std::string_view AUTHORS = "Tessaline";
constexpr std::string_view DESCRIPTION =
    "Systemwide screen translation powered by Tessaline vision models";
constexpr std::string_view LOWER_CASE_NAME = "parlandrix";
constexpr std::string_view BUNDLE_ICONS[] = {"icons/32x32.png", "icons/128x128.png",
                                             "icons/128x128@2x.png", "icons/icon.icns",
                                             "icons/icon.ico"};

WindowDefinition main_window() {
    WindowDefinition w;
    w.label = std::string(MAIN_WINDOW_LABEL);
    w.url = "index.html";
    w.title = "Parlandrix";
    w.width = 980;
    w.height = 680;
    w.min_width = 820;
    w.min_height = 560;
    return w;
}

WindowDefinition overlay_window() {
    WindowDefinition w;
    w.label = std::string(OVERLAY_WINDOW_LABEL);
    w.url = "/?window=overlay";
    w.title = "Parlandrix Overlay";
    w.width = 1280;
    w.height = 720;
    // The overlay starts hidden, takes no focus and stays out of the taskbar; content protection
    // is set on it as well.
    w.visible = false;
    w.resizable = false;
    w.focusable = false;
    w.transparent = true;
    w.decorations = false;
    w.always_on_top = true;
    w.content_protected = true;
    w.skip_taskbar = true;
    return w;
}

bool parse_number(std::string_view text, std::uint64_t& out) {
    // Leading zeros are refused, so 0 and 10 read but 01 does not.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be digits; a value beyond 64 bits gives an error from from_chars and
    // fails.
    return error == std::errc{} && end == text.data() + text.size();
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Empty parts fail, so a.b passes while a..b, a. and .a fail.
        if (part.empty()) return false;
        for (char c : part) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
    const Failure bad = fail("Invalid URL " + std::string(text));
    ParsedUrl url;
    auto colon = text.find("://");
    if (colon == std::string_view::npos) return bad;
    url.scheme = std::string(text.substr(0, colon));
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::uint16_t default_port = 0;
    if (url.scheme == "http") {
        default_port = 80;
    } else if (url.scheme == "https") {
        default_port = 443;
    } else {
        return bad;
    }
    std::string_view rest = text.substr(colon + 3);
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    url.path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
    if (url.path.front() != '/') url.path.insert(url.path.begin(), '/');
    std::string_view host = authority;
    url.port = default_port;
    if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        std::string_view port = authority.substr(port_colon + 1);
        unsigned value = 0;
        auto [p, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // An empty, non-numeric, zero or above-65535 port fails.
        if (port.empty() || error != std::errc{} || p != port.data() + port.size() || value == 0 ||
            value > 65535) {
            return bad;
        }
        url.port = static_cast<std::uint16_t>(value);
    }
    // The host keeps its case; empty hosts and hosts holding @ or whitespace fail.
    if (host.empty() || host.find_first_of("@ \t\r\n") != std::string_view::npos) return bad;
    url.host = std::string(host);
    return url;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    const Failure bad = fail("Invalid version " + std::string(text));
    SemanticVersion version;
    std::string_view core = text;
    // Build metadata is split off first, so a dash inside it is not read as a pre-release:
    // 1.2.3-rc.1+build-5 gives build build-5, pre-release rc.1 and core 1.2.3.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build_metadata = std::string(core.substr(plus + 1));
        if (!valid_identifiers(version.build_metadata)) return bad;
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        if (!valid_identifiers(version.pre_release)) return bad;
        core = core.substr(0, dash);
    }
    auto first = core.find('.');
    auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
    // Fewer than two dots fails; a third dot leaves a patch such as 3.4, which parse_number
    // refuses.
    if (second == std::string_view::npos) return bad;
    if (!parse_number(core.substr(0, first), version.major) ||
        !parse_number(core.substr(first + 1, second - first - 1), version.minor) ||
        !parse_number(core.substr(second + 1), version.patch)) {
        return bad;
    }
    return version;
}

const WindowDefinition* AppConfiguration::window(std::string_view label) const {
    auto found = std::find_if(windows.begin(), windows.end(),
                              [&](const WindowDefinition& w) { return w.label == label; });
    // The pointer points into windows and is null when no window has the label.
    return found == windows.end() ? nullptr : &*found;
}

Result<AppContext> build_app_context(AssetProvider assets) {
    AppConfiguration config;
    config.product_name = std::string(PRODUCT_NAME);
    config.version = std::string(VERSION_TEXT);
    config.identifier = std::string(IDENTIFIER);

    config.windows.push_back(main_window());
    config.windows.push_back(overlay_window());

    auto dev_url = parse_url(DEV_URL);
    if (!dev_url) return dev_url.failure();
    config.dev_url = std::move(dev_url).value();
    config.frontend_dist = std::string(FRONTEND_DIST);

    config.bundle.icons.assign(std::begin(BUNDLE_ICONS), std::end(BUNDLE_ICONS));
    config.plugins.clear();

    // The provider lives on the heap, so its address stays the same when the context is moved.
    auto owned_assets = std::make_unique<AssetProvider>(std::move(assets));

    auto version = parse_semantic_version(VERSION_TEXT);
    if (!version) return version.failure();
    PackageIdentity package{std::string(PRODUCT_NAME), std::move(version).value(), AUTHORS,
                            DESCRIPTION, LOWER_CASE_NAME};

    // catalogues is moved into the authority only after resolve_grants has read it.
    CatalogueMap catalogues = build_permission_catalogues();
    auto table = resolve_grants(catalogues, application_grants());
    if (!table) return table.failure();

    PermissionAuthority authority{std::move(catalogues), std::move(table).value()};

    return AppContext{
        std::move(config), std::move(owned_assets), DEFAULT_WINDOW_ICON,  std::nullopt,
        std::nullopt,      std::move(package),      std::move(authority), {}};
}

Result<AppContext> context_thread_job(AssetProvider assets) {
    return build_app_context(std::move(assets));
}

}  // namespace parlandrix::config
