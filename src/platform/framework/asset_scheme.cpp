/*
 * Serves the page's embedded, Brotli-compressed files over a custom URL scheme.
 * register_asset_scheme declares the scheme before the application object is made. The handler
 * then answers each GET to the asset host: it finds the file by path, decompresses it whole with
 * brotli_decode, and replies with a buffer owned by the job. Other hosts, methods other than GET,
 * unknown paths and data that does not decode each fail the job with their own error.
 */
#include "framework/asset_scheme.hpp"

#include <brotli/decode.h>

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace parlandrix::framework {

void register_asset_scheme() {
    QWebEngineUrlScheme scheme(ASSET_SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure but not local: the page keeps the web's cross-origin rules for its own requests.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> packed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = packed.data();
    size_t available_in = packed.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Decodes into 64 KiB chunks, appending each. The loop stops on success, on an error, or when
    // the decoder wants more input than there is, as with truncated data; only success yields a
    // value.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t chunk[64 * 1024];
        std::uint8_t* next_out = chunk;
        size_t available_out = sizeof chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

const config::EmbeddedAsset* find_asset(const config::AssetProvider& assets,
                                        std::string_view path) {
    // An empty path or "/" becomes "/index.html". Other paths must match an asset exactly, found
    // by a linear scan.
    if (path.empty() || path == "/") path = "/index.html";
    for (const config::EmbeddedAsset& asset : assets.assets) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

AssetSchemeHandler::AssetSchemeHandler(config::AssetProvider assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != ASSET_HOST) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Percent-escapes are kept, so "%20" is compared as three characters against the asset paths.
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    const config::EmbeddedAsset* asset =
        find_asset(assets_, std::string_view(path.constData(), path.size()));
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    std::optional<std::string> content = brotli_decode(asset->brotli);
    if (!content) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    // The buffer is the job's child, so it is freed with the job after the reply has been read.
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(content->data(), static_cast<qsizetype>(content->size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray(asset->mime_type.data(), static_cast<qsizetype>(asset->mime_type.size())),
               buffer);
}

}  // namespace parlandrix::framework
