// The single instance's folders, lock and hand-over without a display: real files, a real lock and
// real local sockets in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "framework/instance/claim.hpp"

namespace parlandrix::framework::instance {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// User and group id given to folders, sockets and processes that must belong to someone else. Only
// root may chown to it or switch to it, so every use sits behind a root check or a fork run as
// root.
constexpr uid_t NOBODY = 65534;

// Each test gets a fresh folder from mkdtemp in root_. TearDown removes it with everything inside,
// so files, sockets, pipes and locks from one test never reach the next.
class InstanceFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "instance-lock-XXXXXX").string();
        // mkdtemp fills the XXXXXX in place, so on success pattern already holds the made folder's
        // path. A fatal failure here keeps the test body from running.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // The folder is made first and chmod'ed after, so the asked mode holds whatever the umask is.
    // Intermediate folders keep their default mode, and chmod's result is not checked.
    std::string make_folder(const std::string& name, mode_t mode) {
        const fs::path path = root_ / name;
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path.string();
    }
    // lstat reports a link itself, not its target. The 07777 mask keeps the sticky, setuid and
    // setgid bits, so a shared folder reads back as 01777. A path that cannot be read gives 0.
    static mode_t mode_of(const std::string& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    // Comparing inodes tells whether the entry at a path is still the same socket or a new one of
    // the same name.
    static ino_t inode_of(const std::string& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_ino;
    }
    // Sorted, so the result can be compared with a literal list whatever order the folder is read
    // in.
    static std::vector<std::string> names_in(const std::string& path) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A start's place with its runtime folder and data folder in the test's folder.
    Place place(const std::string& runtime, const std::string& data = "") {
        // Every call in this file passes the runtime folder, the cache folder, the home folder and
        // the user id, in that order. Home is empty here, so only the cache under root_ can serve
        // as fallback. An empty data argument means root_/data.
        Result<Place> made = place_for({runtime, (root_ / "cache").string(), "", ::getuid()}, "app",
                                       data.empty() ? (root_ / "data").string() : data);
        EXPECT_TRUE(made.ok()) << made.error();
        // A failed place is recorded as a test failure, but an empty Place is still returned, so
        // later steps fail on their own.
        return made.ok() ? std::move(made).value() : Place{};
    }
    // Builds a Folder from a descriptor opened straight on the path, with none of private_folder's
    // checks, so tests can listen in folders of any mode or depth.
    Folder folder(const std::string& path) {
        return Folder{Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path};
    }

    fs::path root_;
};

TEST_F(InstanceFolder, RuntimeFolderIsUsedOnlyWhenItIsTheUsersOwnWithMode0700) {
    const std::string cache = (root_ / "cache").string();
    const std::string fallback = cache + "/app/runtime";
    struct Case {
        const char* what;
        std::string runtime_dir;
        std::string expected;
    };
    const std::string good = make_folder("good", 0700);
    // A folder is used only when it is the user's own, mode 0700, at an absolute path; anything
    // else falls back to cache/app/runtime. "relative" exists under root_ but is refused by its
    // form alone.
    std::vector<Case> cases = {
        {"own, 0700", good, good},
        {"unset", "", fallback},
        {"relative", "good", fallback},
        {"readable by the group", make_folder("wide", 0750), fallback},
        {"sticky and shared", make_folder("shared", 01777), fallback},
        {"missing", (root_ / "missing").string(), fallback},
    };
    // Only root can hand a folder to another user, so the foreign case is added only then.
    if (::getuid() == 0) {
        const std::string foreign = make_folder("foreign", 0700);
        ASSERT_EQ(::chown(foreign.c_str(), NOBODY, NOBODY), 0);
        cases.push_back({"another user's, 0700", foreign, fallback});
    }
    for (const Case& c : cases) {
        // The home folder does not exist, so a fallback can only come from the cache folder given.
        Result<Folder> folder =
            private_folder({c.runtime_dir, cache, "/nonexistent", ::getuid()}, "app");
        ASSERT_TRUE(folder.ok()) << c.what << ": " << folder.error();
        EXPECT_EQ(folder->path, c.expected) << c.what;
        // stat on the expected path and fstat on the returned descriptor must give one inode. That
        // shows the descriptor is bound to the folder the path named when it was checked.
        struct stat by_path {
        }, by_descriptor{};
        ::stat(c.expected.c_str(), &by_path);
        ::fstat(folder->fd.get(), &by_descriptor);
        EXPECT_EQ(by_descriptor.st_ino, by_path.st_ino)
            << c.what << ": the descriptor is the folder";
    }
    // At least one case fell back, and the fallback made there must be private.
    EXPECT_EQ(mode_of(fallback), 0700u);
}

