/*
 * Decides which process runs as the single instance and hands a second start over to the running
 * one. place_for picks the private folder, names the socket from the identifier, user and data
 * folder, and opens a lock file beside the data folder or, failing that, in the private folder.
 * claim loops until a deadline. When flock succeeds it returns Held and records the socket path in
 * the lock file. Otherwise it connects to the recorded socket or the computed one, sends
 * SHOW_REQUEST and waits for SHOWN_ANSWER or CLOSING_ANSWER, pausing between tries.
 * listen_in_place binds the holder's socket, and handover_deadline counts the wait from this
 * process's start.
 */
#include "framework/instance_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace parlandrix::framework::instance {

namespace {

using Clock = std::chrono::steady_clock;

// This is the backlog given to listen. A client finding the queue full gets EAGAIN from its
// non-blocking connect, and ask_to_show treats that as a reason to try again.
constexpr int LISTEN_QUEUE = 16;
// The pause between two tries in claim, shortened when the deadline is nearer.
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);
constexpr std::string_view RECORD_PREFIX = "socket ";

std::string system_error(int error) { return std::strerror(error); }

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The folders along `path`, without empty or "." parts.
std::vector<std::string> parts_of(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    // Including the position just past the end reads an empty tail, which is dropped, so "/a/" and
    // "/a" give the same part.
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(begin, end - begin);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        begin = end + 1;
    }
    return parts;
}

