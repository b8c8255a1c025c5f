// The single instance's folder, lock and hand-over without a display: real files, a real lock and
// a real local socket in a temporary folder.
#include "framework/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace parlandrix::framework::instance {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A uid other than the test's, given to a folder by chown to make it another user's; the cases
// that use it run only as root, which such a chown needs.
constexpr uid_t NOBODY = 65534;

// Each test gets a fresh folder from mkdtemp, removed with everything in it afterwards, so real
// files, locks and sockets never collide between tests.
class InstanceFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the buffer then holds the created path.
        std::string pattern = (fs::temp_directory_path() / "instance-lock-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // chmod after creation sets the exact mode, since create_directories applies the umask.
    std::string make_folder(const std::string& name, mode_t mode) {
        const fs::path path = root_ / name;
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path.string();
    }
    // Masking with 07777 keeps the sticky, setuid and setgid bits, so 01777 can be told apart from
    // 0777.
    static mode_t mode_of(const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    Paths paths() const {
        return Paths{(root_ / "app.instance").string(), (root_ / "app.instance.lock").string()};
    }

    fs::path root_;
};

// private_folder takes the runtime folder, the cache folder, a home folder and the user id. The
// runtime folder is returned only when it is absolute, present, owned by the user and of mode
// 0700; every other case falls back to the cache plus app/runtime.
TEST_F(InstanceFolder, RuntimeFolderIsUsedOnlyWhenItIsTheUsersOwnWithMode0700) {
    const std::string cache = (root_ / "cache").string();
    const std::string fallback = cache + "/app/runtime";
    struct Case {
        const char* what;
        std::string runtime_dir;
        mode_t mode;
        bool foreign;
        std::string expected;
    };
    const std::string good = make_folder("good", 0700);
    std::vector<Case> cases = {
        {"own, 0700", good, 0700, false, good},
        {"unset", "", 0, false, fallback},
        {"relative", "good", 0700, false, fallback},
        {"readable by the group", make_folder("wide", 0750), 0750, false, fallback},
        {"sticky and shared", make_folder("shared", 01777), 01777, false, fallback},
        {"missing", (root_ / "missing").string(), 0, false, fallback},
    };
    // The foreign case needs root to chown the folder to another user, so it is added only then.
    if (::getuid() == 0) {
        const std::string foreign = make_folder("foreign", 0700);
        ASSERT_EQ(::chown(foreign.c_str(), NOBODY, NOBODY), 0);
        cases.push_back({"another user's, 0700", foreign, 0700, true, fallback});
    }
    for (const Case& c : cases) {
        Result<std::string> folder =
            private_folder({c.runtime_dir, cache, "/nonexistent", ::getuid()}, "app");
        ASSERT_TRUE(folder.ok()) << c.what << ": " << folder.error();
        EXPECT_EQ(*folder, c.expected) << c.what;
    }
    // The fallback created along the way is private.
    EXPECT_EQ(mode_of(fallback), 0700u);
}

TEST_F(InstanceFolder, FallbackUnderTheCacheIsMadePrivateAndRefusedWhenItIsNotTheUsers) {
    // With neither a runtime nor a cache folder set, the fallback goes under home/.cache and is
    // created with mode 0700.
    const std::string home = make_folder("home", 0755);
    Result<std::string> made = private_folder({"", "", home, ::getuid()}, "app");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(*made, home + "/.cache/app/runtime");
    EXPECT_EQ(mode_of(*made), 0700u);

    ::chmod(made->c_str(), 0755);
    // The folder was widened to 0755 just above, so asking again must tighten it back to 0700
    // rather than fail.
    ASSERT_TRUE(private_folder({"", "", home, ::getuid()}, "app").ok());
    EXPECT_EQ(mode_of(*made), 0700u) << "an own folder with a wider mode is made private again";

    // A relative cache with no home is refused instead of falling back.
    EXPECT_FALSE(private_folder({"", "relative/cache", "", ::getuid()}, "app").ok());
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(made->c_str(), NOBODY, NOBODY), 0);
        Result<std::string> foreign = private_folder({"", "", home, ::getuid()}, "app");
        ASSERT_FALSE(foreign.ok());
        EXPECT_NE(foreign.error().find("not a folder of the user's own"), std::string::npos);
    }
}

TEST_F(InstanceFolder, SocketPathTooLongForALocalSocketIsRefused) {
    // The short runtime folder fits, while a 91-character one with the same id makes a socket path
    // too long for a local socket address and is refused with a "longer than" text.
    EXPECT_TRUE(instance_paths("/run/user/1000", "dev.tessaline.parlandrix", 1000).ok());
    Result<Paths> paths = instance_paths("/" + std::string(90, 'x'), "dev.tessaline.parlandrix", 0);
    ASSERT_FALSE(paths.ok());
    EXPECT_NE(paths.error().find("longer than"), std::string::npos);
}

TEST_F(InstanceFolder, LockIsHeldByOneHolderAtATimeAndFreedWhenItGoes) {
    const std::string path = paths().lock;
    // try_take gives an empty optional, not an error, when the lock is held. A second try from
    // this same process is refused too, and resetting the first holder lets a third take it.
    Result<std::optional<Lock>> first = Lock::try_take(path);
    ASSERT_TRUE(first.ok() && first->has_value());
    Result<std::optional<Lock>> second = Lock::try_take(path);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());
    first->reset();
    Result<std::optional<Lock>> third = Lock::try_take(path);
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third->has_value());
}