TEST_F(InstanceFolder,
       FallbackUnderTheCacheIsMadePrivateAndAFolderOfTheWrongModeIsRefusedUnchanged) {
    // Neither a runtime nor a cache folder is given, so the fallback is built under home/.cache.
    const std::string home = make_folder("home", 0755);
    Result<Folder> made = private_folder({"", "", home, ::getuid()}, "app");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->path, home + "/.cache/app/runtime");
    // Every level private_folder had to create is made 0700, not only the last one.
    for (const std::string& path : {home + "/.cache", home + "/.cache/app", made->path}) {
        EXPECT_EQ(mode_of(path), 0700u) << path;
    }

    ::chmod(made->path.c_str(), 0755);
    // An existing runtime folder with a wider mode is refused, and the error names its path and
    // octal mode. The mode is not tightened.
    Result<Folder> wide = private_folder({"", "", home, ::getuid()}, "app");
    ASSERT_FALSE(wide.ok());
    EXPECT_NE(wide.error().find(made->path + " has mode 0755"), std::string::npos) << wide.error();
    EXPECT_EQ(mode_of(made->path), 0755u) << "a refused folder is left as it was";

    ::chmod(made->path.c_str(), 0700);
    ::chmod((home + "/.cache/app").c_str(), 0777);
    Result<Folder> open_parent = private_folder({"", "", home, ::getuid()}, "app");
    ASSERT_FALSE(open_parent.ok());
    EXPECT_NE(open_parent.error().find("other users may change"), std::string::npos);
    EXPECT_EQ(mode_of(home + "/.cache/app"), 0777u);

    // A relative cache folder with no home gives no usable fallback.
    EXPECT_FALSE(private_folder({"", "relative/cache", "", ::getuid()}, "app").ok());
}

TEST_F(InstanceFolder, FallbackThatIsALinkOrAnotherUsersIsRefusedWithNothingChanged) {
    // Another user's folder that a link or a shared parent would lead the start into.
    const std::string elsewhere = make_folder("elsewhere", 0755);
    make_folder("elsewhere/runtime", 0755);
    // Shared and sticky like a common temporary folder, so anyone could plant entries in it before
    // the start runs.
    const std::string cache = make_folder("shared", 01777);
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* said;
    };
    // Each case plants one trap. The refusal must quote its reason, and elsewhere must keep its
    // 0755 modes and stay empty. That shows nothing was chmod'ed or created through the link.
    const std::vector<Case> cases = {
        {"a link for the application's folder",
         [&] { fs::create_directory_symlink(elsewhere, cache + "/app"); }, "is a symbolic link"},
        {"a link for the runtime folder",
         [&] {
             fs::create_directory(cache + "/app");
             ::chmod((cache + "/app").c_str(), 0700);
             fs::create_directory_symlink(elsewhere + "/runtime", cache + "/app/runtime");
         },
         "is a symbolic link"},
        {"a plain file for the runtime folder",
         [&] {
             fs::create_directory(cache + "/app");
             ::chmod((cache + "/app").c_str(), 0700);
             std::ofstream(cache + "/app/runtime") << "x";
         },
         "is not a folder"},
    };
    for (const Case& c : cases) {
        c.make();
        Result<Folder> refused = private_folder({"", cache, "", ::getuid()}, "app");
        ASSERT_FALSE(refused.ok()) << c.what;
        EXPECT_NE(refused.error().find(c.said), std::string::npos)
            << c.what << ": " << refused.error();
        EXPECT_EQ(mode_of(elsewhere), 0755u) << c.what;
        EXPECT_EQ(mode_of(elsewhere + "/runtime"), 0755u) << c.what;
        EXPECT_EQ(names_in(elsewhere + "/runtime"), std::vector<std::string>{}) << c.what;
        // remove_all deletes the link itself, not what it points to, so elsewhere survives for the
        // next case.
        fs::remove_all(cache + "/app");
    }
    // The rest needs entries owned by another user, which only root can set up.
    if (::getuid() != 0) return;
    // Another user made the application's folder in the shared cache, open for anyone to add to.
    fs::create_directory(cache + "/app");
    ::chmod((cache + "/app").c_str(), 0777);
    // Owned by another user, the application's folder is refused before anything is made in it.
    ASSERT_EQ(::chown((cache + "/app").c_str(), NOBODY, NOBODY), 0);
    Result<Folder> foreign = private_folder({"", cache, "", ::getuid()}, "app");
    ASSERT_FALSE(foreign.ok());
    EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos)
        << foreign.error();
    EXPECT_EQ(names_in(cache + "/app"), std::vector<std::string>{}) << "nothing made inside it";
    // And the runtime folder itself another user's, with the right mode.
    fs::remove_all(cache + "/app");
    // Here the application's folder is the user's own and private. Only the runtime folder inside
    // belongs to someone else, so ownership must be checked at the last level too.
    make_folder("shared/app/runtime", 0700);
    ::chmod((cache + "/app").c_str(), 0700);
    ASSERT_EQ(::chown((cache + "/app/runtime").c_str(), NOBODY, NOBODY), 0);
    foreign = private_folder({"", cache, "", ::getuid()}, "app");
    ASSERT_FALSE(foreign.ok());
    EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos)
        << foreign.error();
}

