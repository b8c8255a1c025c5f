#pragma once

#include <QWebEngineUrlSchemeHandler>
#include <optional>
#include <span>
#include <string>

#include "config/page_assets.hpp"

namespace parlandrix::framework {

inline constexpr char ASSET_SCHEME[] = "parlandrix";
inline constexpr char ASSET_HOST[] = "localhost";
inline constexpr char ASSET_ORIGIN[] = "parlandrix://localhost";

// Must run before the QApplication exists.
void register_asset_scheme();

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> packed);

// The embedded asset for a request path; "/" and "" name the HTML shell.
const config::EmbeddedAsset* find_asset(const config::AssetProvider& assets, std::string_view path);

// Serves the embedded page, decompressing each file when it is requested.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    AssetSchemeHandler(config::AssetProvider assets, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    config::AssetProvider assets_;
};

}  // namespace parlandrix::framework