// A plain file, an empty folder and a socket nobody listens on are each replaced by a listening
// socket of mode 0600, but a folder holding a file is refused and the file survives.
TEST_F(InstanceFolder, ListeningReplacesAStaleSocketAFileOrAnEmptyFolderButNoFolderWithFiles) {
    const std::string path = paths().socket;
    auto plain_file = [&] { std::ofstream(path) << "x"; };
    auto empty_folder = [&] { fs::create_directory(path); };
    auto stale_socket = [&] {
        // Closing without unlinking leaves a socket file that nobody listens on.
        Result<int> left = listen_in_place(path);
        ASSERT_TRUE(left.ok());
        ::close(*left);
    };
    for (auto make : {std::function<void()>(plain_file), std::function<void()>(empty_folder),
                      std::function<void()>(stale_socket)}) {
        make();
        Result<int> listening = listen_in_place(path);
        ASSERT_TRUE(listening.ok()) << listening.error();
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ::close(*listening);
        // Removed so the next case starts with nothing at the path.
        fs::remove(path);
    }
    fs::create_directory(path);
    std::ofstream(path + "/kept") << "the user's";
    Result<int> refused = listen_in_place(path);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("cannot replace the folder at " + path), std::string::npos);
    EXPECT_TRUE(fs::exists(path + "/kept"));
}

// The running instance's side, answering each hand-over as told.
class Answerer {
  public:
    // Listens in the constructor and accepts on its own thread. After reading one request it sends
    // the given answer; with an empty answer it sends nothing and holds the connection open, so
    // the other side waits.
    Answerer(const std::string& path, std::string answer) : answer_(std::move(answer)) {
        Result<int> listening = listen_in_place(path);
        // When listening fails, fd_ is -1, so accept fails at once and the thread ends.
        fd_ = listening.ok() ? *listening : -1;
        thread_ = std::thread([this] {
            while (!done_) {
                const int peer = ::accept(fd_, nullptr, nullptr);
                if (peer < 0) return;
                char request[16] = {};
                // MSG_NOSIGNAL keeps a peer that already hung up from raising SIGPIPE, and the
                // (void)! discards send's result.
                if (::recv(peer, request, sizeof request, 0) > 0 && !answer_.empty()) {
                    (void)!::send(peer, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                }
                if (answer_.empty())
                    held_.push_back(peer);
                else
                    ::close(peer);
            }
        });
    }
    ~Answerer() {
        // shutdown wakes the thread blocked in accept so that join can return. Held connections
        // are closed only after the join, because the thread appends to held_.
        done_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int peer : held_) ::close(peer);
    }

  private:
    std::string answer_;
    int fd_ = -1;
    std::atomic<bool> done_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// With the lock held here, a later start that gets the shown answer hands over. A silent listener,
// a wrong answer or no listener yields Unanswered, and only once the 400 ms deadline has passed,
// in under 700 ms, with the socket file's inode left unchanged.
TEST_F(InstanceFolder, LaterStartHandsOverOrGivesUpAtTheDeadlineAndNeverTouchesTheSocket) {
    const Paths at = paths();
    Result<std::optional<Lock>> running = Lock::try_take(at.lock);
    ASSERT_TRUE(running.ok() && running->has_value());

    {
        Answerer answering(at.socket, std::string(SHOWN_ANSWER));
        Result<Claim> claimed = claim(at, Clock::now() + milliseconds(2000));
        ASSERT_TRUE(claimed.ok());
        EXPECT_TRUE(std::holds_alternative<HandedOver>(*claimed));
    }
    struct Case {
        const char* what;
        std::optional<std::string> answer;  // none: nobody listens
    };
    for (const Case& c : {Case{"silent", std::string()}, Case{"wrong answer", std::string("no\n")},
                          Case{"nobody listening", std::nullopt}}) {
        std::optional<Answerer> answering;
        if (c.answer) answering.emplace(at.socket, *c.answer);
        struct stat before {};
        ::lstat(at.socket.c_str(), &before);
        const auto start = Clock::now();
        Result<Claim> claimed = claim(at, start + milliseconds(400));
        const auto took = Clock::now() - start;
        ASSERT_TRUE(claimed.ok()) << c.what;
        EXPECT_TRUE(std::holds_alternative<Unanswered>(*claimed)) << c.what;
        EXPECT_GE(took, milliseconds(400)) << c.what;
        EXPECT_LT(took, milliseconds(700)) << c.what;
        struct stat after {};
        ::lstat(at.socket.c_str(), &after);
        EXPECT_EQ(before.st_ino, after.st_ino) << c.what << ": only the lock's holder replaces it";
    }
}

TEST_F(InstanceFolder, LaterStartRunsOnceTheHolderIsGoneWhileItWaits) {
    const Paths at = paths();
    Result<std::optional<Lock>> running = Lock::try_take(at.lock);
    ASSERT_TRUE(running.ok() && running->has_value());
    // The holder lets go after 200 ms, well within the 3,000 ms deadline, so claim must take the
    // lock itself and return Held.
    std::thread ends([&] {
        std::this_thread::sleep_for(milliseconds(200));
        running->reset();
    });
    Result<Claim> claimed = claim(at, Clock::now() + milliseconds(3000));
    ends.join();
    ASSERT_TRUE(claimed.ok());
    EXPECT_TRUE(std::holds_alternative<Held>(*claimed));
}

TEST(HandoverDeadline, CountsFromTheStartOfTheProcess) {
    // This test program has been running for a while already; the deadline is not five seconds from
    // now but from its start.
    std::this_thread::sleep_for(milliseconds(300));
    const auto left = handover_deadline() - Clock::now();
    // After the 300 ms sleep and whatever ran before it, at most HANDOVER_WAIT less 250 ms can
    // remain, a bound 50 ms short of the sleep.
    EXPECT_LE(left, HANDOVER_WAIT - milliseconds(250));
    EXPECT_GT(left, std::chrono::seconds(0));
}

}  // namespace
}  // namespace parlandrix::framework::instance