TEST_F(InstanceFolder, AFolderSwappedAfterItsCheckCannotRedirectTheSocketOrTheLock) {
    Result<Folder> checked =
        private_folder({"", (root_ / "cache").string(), "", ::getuid()}, "app");
    ASSERT_TRUE(checked.ok()) << checked.error();
    const std::string path = checked->path;
    // The checked folder goes elsewhere and another takes its path before it is used.
    fs::rename(path, root_ / "moved");
    // The new folder at the old path is open to everyone, so anything placed there by path could
    // be redirected.
    make_folder("cache/app/runtime", 0777);
    // Both calls go through checked's descriptor. The socket and the lock therefore land in the
    // moved folder, and the path's new folder stays empty.
    Result<Listening> listening = listen_in_place(*checked, "app.instance");
    ASSERT_TRUE(listening.ok()) << listening.error();
    Result<LockFile> lock = open_lock_file(checked->fd.get(), checked->path, "app.instance.lock");
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(names_in(path), std::vector<std::string>{});
    EXPECT_EQ(names_in((root_ / "moved").string()),
              (std::vector<std::string>{"app.instance", "app.instance.lock"}));
    // Removing with the Listening's placed record deletes the socket only; the lock file stays.
    remove_own_socket(*checked, "app.instance", listening->placed);
    EXPECT_EQ(names_in((root_ / "moved").string()), std::vector<std::string>{"app.instance.lock"});
    ::close(listening->fd);
}

TEST_F(InstanceFolder, AFolderPathLongerThanASocketAddressStillTakesTheSocket) {
    // 60 + 1 + 60 characters below root_ already exceed sun_path. Yet the socket must still appear
    // at deep/app.instance.
    const std::string deep = make_folder(std::string(60, 'x') + "/" + std::string(60, 'y'), 0700);
    EXPECT_GT(deep.size(), sizeof(sockaddr_un::sun_path));
    Result<Listening> listening = listen_in_place(folder(deep), "app.instance");
    ASSERT_TRUE(listening.ok()) << listening.error();
    struct stat info {};
    ASSERT_EQ(::lstat((deep + "/app.instance").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    ::close(listening->fd);
}

TEST_F(InstanceFolder, SocketNamesDifferByDataFolderAndUser) {
    EXPECT_EQ(socket_name("app", 1000, "/home/u/.local/share/app"),
              socket_name("app", 1000, "/home/u/.local/share/app"));
    EXPECT_NE(socket_name("app", 1000, "/home/u/.local/share/app"),
              socket_name("app", 1000, "/home/v/.local/share/app"));
    // A different user id alone must also change the name. The expected name below shows the
    // layout: application name, user id, sixteen hex digits from the data folder, then
    // ".instance".
    EXPECT_NE(socket_name("app", 1000, "/d"), socket_name("app", 1001, "/d"));
    // FNV-1a of the empty text; the app tests compute the same name.
    EXPECT_EQ(socket_name("app", 7, ""), "app.7.cbf29ce484222325.instance");
}

TEST_F(InstanceFolder, LockIsHeldByOneHolderAtATimeAndFreedWhenItGoes) {
    const std::string data = (root_ / "data").string();
    // open_lock_beside makes the missing data folder, private, and instance.lock inside it.
    Result<LockFile> file = open_lock_beside(data);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->path, data + "/instance.lock");
    EXPECT_EQ(mode_of(data), 0700u) << "a data folder made for the lock is private";
    Result<std::optional<Lock>> first = Lock::try_take(*file);
    ASSERT_TRUE(first.ok() && first->has_value());
    // A second, separate open of the same file stands for another start. Its attempt reports busy
    // as a successful result holding no lock, not as an error.
    Result<LockFile> again = open_lock_beside(data);
    ASSERT_TRUE(again.ok());
    Result<std::optional<Lock>> second = Lock::try_take(*again);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());
    // Resetting the optional destroys the first Lock, and that frees the lock for the other open.
    first->reset();
    Result<std::optional<Lock>> third = Lock::try_take(*again);
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third->has_value());
}

