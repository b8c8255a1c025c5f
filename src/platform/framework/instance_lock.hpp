#pragma once

// The parts of the single instance that need no toolkit: the private folder that holds the socket
// and the lock, the lock whose holder is the running instance, and a later start's request that
// the running instance show itself.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"

namespace parlandrix::framework::instance {

inline constexpr std::string_view SHOW_REQUEST = "show\n";
inline constexpr std::string_view SHOWN_ANSWER = "shown\n";
inline constexpr auto HANDOVER_WAIT = std::chrono::seconds(5);

struct FolderPlaces {
    std::string runtime_dir;  // XDG_RUNTIME_DIR, empty when unset
    std::string cache_home;   // XDG_CACHE_HOME, empty when unset
    std::string home;         // HOME, or the user's home from the password database
    uid_t uid = 0;
};
FolderPlaces folder_places_from_environment();

// The runtime folder when it is the user's own with mode 0700; otherwise
// `<cache>/<identifier>/runtime`, made with mode 0700 and checked to be the user's own.
Result<std::string> private_folder(const FolderPlaces& places, const std::string& identifier);

struct Paths {
    std::string socket;
    std::string lock;
};
// Fails when the socket's path is too long for a local socket address.
Result<Paths> instance_paths(const std::string& folder, const std::string& identifier, uid_t uid);

// An advisory lock on a file: its holder is the running instance. Held until destroyed or until the
// process ends, however it ends.
class Lock {
  public:
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&& other) noexcept;
    ~Lock();

    // The lock, or none when another process holds it.
    static Result<std::optional<Lock>> try_take(const std::string& path);

  private:
    explicit Lock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Only for the lock's holder: whatever is at `path` (a socket an instance left when it crashed, a
// plain file, an empty folder) goes, and a socket listening there takes its place, readable and
// writable by the user alone. Gives the listening descriptor.
Result<int> listen_in_place(const std::string& path);

struct Held {
    Lock lock;
    Paths paths;
};
struct HandedOver {};
struct Unanswered {
    std::string detail;
};
using Claim = std::variant<Held, HandedOver, Unanswered>;

// Takes the lock or, while another process holds it, asks that process to show itself; tries both
// again until one succeeds or `deadline` has passed. Never removes or replaces anything.
Result<Claim> claim(const Paths& paths, std::chrono::steady_clock::time_point deadline);

// A start's whole claim: the private folder, the paths in it, then `claim`.
Result<Claim> claim_for(const FolderPlaces& places, const std::string& identifier,
                        std::chrono::steady_clock::time_point deadline);

// HANDOVER_WAIT after this process started.
std::chrono::steady_clock::time_point handover_deadline();

}  // namespace parlandrix::framework::instance
