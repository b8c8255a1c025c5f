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

namespace {

// QSaveFile's temporary names: the file's name, a full stop and six letters.
constexpr int TEMPORARY_SUFFIX_LETTERS = 6;
// Kept copies of damaged files: ".corrupt", then ".corrupt.1" and on.
constexpr int MOST_KEPT_COPIES = 1000;

bool is_temporary_suffix(QStringView suffix) {
    if (suffix.size() != TEMPORARY_SUFFIX_LETTERS) return false;
    for (QChar c : suffix) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))) {
            return false;
        }
    }
    return true;
}

// Moves a damaged file to the first kept-copy name that is free, never over an earlier copy.
Result<QString> set_aside(const QString& path) {
    const auto taken = [](const QString& name) {
        const QFileInfo info(name);
        return info.exists() || info.isSymLink();
    };
    for (int n = 0; n < MOST_KEPT_COPIES; ++n) {
        QString aside = path + QLatin1String(".corrupt");
        if (n > 0) aside += QLatin1Char('.') + QString::number(n);
        if (taken(aside)) continue;
        QFile file(path);
        // Qt's rename refuses to replace an existing name, so a copy made meanwhile stays.
        if (file.rename(aside)) return aside;
        if (taken(aside)) continue;
        return fail(file.errorString().toStdString());
    }
    return fail("there are already " + std::to_string(MOST_KEPT_COPIES) + " kept copies");
}

}  // namespace

void remove_leftover_writes(const std::string& path) {
    const QFileInfo file(QString::fromStdString(path));
    const QString prefix = file.fileName() + QLatin1Char('.');
    QDir folder = file.absoluteDir();
    const QStringList names =
        folder.entryList({prefix + QLatin1String("??????")},
                         QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!is_temporary_suffix(QStringView(name).mid(prefix.size()))) continue;
        const QFileInfo leftover(folder.filePath(name));
        if (leftover.isFile() && !leftover.isSymLink()) QFile::remove(leftover.filePath());
    }
}

Status Store::reload() {
    // The file stays as it is and the store on what it holds; the notice says why.
    const auto unreadable = [this](std::string why) {
        load_notice_ = std::move(why);
        return fail(*load_notice_);
    };
    const QString path = QString::fromStdString(path_);
    const QFileInfo info(path);
    if (!info.exists()) {
        if (info.isSymLink()) {
            return unreadable("store file " + path_ + " is a link to " +
                              info.symLinkTarget().toStdString() + ", which does not exist");
        }
        load_notice_.reset();
        cache_ = defaults_;
        return success();
    }
    if (!info.isFile()) {
        // A folder, a device or a pipe: reading one could block, and it is not ours to move.
        return unreadable("store file " + path_ + " is not a regular file");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return unreadable("failed to read store file " + path_ + ": " +
                          file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    const bool read_whole = file.error() == QFileDevice::NoError;
    const std::string read_error = file.errorString().toStdString();
    file.close();
    if (!read_whole) {
        return unreadable("failed to read store file " + path_ + ": " + read_error);
    }
    BoundedJson read =
        parse_bounded_json(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!read && read.refusal() == JsonRefusal::too_deep) {
        // Kept as it is: the file is valid, only deeper than this program reads.
        return unreadable("store file " + path_ + " holds " + TOO_DEEP);
    }
    if (!read || !read->is_object()) {
        // A damaged file is kept beside the new one rather than overwritten.
        Result<QString> aside = set_aside(path);
        load_notice_ =
            aside ? "store file " + path_ + " was damaged; it is kept as " + aside->toStdString()
                  : "store file " + path_ + " is damaged and could not be set aside (" +
                        aside.error() + "); it stays until the next save";
        cache_ = defaults_;
        return success();
    }
    load_notice_.reset();
    cache_ = defaults_;
    for (auto& [key, value] : read->items()) cache_[key] = std::move(value);
    return success();
}

Status Store::save() {
    auto_save_.stop();
    const QString path = QString::fromStdString(path_);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const auto failed = [this, &file] {
        const std::string why = file.errorString().toStdString();
        // The file that was there stays whole; the temporary one goes.
        file.cancelWriting();
        return fail("failed to write store file " + path_ + ": " + why);
    };
    if (!file.open(QIODevice::WriteOnly)) return failed();
    const std::string text = cache_.dump(2, ' ', false, json::error_handler_t::replace);
    // write() may only fill Qt's buffer, and commit() does not notice when its own flush fails.
    if (file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.flush()) {
        return failed();
    }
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
    const std::string path = resolve_store_path(data_dir_, relative).value();
    // One instance runs at a time (its lock), so no write of this file is under way now.
    remove_leftover_writes(path);
    auto store = std::make_unique<Store>(path, std::move(defaults), auto_save_ms);
    // A file that cannot be read leaves the store on its defaults; its notice says why.
    (void)store->reload();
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