TEST_F(InstanceFolder, TheRecordedSocketIsReadOnlyWhenItIsExactlyOneRecord) {
    const std::string path = (root_ / "lock").string();
    struct Case {
        std::string content;
        std::optional<std::string> read;
    };
    // Only "socket ", then an absolute path not ending in a slash or "..", then one final newline
    // passes. A missing newline, a second record, an embedded NUL, another keyword or a
    // 5000-character path each leave no record. The explicit length of 16 keeps the NUL in the
    // string.
    const std::vector<Case> cases = {
        {"socket /run/user/1/app.instance\n", "/run/user/1/app.instance"},
        {"socket /a b/c\n", "/a b/c"},
        {"", std::nullopt},
        {"socket /run/user/1/app.instance", std::nullopt},
        {"socket relative/app.instance\n", std::nullopt},
        {"socket /run/user/1/\n", std::nullopt},
        {"socket /run/user/1/..\n", std::nullopt},
        {"socket /run/x\nsocket /run/y\n", std::nullopt},
        {std::string("socket /run/x\0y\n", 16), std::nullopt},
        {"sock /run/x\n", std::nullopt},
        {"socket /" + std::string(5000, 'x') + "\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // Truncating and binary mode write the bytes exactly, including the NUL and a missing
        // final newline.
        std::ofstream(path, std::ios::trunc | std::ios::binary) << c.content;
        Descriptor fd(::open(path.c_str(), O_RDONLY));
        // Only the first 40 characters are shown on failure, keeping the 5000-character case
        // readable.
        EXPECT_EQ(recorded_socket(fd.get()), c.read) << c.content.substr(0, 40);
    }
}

TEST_F(InstanceFolder, ListeningReplacesAStaleSocketAFileOrAnEmptyFolderButNoFolderWithFiles) {
    const Folder at = folder(root_.string());
    const std::string name = "app.instance";
    const std::string path = (root_ / name).string();
    auto plain_file = [&] { std::ofstream(path) << "x"; };
    auto empty_folder = [&] { fs::create_directory(path); };
    // Listening and then closing leaves the socket file behind with nobody on it.
    auto stale_socket = [&] {
        Result<Listening> left = listen_in_place(at, name);
        ASSERT_TRUE(left.ok());
        ::close(left->fd);
    };
    // Each maker leaves something at the socket's path. listen_in_place must replace it with a
    // socket of mode 0600, and the path is cleared before the next maker runs.
    for (auto make : {std::function<void()>(plain_file), std::function<void()>(empty_folder),
                      std::function<void()>(stale_socket)}) {
        make();
        Result<Listening> listening = listen_in_place(at, name);
        ASSERT_TRUE(listening.ok()) << listening.error();
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ::close(listening->fd);
        fs::remove(path);
    }
    // A folder with an entry in it is refused, and the entry is kept.
    fs::create_directory(path);
    std::ofstream(path + "/kept") << "the user's";
    Result<Listening> refused = listen_in_place(at, name);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("cannot replace the folder at " + path), std::string::npos);
    EXPECT_TRUE(fs::exists(path + "/kept"));
}

// The running instance's side, answering each hand-over as told.
class Answerer {
  public:
    // If listening fails, fd_ is -1, so accept fails at once and the thread ends; a start then
    // finds nobody there.
    Answerer(const Folder& folder, const std::string& name, std::string answer)
        : answer_(std::move(answer)) {
        Result<Listening> listening = listen_in_place(folder, name);
        fd_ = listening.ok() ? listening->fd : -1;
        thread_ = std::thread([this] {
            while (!done_) {
                const int peer = ::accept(fd_, nullptr, nullptr);
                if (peer < 0) return;
                // Zeroed, so a short request ends in a NUL and compares as text. Only an exact
                // SHOW_REQUEST counts toward asked().
                char request[16] = {};
                if (::recv(peer, request, sizeof request, 0) > 0 && !answer_.empty()) {
                    if (std::string(request) == SHOW_REQUEST) ++asked_;
                    (void)!::send(peer, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                }
                // With an empty answer the connection is held open unanswered, so the start meets
                // silence until its deadline rather than a closed connection. Held descriptors are
                // closed in the destructor.
                if (answer_.empty())
                    held_.push_back(peer);
                else
                    ::close(peer);
            }
        });
    }
    // shutdown makes the blocked accept fail, which ends the thread. The listening descriptor is
    // closed only after join, so the thread never uses a closed descriptor.
    ~Answerer() {
        done_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int peer : held_) ::close(peer);
    }
    int asked() const { return asked_; }

  private:
    std::string answer_;
    int fd_ = -1;
    // done_ and asked_ are shared with the test's thread, hence atomic. held_ is read by the
    // destructor only after join.
    std::atomic<bool> done_{false};
    std::atomic<int> asked_{0};
    std::vector<int> held_;
    std::thread thread_;
};

// The holder of the lock of `place`, as a running instance is.
Held hold(Place place) {
    // A deadline of now means no waiting: with the lock free, the claim must be Held at once.
    Result<Claim> claimed = claim(std::move(place), Clock::now());
    EXPECT_TRUE(claimed.ok() && std::holds_alternative<Held>(*claimed));
    return std::get<Held>(std::move(*claimed));
}

