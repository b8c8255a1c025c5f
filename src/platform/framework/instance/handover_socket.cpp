/*
 * Builds and uses the Unix socket through which a later start asks the running instance to show
 * itself. Every address goes through the private folder's descriptor by way of /proc/self/fd, so
 * the socket is placed in the folder that was checked. listen_in_place clears the name, binds, and
 * records the socket's device and inode, so that remove_own_socket deletes only that socket.
 * ask_to_show connects, checks the listener's user, sends SHOW_REQUEST, reads one line before the
 * deadline and sorts the result into an Answer.
 */
#include "framework/instance/handover_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace parlandrix::framework::instance {

namespace {

using Clock = std::chrono::steady_clock;

// When this backlog is full, a connect on the non-blocking client fails with EAGAIN, which
// ask_to_show reads as silent.
constexpr int LISTEN_QUEUE = 16;

int remaining_ms(Clock::time_point deadline) {
    // Rounding up makes a deadline 0.4 ms away wait 1 ms rather than 0; a deadline already past
    // gives 0, so poll returns at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Binding and connecting through "/proc/self/fd/<folder>/<name>" reach the checked folder itself,
// whatever its path leads to by then, and keep the address short however long the folder's path
// is; changing the working directory instead would race with the toolkit's threads.
std::optional<sockaddr_un> address_in(int folder_fd, const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + name;
    // sun_path holds 108 bytes with the terminator; with "/proc/self/fd/5/" taking 16 characters,
    // a name may have at most 91.
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Waits for `events` on `fd` until the deadline; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd waiting{fd, events, 0};
        const int ready = ::poll(&waiting, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        // A poll cut short by a signal is retried with the time still left; a timeout or any other
        // error gives false.
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

std::string socket_name(const std::string& identifier, uid_t uid, const std::string& data_folder) {
    // FNV-1a: only tells data folders apart, nobody chooses one to meet another's.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : data_folder) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char key[17];
    // The key is always 16 zero-padded hex digits, so a name reads "<identifier>.<uid>.<16 hex
    // digits>.instance".
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    return identifier + "." + std::to_string(uid) + "." + key + ".instance";
}

Result<Listening> listen_in_place(const Folder& folder, const std::string& name) {
    const int at = folder.fd.get();
    const std::string path = folder.path + "/" + name;
    struct stat info {};
    // bind fails on any existing path, even a stale socket, so whatever is there goes first;
    // without following links, a symlink itself is removed and not its target, and only an empty
    // folder can be removed.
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
    if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return fail("cannot bind a socket to " + path + ": " + system_error(errno));
    }
    struct stat bound {};
    // The socket just bound is identified through the folder's descriptor and limited to the user
    // by mode 0600; if that or listen fails, the name is unlinked so no dead socket stays, and
    // errno is saved before unlinking.
    if (::fstatat(at, name.c_str(), &bound, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fchmodat(at, name.c_str(), 0600, 0) != 0 || ::listen(server.get(), LISTEN_QUEUE) != 0) {
        const std::string why = system_error(errno);
        ::unlinkat(at, name.c_str(), 0);
        return fail("cannot listen on " + path + ": " + why);
    }
    // release hands the descriptor to the caller, who must close it.
    return Listening{server.release(), PlacedSocket{bound.st_dev, bound.st_ino}};
}

void remove_own_socket(const Folder& folder, const std::string& name, const PlacedSocket& placed) {
    struct stat info {};
    if (::fstatat(folder.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    // A missing entry, something other than a socket, or another device or inode means another
    // instance has bound there since, and it is left alone.
    if (!S_ISSOCK(info.st_mode) || info.st_dev != placed.device || info.st_ino != placed.inode) {
        return;
    }
    ::unlinkat(folder.fd.get(), name.c_str(), 0);
}

Answer ask_to_show(int folder_fd, const std::string& name, const std::string& path,
                   Clock::time_point deadline, std::string& why) {
    const std::optional<sockaddr_un> address = address_in(folder_fd, name);
    if (!address) {
        why = "the socket's name " + name + " is too long";
        return Answer::absent;
    }
    // Non-blocking, so connect never waits on a full queue and the reads wait only through poll.
    Descriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (peer.get() < 0) {
        why = "cannot make a socket: " + system_error(errno);
        return Answer::absent;
    }
    // A socket nobody listens on (ECONNREFUSED) or a missing path (ENOENT) both count as absent.
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        why = "cannot connect to " + path + ": " + system_error(errno);
        // A full listen queue: an instance is there, only too busy or stopped to take the call.
        return errno == EAGAIN ? Answer::silent : Answer::absent;
    }
    // The path may have led elsewhere since it was checked: only the user's own instance counts.
    ucred peer_user{};
    socklen_t size = sizeof peer_user;
    // SO_PEERCRED gives the listening process's credentials; another user's socket counts as
    // absent, as if nobody were there.
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &peer_user, &size) != 0 ||
        peer_user.uid != ::getuid()) {
        why = "the socket at " + path + " is not the user's own instance";
        return Answer::absent;
    }
    // MSG_NOSIGNAL turns a peer that has closed into an error rather than SIGPIPE; a short write
    // counts as silent.
    if (::send(peer.get(), SHOW_REQUEST.data(), SHOW_REQUEST.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(SHOW_REQUEST.size())) {
        why = "cannot write to " + path + ": " + system_error(errno);
        return Answer::silent;
    }
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        if (!wait_for(peer.get(), POLLIN, deadline)) {
            why = "no answer on " + path;
            return Answer::silent;
        }
        char buffer[64];
        const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, 0);
        // EAGAIN can follow a poll that reported the socket ready, so the loop polls again.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            why = "the connection on " + path + " closed without an answer";
            return Answer::silent;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
        // More than 64 bytes without a newline stops the reading; such text then matches no
        // answer.
        if (answer.size() > 64) break;
    }
    // The whole text must match exactly, so bytes after the newline make the answer unrecognised.
    if (answer == SHOWN_ANSWER) return Answer::shown;
    if (answer == CLOSING_ANSWER) return Answer::closing;
    why = "an answer that is not the hand-over's on " + path;
    return Answer::silent;
}

}  // namespace parlandrix::framework::instance
