/*
 * Finds and opens the folder the single instance keeps its socket in, checking each folder through
 * the descriptor it opened rather than by its name. open_folder_path walks a path from the root
 * one part at a time. It opens existing outer folders as they are and passes each missing folder,
 * and the last `ours` ones, to open_own_folder, which makes the folder, opens it without following
 * links and checks its owner and mode. private_folder uses XDG_RUNTIME_DIR when that folder passes
 * its check; otherwise it falls back to `<cache>/<identifier>/runtime`.
 * folder_places_from_environment gathers the environment and user inputs that private_folder
 * takes.
 */
#include "framework/instance/private_folder.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace parlandrix::framework::instance {

namespace {

std::string environment(const char* name) {
    // An unset variable and an empty one both give an empty string, which absolute() then rejects.
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string octal_mode(mode_t mode) {
    char text[8];
    // The mask keeps the permission bits together with setuid, setgid and sticky, so a folder of
    // mode 040755 prints as "0755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The folders along `path`, without empty or "." parts.
std::vector<std::string> parts_of(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    // The "<=" also reads the empty tail after a trailing slash. "a//b/./c" gives {"a","b","c"},
    // "/" gives nothing, and ".." is kept as a part.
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
    // EEXIST is accepted because whatever already has the name is checked below instead.
    if (::mkdirat(parent, part.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("cannot make the folder " + path + ": " + system_error(errno));
    }
    Descriptor folder(
        ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        struct stat link {};
        // Looking at the name without following it tells a link from another kind of file. When
        // that look also fails, the general message with the open's errno is given.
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
    // This check needs exactly 0700, so setgid or sticky bits fail it as well.
    if (exactly_private && (info.st_mode & 07777) != 0700) {
        return fail(path + " has mode " + octal_mode(info.st_mode) +
                    "; a private folder of the user's own needs mode 0700");
    }
    // Only group or other write bits are refused here, so 0755 passes and 0775 fails.
    if (!exactly_private && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail(path + " has mode " + octal_mode(info.st_mode) +
                    ", so other users may change what is in it");
    }
    return folder;
}

}  // namespace

Result<Descriptor> open_folder_path(const std::string& path, uid_t uid, std::size_t ours,
                                    bool last_exactly_private) {
    const std::vector<std::string> parts = parts_of(path);
    // The walk starts from the root, which itself is not checked.
    Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return fail("cannot open the root folder: " + system_error(errno));
    std::string at;
    bool making = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        at += "/" + parts[i];
        // With five parts and ours 2, parts 3 and 4 (counting from 0) are own. For
        // "/h/u/.cache/app/runtime" those are "app" and "runtime".
        const bool own = i + ours >= parts.size();
        if (!own && !making) {
            // Outer folders are opened by their full path, so symbolic links along them are
            // followed rather than checked.
            Descriptor next(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (next.get() >= 0) {
                folder = std::move(next);
                continue;
            }
            if (errno != ENOENT)
                return fail("cannot open the folder " + at + ": " + system_error(errno));
            // Once one part is missing, every deeper part is made too, so the check above is
            // skipped for them and they go through open_own_folder.
            making = true;
        }
        Result<Descriptor> next = open_own_folder(folder.get(), parts[i], at, uid,
                                                  last_exactly_private && i + 1 == parts.size());
        if (!next) return next.failure();
        folder = std::move(next).value();
    }
    // A path with no parts, such as "/", returns the unchecked root.
    return folder;
}

FolderPlaces folder_places_from_environment() {
    FolderPlaces places;
    places.uid = ::getuid();
    places.runtime_dir = environment("XDG_RUNTIME_DIR");
    places.cache_home = environment("XDG_CACHE_HOME");
    places.home = environment("HOME");
    if (places.home.empty()) {
        // getpwuid's result is copied into the string at once, before any later lookup can reuse
        // its storage.
        if (const passwd* user = ::getpwuid(places.uid); user && user->pw_dir) {
            places.home = user->pw_dir;
        }
    }
    return places;
}

Result<Folder> private_folder(const FolderPlaces& places, const std::string& identifier) {
    // The runtime folder is used only when it is absolute, opens, belongs to the user and has mode
    // exactly 0700. A folder failing any of these falls through to the cache folder without an
    // error.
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
    // With ours set to 2, both the identifier's folder and "runtime" are checked even when they
    // exist: the first must be writable by nobody else, "runtime" must be 0700.
    Result<Descriptor> folder = open_folder_path(path, places.uid, 2, true);
    if (!folder) return folder.failure();
    return Folder{std::move(folder).value(), path};
}

}  // namespace parlandrix::framework::instance