TEST_F(InstanceFolder, LaterStartHandsOverOrGivesUpAtTheDeadlineAndNeverTouchesTheSocket) {
    const std::string runtime = make_folder("runtime", 0700);
    Held running = hold(place(runtime));
    {
        Answerer answering(running.folder, running.socket_name, std::string(SHOWN_ANSWER));
        // With SHOWN_ANSWER coming back, the later start hands over well before its 2000 ms
        // deadline.
        Result<Claim> claimed = claim(place(runtime), Clock::now() + milliseconds(2000));
        ASSERT_TRUE(claimed.ok());
        EXPECT_TRUE(std::holds_alternative<HandedOver>(*claimed));
    }
    struct Case {
        const char* what;
        std::optional<std::string> answer;  // none: nobody listens
    };
    // An empty answer keeps connections open in silence. A wrong answer is any other text. nullopt
    // leaves nobody listening at all.
    for (const Case& c : {Case{"silent", std::string()}, Case{"wrong answer", std::string("no\n")},
                          Case{"nobody listening", std::nullopt}}) {
        std::optional<Answerer> answering;
        if (c.answer) answering.emplace(running.folder, running.socket_name, *c.answer);
        // Read before the start, so a replacement of the socket by the start would show as a new
        // inode.
        const ino_t before = inode_of(running.socket_path());
        const auto start = Clock::now();
        Result<Claim> claimed = claim(place(runtime), start + milliseconds(400));
        const auto took = Clock::now() - start;
        ASSERT_TRUE(claimed.ok()) << c.what;
        EXPECT_TRUE(std::holds_alternative<Unanswered>(*claimed)) << c.what;
        // The start must keep trying until its 400 ms deadline and give up within 300 ms after it,
        // in every case.
        EXPECT_GE(took, milliseconds(400)) << c.what;
        EXPECT_LT(took, milliseconds(700)) << c.what;
        EXPECT_EQ(before, inode_of(running.socket_path()))
            << c.what << ": only the lock's holder replaces it";
    }
}

TEST_F(InstanceFolder, StartsWithDifferentRuntimeFoldersOnOneDataFolderMeetAtTheLock) {
    // Every place here uses the default root_/data, so all starts meet the lock beside it.
    Held running = hold(place(make_folder("session", 0700)));
    Answerer answering(running.folder, running.socket_name, std::string(SHOWN_ANSWER));
    // A shell without the session's runtime folder, and one with a runtime folder of its own.
    for (const std::string& runtime : {std::string(), make_folder("other", 0700)}) {
        // An empty runtime folder makes the start fall back to the cache folder. Both starts still
        // reach the session's socket and hand over, each asking once.
        Result<Claim> claimed = claim(place(runtime), Clock::now() + milliseconds(2000));
        ASSERT_TRUE(claimed.ok()) << claimed.error();
        EXPECT_TRUE(std::holds_alternative<HandedOver>(*claimed)) << "runtime " << runtime;
    }
    EXPECT_EQ(answering.asked(), 2);
    // Another data folder is other settings: its start runs, beside the first.
    Result<Claim> other = claim(place(root_ / "session", (root_ / "data2").string()), Clock::now());
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(std::holds_alternative<Held>(*other));
}

TEST_F(InstanceFolder, ADataFolderThatCannotHoldTheLockKeysOneInThePrivateFolder) {
    // A plain file where the data folder's parent should be, so open_lock_beside cannot make
    // root_/file/app.
    std::ofstream(root_ / "file") << "x";
    const std::string data = (root_ / "file" / "app").string();
    Place first = place(make_folder("runtime", 0700), data);
    // The lock then lives in the private runtime folder as the socket name plus ".lock", and the
    // note says why.
    EXPECT_EQ(first.lock_file.path, first.folder.path + "/" + first.socket_name + ".lock");
    EXPECT_NE(first.note.find("instead of one beside the settings"), std::string::npos);
    Held running = hold(std::move(first));
    // A second start with that data folder falls back to the same lock, finds it held and, with no
    // listener, gives up after 200 ms.
    Result<Claim> second = claim(place(root_ / "runtime", data), Clock::now() + milliseconds(200));
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(std::holds_alternative<Unanswered>(*second));
}

