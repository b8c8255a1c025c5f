#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/permission_grants.hpp"

namespace parlandrix::config {

// The origin the shell serves the embedded page from.
inline constexpr std::string_view APP_SCHEME = "parlandrix";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view APP_ORIGIN = "parlandrix://localhost";

// Where the calling page came from: the embedded page (local) or anywhere else (remote).
struct PageOrigin {
    bool local = false;  // unknown pages are remote
    std::string url;     // the page's address; used to match remote grants
};

// Classifies a page address: scheme "parlandrix" with host "localhost" is local.
PageOrigin page_origin_of(std::string_view page_url);

enum class CallKind {
    application_command,  // goes to the application's own dispatcher
    internal,             // the framework's channel-data operation
    plugin_operation,     // a framework operation, granted by the entries below
};

struct AccessGrant {
    CallKind kind = CallKind::plugin_operation;
    std::vector<const CommandGrant*> grants;  // entries of the table that apply; point into it
};

// The access test of one page call. Refusal text:
// "Command <full key> not allowed by the access list".
Result<AccessGrant> check_access(const ResolvedCommandTable& table, std::string_view command,
                                 std::string_view window_label, std::string_view webview_label,
                                 const PageOrigin& origin);

// The opener's scope check: the URL must match no denied and at least one allowed "url"
// pattern. Refusal text: "Not allowed to open url <url>".
Status check_opener_url(const ScopeSet& scope, std::string_view url);

}  // namespace parlandrix::config
