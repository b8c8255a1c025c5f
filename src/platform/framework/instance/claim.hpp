#pragma once

// A start's claim to be the running instance: the lock, or a hand-over to the instance that runs,
// tried again until a deadline.

#include <chrono>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "framework/instance/handover_socket.hpp"
#include "framework/instance/lock_file.hpp"
#include "framework/instance/private_folder.hpp"

namespace parlandrix::framework::instance {

inline constexpr auto HANDOVER_WAIT = std::chrono::seconds(5);
// How long a start waits for an instance that said it is closing; longer than any closing takes
// (the pages' grace and the windows' and stores' close).
inline constexpr auto CLOSING_WAIT = std::chrono::seconds(15);

// What a start works with: the lock's file and where its socket goes.
struct Place {
    LockFile lock_file;
    Folder folder;
    std::string socket_name;
    std::string note;  // why the lock is not beside the settings, when it is not
};
// The private folder, the socket's name and the lock file beside the settings in `data_folder`;
// when that folder cannot hold a lock file (read-only, say, or something other than a plain file
// at its name), one keyed by it in the private folder.
Result<Place> place_for(const FolderPlaces& places, const std::string& identifier,
                        const std::string& data_folder);

struct Held {
    Lock lock;
    Folder folder;
    std::string socket_name;
    std::string note;
    std::string socket_path() const { return folder.path + "/" + socket_name; }
};
struct HandedOver {};
struct Unanswered {
    std::string detail;
    bool closing = false;  // the running instance said it was closing, and had not ended
};
using Claim = std::variant<Held, HandedOver, Unanswered>;

// Asks the instance that listens at the socket its lock file names, or else at this start's own,
// to show itself, whatever the lock says (its file may have been removed or replaced while it
// ran); takes the lock only while nobody listens at either. Tries again until one succeeds or
// `deadline` has passed. An instance that answers that it is closing is waited for until
// `closing_wait` after that answer, if that is later. Never removes or replaces anything.
Result<Claim> claim(Place place, std::chrono::steady_clock::time_point deadline,
                    std::chrono::steady_clock::duration closing_wait = CLOSING_WAIT);

// A start's whole claim: `place_for`, then `claim`.
Result<Claim> claim_for(const FolderPlaces& places, const std::string& identifier,
                        const std::string& data_folder,
                        std::chrono::steady_clock::time_point deadline);

// HANDOVER_WAIT after this process started.
std::chrono::steady_clock::time_point handover_deadline();

}  // namespace parlandrix::framework::instance