TEST_F(InstanceFolder, AStartWaitsForAClosingInstanceBeyondItsOwnDeadline) {
    const std::string runtime = make_folder("runtime", 0700);
    std::optional<Held> running = hold(place(runtime));
    {
        Answerer closing(running->folder, running->socket_name, std::string(CLOSING_ANSWER));
        const auto start = Clock::now();
        // CLOSING_ANSWER keeps the start waiting past its 200 ms deadline, up to the third
        // argument. The instance never ends, so the start gives up at 400 ms with closing set.
        Result<Claim> claimed = claim(place(runtime), start + milliseconds(200), milliseconds(400));
        ASSERT_TRUE(claimed.ok());
        ASSERT_TRUE(std::holds_alternative<Unanswered>(*claimed));
        EXPECT_TRUE(std::get<Unanswered>(*claimed).closing);
        EXPECT_GE(Clock::now() - start, milliseconds(400)) << "waited past its own deadline";
    }
    auto closing = std::make_unique<Answerer>(running->folder, running->socket_name,
                                              std::string(CLOSING_ANSWER));
    // After 600 ms the answerer stops first and the holder then frees the lock, well inside the
    // start's 3000 ms allowance. The main thread touches running again only after join.
    std::thread ends([&] {
        std::this_thread::sleep_for(milliseconds(600));
        closing.reset();
        running.reset();
    });
    // The start's own 200 ms deadline passes long before the holder ends; only the closing answer
    // keeps it waiting for the lock.
    Result<Claim> claimed =
        claim(place(runtime), Clock::now() + milliseconds(200), milliseconds(3000));
    ends.join();
    ASSERT_TRUE(claimed.ok());
    EXPECT_TRUE(std::holds_alternative<Held>(*claimed)) << "runs once the closing one has ended";
}

TEST_F(InstanceFolder, ASocketOfAnotherUserIsNeverHandedOverTo) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    const std::string runtime = make_folder("runtime", 0700);
    Held running = hold(place(runtime));
    // Another user's process listens at the instance's socket and says what an instance says.
    int ready[2];
    // The child writes one byte once it listens. If it dies first, read sees end of file, because
    // the parent has closed its own write end.
    ASSERT_EQ(::pipe(ready), 0);
    ::chmod(runtime.c_str(), 0777);
    ::chmod(root_.c_str(), 0711);
    // runtime is opened to all and root_ made traversable so the child, as another user, can bind
    // inside. runtime is back at 0700 before the claim, leaving a foreign socket in the private
    // folder.
    const pid_t other = ::fork();
    if (other == 0) {
        // All three ids are dropped, so the child cannot regain root. Each setup failure exits
        // with its own code.
        if (::setresuid(NOBODY, NOBODY, NOBODY) != 0) ::_exit(1);
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, running.socket_path().c_str());
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(server, 4) != 0)
            ::_exit(2);
        (void)!::write(ready[1], "y", 1);
        // Answers every connection as an instance would, forever; the parent ends it with SIGKILL.
        for (;;) {
            const int peer = ::accept(server, nullptr, nullptr);
            char request[16];
            (void)!::recv(peer, request, sizeof request, 0);
            (void)!::send(peer, SHOWN_ANSWER.data(), SHOWN_ANSWER.size(), MSG_NOSIGNAL);
            ::close(peer);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    const ssize_t listening = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::chmod(runtime.c_str(), 0700);
    // Reaped before the assertion, so a failed child is not left behind.
    if (listening != 1) ::waitpid(other, nullptr, 0);
    ASSERT_EQ(listening, 1) << "the other user's listener did not start";
    // The socket belongs to another user, so even SHOWN_ANSWER must not count. The start ends
    // Unanswered and says why.
    Result<Claim> claimed = claim(place(runtime), Clock::now() + milliseconds(300));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ASSERT_TRUE(claimed.ok()) << claimed.error();
    ASSERT_TRUE(std::holds_alternative<Unanswered>(*claimed));
    EXPECT_NE(std::get<Unanswered>(*claimed).detail.find("not the user's own instance"),
              std::string::npos);
}

TEST_F(InstanceFolder, LaterStartRunsOnceTheHolderIsGoneWhileItWaits) {
    const std::string runtime = make_folder("runtime", 0700);
    std::optional<Held> running = hold(place(runtime));
    // The holder lets go after 200 ms, well within the start's 3000 ms deadline.
    std::thread ends([&] {
        std::this_thread::sleep_for(milliseconds(200));
        running.reset();
    });
    Result<Claim> claimed = claim(place(runtime), Clock::now() + milliseconds(3000));
    ends.join();
    ASSERT_TRUE(claimed.ok());
    EXPECT_TRUE(std::holds_alternative<Held>(*claimed));
}

