/*
 * Builds the application context from an asset provider over static arrays and checks what it
 * holds: the configured identity and package data, both window definitions, the default icon and
 * the permission authority. Further tests run the same build on a worker thread and pin down which
 * version strings and addresses the parsers accept.
 */
#include "config/app_configuration.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace parlandrix::config {
namespace {

// The asset bytes are later compared by address, so these arrays must outlive any context built
// from them.
constexpr std::array<std::uint8_t, 3> FAKE_BROTLI = {1, 2, 3};
const std::array<EmbeddedAsset, 1> FAKE_ASSETS = {
    EmbeddedAsset{"/index.html", "text/html", FAKE_BROTLI}};
const std::array<std::string_view, 1> FAKE_HASHES = {"'sha256-fake'"};

// Shared builder; on failure the error text is printed and the test fails.
AppContext built() {
    auto context = build_app_context(AssetProvider{FAKE_ASSETS, FAKE_HASHES});
    EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error());
    return std::move(context).value();
}

TEST(AppConfiguration, IdentityPackageAndLocations) {
    const AppContext context = built();
    const AppConfiguration& config = context.config;
    EXPECT_EQ(config.product_name, "Parlandrix");
    EXPECT_EQ(config.version, "0.1.0");
    EXPECT_EQ(config.identifier, "dev.tessaline.parlandrix");
    EXPECT_EQ(config.frontend_dist, "../dist");
    EXPECT_EQ(config.dev_url.scheme, "http");
    EXPECT_EQ(config.dev_url.host, "localhost");
    EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"}));
    // No content security policy, capabilities or plugin settings are configured, and no app or
    // tray icon is supplied.
    EXPECT_FALSE(config.security.csp.has_value());
    EXPECT_FALSE(config.security.dev_csp.has_value());
    EXPECT_TRUE(config.security.capabilities.empty());
    EXPECT_TRUE(config.plugins.empty());

    const PackageIdentity& package = context.package_info;
    EXPECT_EQ(package.name, "Parlandrix");
    EXPECT_EQ(package.version, (SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(package.authors, "Tessaline");
    EXPECT_EQ(package.description,
              "Systemwide screen translation powered by Tessaline vision models");
    EXPECT_EQ(package.lower_case_name, "parlandrix");

    EXPECT_FALSE(context.app_icon.has_value());
    EXPECT_FALSE(context.tray_icon.has_value());
    EXPECT_TRUE(context.plugin_global_scripts.empty());
    // These counts pin the size of the authority's catalogues and resolved commands, so any change
    // to the permission data must update them.
    EXPECT_EQ(context.authority.catalogues.size(), 13u);
    EXPECT_EQ(context.authority.table.allowed_commands.size(), 115u);
}

// The context keeps the provider behind a pointer, yet each asset still refers to the original
// bytes rather than a copy.
TEST(AppConfiguration, TheContextOwnsTheAssetProviderItWasGiven) {
    const AppContext context = built();
    ASSERT_NE(context.assets, nullptr);
    ASSERT_EQ(context.assets->assets.size(), 1u);
    EXPECT_EQ(context.assets->assets[0].path, "/index.html");
    EXPECT_EQ(context.assets->assets[0].brotli.data(), FAKE_BROTLI.data());
    EXPECT_EQ(context.assets->script_hashes[0], "'sha256-fake'");
}

TEST(AppConfiguration, ControlWindowAndOverlayHoldEveryValueOfTheirDefinition) {
    const AppContext context = built();
    ASSERT_EQ(context.config.windows.size(), 2u);
    const WindowDefinition& main = context.config.windows[0];
    const WindowDefinition& overlay = context.config.windows[1];
    EXPECT_EQ(context.config.window("main"), &main);
    EXPECT_EQ(context.config.window("overlay"), &overlay);
    EXPECT_EQ(context.config.window("mainx"), nullptr);

    // A pointer to member lets one row check the same flag on both windows.
    struct Row {
        const char* setting;
        bool main_value, overlay_value;
        bool WindowDefinition::*field;
    };
    // main is an ordinary visible, resizable, decorated window. The overlay starts hidden,
    // fixed-size, unfocusable, transparent, undecorated, on top, content-protected and off the
    // taskbar.
    const std::vector<Row> rows = {
        {"create", true, true, &WindowDefinition::create},
        {"visible", true, false, &WindowDefinition::visible},
        {"resizable", true, false, &WindowDefinition::resizable},
        {"focusable", true, false, &WindowDefinition::focusable},
        {"focus", true, true, &WindowDefinition::focus},
        {"transparent", false, true, &WindowDefinition::transparent},
        {"decorations", true, false, &WindowDefinition::decorations},
        {"always_on_top", false, true, &WindowDefinition::always_on_top},
        {"content_protected", false, true, &WindowDefinition::content_protected},
        {"skip_taskbar", false, true, &WindowDefinition::skip_taskbar},
        {"maximizable", true, true, &WindowDefinition::maximizable},
        {"minimizable", true, true, &WindowDefinition::minimizable},
        {"closable", true, true, &WindowDefinition::closable},
        {"shadow", true, true, &WindowDefinition::shadow},
        {"center", false, false, &WindowDefinition::center},
        {"fullscreen", false, false, &WindowDefinition::fullscreen},
        {"maximized", false, false, &WindowDefinition::maximized},
        {"drag_drop_enabled", true, true, &WindowDefinition::drag_drop_enabled},
        {"zoom_hotkeys_enabled", false, false, &WindowDefinition::zoom_hotkeys_enabled},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(main.*row.field, row.main_value) << "main " << row.setting;
        EXPECT_EQ(overlay.*row.field, row.overlay_value) << "overlay " << row.setting;
    }

    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Parlandrix");
    EXPECT_EQ(main.width, 980);
    EXPECT_EQ(main.height, 680);
    EXPECT_EQ(main.min_width, 820);
    EXPECT_EQ(main.min_height, 560);

    EXPECT_EQ(overlay.label, "overlay");
    // The overlay loads the root page with a query naming it, unlike main's plain file path.
    EXPECT_EQ(overlay.url, "/?window=overlay");
    EXPECT_EQ(overlay.title, "Parlandrix Overlay");
    EXPECT_EQ(overlay.width, 1280);
    EXPECT_EQ(overlay.height, 720);
    // The overlay sets no minimum size.
    EXPECT_FALSE(overlay.min_width || overlay.min_height);

    // Neither window sets a maximum size, a position or any of the optional browser and appearance
    // settings.
    for (const WindowDefinition* w : {&main, &overlay}) {
        EXPECT_FALSE(w->max_width || w->max_height || w->x || w->y) << w->label;
        EXPECT_FALSE(w->devtools || w->user_agent || w->background_color || w->theme ||
                     w->window_class_name || w->parent || w->proxy_url ||
                     w->additional_browser_args || w->data_directory)
            << w->label;
    }
}

// 16 × 16 pixels × 4 channels gives 1024 bytes, with alpha at every fourth byte starting at index
// 3.
TEST(AppConfiguration, DefaultWindowIconIsA16By16RgbaImageThatIsNotBlank) {
    EXPECT_EQ(DEFAULT_WINDOW_ICON.width, 16u);
    EXPECT_EQ(DEFAULT_WINDOW_ICON.height, 16u);
    ASSERT_EQ(DEFAULT_WINDOW_ICON.rgba.size(), 1024u);
    std::size_t opaque = 0, clear = 0;
    for (std::size_t i = 3; i < 1024; i += 4) {
        opaque += DEFAULT_WINDOW_ICON.rgba[i] == 255;
        clear += DEFAULT_WINDOW_ICON.rgba[i] == 0;
    }
    // More than half of the 256 pixels must be fully opaque, and at least one fully transparent.
    EXPECT_GT(opaque, 128u);
    EXPECT_GT(clear, 0u);  // rounded corners
    const AppContext context = built();
    // The context's default icon refers to the constant's own pixel storage.
    EXPECT_EQ(context.default_window_icon.rgba.data(), DEFAULT_WINDOW_ICON.rgba.data());
}

// join() completes before the result is read, so the worker's write is visible without further
// synchronisation.
TEST(AppConfiguration, TheContextThreadJobBuildsTheSameContextOnItsOwnThread) {
    std::optional<Result<AppContext>> result;
    std::thread worker([&] {
        result.emplace(context_thread_job(AssetProvider{FAKE_ASSETS, FAKE_HASHES}));
    });
    worker.join();
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ((*result)->config.windows.size(), 2u);
    // Even when built on another thread, the assets still refer to the static arrays.
    EXPECT_EQ((*result)->assets->assets.data(), FAKE_ASSETS.data());
}

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
    struct Case {
        std::string text;
        bool ok;
        SemanticVersion version;
    };
    // A valid version has exactly three numeric parts with no leading zeros or overflow. It may
    // add a non-empty pre-release of non-empty dot-separated identifiers, which may contain
    // hyphens, and a non-empty build tag. Surrounding spaces are not allowed.
    const std::vector<Case> cases = {
        {"0.1.0", true, {0, 1, 0, "", ""}},
        {"10.20.30", true, {10, 20, 30, "", ""}},
        {"1.0.0-alpha.1", true, {1, 0, 0, "alpha.1", ""}},
        {"1.0.0+build.5", true, {1, 0, 0, "", "build.5"}},
        {"1.0.0-rc-1+x", true, {1, 0, 0, "rc-1", "x"}},
        {"", false, {}},
        {"0.1", false, {}},
        {"0.1.0.0", false, {}},
        {"01.1.0", false, {}},
        {"0.1.x", false, {}},
        {"-1.0.0", false, {}},
        {"1.0.0-", false, {}},
        {"1.0.0-a..b", false, {}},
        {"1.0.0+", false, {}},
        {" 0.1.0", false, {}},
        {"99999999999999999999.0.0", false, {}},
    };
    for (const auto& c : cases) {
        auto version = parse_semantic_version(c.text);
        ASSERT_EQ(version.ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*version, c.version) << c.text;
        } else {
            // Every rejection reports the full input in this form.
            EXPECT_EQ(version.error(), "Invalid version " + c.text);
        }
    }
}

TEST(ParseUrl, AcceptsHttpAddressesOnly) {
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        std::uint16_t port;
        std::string path;
    };
    // The scheme is matched without regard to case, and ports default to 80 for http and 443 for
    // https. A missing path becomes /, and a bare query becomes /?x. Ports must be non-empty and
    // between 1 and 65535, and user info, an empty host and other schemes are refused.
    const std::vector<Case> cases = {
        {"http://localhost:5173", true, "localhost", 5173, "/"},
        {"https://example.com/a/b?c", true, "example.com", 443, "/a/b?c"},
        {"HTTP://example.com", true, "example.com", 80, "/"},
        {"http://example.com?x", true, "example.com", 80, "/?x"},
        {"ftp://example.com", false, "", 0, ""},
        {"localhost:5173", false, "", 0, ""},
        {"http://", false, "", 0, ""},
        {"http://host:0", false, "", 0, ""},
        {"http://host:70000", false, "", 0, ""},
        {"http://host:", false, "", 0, ""},
        {"http://user@host", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.text);
        ASSERT_EQ(url.ok(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
    }
}

}  // namespace
}  // namespace parlandrix::config
