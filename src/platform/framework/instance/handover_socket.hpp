#pragma once

// The running instance's socket in the private folder, and a later start's request on it that the
// running instance show itself.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/instance/private_folder.hpp"

namespace parlandrix::framework::instance {

inline constexpr std::string_view SHOW_REQUEST = "show\n";
inline constexpr std::string_view SHOWN_ANSWER = "shown\n";
// The running instance's answer once it is on its way out: the start waits for it to end.
inline constexpr std::string_view CLOSING_ANSWER = "closing\n";

// The socket's name in the private folder, one per data folder, so that instances on different
// settings never take each other's socket.
std::string socket_name(const std::string& identifier, uid_t uid, const std::string& data_folder);

// Which socket a listening instance made: what is at its path is compared with it before it goes.
struct PlacedSocket {
    dev_t device = 0;
    ino_t inode = 0;
};
struct Listening {
    int fd = -1;
    PlacedSocket placed;
};

// Only for the lock's holder: whatever is at `name` in the folder (a socket an instance left when
// it crashed, a plain file, an empty folder) goes, and a socket listening there takes its place,
// readable and writable by the user alone. Gives the listening descriptor.
Result<Listening> listen_in_place(const Folder& folder, const std::string& name);
// Removes the socket at `name` only while it is the one `placed` there, never one that another
// instance bound at the same name since.
void remove_own_socket(const Folder& folder, const std::string& name, const PlacedSocket& placed);

enum class Answer {
    absent,   // nobody listens there: nothing at the path, a socket nobody listens on, or not ours
    silent,   // someone of the user's listens but gave no answer of the hand-over's in time
    shown,    // the running instance has shown itself
    closing,  // the running instance is on its way out
};
// One try at the hand-over to the socket `name` in the folder `folder_fd`, shown as `path`; `why`
// says what failed, naming `path`.
Answer ask_to_show(int folder_fd, const std::string& name, const std::string& path,
                   std::chrono::steady_clock::time_point deadline, std::string& why);

}  // namespace parlandrix::framework::instance