// Runs `job` in a child process as `uid` (when not this process's own), and gives its exit status,
// or -1 when it had not ended within `limit` (it is then killed).
int as_user_within(uid_t uid, std::chrono::milliseconds limit, const std::function<int()>& job) {
    // _exit ends the child without running the test program's exit handlers. 100 marks a failed
    // switch of user.
    const pid_t child = ::fork();
    if (child == 0) {
        if (uid != ::getuid() && ::setresuid(uid, uid, uid) != 0) ::_exit(100);
        ::_exit(job());
    }
    const auto until = Clock::now() + limit;
    int status = 0;
    // Polls every 10 ms with WNOHANG rather than blocking, so a child still running at the limit
    // can be killed.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    // -1 and -2 lie outside the 0 to 255 of an exit status, so neither is mistaken for a job's own
    // code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST_F(InstanceFolder, OnlyAPlainFileIsTakenAsTheLockAndAnythingElseFallsBackAtOnce) {
    // As a user who may not write what is there, a pipe would first be refused for writing.
    const uid_t user = ::getuid() == 0 ? NOBODY : ::getuid();
    ::chmod(root_.c_str(), 0755);
    // Each case puts something other than a plain file at data/instance.lock. root_ is opened to
    // 0755 so the other user can reach the folders.
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
    };
    // Opening a pipe can block, which the 2000 ms limit reports as -1.
    const std::vector<Case> cases = {
        {"a pipe the user may only read",
         [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0400), 0); }},
        {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a socket",
         [](const std::string& path) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strcpy(address.sun_path, path.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }},
        {"a link to a plain file",
         [this](const std::string& path) {
             std::ofstream(root_ / "target") << "kept";
             fs::create_symlink(root_ / "target", path);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // n names a fresh pair of folders per case and is incremented only after both names use
        // it.
        const std::string data = make_folder("data" + std::to_string(n), 0700);
        const std::string runtime = make_folder("runtime" + std::to_string(n++), 0700);
        const std::string lock = data + "/instance.lock";
        c.make(lock);
        // lchown changes the link itself, not its target, so every entry belongs to whoever runs
        // the start.
        for (const std::string& path : {data, runtime, lock}) {
            ASSERT_EQ(::lchown(path.c_str(), user, user), 0);
        }
        const auto before = fs::symlink_status(lock).type();
        // Each return code marks the step that went wrong, and 0 means the start fell back and
        // ran. Codes: 2 the lock was taken beside; 3 the error text was unexpected; 4 no place; 5
        // no note; 6 the claim was not Held.
        const int outcome = as_user_within(user, milliseconds(2000), [&] {
            Result<LockFile> beside = open_lock_beside(data);
            if (beside.ok()) return 2;
            // The lock path must be refused either as not a plain file or as a failed open, and
            // both messages name the path.
            if (beside.error() != lock + " is not a plain file" &&
                beside.error().rfind("cannot open " + lock + ": ", 0) != 0) {
                return 3;
            }
            Result<Place> fallback =
                place_for({runtime, (root_ / "cache").string(), "", user}, "app", data);
            if (!fallback.ok()) return 4;
            if (fallback->note.find("instead of one beside the settings") == std::string::npos)
                return 5;
            Result<Claim> claimed = claim(std::move(fallback).value(), Clock::now());
            return claimed.ok() && std::holds_alternative<Held>(*claimed) ? 0 : 6;
        });
        EXPECT_EQ(outcome, 0) << "-1: the start hung";
        EXPECT_EQ(fs::symlink_status(lock).type(), before) << "left as it was";
        // The fallback lock in the runtime folder, named from the user's id, shows where the start
        // ran.
        EXPECT_TRUE(fs::exists(runtime + "/" + socket_name("app", user, data) + ".lock"));
    }
    std::string target;
    std::ifstream(root_ / "target") >> target;
    EXPECT_EQ(target, "kept");
}

TEST_F(InstanceFolder, AStartHandsOverToTheListenerWhateverTheLockFileSays) {
    const std::string runtime = make_folder("runtime", 0700);
    const std::string lock_path = (root_ / "data" / "instance.lock").string();
    struct Case {
        const char* what;
        std::function<void()> after_start;  // what happened to the lock file while it ran
    };
    // Each case changes the lock file after the holder took it. A new start must still hand over,
    // asking once.
    for (const Case& c : {Case{"removed", [&] { fs::remove(lock_path); }},
                          Case{"replaced by another file", [&] {
                                   std::ofstream((root_ / "new").string()) << "a user's";
                                   fs::rename(root_ / "new", lock_path);
                               }}}) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, so the answerer and then the holder end at each iteration's
        // close, freeing the lock for the next case.
        std::optional<Held> running = hold(place(runtime));
        Answerer answering(running->folder, running->socket_name, std::string(SHOWN_ANSWER));
        c.after_start();
        Result<Claim> claimed = claim(place(runtime), Clock::now() + milliseconds(2000));
        ASSERT_TRUE(claimed.ok()) << claimed.error();
        EXPECT_TRUE(std::holds_alternative<HandedOver>(*claimed)) << "never a second instance";
        EXPECT_EQ(answering.asked(), 1);
    }
    // A listener that does not answer, with the lock free: still no second instance.
    Answerer silent(folder(runtime), socket_name("app", ::getuid(), (root_ / "data").string()),
                    std::string());
    // The start gives up after 300 ms, and its detail names the socket in the runtime folder where
    // it waited.
    Result<Claim> claimed = claim(place(runtime), Clock::now() + milliseconds(300));
    ASSERT_TRUE(claimed.ok());
    ASSERT_TRUE(std::holds_alternative<Unanswered>(*claimed));
    EXPECT_NE(std::get<Unanswered>(*claimed).detail.find("no answer on " + runtime + "/"),
              std::string::npos);
}

