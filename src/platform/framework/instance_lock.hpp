#pragma once

// The parts of the single instance that need no toolkit: the lock beside the settings whose
// holder is the running instance, the private folder that holds its socket, and a later start's
// request that the running instance show itself.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.hpp"

namespace parlandrix::framework::instance {

inline constexpr std::string_view SHOW_REQUEST = "show\n";
inline constexpr std::string_view SHOWN_ANSWER = "shown\n";
// The running instance's answer once it is on its way out: the start waits for it to end.
inline constexpr std::string_view CLOSING_ANSWER = "closing\n";
inline constexpr auto HANDOVER_WAIT = std::chrono::seconds(5);
// How long a start waits for an instance that said it is closing; longer than any closing takes
// (the pages' grace and the windows' and stores' close).
inline constexpr auto CLOSING_WAIT = std::chrono::seconds(15);
// The lock's file in the application's data folder, beside the settings it guards.
inline constexpr std::string_view LOCK_FILE_NAME = "instance.lock";

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

struct FolderPlaces {
    std::string runtime_dir;  // XDG_RUNTIME_DIR, empty when unset
    std::string cache_home;   // XDG_CACHE_HOME, empty when unset
    std::string home;         // HOME, or the user's home from the password database
    uid_t uid = 0;
};
FolderPlaces folder_places_from_environment();

// A folder checked through its open descriptor, which is what reaches what is in it.
struct Folder {
    Descriptor fd;
    std::string path;
};

// The runtime folder when it is the user's own with mode 0700; otherwise
// `<cache>/<identifier>/runtime`, its missing folders made with mode 0700. No folder of the two
// last is reached through a symbolic link, and each must be the user's own: the first writable by
// nobody else, the last with mode 0700. A folder that is not is refused, never changed.
Result<Folder> private_folder(const FolderPlaces& places, const std::string& identifier);

// The socket's name in the private folder, one per data folder, so that instances on different
// settings never take each other's socket.
std::string socket_name(const std::string& identifier, uid_t uid, const std::string& data_folder);

// The lock's file, open but not locked.
struct LockFile {
    Descriptor fd;
    std::string path;
    bool writable = false;
};
// `name` in the folder of `folder_fd`, made when missing; read-only when it cannot be written.
Result<LockFile> open_lock_file(int folder_fd, const std::string& folder_path,
                                const std::string& name);
// The lock file in `data_folder`, the folders to it made with mode 0700 when missing.
Result<LockFile> open_lock_beside(const std::string& data_folder);

// The socket path that the lock's holder wrote into its lock file; none while there is none or
// the content is not exactly one such record.
std::optional<std::string> recorded_socket(int lock_fd);

// An advisory lock on a file: its holder is the running instance. Held until destroyed or until the
// process ends, however it ends.
class Lock {
  public:
    // The lock, taking over the file's descriptor; none when another process holds it.
    static Result<std::optional<Lock>> try_take(LockFile& file);
    // Tells later starts, whatever their environment, where this instance's socket is.
    Status record_socket(const std::string& path) const;

  private:
    explicit Lock(Descriptor fd) : fd_(std::move(fd)) {}
    Descriptor fd_;
};

// Only for the lock's holder: whatever is at `name` in the folder (a socket an instance left when
// it crashed, a plain file, an empty folder) goes, and a socket listening there takes its place,
// readable and writable by the user alone. Gives the listening descriptor.
Result<int> listen_in_place(const Folder& folder, const std::string& name);
// Only for the lock's holder: removes its socket.
void remove_socket(const Folder& folder, const std::string& name);

// What a start works with: the lock's file and where its socket goes.
struct Place {
    LockFile lock_file;
    Folder folder;
    std::string socket_name;
    std::string note;  // why the lock is not beside the settings, when it is not
};
// The private folder, the socket's name and the lock file beside the settings in `data_folder`;
// when that folder cannot hold a lock file (read-only, say), one keyed by it in the private folder.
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

// Takes the lock or, while another process holds it, asks that process to show itself, at the
// socket its lock file names and at this start's own; tries both again until one succeeds or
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
