#include "store.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "arguments.hpp"

namespace parlandrix::framework {

using nlohmann::json;

Result<std::string> resolve_store_path(const std::string& data_dir, const std::string& relative) {
    const QString path = QString::fromStdString(relative);
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('~'))) {
        return fail("store path must be a relative file name: " + relative);
    }
    const QString clean = QDir::cleanPath(path);
    if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")) || clean == QLatin1String(".")) {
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
    json parsed = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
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
        return fail("failed to write store file " + path_ + ": " + file.errorString().toStdString());
    }
    const std::string text = cache_.dump(2, ' ', false, json::error_handler_t::replace);
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit()) {
        return fail("failed to write store file " + path_ + ": " + file.errorString().toStdString());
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

Result<Store*> StoreRegistry::store_of(const json& args) {
    Result<std::uint64_t> rid = take_u64(args, "rid");
    if (!rid) return rid.failure();
    auto found = stores_.find(*rid);
    if (found == stores_.end()) return fail("resource id " + std::to_string(*rid) + " is invalid");
    return found->second.get();
}

bool StoreRegistry::close(std::uint64_t rid) { return stores_.erase(rid) > 0; }

Result<json> StoreRegistry::call(const std::string& operation, const json& args) {
    if (operation == "load" || operation == "get_store") {
        Result<std::string> relative = take_string(args, "path");
        if (!relative) return relative.failure();
        Result<std::string> path = resolve_store_path(data_dir_, *relative);
        if (!path) return path.failure();
        for (auto& [rid, store] : stores_) {
            if (store->path() == *path) return json(rid);
        }
        if (operation == "get_store") return json(nullptr);

        const json* options = find_member(args, "options");
        json defaults = json::object();
        std::optional<int> auto_save_ms = 100;
        if (options && options->is_object()) {
            if (auto found = options->find("defaults"); found != options->end() && found->is_object()) {
                defaults = *found;
            }
            if (auto found = options->find("autoSave"); found != options->end()) {
                if (found->is_boolean()) {
                    auto_save_ms = found->get<bool>() ? std::optional<int>(100) : std::nullopt;
                } else if (found->is_number() && found->get<double>() >= 0) {
                    auto_save_ms = static_cast<int>(found->get<double>());
                }
            }
        }
        auto store = std::make_unique<Store>(*path, std::move(defaults), auto_save_ms);
        if (Status loaded = store->reload(); !loaded) return loaded.failure();
        const std::uint64_t rid = next_rid_++;
        stores_.emplace(rid, std::move(store));
        return json(rid);
    }

    Result<Store*> found = store_of(args);
    if (!found) return found.failure();
    Store& store = **found;

    if (operation == "get" || operation == "has" || operation == "delete") {
        Result<std::string> key = take_string(args, "key");
        if (!key) return key.failure();
        if (operation == "has") return json(store.get(*key).has_value());
        if (operation == "delete") return json(store.erase(*key));
        std::optional<json> value = store.get(*key);
        return json::array({value ? *value : json(nullptr), value.has_value()});
    }
    if (operation == "set") {
        Result<std::string> key = take_string(args, "key");
        if (!key) return key.failure();
        const json* value = find_member(args, "value");
        store.set(*key, value ? *value : json(nullptr));
        return json(nullptr);
    }
    if (operation == "save" || operation == "reload") {
        Status done = operation == "save" ? store.save() : store.reload();
        if (!done) return done.failure();
        return json(nullptr);
    }
    if (operation == "clear") {
        store.clear();
        return json(nullptr);
    }
    if (operation == "reset") {
        store.reset();
        return json(nullptr);
    }
    if (operation == "keys" || operation == "values" || operation == "entries") {
        json list = json::array();
        for (auto& [key, value] : store.entries().items()) {
            if (operation == "keys") list.push_back(key);
            else if (operation == "values") list.push_back(value);
            else list.push_back(json::array({key, value}));
        }
        return list;
    }
    if (operation == "length") return json(store.entries().size());
    return fail("Command plugin:store|" + operation + " not found");
}

}  // namespace parlandrix::framework