TEST_F(InstanceFolder, TheHolderTakesItsLockAgainWhenItsFileIsRemovedOrReplaced) {
    const std::string runtime = make_folder("runtime", 0700);
    Held running = hold(place(runtime));
    const std::string lock_path = running.lock.path();
    // The record takes the one-line "socket <path>\n" form that recorded_socket accepts.
    const std::string record = "socket " + running.socket_path() + "\n";
    const auto content = [&] {
        std::ifstream file(lock_path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // Stands for a new start: a fresh open of the lock beside the data folder and one attempt to
    // take it.
    const auto another_start_runs = [&] {
        Result<LockFile> file = open_lock_beside((root_ / "data").string());
        if (!file.ok()) return false;
        Result<std::optional<Lock>> lock = Lock::try_take(*file);
        return lock.ok() && lock->has_value();
    };
    EXPECT_TRUE(running.lock.keep());
    EXPECT_EQ(content(), record);
    // After removal, keep makes the file again, writes the record and locks it, so a new start
    // finds it busy.
    fs::remove(lock_path);
    EXPECT_TRUE(running.lock.keep());
    EXPECT_EQ(content(), record) << "made again, with the record";
    EXPECT_FALSE(another_start_runs());
    // A replacing file is taken over too, and its content becomes the record again.
    std::ofstream((root_ / "new").string()) << "other";
    fs::rename(root_ / "new", lock_path);
    EXPECT_TRUE(running.lock.keep());
    EXPECT_EQ(content(), record);
    EXPECT_FALSE(another_start_runs());
    // Something that is not a plain file cannot be taken, and stays.
    fs::remove(lock_path);
    ASSERT_EQ(::mkfifo(lock_path.c_str(), 0600), 0);
    EXPECT_FALSE(running.lock.keep());
    EXPECT_EQ(fs::symlink_status(lock_path).type(), fs::file_type::fifo);
}

TEST_F(InstanceFolder, AClosingInstanceRemovesOnlyTheSocketItMade) {
    // Both listeners use one name in one folder, so the second replaces the first's socket file.
    const Folder at = folder(make_folder("runtime", 0700));
    const std::string path = at.path + "/app.instance";
    Result<Listening> first = listen_in_place(at, "app.instance");
    ASSERT_TRUE(first.ok());
    // Another instance took the name since.
    Result<Listening> second = listen_in_place(at, "app.instance");
    ASSERT_TRUE(second.ok());
    const ino_t seconds = inode_of(path);
    // The first's record no longer matches the socket now there, so that socket must stay with its
    // inode unchanged.
    remove_own_socket(at, "app.instance", first->placed);
    ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(inode_of(path), seconds);
    remove_own_socket(at, "app.instance", second->placed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    ::close(first->fd);
    ::close(second->fd);
}

TEST_F(InstanceFolder, AnUnansweredHandOverNamesTheSocketsItTried) {
    // The running instance listens where its own environment put it; this start's folder differs.
    const std::string theirs = make_folder("theirs", 0700);
    const std::string ours = make_folder("ours", 0700);
    Held running = hold(place(theirs));
    const std::string own = ours + "/" + running.socket_name;
    struct Case {
        const char* what;
        bool listening;  // silently
        std::string said;
    };
    // With nobody there, both connects fail: the holder's socket is tried first, the start's own
    // folder second, each with the system's error text, joined by "; ". A silent listener at the
    // holder's path leaves that single entry.
    for (const Case& c :
         {Case{"nobody there", false,
               "cannot connect to " + running.socket_path() + ": No such file or directory; " +
                   "cannot connect to " + own + ": No such file or directory"},
          Case{"a silent listener", true, "no answer on " + running.socket_path()}}) {
        std::optional<Answerer> silent;
        if (c.listening) silent.emplace(running.folder, running.socket_name, std::string());
        Result<Claim> claimed = claim(place(ours), Clock::now() + milliseconds(200));
        ASSERT_TRUE(claimed.ok()) << c.what;
        ASSERT_TRUE(std::holds_alternative<Unanswered>(*claimed)) << c.what;
        EXPECT_EQ(std::get<Unanswered>(*claimed).detail, c.said) << c.what;
    }
}

TEST(HandoverDeadline, CountsFromTheStartOfTheProcess) {
    // This test program has been running for a while already; the deadline is not five seconds from
    // now but from its start.
    std::this_thread::sleep_for(milliseconds(300));
    // The sleep guarantees the process has run at least 300 ms. With 50 ms slack, at most
    // HANDOVER_WAIT minus 250 ms may remain, and a positive rest shows the deadline has not
    // passed.
    const auto left = handover_deadline() - Clock::now();
    EXPECT_LE(left, HANDOVER_WAIT - milliseconds(250));
    EXPECT_GT(left, std::chrono::seconds(0));
}

}  // namespace
}  // namespace parlandrix::framework::instance