// Opens `part` in `parent` as a folder, making it first when missing, never through a symbolic
// link, and checks the opened folder: the user's own, writable by nobody else, and with mode 0700
// exactly when `exactly_private`.
Result<Descriptor> open_own_folder(int parent, const std::string& part, const std::string& path,
                                   uid_t uid, bool exactly_private) {
    // The folder is made with 0700 before opening; an existing entry is left for the checks below
    // to judge.
    if (::mkdirat(parent, part.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("cannot make the folder " + path + ": " + system_error(errno));
    }
    Descriptor folder(
        ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        struct stat link {};
        // ELOOP or ENOTDIR alone cannot tell a link from a non-folder, so the name is looked at
        // once more without following it.
        if ((errno == ELOOP || errno == ENOTDIR) &&
            ::fstatat(parent, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0) {
            return fail(path + (S_ISLNK(link.st_mode)
                                    ? " is a symbolic link, not a folder of the user's own"
                                    : " is not a folder"));
        }
        return fail("cannot open the folder " + path + ": " + system_error(errno));
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) {
        return fail("cannot look at " + path + ": " + system_error(errno));
    }
    if (!S_ISDIR(info.st_mode)) return fail(path + " is not a folder");
    if (info.st_uid != uid) {
        return fail(path + " belongs to another user (uid " + std::to_string(info.st_uid) +
                    "), not a folder of the user's own");
    }
    // Exactly 0700 is required only for the path's last folder, and only when the caller asks for
    // it.
    if (exactly_private && (info.st_mode & 07777) != 0700) {
        return fail(path + " has mode " + octal_mode(info.st_mode) +
                    "; a private folder of the user's own needs mode 0700");
    }
    // Otherwise only write access for group or others is refused; read and search bits for them
    // pass.
    if (!exactly_private && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail(path + " has mode " + octal_mode(info.st_mode) +
                    ", so other users may change what is in it");
    }
    return folder;
}

// The folder at `path`, following the user's own links on the way, with every missing folder made
// with mode 0700 and checked as `open_own_folder` does. The last `ours` folders of the path are
// made and checked in the same way even when they exist.
Result<Descriptor> open_folder_path(const std::string& path, uid_t uid, std::size_t ours,
                                    bool last_exactly_private) {
    const std::vector<std::string> parts = parts_of(path);
    Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return fail("cannot open the root folder: " + system_error(errno));
    std::string at;
    bool making = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        at += "/" + parts[i];
        // With ours 0, only folders that are missing are made and checked; existing ones are
        // opened as they are.
        const bool own = i + ours >= parts.size();
        if (!own && !making) {
            Descriptor next(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (next.get() >= 0) {
                folder = std::move(next);
                continue;
            }
            if (errno != ENOENT)
                return fail("cannot open the folder " + at + ": " + system_error(errno));
            // From here every deeper part is missing as well, so all of them are made and checked.
            making = true;
        }
        Result<Descriptor> next = open_own_folder(folder.get(), parts[i], at, uid,
                                                  last_exactly_private && i + 1 == parts.size());
        if (!next) return next.failure();
        folder = std::move(next).value();
    }
    return folder;
}

int remaining_ms(Clock::time_point deadline) {
    // Rounding up gives 1 ms when 0.4 ms remain rather than 0, which would make poll return at
    // once; a deadline already past gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Binding and connecting through "/proc/self/fd/<folder>/<name>" reach the checked folder itself,
// whatever its path leads to by then, and keep the address short however long the folder's path
// is; changing the working directory instead would race with the toolkit's threads.
std::optional<sockaddr_un> address_in(int folder_fd, const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Folder descriptor 7 and name "a.instance" give "/proc/self/fd/7/a.instance".
    const std::string path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + name;
    // The ">=" leaves room for the terminating NUL, and a path that is too long gives none instead
    // of being cut short.
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Waits for `events` on `fd` until the deadline; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The remaining time is computed again on each pass, so retries after EINTR do not run
        // past the deadline.
        pollfd waiting{fd, events, 0};
        const int ready = ::poll(&waiting, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        // Zero means the deadline passed. Any error other than EINTR is treated the same way.
        if (ready == 0 || errno != EINTR) return false;
    }
}

// none means this try gave no usable answer, shown means the running instance took the request,
// and closing means it is shutting down and claim should keep trying a while longer.
enum class Answer { none, shown, closing };

// One try at the hand-over to the socket `name` in the folder `folder_fd` (shown as `path`).
Answer ask_to_show(int folder_fd, const std::string& name, const std::string& path,
                   Clock::time_point deadline, std::string& why) {
    const std::optional<sockaddr_un> address = address_in(folder_fd, name);
    if (!address) {
        why = "the socket's name " + name + " is too long";
        return Answer::none;
    }
    // A non-blocking socket keeps connect from waiting on a full queue; reads wait only through
    // wait_for's deadline.
    Descriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (peer.get() < 0) {
        why = "cannot make a socket: " + system_error(errno);
        return Answer::none;
    }
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        // A full listen queue (EAGAIN), a socket nobody listens on, or none yet: ask again later.
        why = "cannot connect to " + path + ": " + system_error(errno);
        return Answer::none;
    }
    // The path may have led elsewhere since it was checked: only the user's own instance counts.
    ucred peer_user{};
    socklen_t size = sizeof peer_user;
    // SO_PEERCRED gives the credentials the listening process had when it set up its socket, so a
    // socket made by another user is refused even at the expected name.
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &peer_user, &size) != 0 ||
        peer_user.uid != ::getuid()) {
        why = "the socket at " + path + " is not the user's own instance";
        return Answer::none;
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE for this
    // process. A short write also counts as failure.
    if (::send(peer.get(), SHOW_REQUEST.data(), SHOW_REQUEST.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(SHOW_REQUEST.size())) {
        why = "cannot write to " + path + ": " + system_error(errno);
        return Answer::none;
    }
    std::string answer;
    // Reading stops at the first newline received. Anything read along with it stays in the string
    // and then fails the exact comparison below.
    while (answer.find('\n') == std::string::npos) {
        if (!wait_for(peer.get(), POLLIN, deadline)) {
            why = "no answer on " + path;
            return Answer::none;
        }
        char buffer[64];
        const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, 0);
        // EAGAIN after poll reported data is taken as a spurious wake-up. A return of 0 means the
        // peer closed the connection.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            why = "the connection on " + path + " closed without an answer";
            return Answer::none;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
        // Reading also stops once more than 64 bytes have arrived without a newline, so a peer
        // that keeps sending cannot grow the string without limit.
        if (answer.size() > 64) break;
    }
    // The answer must equal one of the constants as a whole, with nothing before or after.
    if (answer == SHOWN_ANSWER) return Answer::shown;
    if (answer == CLOSING_ANSWER) return Answer::closing;
    why = "an answer that is not the hand-over's on " + path;
    return Answer::none;
}

// Time since this process started, from the kernel's record of its start.
Clock::duration since_process_start() {
    std::ifstream file("/proc/self/stat");
    std::stringstream text;
    text << file.rdbuf();
    const std::string stat = text.str();
    // The command name in parentheses may itself hold spaces or ')', so the last ')' marks where
    // the space-separated fields begin.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // The start time is the 22nd field; the 3rd is the first after the name.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    // A failed stream means fewer than 22 fields. Any failure gives a zero duration, so the caller
    // waits the full time. The boot clock counts from boot, as the start time does.
    if (!fields || ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return {};
    // A start time of 12345 ticks at 100 ticks per second is 123.45 s after boot; with the boot
    // clock at 130 s, the process has run 6.55 s.
    const double started = std::strtod(field.c_str(), nullptr) / ticks_per_second;
    const double elapsed = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - started;
    // A zero or negative difference, as from rounding, gives a zero duration.
    if (elapsed <= 0) return {};
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(elapsed));
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // Without this check, a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // The source is left at -1, so its destructor closes nothing.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FolderPlaces folder_places_from_environment() {
    FolderPlaces places;
    places.uid = ::getuid();
    places.runtime_dir = environment("XDG_RUNTIME_DIR");
    places.cache_home = environment("XDG_CACHE_HOME");
    places.home = environment("HOME");
    if (places.home.empty()) {
        // Used only when HOME is empty or unset.
        if (const passwd* user = ::getpwuid(places.uid); user && user->pw_dir) {
            places.home = user->pw_dir;
        }
    }
    return places;
}

Result<Folder> private_folder(const FolderPlaces& places, const std::string& identifier) {
    // Any failed check falls through to the cache folder without being reported.
    if (absolute(places.runtime_dir)) {
        Descriptor runtime(::open(places.runtime_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (runtime.get() >= 0 && ::fstat(runtime.get(), &info) == 0 && info.st_uid == places.uid &&
            (info.st_mode & 07777) == 0700) {
            return Folder{std::move(runtime), places.runtime_dir};
        }
    }
    std::string cache = places.cache_home;
    if (!absolute(cache)) {
        if (!absolute(places.home)) {
            return fail(
                "neither XDG_RUNTIME_DIR nor a home folder gives a folder of the user's own");
        }
        cache = places.home + "/.cache";
    }
    const std::string path = cache + "/" + identifier + "/runtime";
    // The identifier's folder and "runtime" are checked even when they already exist.
    Result<Descriptor> folder = open_folder_path(path, places.uid, 2, true);
    if (!folder) return folder.failure();
    return Folder{std::move(folder).value(), path};
}

std::string socket_name(const std::string& identifier, uid_t uid, const std::string& data_folder) {
    // FNV-1a: only tells data folders apart, nobody chooses one to meet another's.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // The same identifier, uid and data folder always give the same name, so two starts on one
    // data folder meet at one socket. For example, identifier "app" and uid 1000 give
    // "app.1000.<16 hex digits>.instance".
    for (const char c : data_folder) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char key[17];
    // The 16 hex digits plus the NUL fill key exactly.
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    return identifier + "." + std::to_string(uid) + "." + key + ".instance";
}

Result<LockFile> open_lock_file(int folder_fd, const std::string& folder_path,
                                const std::string& name) {
    LockFile file;
    // Only fd, path and writable are set on this LockFile.
    file.path = folder_path + "/" + name;
    // Close-on-exec: a child process that outlived this one would otherwise keep the lock.
    file.fd = Descriptor(
        ::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    file.writable = file.fd.get() >= 0;
    // The read-only fallback still lets an existing lock file decide which process runs.
    if (file.fd.get() < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        // A lock needs no writing: an existing file on a read-only folder still decides who runs.
        const int refused = errno;
        file.fd = Descriptor(::openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (file.fd.get() < 0) errno = refused;
    }
    if (file.fd.get() < 0) return fail("cannot open " + file.path + ": " + system_error(errno));
    struct stat info {};
    // The descriptor is checked, so whatever opened at the name must be a plain file.
    if (::fstat(file.fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(file.path + " is not a plain file");
    }
    return file;
}

Result<LockFile> open_lock_beside(const std::string& data_folder) {
    // open_folder_path resolves every path from the root, so a relative data folder is refused
    // here.
    if (!absolute(data_folder)) return fail("the data folder " + data_folder + " is not absolute");
    Result<Descriptor> folder = open_folder_path(data_folder, ::getuid(), 0, false);
    if (!folder) return folder.failure();
    return open_lock_file(folder->get(), data_folder, std::string(LOCK_FILE_NAME));
}

std::optional<std::string> recorded_socket(int lock_fd) {
    char buffer[RECORD_PREFIX.size() + PATH_MAX + 2];
    const ssize_t got = ::pread(lock_fd, buffer, sizeof buffer, 0);
    // An empty file or one that fills the buffer holds no valid record.
    if (got <= 0 || static_cast<std::size_t>(got) == sizeof buffer) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(got));
    if (!text.starts_with(RECORD_PREFIX) || !text.ends_with('\n')) return std::nullopt;
    text.remove_prefix(RECORD_PREFIX.size());
    text.remove_suffix(1);
    if (!text.starts_with('/') || text.find_first_of(std::string_view("\n\0", 2)) != text.npos) {
        return std::nullopt;
    }
    // e.g. "/srv/x/a.instance" gives "a.instance"; a path ending in "/", "/." or "/.." is refused.
    const std::string_view name = text.substr(text.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(text);
}

Result<std::optional<Lock>> Lock::try_take(LockFile& file) {
    for (;;) {
        // On success only the descriptor moves into the Lock; path stays in the caller's LockFile.
        if (::flock(file.fd.get(), LOCK_EX | LOCK_NB) == 0) {
            return std::optional<Lock>(Lock(std::move(file.fd)));
        }
        if (errno == EWOULDBLOCK) return std::optional<Lock>();
        if (errno != EINTR) return fail("cannot lock " + file.path + ": " + system_error(errno));
    }
}

Status Lock::record_socket(const std::string& path) const {
    if (path.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
        return fail("the socket's path cannot be written as one line");
    }
    const std::string record = std::string(RECORD_PREFIX) + path + "\n";
    // Truncating first keeps the tail of a longer earlier record from staying behind the new line.
    if (::ftruncate(fd_.get(), 0) != 0 || ::pwrite(fd_.get(), record.data(), record.size(), 0) !=
                                              static_cast<ssize_t>(record.size())) {
        return fail("cannot write the lock file: " + system_error(errno));
    }
    return success();
}

Result<int> listen_in_place(const Folder& folder, const std::string& name) {
    const int at = folder.fd.get();
    const std::string path = folder.path + "/" + name;
    struct stat info {};
    // Whatever already has the name is removed, because bind fails when the path exists. The entry
    // is looked at without following a link, so a link is removed itself. AT_REMOVEDIR removes
    // only an empty folder; a non-empty one makes this return a failure.
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const bool is_folder = S_ISDIR(info.st_mode);
        if (::unlinkat(at, name.c_str(), is_folder ? AT_REMOVEDIR : 0) != 0) {
            return fail("cannot replace the " + std::string(is_folder ? "folder" : "file") +
                        " at " + path + " with this instance's socket: " + system_error(errno));
        }
    } else if (errno != ENOENT) {
        return fail("cannot look at " + path + ": " + system_error(errno));
    }
    const std::optional<sockaddr_un> address = address_in(at, name);
    if (!address) return fail("the socket's name " + name + " is too long");
    Descriptor server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (server.get() < 0) return fail("cannot make a socket: " + system_error(errno));
    // Binding through the /proc path creates the socket file inside the checked folder.
    if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return fail("cannot bind a socket to " + path + ": " + system_error(errno));
    }
    // Mode 0600 limits connecting to the user. On either failure the new socket file is removed,
    // and the reason is saved first because unlinkat may change errno.
    if (::fchmodat(at, name.c_str(), 0600, 0) != 0 || ::listen(server.get(), LISTEN_QUEUE) != 0) {
        const std::string why = system_error(errno);
        ::unlinkat(at, name.c_str(), 0);
        return fail("cannot listen on " + path + ": " + why);
    }
    // release hands the descriptor to the caller, who must close it.
    return server.release();
}

void remove_socket(const Folder& folder, const std::string& name) {
    ::unlinkat(folder.fd.get(), name.c_str(), 0);
}

Result<Place> place_for(const FolderPlaces& places, const std::string& identifier,
                        const std::string& data_folder) {
    // Without a private folder there is no socket name to meet at, so this failure ends the call.
    Result<Folder> folder = private_folder(places, identifier);
    if (!folder) return folder.failure();
    Place place;
    place.folder = std::move(folder).value();
    place.socket_name = socket_name(identifier, places.uid, data_folder);
    Result<LockFile> beside = open_lock_beside(data_folder);
    if (beside) {
        place.lock_file = std::move(beside).value();
        return place;
    }
    // The fallback lock is named after the socket, which is keyed to the data folder, so each data
    // folder still gets its own lock.
    Result<LockFile> keyed =
        open_lock_file(place.folder.fd.get(), place.folder.path, place.socket_name + ".lock");
    // With both locations failing, both reasons are joined by "; ".
    if (!keyed) return fail(beside.error() + "; " + keyed.error());
    place.note = "the instance lock is " + keyed->path +
                 " instead of one beside the settings: " + beside.error();
    place.lock_file = std::move(keyed).value();
    return place;
}

Result<Claim> claim(Place place, Clock::time_point deadline, Clock::duration closing_wait) {
    // own_path is the socket computed for this data folder. why starts with a message for the case
    // where no try sets one.
    const std::string own_path = place.folder.path + "/" + place.socket_name;
    std::string why = "no answer on " + own_path;
    bool closing = false;
    for (;;) {
        Result<std::optional<Lock>> lock = Lock::try_take(place.lock_file);
        if (!lock) return lock.failure();
        if (*lock) {
            // Everything the holder needs is moved out of place, which is not used after this
            // return.
            Held held{std::move(**lock), std::move(place.folder), std::move(place.socket_name),
                      std::move(place.note)};
            // Best effort: without it a start of another environment cannot hand over, but
            // still never runs beside this one.
            (void)held.lock.record_socket(held.socket_path());
            return Claim(std::move(held));
        }
        // asked is taken before the tries, so the closing wait counts from the start of this
        // round.
        const Clock::time_point asked = Clock::now();
        Answer answer = Answer::none;
        const std::optional<std::string> recorded = recorded_socket(place.lock_file.fd.get());
        // A recorded path equal to own_path is skipped here, so that socket is asked only once,
        // below.
        if (recorded && *recorded != own_path) {
            const std::size_t slash = recorded->rfind('/');
            // "/srv/x/a.instance" splits into "/srv/x" and "a.instance", and "/a.instance", with
            // its slash at 0, gives "/". recorded_socket guarantees the leading slash.
            const std::string folder = slash == 0 ? "/" : recorded->substr(0, slash);
            // O_PATH opens a handle only for the /proc address; it needs no read permission on the
            // folder.
            Descriptor at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (at.get() >= 0) {
                answer =
                    ask_to_show(at.get(), recorded->substr(slash + 1), *recorded, deadline, why);
            } else {
                why = "cannot open the folder of " + *recorded + ": " + system_error(errno);
            }
        }
        // The computed socket is tried when there is no recorded one or it gave no usable answer.
        // why then holds the reason from the last try.
        if (answer == Answer::none) {
            answer = ask_to_show(place.folder.fd.get(), place.socket_name, own_path, deadline, why);
        }
        if (answer == Answer::shown) return Claim(HandedOver{});
        // Only the first closing answer extends the deadline, to at least asked + closing_wait.
        // With 1 s left and a 5 s closing wait, the new deadline is about 5 s after asked.
        if (answer == Answer::closing && !closing) {
            closing = true;
            deadline = std::max(deadline, asked + closing_wait);
        }
        // Unanswered carries the last try's reason and whether the instance said it was closing.
        if (Clock::now() >= deadline) return Claim(Unanswered{why, closing});
        // The pause is cut to the time left, so the last try comes at the deadline rather than
        // after it.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(RETRY_PAUSE, deadline - Clock::now()));
    }
}

Result<Claim> claim_for(const FolderPlaces& places, const std::string& identifier,
                        const std::string& data_folder, Clock::time_point deadline) {
    // A failure to find a folder or open a lock ends the call before any try.
    Result<Place> place = place_for(places, identifier, data_folder);
    if (!place) return place.failure();
    return claim(std::move(place).value(), deadline);
}

Clock::time_point handover_deadline() {
    const Clock::duration waited = since_process_start();
    // The hand-over wait counts from process start. With a 2 s HANDOVER_WAIT and 0.3 s already
    // passed, the deadline is 1.7 s from now; after more than 2 s, it is now.
    return Clock::now() + (waited < HANDOVER_WAIT ? HANDOVER_WAIT - waited : Clock::duration{});
}

}  // namespace parlandrix::framework::instance
