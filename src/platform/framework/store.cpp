#include "framework/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include "framework/bounded_json.hpp"
#include "framework/descriptor.hpp"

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

// The temporary files of this store's writes: the file's name, this marker and six letters or
// digits. No file of the user's has such a name by accident, so the next load may remove them.
constexpr char TEMPORARY_MARKER[] = ".parlandrix-save-";
constexpr int TEMPORARY_TAG_LENGTH = 6;
constexpr char TAG_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Far above any settings file: one larger is not read at all, only set aside.
constexpr off_t MOST_STORE_BYTES = 16 * 1024 * 1024;
constexpr char TOO_LARGE[] = "larger than 16 MiB";
// Kept copies of damaged files: ".corrupt", then ".corrupt.1" and on.
constexpr int MOST_KEPT_COPIES = 1000;
// As deep as a chain of links is followed to the file that a save writes.
constexpr int MOST_LINKS = 128;

bool is_temporary_tag(QStringView tag) {
    if (tag.size() != TEMPORARY_TAG_LENGTH) return false;
    for (QChar c : tag) {
        if (c.unicode() > 127 || std::strchr(TAG_CHARACTERS, c.toLatin1()) == nullptr) return false;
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

// The file that a save of `path` replaces: through links, where they lead, also to a file that
// does not exist yet.
QString written_path(const QString& path) {
    QFileInfo existing(path);
    int depth = MOST_LINKS;
    while (existing.isSymLink() && --depth > 0) existing.setFile(existing.symLinkTarget());
    return depth > 0 ? existing.filePath() : path;
}

// Writes all of `text`; gives the `errno` of the write that failed, or 0.
int write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        if (wrote == 0) return ENOSPC;
        written += static_cast<std::size_t>(wrote);
    }
    return 0;
}

// Replaces the file at `path` with `text`: a temporary file of this store's name beside it is
// written whole, flushed to the disk and only then renamed over it; on any failure the old file
// stays as it was and the temporary one goes. Gives the system's reason.
Status replace_file(const QString& path, const std::string& text) {
    const QFileInfo target(written_path(path));
    if (target.isDir()) return fail(system_error(EISDIR));
    const std::string folder_path = target.absolutePath().toStdString();
    const std::string name = target.fileName().toStdString();
    Descriptor folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return fail(system_error(errno));
    struct stat existing {};
    const bool exists = ::fstatat(folder.get(), name.c_str(), &existing, 0) == 0;
    std::string temporary;
    Descriptor file;
    for (int tries = 0; tries < 100 && file.get() < 0; ++tries) {
        temporary = name + TEMPORARY_MARKER;
        for (int i = 0; i < TEMPORARY_TAG_LENGTH; ++i) {
            temporary += TAG_CHARACTERS[QRandomGenerator::global()->bounded(
                static_cast<int>(sizeof TAG_CHARACTERS - 1))];
        }
        // Private until it holds the old file's permissions; a new file gets the usual ones.
        file = Descriptor(::openat(folder.get(), temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   exists ? 0600 : 0666));
        if (file.get() < 0 && errno != EEXIST) return fail(system_error(errno));
    }
    if (file.get() < 0) return fail(system_error(EEXIST));
    const auto failed = [&](int error) {
        file = Descriptor();
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return fail(system_error(error));
    };
    if (exists) (void)::fchmod(file.get(), existing.st_mode & 07777);
    if (const int error = write_all(file.get(), text); error != 0) return failed(error);
    // A file system that cannot flush (EINVAL) has nothing waiting to be flushed either.
    if (::fsync(file.get()) != 0 && errno != EINVAL) return failed(errno);
    if (::close(file.release()) != 0 && errno != EINTR) return failed(errno);
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        return failed(errno);
    }
    return success();
}

// Reads a whole regular file of at most MOST_STORE_BYTES; none when it is larger.
Result<std::optional<std::string>> read_bounded(int fd, off_t size) {
    if (size > MOST_STORE_BYTES) return std::optional<std::string>();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(system_error(errno));
        if (got == 0) return std::optional<std::string>(std::move(bytes));
        bytes.append(buffer, static_cast<std::size_t>(got));
        // It grew while it was read.
        if (bytes.size() > static_cast<std::size_t>(MOST_STORE_BYTES)) {
            return std::optional<std::string>();
        }
    }
}

}  // namespace

void remove_leftover_writes(const std::string& path) {
    const QFileInfo file(QString::fromStdString(path));
    const QString prefix = file.fileName() + QLatin1String(TEMPORARY_MARKER);
    QDir folder = file.absoluteDir();
    const QStringList names =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!name.startsWith(prefix) || !is_temporary_tag(QStringView(name).mid(prefix.size()))) {
            continue;
        }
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
    const auto read_failed = [this, &unreadable](int error) {
        return unreadable("failed to read store file " + path_ + ": " + system_error(error));
    };
    // A damaged file is kept beside the new one rather than overwritten.
    const auto damaged = [this](const std::string& what) {
        Result<QString> aside = set_aside(QString::fromStdString(path_));
        load_notice_ = aside ? "store file " + path_ + " was damaged" + what + "; it is kept as " +
                                   aside->toStdString()
                             : "store file " + path_ + " is damaged" + what +
                                   " and could not be set aside (" + aside.error() +
                                   "); it stays until the next save";
        cache_ = defaults_;
        return success();
    };
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR) return read_failed(error);
        const QFileInfo link(QString::fromStdString(path_));
        if (link.isSymLink()) {
            return unreadable("store file " + path_ + " is a link to " +
                              link.symLinkTarget().toStdString() + ", which does not exist");
        }
        load_notice_.reset();
        cache_ = defaults_;
        return success();
    }
    // A folder, a device or a pipe: reading one could block, and it is not ours to move.
    const std::string not_regular = "store file " + path_ + " is not a regular file";
    if (!S_ISREG(info.st_mode)) return unreadable(not_regular);
    // Not blocking, should a pipe have taken the file's place since.
    Descriptor file(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return read_failed(errno);
    if (::fstat(file.get(), &info) != 0) return read_failed(errno);
    if (!S_ISREG(info.st_mode)) return unreadable(not_regular);
    Result<std::optional<std::string>> bytes = read_bounded(file.get(), info.st_size);
    file = Descriptor();
    if (!bytes) return unreadable("failed to read store file " + path_ + ": " + bytes.error());
    if (!*bytes) return damaged(std::string(" (") + TOO_LARGE + ")");
    BoundedJson read = parse_bounded_json(**bytes);
    if (!read && read.refusal() == JsonRefusal::too_deep) {
        // Kept as it is: the file is valid, only deeper than this program reads.
        return unreadable("store file " + path_ + " holds " + TOO_DEEP);
    }
    if (!read || !read->is_object()) return damaged("");
    load_notice_.reset();
    cache_ = defaults_;
    for (auto& [key, value] : read->items()) cache_[key] = std::move(value);
    return success();
}

Status Store::save() {
    auto_save_.stop();
    const QString path = QString::fromStdString(path_);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const std::string text = cache_.dump(2, ' ', false, json::error_handler_t::replace);
    if (Status replaced = replace_file(path, text); !replaced) {
        return fail("failed to write store file " + path_ + ": " + replaced.error());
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
