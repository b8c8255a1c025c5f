/*
 * Exercises check_access against the command table resolved from the built permission catalogues
 * and the application's grants, along with the pieces it relies on. Plugin operations are looked
 * up by command key and matched on window label, webview label and page origin, and denials
 * outweigh grants. Application commands from the local page skip the lookup unless the table asks
 * for it. page_origin_of decides which pages count as local, GlobPattern supplies whole-text
 * matching, and check_opener_url filters addresses through the opener scope.
 */
#include "config/access_control.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "config/glob_pattern.hpp"

namespace parlandrix::config {
namespace {

// LOCAL is the embedded page and REMOTE an ordinary web address; calls default to LOCAL.
const PageOrigin LOCAL = page_origin_of("parlandrix://localhost/index.html");
const PageOrigin REMOTE = page_origin_of("https://example.com/");

// Resolves the application's grants against freshly built catalogues; a resolution error fails the
// calling test.
ResolvedCommandTable application_table() {
    auto table = resolve_grants(build_permission_catalogues(), application_grants());
    EXPECT_TRUE(table.ok());
    return std::move(table).value();
}

class AccessTest : public ::testing::Test {
  protected:
    const ResolvedCommandTable table = application_table();

    // Passes the same label as both window and webview, so these checks only cover calls where the
    // two agree; the hand-built table below uses distinct labels.
    Result<AccessGrant> call(const std::string& command, const std::string& window,
                             const PageOrigin& origin = LOCAL) const {
        return check_access(table, command, window, window, origin);
    }
};

// Every refusal checked here carries this exact message naming the command key.
std::string refusal(const std::string& command) {
    return "Command " + command + " not allowed by the access list";
}

TEST_F(AccessTest, WindowOperationsAreGrantedToTheWindowThatMakesThem) {
    struct Case {
        std::string command;
        std::string window;
        bool allowed;
    };
    // Show and hide belong to main only, and moving, sizing, click-through, on-top and shaping
    // belong to the overlay only. Monitor queries, events, the store and opening URLs are granted
    // to both.
    const std::vector<Case> cases = {
        {"plugin:window|show", "main", true},
        {"plugin:window|hide", "main", true},
        {"plugin:window|show", "overlay", false},
        {"plugin:window|hide", "overlay", false},
        {"plugin:window|set_position", "overlay", true},
        {"plugin:window|set_size", "overlay", true},
        {"plugin:window|set_ignore_cursor_events", "overlay", true},
        {"plugin:window|set_always_on_top", "overlay", true},
        {"plugin:window|set_shape", "overlay", true},
        {"plugin:window|set_position", "main", false},
        {"plugin:window|set_size", "main", false},
        {"plugin:window|set_ignore_cursor_events", "main", false},
        {"plugin:window|set_always_on_top", "main", false},
        {"plugin:window|set_shape", "main", false},
        {"plugin:window|get_all_windows", "main", true},
        {"plugin:window|available_monitors", "overlay", true},
        {"plugin:window|primary_monitor", "overlay", true},
        {"plugin:event|emit_to", "main", true},
        {"plugin:event|listen", "overlay", true},
        {"plugin:store|load", "main", true},
        {"plugin:store|reset", "overlay", true},
        {"plugin:store|get", "main", true},
        {"plugin:store|set", "main", true},
        {"plugin:store|save", "main", true},
        {"plugin:event|unlisten", "main", true},
        {"plugin:event|unlisten", "overlay", true},
        {"plugin:window|available_monitors", "main", true},
        {"plugin:opener|open_url", "overlay", true},
        // Labels are whole-text patterns: a longer label matches neither grant.
        {"plugin:window|show", "mainx", false},
        {"plugin:window|set_size", "overlay2", false},
        {"plugin:event|listen", "mainx", false},
        {"plugin:event|listen", "", false},
    };
    for (const auto& c : cases) {
        auto verdict = call(c.command, c.window);
        EXPECT_EQ(verdict.ok(), c.allowed) << c.command << " from " << c.window;
        if (verdict.ok()) {
            EXPECT_EQ(verdict->kind, CallKind::plugin_operation);
            ASSERT_EQ(verdict->grants.size(), 1u);
            // A granted verdict points at the table's own first grant for the command, not a copy,
            // so a verdict is only meaningful while its table lives.
            EXPECT_EQ(verdict->grants[0], &table.allowed_commands.at(c.command).front());
        } else {
            EXPECT_EQ(verdict.error(), refusal(c.command));
        }
    }
}

// Case, trailing spaces and the bare prefix are not normalised: anything that is not exactly a key
// is refused, from either window.
TEST_F(AccessTest, OperationsOutsideTheTableAreRefusedFromBothWindowsNamingTheKey) {
    for (const std::string command :
         {"plugin:window|close", "plugin:window|set_title", "plugin:window|destroy",
          "plugin:window|set_focus", "plugin:global-shortcut|register",
          "plugin:global-shortcut|is_registered", "plugin:opener|open_path",
          "plugin:webview|create_webview_window", "plugin:app|app_hide", "plugin:window|Show",
          "plugin:window|show ", "plugin:nothing|at_all", "plugin:"}) {
        for (const std::string window : {"main", "overlay"}) {
            auto verdict = call(command, window);
            ASSERT_FALSE(verdict.ok()) << command << " from " << window;
            EXPECT_EQ(verdict.error(), refusal(command));
        }
    }
}

// From the local page, commands without the plugin prefix are accepted whatever the window label,
// even unknown names, and they carry no grants.
TEST_F(AccessTest, ApplicationCommandsFromTheLocalPagePassWithoutALookup) {
    for (const std::string command :
         {"has_api_key", "save_api_key", "clear_api_key", "create_stream", "keepalive_stream",
          "delete_stream", "translate_frame", "no_such_command"}) {
        // None of these has a table entry, so acceptance cannot come from a grant.
        EXPECT_EQ(table.allowed_commands.count(command), 0u);
        for (const std::string window : {"main", "overlay", "anything"}) {
            auto verdict = call(command, window);
            ASSERT_TRUE(verdict.ok()) << command;
            EXPECT_EQ(verdict->kind, CallKind::application_command);
            EXPECT_TRUE(verdict->grants.empty());
        }
    }
}

// Setting check_app_commands sends application commands through the table as well, and with no
// entry for has_api_key the usual refusal follows.
TEST_F(AccessTest, CheckedApplicationCommandsAreRefusedWhenTheTableHoldsNone) {
    ResolvedCommandTable checked = table;
    checked.check_app_commands = true;
    auto verdict = check_access(checked, "has_api_key", "main", "main", LOCAL);
    ASSERT_FALSE(verdict.ok());
    EXPECT_EQ(verdict.error(), refusal("has_api_key"));
}

// From a remote page the application table grants nothing: neither the plugin operations the local
// page may call nor application commands.
TEST_F(AccessTest, ARemotePageIsRefusedEverythingButTheChannelData) {
    for (const std::string command :
         {"plugin:window|show", "plugin:event|listen", "plugin:store|load",
          "plugin:opener|open_url", "has_api_key", "create_stream"}) {
        for (const std::string window : {"main", "overlay"}) {
            auto verdict = call(command, window, REMOTE);
            ASSERT_FALSE(verdict.ok()) << command;
            EXPECT_EQ(verdict.error(), refusal(command));
        }
    }
    // The channel-data fetch is classified internal and is accepted from any window label and from
    // either origin.
    for (const PageOrigin& origin : {LOCAL, REMOTE}) {
        auto verdict = call(std::string(FETCH_CHANNEL_DATA_COMMAND), "elsewhere", origin);
        ASSERT_TRUE(verdict.ok());
        EXPECT_EQ(verdict->kind, CallKind::internal);
    }
}

// The table is built by hand so that origin rules and denial precedence are tested apart from the
// application grants.
TEST_F(AccessTest, RemoteGrantsApplyOnlyToMatchingAddressesAndDenialsOutweighGrants) {
    ResolvedCommandTable custom;
    CommandGrant remote{PageOriginRule{false, {*GlobPattern::compile("https://docs.example/*")}},
                        {*GlobPattern::compile("main")},
                        {},
                        std::nullopt};
    custom.allowed_commands["plugin:event|emit"].push_back(remote);
    EXPECT_TRUE(check_access(custom, "plugin:event|emit", "main", "main",
                             page_origin_of("https://docs.example/page"))
                    .ok());
    EXPECT_FALSE(check_access(custom, "plugin:event|emit", "main", "main",
                              page_origin_of("https://evil.example/page"))
                     .ok());
    EXPECT_FALSE(check_access(custom, "plugin:event|emit", "main", "main", LOCAL).ok());

    // This grant has an empty origin rule, no window patterns and the webview pattern "*". A call
    // from window w and webview v passes from the local page, so here a webview match alone is
    // enough.
    CommandGrant any_webview{PageOriginRule{}, {}, {*GlobPattern::compile("*")}, std::nullopt};
    custom.allowed_commands["plugin:event|listen"].push_back(any_webview);
    EXPECT_TRUE(check_access(custom, "plugin:event|listen", "w", "v", LOCAL).ok());
    // Listing the same grant as a denial refuses the call even though the grant still stands.
    custom.denied_commands["plugin:event|listen"].push_back(any_webview);
    EXPECT_FALSE(check_access(custom, "plugin:event|listen", "w", "v", LOCAL).ok());
}

// Local means the embedded scheme with host localhost in any letter case, followed by any path,
// query or fragment. User info, a port, a longer host, a missing // or any other scheme makes the
// page remote.
TEST(PageOrigin, OnlyTheEmbeddedPageSchemeAndHostAreLocal) {
    struct Case {
        std::string url;
        bool local;
    };
    const std::vector<Case> cases = {
        {"parlandrix://localhost", true},
        {"parlandrix://localhost/", true},
        {"parlandrix://localhost/?window=overlay", true},
        {"PARLANDRIX://LocalHost/index.html", true},
        {"parlandrix://localhost#x", true},
        {"parlandrix://localhost.evil.example/", false},
        {"parlandrix://evil@localhost/", false},
        {"parlandrix://localhost:8080/", false},
        {"parlandrix:localhost", false},
        {"http://localhost/", false},
        {"https://parlandrix/", false},
        {"file:///index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(page_origin_of(c.url).local, c.local) << c.url;
}

// Patterns match the whole text and are case-sensitive. * spans any run, including none and
// slashes, ? matches exactly one character, and brackets form a set with ! negation and ranges. A
// leading ] inside brackets is literal, and a backslash escapes the next character.
TEST(GlobPattern, MatchesWholeTexts) {
    struct Case {
        std::string pattern;
        std::string text;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"main", "main", true},
        {"main", "mainx", false},
        {"main", "xmain", false},
        {"main", "Main", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "anything/at all", true},
        {"ma*", "main", true},
        {"*lay", "overlay", true},
        {"o*r*y", "overlay", true},
        {"o*z", "overlay", false},
        {"?ain", "main", true},
        {"?ain", "ain", false},
        {"[mn]ain", "nain", true},
        {"[!m]ain", "main", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"https://*", "https://example.com/a?b", true},
        {"https://*", "http://example.com", false},
        {"mailto:*", "mailto:", true},
        {"**a", "bba", true},
    };
    for (const auto& c : cases) {
        auto pattern = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(pattern.ok()) << c.pattern;
        EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
    // An unclosed bracket set or a trailing backslash fails to compile rather than being read as a
    // literal.
    for (const std::string broken : {"[abc", "main[", "[!", "x\\"}) {
        EXPECT_FALSE(GlobPattern::compile(broken).ok()) << broken;
    }
}

// A plain recursive matcher over the tokens the generator below uses, to check the fast one.
bool reference_match(const std::vector<std::string>& tokens, std::size_t t, std::string_view text) {
    // Once every token is consumed, the match succeeds only if the text is used up too.
    if (t == tokens.size()) return text.empty();
    const std::string& token = tokens[t];
    if (token == "*") {
        // Tries every split, from the star taking nothing to taking the whole rest; this is
        // exponential, but generated patterns hold at most six tokens.
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (reference_match(tokens, t + 1, text.substr(skip))) return true;
        }
        return false;
    }
    // Every other token consumes exactly one character, so it fails on empty text.
    if (text.empty()) return false;
    const char c = text[0];
    bool one = false;
    // Only the bracket, escape and ? forms the generator emits are understood; the plain pieces a,
    // b and / compare their single character.
    if (token == "?")
        one = true;
    else if (token == "[ab]")
        one = c == 'a' || c == 'b';
    else if (token == "[!a]")
        one = c != 'a';
    else if (token == "[a-b]")
        one = 'a' <= c && c <= 'b';
    else if (token == "\\*")
        one = c == '*';
    else
        one = token[0] == c;
    return one && reference_match(tokens, t + 1, text.substr(1));
}

// Each round joins up to six random pieces into a pattern, keeping the token list for the
// reference. It then draws up to eight characters from a, b, * and /, so escaped stars and slashes
// meet real input. The fixed seed keeps the cases the same on every run.
TEST(GlobPattern, AgreesWithAPlainRecursiveMatcherOnGeneratedCases) {
    const std::vector<std::string> pieces = {"a",    "b",     "*",   "?", "[ab]",
                                             "[!a]", "[a-b]", "\\*", "/"};
    const std::string letters = "ab*/";
    std::mt19937 random(20261216);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> tokens;
        std::string pattern, text;
        for (int i = static_cast<int>(random() % 7); i > 0; --i) {
            tokens.push_back(pieces[random() % pieces.size()]);
            pattern += tokens.back();
        }
        for (int i = static_cast<int>(random() % 9); i > 0; --i)
            text += letters[random() % letters.size()];
        auto compiled = GlobPattern::compile(pattern);
        // Every generated pattern is well formed, so compilation must succeed.
        ASSERT_TRUE(compiled.ok()) << pattern;
        ASSERT_EQ(compiled->matches(text), reference_match(tokens, 0, text))
            << pattern << " ~ " << text;
    }
}

// The application's opener scope admits http, https, mailto and tel. File in any case, javascript,
// ftp, the embedded scheme, https without // and the empty address are refused with a message
// naming the URL.
TEST_F(AccessTest, TheOpenerOpensOnlyTheFourKindsOfAddress) {
    const ScopeSet& scope = table.global_scopes.at("opener");
    struct Case {
        std::string url;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"https://example.com/", true},
        {"http://example.com/path?q=1", true},
        {"mailto:someone@example.com", true},
        {"tel:+123456", true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"parlandrix://localhost/", false},
        {"https:example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto status = check_opener_url(scope, c.url);
        EXPECT_EQ(status.ok(), c.opens) << c.url;
        if (!status.ok()) {
            EXPECT_EQ(status.error(), "Not allowed to open url " + c.url);
        }
    }

    // A deny value on url overrides the allow list only for matching addresses; other https
    // addresses still open.
    ScopeSet denying = scope;
    denying.deny_values.push_back({{"url", "https://blocked.example/*"}});
    EXPECT_FALSE(check_opener_url(denying, "https://blocked.example/x").ok());
    EXPECT_TRUE(check_opener_url(denying, "https://fine.example/x").ok());
}

}  // namespace
}  // namespace parlandrix::config
