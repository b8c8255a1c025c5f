/*
 * Hands a page's URL to the desktop's handler once the opener's scope admits it.
 */
#include "framework/operations/opener_operations.hpp"

#include <QDesktopServices>
#include <QUrl>

#include "framework/arguments.hpp"

namespace parlandrix::framework {

Status open_url(const UrlScopeTest& scope, const std::string& url) {
    // An empty scope test, a refused URL and a URL that Qt's strict parser rejects all give the
    // same "Not allowed" failure; the scope sees the raw text before parsing.
    if (!scope || !scope(url)) return fail("Not allowed to open url " + url);
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return fail("Not allowed to open url " + url);
    // Only the desktop's refusal to open the URL gives "Failed".
    if (!QDesktopServices::openUrl(parsed)) return fail("Failed to open url " + url);
    return success();
}

void register_opener_operations(OperationRegistry& registry, UrlScopeTest scope) {
    registry.add("opener", "open_url",
                 [scope = std::move(scope)](const OperationCall& call) -> Result<nlohmann::json> {
                     Result<std::string> url = take_string(call.args, "url");
                     if (!url) return url.failure();
                     if (Status opened = open_url(scope, *url); !opened) return opened.failure();
                     return nlohmann::json(nullptr);
                 });
}

}  // namespace parlandrix::framework
