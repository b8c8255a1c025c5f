#include "framework/store.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "framework/bounded_json.hpp"

namespace parlandrix::framework {

using nlohmann::json;

Result<std::string> resolve_store_path(const std::string& data_dir, const std::string& relative) {
    const QString path = QString::fromStdString(relative);
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('~'))) {
        return fail("store path must be a relative file name: " + relative);
    }
    const QString clean = QDir::cleanPath(path);
    if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")) ||
        clean == QLatin1String(".")) {
        return fail("store path must stay inside the application's data folder: " + relative);
    }
    return QDir(QString::fromStdString(data_dir)).filePath(clean).toStdString();
}

Store::Store(std::string path, json defaults, std::optional<int> auto_save_ms)
    : path_(std::move(path)),
      defaults_(defaults.is_object() ? std::move(defaults) : json::object()),
      cache_(defaults_),
      auto_save_ms_(auto_save_ms) {
    auto_save_.setSingleShot(true);
    QObject::connect(&auto_save_, &QTimer::timeout, this, [this] { save(); });
}

Store::~Store() {
    // A change still waiting for its automatic write is not lost at exit.
    if (dirty_ && auto_save_ms_) save();
}

Status Store::reload() {
    QFile file(QString::fromStdString(path_));
    if (!file.exists()) {
        cache_ = defaults_;
        return success();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return fail("failed to read store file " + path_ + ": " + file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    file.close();
    Result<json> read =
        parse_bounded_json(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!read && read.error() == TOO_DEEP) {
        // Kept as it is: the file is valid, only deeper than this program reads.
        return fail("store file " + path_ + " holds " + TOO_DEEP);
    }
    json parsed = read ? std::move(read).value() : json();
    if (!parsed.is_object()) {
        // A damaged file is kept beside the new one rather than overwritten.
        const QString aside = QString::fromStdString(path_) + QLatin1String(".corrupt");
        QFile::remove(aside);
        QFile::rename(QString::fromStdString(path_), aside);
        cache_ = defaults_;
        return success();
    }
    cache_ = defaults_;
    for (auto& [key, value] : parsed.items()) cache_[key] = std::move(value);
    return success();
}

Status Store::save() {
    auto_save_.stop();
    const QString path = QString::fromStdString(path_);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return fail("failed to write store file " + path_ + ": " +
                    file.errorString().toStdString());
    }
    const std::string text = cache_.dump(2, ' ', false, json::error_handler_t::replace);
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit()) {
        return fail("failed to write store file " + path_ + ": " +
                    file.errorString().toStdString());
    }
    dirty_ = false;
    return success();
}

std::optional<json> Store::get(const std::string& key) const {
    auto found = cache_.find(key);
    if (found == cache_.end()) return std::nullopt;
    return *found;
}

void Store::set(const std::string& key, json value) {
    cache_[key] = std::move(value);
    changed();
}

bool Store::erase(const std::string& key) {
    const bool removed = cache_.erase(key) > 0;
    if (removed) changed();
    return removed;
}

void Store::clear() {
    cache_ = json::object();
    changed();
}

void Store::reset() {
    cache_ = defaults_;
    changed();
}

void Store::changed() {
    dirty_ = true;
    if (auto_save_ms_) auto_save_.start(*auto_save_ms_);
}

Result<std::optional<std::uint64_t>> StoreRegistry::find(const std::string& relative) const {
    Result<std::string> path = resolve_store_path(data_dir_, relative);
    if (!path) return path.failure();
    for (const auto& [rid, store] : stores_) {
        if (store->path() == *path) return std::optional<std::uint64_t>(rid);
    }
    return std::optional<std::uint64_t>();
}

Result<std::uint64_t> StoreRegistry::load(const std::string& relative, json defaults,
                                          std::optional<int> auto_save_ms) {
    Result<std::optional<std::uint64_t>> loaded = find(relative);
    if (!loaded) return loaded.failure();
    if (*loaded) return **loaded;
    auto store = std::make_unique<Store>(resolve_store_path(data_dir_, relative).value(),
                                         std::move(defaults), auto_save_ms);
    if (Status read = store->reload(); !read) return read.failure();
    const std::uint64_t rid = next_rid_++;
    stores_.emplace(rid, std::move(store));
    return rid;
}

Result<Store*> StoreRegistry::get(std::uint64_t rid) {
    auto found = stores_.find(rid);
    if (found == stores_.end()) return fail("resource id " + std::to_string(rid) + " is invalid");
    return found->second.get();
}

std::optional<json> StoreRegistry::value(const std::string& relative,
                                         const std::string& key) const {
    Result<std::optional<std::uint64_t>> loaded = find(relative);
    if (!loaded || !*loaded) return std::nullopt;
    return stores_.at(**loaded)->get(key);
}

bool StoreRegistry::close(std::uint64_t rid) { return stores_.erase(rid) > 0; }

}  // namespace parlandrix::framework
