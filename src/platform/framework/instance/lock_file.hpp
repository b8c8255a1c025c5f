#pragma once

// The lock beside the settings whose holder is the running instance, and the record in its file of
// where that instance listens.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/descriptor.hpp"

namespace parlandrix::framework::instance {

// The lock's file in the application's data folder, beside the settings it guards.
inline constexpr std::string_view LOCK_FILE_NAME = "instance.lock";

// The lock's file, open but not locked, with the folder it was found in.
struct LockFile {
    Descriptor fd;
    Descriptor folder;
    std::string name;
    std::string path;
    bool writable = false;
};
// `name` in the folder of `folder_fd`, made when missing; read-only when it cannot be written.
// Only a plain file is opened, never through a link and never waiting on what is there (a pipe);
// anything else is refused.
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
    // The lock, taking over the file; none when another process holds it.
    static Result<std::optional<Lock>> try_take(LockFile& file);
    // Tells later starts, whatever their environment, where this instance's socket is.
    Status record_socket(const std::string& path);
    // Whether this process holds the lock of the file now at the lock's name. When the file was
    // removed or replaced, the file at the name (made when missing) is locked in its place and the
    // socket recorded in it again; false while that cannot be done (another process holds that
    // file's lock, or what is there is not a plain file).
    bool keep();
    // The folder the lock's file is in.
    std::string folder_path() const;
    const std::string& path() const { return file_.path; }

  private:
    explicit Lock(LockFile file) : file_(std::move(file)) {}
    LockFile file_;
    std::string socket_;
};

}  // namespace parlandrix::framework::instance
