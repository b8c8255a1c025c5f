/*
 * Opens the single instance's lock file, takes its lock and keeps a one-line record in it of where
 * the holder listens. open_lock_file opens the file through a held folder descriptor and keeps its
 * own duplicate of that folder, so keep() can later check that the name still leads to the locked
 * file and reopen it in the same place. Lock::try_take takes the LockFile into the Lock only once
 * flock succeeds. record_socket writes the "socket <path>" line, which recorded_socket parses back
 * for any process that has the file open; keep() writes it again after relocking a replaced file.
 */
#include "framework/instance/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "framework/instance/private_folder.hpp"

namespace parlandrix::framework::instance {

namespace {

// The record is this prefix, an absolute path and one newline; record_socket and recorded_socket
// must agree on it.
constexpr std::string_view RECORD_PREFIX = "socket ";

// Takes the lock without waiting; false when another process holds it.
Result<bool> lock_now(const LockFile& file) {
    // Only EINTR restarts the loop. EWOULDBLOCK is the ordinary "held by another process" answer,
    // not a failure. The lock belongs to the open descriptor, so it lasts as long as that
    // descriptor stays open.
    for (;;) {
        if (::flock(file.fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return fail("cannot lock " + file.path + ": " + system_error(errno));
    }
}

}  // namespace

Result<LockFile> open_lock_file(int folder_fd, const std::string& folder_path,
                                const std::string& name) {
    LockFile file;
    file.name = name;
    file.path = folder_path + "/" + name;
    // The folder descriptor is duplicated with close-on-exec, so the LockFile owns a copy that
    // stays valid after the caller closes folder_fd; keep() reopens the file through it.
    file.folder = Descriptor(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
    if (file.folder.get() < 0) {
        return fail("cannot keep the folder of " + file.path + ": " + system_error(errno));
    }
    // Close-on-exec: a child process that outlived this one would otherwise keep the lock. Not
    // blocking: opening a pipe for reading would otherwise wait for a writer for ever.
    constexpr int FLAGS = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // O_NOFOLLOW makes the open fail when the name is a symbolic link. Mode 0600 matters only when
    // the file is created here.
    file.fd = Descriptor(::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | FLAGS, 0600));
    // Stays false when only the read-only fallback below succeeds, so a later record_socket on
    // that file fails.
    file.writable = file.fd.get() >= 0;
    if (file.fd.get() < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        // A lock needs no writing: an existing file on a read-only folder still decides who runs.
        const int refused = errno;
        // There is no O_CREAT here, so a file missing on a read-only folder is still an error.
        file.fd = Descriptor(::openat(folder_fd, name.c_str(), O_RDONLY | FLAGS));
        // Restores the first errno, so the message gives why the read-write open was refused
        // rather than the fallback's reason.
        if (file.fd.get() < 0) errno = refused;
    }
    if (file.fd.get() < 0) return fail("cannot open " + file.path + ": " + system_error(errno));
    struct stat info {};
    // The check runs on the opened descriptor, not on the name, so a folder, device or pipe found
    // at the name is refused after opening.
    if (::fstat(file.fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(file.path + " is not a plain file");
    }
    return file;
}

Result<LockFile> open_lock_beside(const std::string& data_folder) {
    // open_folder_path walks the path's parts from the root, so a relative folder such as "data"
    // would be resolved as "/data".
    if (data_folder.empty() || data_folder.front() != '/') {
        return fail("the data folder " + data_folder + " is not absolute");
    }
    // With ours set to 0, existing folders are opened as they are; only missing ones are made with
    // 0700 and checked.
    Result<Descriptor> folder = open_folder_path(data_folder, ::getuid(), 0, false);
    if (!folder) return folder.failure();
    return open_lock_file(folder->get(), data_folder, std::string(LOCK_FILE_NAME));
}

std::optional<std::string> recorded_socket(int lock_fd) {
    // The buffer fits the prefix, a PATH_MAX path, the newline and one spare byte. A read that
    // fills it completely therefore holds more than any valid record.
    char buffer[RECORD_PREFIX.size() + PATH_MAX + 2];
    const ssize_t got = ::pread(lock_fd, buffer, sizeof buffer, 0);
    // A read of zero bytes means an empty file: nothing recorded yet, or a record between its
    // truncate and its write.
    if (got <= 0 || static_cast<std::size_t>(got) == sizeof buffer) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(got));
    if (!text.starts_with(RECORD_PREFIX) || !text.ends_with('\n')) return std::nullopt;
    text.remove_prefix(RECORD_PREFIX.size());
    text.remove_suffix(1);
    // What is left must be absolute and must hold no newline or NUL, so a second line anywhere in
    // the file rejects the whole record.
    if (!text.starts_with('/') || text.find_first_of(std::string_view("\n\0", 2)) != text.npos) {
        return std::nullopt;
    }
    // The leading slash guarantees that rfind finds one. "/srv/x/app.instance" gives
    // "app.instance", while "/srv/x/" gives an empty name and is rejected.
    const std::string_view name = text.substr(text.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(text);
}

// The file is moved into the Lock only when the lock was taken. When it was not, or the call
// failed, the caller's LockFile is untouched and can be read or tried again.
Result<std::optional<Lock>> Lock::try_take(LockFile& file) {
    Result<bool> taken = lock_now(file);
    if (!taken) return taken.failure();
    if (!*taken) return std::optional<Lock>();
    return std::optional<Lock>(Lock(std::move(file)));
}

Status Lock::record_socket(const std::string& path) {
    // Such a path is refused because recorded_socket would reject the line it makes.
    if (path.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
        return fail("the socket's path cannot be written as one line");
    }
    // The path is stored before writing, so keep() can record it again even when this write fails.
    socket_ = path;
    const std::string record = std::string(RECORD_PREFIX) + path + "\n";
    const int fd = file_.fd.get();
    // Truncating first keeps the tail of a longer earlier record from surviving. Between the two
    // calls the file is empty, and recorded_socket then reports none.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
        return fail("cannot write the lock file: " + system_error(errno));
    }
    return success();
}

bool Lock::keep() {
    struct stat held {
    }, at{};
    // The locked descriptor and the name in the kept folder, read without following a link, are
    // compared by device and inode. A matching pair means the file at the name is still the one
    // that is locked.
    if (::fstat(file_.fd.get(), &held) == 0 &&
        ::fstatat(file_.folder.get(), file_.name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == at.st_dev && held.st_ino == at.st_ino) {
        return true;
    }
    // The file is opened again through the same folder descriptor, and is made anew when it was
    // removed.
    Result<LockFile> again = open_lock_file(file_.folder.get(), folder_path(), file_.name);
    if (!again) return false;
    Result<bool> taken = lock_now(*again);
    // On failure file_ is left as it was, so a later keep() tries again.
    if (!taken || !*taken) return false;
    // Assigning closes the old descriptor, which releases the lock on the replaced file.
    file_ = std::move(again).value();
    // Best effort, as at the start: the lock alone already keeps a second instance out.
    if (!socket_.empty()) (void)record_socket(socket_);
    return true;
}

std::string Lock::folder_path() const {
    // path was built as folder + "/" + name. For example, "/d/instance.lock" (16 characters) with
    // a 13-character name keeps 16 - 13 - 1 = 2 characters, giving "/d".
    return file_.path.substr(0, file_.path.size() - file_.name.size() - 1);
}

}  // namespace parlandrix::framework::instance
