#pragma once

// The folders the single instance keeps its files in, each checked through its open descriptor,
// which is what reaches what is in it.

#include <sys/types.h>

#include <string>

#include "base/result.hpp"
#include "framework/descriptor.hpp"

namespace parlandrix::framework::instance {

struct FolderPlaces {
    std::string runtime_dir;  // XDG_RUNTIME_DIR, empty when unset
    std::string cache_home;   // XDG_CACHE_HOME, empty when unset
    std::string home;         // HOME, or the user's home from the password database
    uid_t uid = 0;
};
FolderPlaces folder_places_from_environment();

// A folder checked through its open descriptor.
struct Folder {
    Descriptor fd;
    std::string path;
};

// The runtime folder when it is the user's own with mode 0700; otherwise
// `<cache>/<identifier>/runtime`, its missing folders made with mode 0700. No folder of the two
// last is reached through a symbolic link, and each must be the user's own: the first writable by
// nobody else, the last with mode 0700. A folder that is not is refused, never changed.
Result<Folder> private_folder(const FolderPlaces& places, const std::string& identifier);

// The folder at `path`, following the user's own links on the way, with every missing folder made
// with mode 0700 and checked: the user's own and writable by nobody else. The last `ours` folders
// of the path are made and checked in the same way even when they exist, the last of them with
// mode 0700 exactly when `last_exactly_private`.
Result<Descriptor> open_folder_path(const std::string& path, uid_t uid, std::size_t ours,
                                    bool last_exactly_private);

}  // namespace parlandrix::framework::instance
