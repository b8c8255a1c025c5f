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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace parlandrix::framework::instance {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LISTEN_QUEUE = 16;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);

std::string system_error(int error) { return std::strerror(error); }

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool own_private_folder(const std::string& path, uid_t uid) {
    struct stat info {};
    return absolute(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == uid && (info.st_mode & 07777) == 0700;
}

// Like `mkdir -p`; the folders it makes are the user's alone.
Status make_folders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("cannot make the folder " + part + ": " + system_error(errno));
        }
        if (slash == std::string::npos) return success();
    }
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Waits for `events` on `fd` until the deadline; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd waiting{fd, events, 0};
        const int ready = ::poll(&waiting, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// One try at the hand-over: true once the running instance has said that it showed itself.
bool ask_to_show(const std::string& path, Clock::time_point deadline, std::string& why) {
    Descriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (peer.get() < 0) {
        why = "cannot make a socket: " + system_error(errno);
        return false;
    }
    const sockaddr_un address = socket_address(path);
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A full listen queue (EAGAIN), a socket nobody listens on, or none yet: ask again later.
        why = "cannot connect to " + path + ": " + system_error(errno);
        return false;
    }
    if (::send(peer.get(), SHOW_REQUEST.data(), SHOW_REQUEST.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(SHOW_REQUEST.size())) {
        why = "cannot write to " + path + ": " + system_error(errno);
        return false;
    }
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        if (!wait_for(peer.get(), POLLIN, deadline)) {
            why = "no answer on " + path;
            return false;
        }
        char buffer[64];
        const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            why = "the connection on " + path + " closed without an answer";
            return false;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    if (answer == SHOWN_ANSWER) return true;
    why = "an answer that is not the hand-over's on " + path;
    return false;
}

// Time since this process started, from the kernel's record of its start.
Clock::duration since_process_start() {
    std::ifstream file("/proc/self/stat");
    std::stringstream text;
    text << file.rdbuf();
    const std::string stat = text.str();
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // The start time is the 22nd field; the 3rd is the first after the name.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!fields || ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return {};
    const double started = std::strtod(field.c_str(), nullptr) / ticks_per_second;
    const double elapsed = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - started;
    if (elapsed <= 0) return {};
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(elapsed));
}

}  // namespace

FolderPlaces folder_places_from_environment() {
    FolderPlaces places;
    places.uid = ::getuid();
    places.runtime_dir = environment("XDG_RUNTIME_DIR");
    places.cache_home = environment("XDG_CACHE_HOME");
    places.home = environment("HOME");
    if (places.home.empty()) {
        if (const passwd* user = ::getpwuid(places.uid); user && user->pw_dir) {
            places.home = user->pw_dir;
        }
    }
    return places;
}

Result<std::string> private_folder(const FolderPlaces& places, const std::string& identifier) {
    if (own_private_folder(places.runtime_dir, places.uid)) return places.runtime_dir;
    std::string cache = places.cache_home;
    if (!absolute(cache)) {
        if (!absolute(places.home)) {
            return fail(
                "neither XDG_RUNTIME_DIR nor a home folder gives a folder of the user's own");
        }
        cache = places.home + "/.cache";
    }
    const std::string folder = cache + "/" + identifier + "/runtime";
    if (Status made = make_folders(folder); !made) return made.failure();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return fail("cannot look at " + folder + ": " + system_error(errno));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != places.uid) {
        return fail(folder + " is not a folder of the user's own");
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return fail("cannot make " + folder + " private: " + system_error(errno));
    }
    return folder;
}

Result<Paths> instance_paths(const std::string& folder, const std::string& identifier, uid_t uid) {
    const std::string base = folder + "/" + identifier + "." + std::to_string(uid) + ".instance";
    if (base.size() >= sizeof(sockaddr_un::sun_path)) {
        return fail("the socket path " + base + " is longer than a local socket's address allows");
    }
    return Paths{base, base + ".lock"};
}

Lock::Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Lock& Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<Lock>> Lock::try_take(const std::string& path) {
    // Close-on-exec: a child process that outlived this one would otherwise keep the lock.
    Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0) return fail("cannot open " + path + ": " + system_error(errno));
    for (;;) {
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            return std::optional<Lock>(Lock(file.release()));
        }
        if (errno == EWOULDBLOCK) return std::optional<Lock>();
        if (errno != EINTR) return fail("cannot lock " + path + ": " + system_error(errno));
    }
}

Result<int> listen_in_place(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        const bool folder = S_ISDIR(info.st_mode);
        if ((folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) {
            return fail("cannot replace the " + std::string(folder ? "folder" : "file") + " at " +
                        path + " with this instance's socket: " + system_error(errno));
        }
    } else if (errno != ENOENT) {
        return fail("cannot look at " + path + ": " + system_error(errno));
    }
    Descriptor server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (server.get() < 0) return fail("cannot make a socket: " + system_error(errno));
    const sockaddr_un address = socket_address(path);
    if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail("cannot bind a socket to " + path + ": " + system_error(errno));
    }
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(server.get(), LISTEN_QUEUE) != 0) {
        const std::string why = system_error(errno);
        ::unlink(path.c_str());
        return fail("cannot listen on " + path + ": " + why);
    }
    return server.release();
}

Result<Claim> claim(const Paths& paths, Clock::time_point deadline) {
    std::string why = "no answer on " + paths.socket;
    for (;;) {
        Result<std::optional<Lock>> lock = Lock::try_take(paths.lock);
        if (!lock) return lock.failure();
        if (*lock) return Claim(Held{std::move(**lock), paths});
        if (ask_to_show(paths.socket, deadline, why)) return Claim(HandedOver{});
        if (Clock::now() >= deadline) return Claim(Unanswered{why});
        std::this_thread::sleep_for(
            std::min<Clock::duration>(RETRY_PAUSE, deadline - Clock::now()));
    }
}

Result<Claim> claim_for(const FolderPlaces& places, const std::string& identifier,
                        Clock::time_point deadline) {
    Result<std::string> folder = private_folder(places, identifier);
    if (!folder) return folder.failure();
    Result<Paths> paths = instance_paths(*folder, identifier, places.uid);
    if (!paths) return paths.failure();
    return claim(*paths, deadline);
}

Clock::time_point handover_deadline() {
    const Clock::duration waited = since_process_start();
    return Clock::now() + (waited < HANDOVER_WAIT ? HANDOVER_WAIT - waited : Clock::duration{});
}

}  // namespace parlandrix::framework::instance
