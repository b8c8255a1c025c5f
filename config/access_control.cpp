/*
 * Decides whether a page call may run and whether the opener may open a URL. page_origin_of marks
 * a page local only for the app scheme and host. check_access turns non-plugin calls from local
 * pages into application commands when the table does not check them, and lets the channel-data
 * command through. Otherwise it finds the denial and grant entries that apply to the command,
 * window, webview and origin, and denials win over grants. The returned grants point into the
 * table, so it must outlive them.
 */
#include "config/access_control.hpp"

#include <algorithm>
#include <cctype>

namespace parlandrix::config {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const GlobPattern& p) { return p.matches(text); });
}

bool applies(const CommandGrant& grant, std::string_view window_label,
             std::string_view webview_label, const PageOrigin& origin) {
    // A grant is for local pages or remote ones, never both; a remote grant also needs one of its
    // URL patterns to match the page address.
    if (grant.page_origin.local != origin.local) return false;
    if (!origin.local && !any_matches(grant.page_origin.remote_urls, origin.url)) return false;
    // Either the webview label or the window label matching is enough.
    return any_matches(grant.webview_labels, webview_label) ||
           any_matches(grant.window_labels, window_label);
}

std::vector<const CommandGrant*> applying(
    const std::map<std::string, std::vector<CommandGrant>, std::less<>>& map,
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const PageOrigin& origin) {
    std::vector<const CommandGrant*> found;
    auto entry = map.find(command);
    if (entry == map.end()) return found;
    for (const auto& grant : entry->second) {
        if (applies(grant, window_label, webview_label, origin)) found.push_back(&grant);
    }
    return found;
}

Failure refusal(std::string_view command) {
    return fail("Command " + std::string(command) + " not allowed by the access list");
}

// The URL patterns of a scope's values: objects whose "url" member is a text.
bool scope_matches(const std::vector<ScopeValue>& values, std::string_view url) {
    for (const auto& value : values) {
        if (!value.is_object()) continue;
        auto field = value.find("url");
        if (field == value.end() || !field->is_string()) continue;
        // Patterns are compiled on every call; one that fails to compile is skipped.
        auto pattern = GlobPattern::compile(field->get<std::string>());
        if (pattern && pattern->matches(url)) return true;
    }
    return false;
}

}  // namespace

PageOrigin page_origin_of(std::string_view page_url) {
    PageOrigin remote{false, std::string(page_url)};
    auto colon = page_url.find(':');
    if (colon == std::string_view::npos || lower(page_url.substr(0, colon)) != APP_SCHEME) {
        return remote;
    }
    std::string_view rest = page_url.substr(colon + 1);
    if (!rest.starts_with("//")) return remote;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (lower(authority) != APP_HOST) return remote;
    return PageOrigin{true, std::string(page_url)};
}

Result<AccessGrant> check_access(const ResolvedCommandTable& table, std::string_view command,
                                 std::string_view window_label, std::string_view webview_label,
                                 const PageOrigin& origin) {
    const bool plugin = command.starts_with(PLUGIN_PREFIX);
    if (!plugin && origin.local && !table.check_app_commands) {
        return AccessGrant{CallKind::application_command, {}};
    }
    // The channel-data command skips both tables, but only after the application-command shortcut
    // above has had its chance.
    if (command == FETCH_CHANNEL_DATA_COMMAND) return AccessGrant{CallKind::internal, {}};

    // A denial that applies outweighs any grant.
    if (!applying(table.denied_commands, command, window_label, webview_label, origin).empty()) {
        return refusal(command);
    }
    auto grants = applying(table.allowed_commands, command, window_label, webview_label, origin);
    // A command with no table entry at all, or none that applies here, is refused.
    if (grants.empty()) return refusal(command);
    return AccessGrant{plugin ? CallKind::plugin_operation : CallKind::application_command,
                       std::move(grants)};
}

Status check_opener_url(const ScopeSet& scope, std::string_view url) {
    // An empty allow list refuses every URL.
    if (!scope_matches(scope.deny_values, url) && scope_matches(scope.allow_values, url)) {
        return success();
    }
    return fail("Not allowed to open url " + std::string(url));
}

}  // namespace parlandrix::config
