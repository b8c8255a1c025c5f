// The shell's pieces that need no display: command routing, the store, the embedded files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/dispatch_command.hpp"
#include "app/page_files.hpp"
#include "credentials/memory_credential_store.hpp"
#include "framework/asset_scheme.hpp"
#include "framework/bounded_json.hpp"
#include "framework/graphics_backend.hpp"
#include "framework/store.hpp"
#include "service/api_key.hpp"

namespace parlandrix {
namespace {

using nlohmann::json;

// One call's answer, which may come from another thread.
struct Answer {
    // Guards `calls` and `result`; the responder may run on a different thread from the test.
    std::mutex mutex;
    std::condition_variable arrived;
    // Counts every answer, so a test can detect a second answer as well as a missing one.
    int calls = 0;
    std::optional<service::CommandResult> result;

    // Each answer replaces any earlier result and bumps the count. notify_all wakes a waiter that
    // is blocked in wait.
    void take(service::CommandResult answer) {
        std::lock_guard lock(mutex);
        ++calls;
        result.emplace(std::move(answer));
        arrived.notify_all();
    }
    // Returns true once any answer has arrived, including one that came before the wait began,
    // because the predicate checks `calls`. Returns false once the limit passes, which defaults to
    // 10 s.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [this] { return calls > 0; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// The responder holds a reference to `answer`, so the Answer must outlive the moment the command
// answers, possibly on another thread.
framework::Invocation invocation(std::string command, json args, Answer& answer) {
    framework::Invocation call;
    call.command = std::move(command);
    call.args.body = std::move(args);
    call.responder = [&answer](service::CommandResult result) { answer.take(std::move(result)); };
    call.window_label = "main";
    return call;
}

// A store whose writes wait at a gate, as a Secret Service call waits on an unlock prompt.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    // Counts the caller as waiting and wakes wait_for_caller, then blocks until release. `open` is
    // never reset, so after one release every later pass goes straight through.
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --waiting;
    }
    // True once some caller is blocked inside pass; false if none arrives within 10 s.
    bool wait_for_caller() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return waiting > 0; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Only writes wait at the gate; reads and erases go straight to the inner memory store.
class GatedStore final : public service::CredentialStore {
  public:
    GatedStore(platform::MemoryCredentialStore inner, std::shared_ptr<Gate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}
    service::CredentialOutcome<std::vector<std::uint8_t>> read_generic(
        std::string_view target) override {
        return inner_.read_generic(target);
    }
    service::CredentialOutcome<service::CredentialDone> write_generic(
        const service::GenericCredential& credential) override {
        gate_->pass();
        return inner_.write_generic(credential);
    }
    service::CredentialOutcome<service::CredentialDone> erase_generic(
        std::string_view target) override {
        return inner_.erase_generic(target);
    }

  private:
    platform::MemoryCredentialStore inner_;
    std::shared_ptr<Gate> gate_;
};

// Puts a zero byte after each ASCII character, so "ab" becomes 'a', 0, 'b', 0. The tests compare
// the stored key blob against this form.
std::string utf16le(std::string_view ascii) {
    std::string bytes;
    for (char c : ascii) bytes += {c, '\0'};
    return bytes;
}

// Each test gets a fresh memory store and services built around it. `store.call_count()` is how
// tests check whether the store was touched.
struct Dispatcher : ::testing::Test {
    platform::MemoryCredentialStore store;
    app::CommandServices services{std::make_unique<platform::MemoryCredentialStore>(store)};

    // Requires that dispatch_command claims the command and that exactly one answer arrives within
    // 10 s. It returns that answer for the test to inspect.
    std::optional<service::CommandResult> run(std::string command, json args = json::object()) {
        Answer answer;
        framework::Invocation call = invocation(std::move(command), std::move(args), answer);
        EXPECT_TRUE(app::dispatch_command(services, call));
        EXPECT_TRUE(answer.wait());
        EXPECT_EQ(answer.count(), 1);
        return answer.result;
    }
};

// Near-misses of a real name are refused: different case, surrounding whitespace, a trailing
// newline, a missing letter, the empty name and a plugin command. Each refusal returns false,
// sends no answer, leaves the responder in the call and never reaches the store.
TEST_F(Dispatcher, NamesThatAreNotExactlyOneOfTheSevenAreLeftToTheFramework) {
    for (const char* name :
         {"Has_api_key", "has_api_key ", " has_api_key", "HAS_API_KEY", "clear_api_keys",
          "create_streams", "translate_frame\n", "keepalive", "", "plugin:window|show"}) {
        Answer answer;
        framework::Invocation call = invocation(name, json::object(), answer);
        EXPECT_FALSE(app::dispatch_command(services, call)) << name;
        EXPECT_EQ(answer.count(), 0) << name;
        EXPECT_TRUE(call.responder) << "the responder stays with the framework: " << name;
    }
    EXPECT_EQ(store.call_count(), 0u);
}

TEST_F(Dispatcher, SaveWithoutAnApiKeyIsRefusedBeforeTheStoreIsTouched) {
    // A key is saved first, so the final has_api_key can show that the refused saves left it in
    // place.
    ASSERT_EQ(run("save_api_key", {{"apiKey", "tsn_fake_first"}})->value(), "null");
    const std::size_t calls = store.call_count();
    // Each argument set lacks a string `apiKey`: it is absent, null, a number, or under another
    // name. Each error quotes both the argument name and the command name.
    for (json args :
         {json::object(), json{{"apiKey", nullptr}}, json{{"apiKey", 5}}, json{{"api_key", "x"}}}) {
        std::optional<service::CommandResult> answer = run("save_api_key", args);
        ASSERT_FALSE(answer->ok()) << args;
        EXPECT_NE(answer->error().find("`apiKey`"), std::string::npos) << answer->error();
        EXPECT_NE(answer->error().find("`save_api_key`"), std::string::npos);
    }
    EXPECT_EQ(store.call_count(), calls);
    EXPECT_EQ(run("has_api_key")->value(), "true");
}

TEST_F(Dispatcher, KeyCommandsAnswerFromTheirQueueAndIgnoreArgumentsTheyDoNotRead) {
    EXPECT_EQ(run("has_api_key", {{"apiKey", "ignored"}})->value(), "false");
    // A key with surrounding spaces and an extra, unread argument is still accepted.
    EXPECT_EQ(run("save_api_key", {{"apiKey", " tsn_fake_key "}, {"extra", true}})->value(),
              "null");
    EXPECT_EQ(run("has_api_key", {{"x", 1}})->value(), "true");
    EXPECT_EQ(run("clear_api_key", {{"apiKey", "ignored"}})->value(), "null");
    EXPECT_EQ(run("has_api_key")->value(), "false");
    // Makes the store fail, so has_api_key answers with a non-empty error instead of a value.
    store.fail_next_call(5);
    std::optional<service::CommandResult> failed = run("has_api_key");
    ASSERT_FALSE(failed->ok());
    EXPECT_FALSE(failed->error().empty());
}

// A save that waits (on an unlock prompt) holds neither the dispatching thread nor has_api_key;
// the changes behind it keep their order.
TEST(KeyCommandQueue, WaitingSaveBlocksNoOneAndLaterChangesKeepTheirOrder) {
    platform::MemoryCredentialStore memory;
    auto gate = std::make_shared<Gate>();
    app::CommandServices services{std::make_unique<GatedStore>(memory, gate)};
    // The elements keep fixed addresses, because each responder holds a reference to one of them.
    std::deque<Answer> answers(4);
    std::vector<std::pair<std::string, json>> calls = {
        {"save_api_key", {{"apiKey", "tsn_fake_first"}}},
        {"clear_api_key", json::object()},
        {"save_api_key", {{"apiKey", "tsn_fake_last"}}},
        {"has_api_key", json::object()}};
    // All four commands are dispatched before anything waits. Dispatch returns even though the
    // first save will block at the gate.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        framework::Invocation call = invocation(calls[i].first, calls[i].second, answers[i]);
        ASSERT_TRUE(app::dispatch_command(services, call));
    }
    // From here on, the first save is blocked inside write_generic.
    ASSERT_TRUE(gate->wait_for_caller());
    // has_api_key answers while the save is blocked. It reads false because none of the three
    // changes has reached the store yet.
    ASSERT_TRUE(answers[3].wait()) << "has_api_key waited behind the save";
    EXPECT_EQ(answers[3].result->value(), "false");
    // The clear and the second save stay unanswered while the first save is blocked, because they
    // are queued behind it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(answers[i].count(), 0) << i;

    gate->release();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(answers[i].wait()) << i;
        EXPECT_EQ(answers[i].result->value(), "null") << i;
    }
    const auto stored = memory.stored(service::CREDENTIAL_TARGET_NAME);
    ASSERT_TRUE(stored.has_value());
    // The stored blob is "tsn_fake_last" in UTF-16LE. That holds only if save, clear and save ran
    // in the order they were dispatched.
    EXPECT_EQ(std::string(stored->blob.begin(), stored->blob.end()), utf16le("tsn_fake_last"));
}

// Quitting while a save waits on a prompt nobody answers neither hangs nor answers afterwards.
TEST(KeyCommandQueue, ShutdownLeavesAWaitingSaveBehindAndAnswersTheQueuedOnes) {
    platform::MemoryCredentialStore memory;
    auto gate = std::make_shared<Gate>();
    // The services are on the heap, so the test can destroy them while the save is still blocked.
    auto services =
        std::make_unique<app::CommandServices>(std::make_unique<GatedStore>(memory, gate));
    Answer waiting;
    Answer queued;
    framework::Invocation first =
        invocation("save_api_key", {{"apiKey", "tsn_fake_first"}}, waiting);
    framework::Invocation second = invocation("clear_api_key", json::object(), queued);
    ASSERT_TRUE(app::dispatch_command(*services, first));
    ASSERT_TRUE(app::dispatch_command(*services, second));
    // The save is now blocked at the gate, and the clear is queued behind it.
    ASSERT_TRUE(gate->wait_for_caller());

    const auto started = std::chrono::steady_clock::now();
    // Destroying the services must return within 3 s, although the blocked save is never released
    // before then.
    services.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // The queued clear gets exactly one answer: the shutdown error rather than its result.
    ASSERT_EQ(queued.count(), 1);
    EXPECT_EQ(queued.result->error(), "Parlandrix is shutting down.");

    // The test still holds the gate, so it can release the abandoned write after the services are
    // gone. Even once that write finishes, its responder must not be called.
    gate->release();
    EXPECT_FALSE(waiting.wait(std::chrono::milliseconds(300)))
        << "an answer came after the shutdown";
}

// With no flags, software drawing follows only from a missing render node. `--disable-gpu` forces
// it wherever it appears as a whole flag, after another flag or separated by a tab. Longer flags
// that merely contain it, such as `--disable-gpu-compositing` and `--no-disable-gpu`, do not.
TEST(GraphicsBackend, SoftwareDrawingWhenTheEngineHasNoGpu) {
    struct Case {
        const char* flags;
        bool render_node;
        bool without_gpu;
    };
    for (const Case& c :
         {Case{"", true, false}, Case{"", false, true}, Case{"--disable-gpu", true, true},
          Case{"--ignore-certificate-errors-spki-list=x --disable-gpu", true, true},
          Case{"--disable-gpu-compositing", true, false},
          Case{"--no-disable-gpu --enable-logging", true, false},
          Case{"--disable-gpu\t--enable-logging", true, true}}) {
        EXPECT_EQ(framework::runs_without_gpu(c.flags, c.render_node), c.without_gpu)
            << "flags \"" << c.flags << "\", render node " << c.render_node;
    }
}

// Relative paths are normalized inside the folder: "a/./b/../c.json" becomes "/data/app/a/c.json".
// Empty, absolute and escaping paths are refused, and so are "." and ".." (the folder itself or
// its parent) and "~/x.json".
TEST(StorePath, StaysInsideTheDataFolder) {
    EXPECT_EQ(framework::resolve_store_path("/data/app", "settings.json").value(),
              "/data/app/settings.json");
    EXPECT_EQ(framework::resolve_store_path("/data/app", "a/./b/../c.json").value(),
              "/data/app/a/c.json");
    for (const char* path :
         {"", "/etc/passwd", "../settings.json", "a/../../x.json", "..", ".", "~/x.json"}) {
        EXPECT_FALSE(framework::resolve_store_path("/data/app", path).ok()) << path;
    }
}

// Gives an empty string when the file cannot be opened, so a comparison with the expected text
// fails instead of throwing.
std::string read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// How long after `since` the file appeared, or -1 when it had not within 5 s.
qint64 wait_for_file(const QString& path, const QElapsedTimer& since) {
    // Events are pumped in 5 ms slices, because the pending save only happens while the event loop
    // runs.
    while (!QFile::exists(path) && since.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return QFile::exists(path) ? since.elapsed() : -1;
}

TEST(Store, WritesItselfWithTwoSpaceIndentAfterAChangeAndKeepsDefaultsUntilThen) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    // The last argument, 250, is the delay in ms between a change and its automatic save.
    framework::Store store(path.toStdString(), {{"settings", {{"targetLanguage", "English"}}}},
                           250);
    // Reloading with no file yields the defaults and creates nothing.
    ASSERT_TRUE(store.reload().ok());
    EXPECT_EQ(store.get("settings"), json({{"targetLanguage", "English"}}));
    EXPECT_FALSE(QFile::exists(path)) << "loading writes nothing";

    QElapsedTimer since_change;
    since_change.start();
    store.set("settings", {{"targetLanguage", "German"}, {"refreshMs", 1000}});
    const qint64 written_after = wait_for_file(path, since_change);
    ASSERT_GE(written_after, 0) << "no auto-save";
    // The write waits its 250 ms (a coarse timer may fire up to 5% early) and not much longer.
    EXPECT_GE(written_after, 235);
    EXPECT_LT(written_after, 2000);
    // The keys come out sorted, refreshMs before targetLanguage, although they were set in the
    // opposite order. The text is indented by two spaces and has no trailing newline.
    EXPECT_EQ(read_text(path),
              "{\n  \"settings\": {\n    \"refreshMs\": 1000,\n    \"targetLanguage\": "
              "\"German\"\n  }\n}");

    // A second store over the same file takes "settings" from the file. "other", which the file
    // lacks, comes from this store's defaults.
    framework::Store again(path.toStdString(), {{"settings", nullptr}, {"other", 1}}, 250);
    ASSERT_TRUE(again.reload().ok());
    EXPECT_EQ(again.get("settings"), json({{"refreshMs", 1000}, {"targetLanguage", "German"}}));
    EXPECT_EQ(again.get("other"), json(1));
    // reset returns to this store's defaults, so "settings" becomes null rather than the loaded
    // value.
    again.reset();
    EXPECT_EQ(again.get("settings"), json(nullptr));
}

// The 60 s delay never elapses within the test. The change is still written when the store is
// destroyed, and the missing "nested" folder is created for it.
TEST(Store, AChangeWaitingForItsWriteIsNotLostWhenTheStoreCloses) {
    QTemporaryDir dir;
    const QString path = dir.filePath("nested/settings.json");
    {
        framework::Store store(path.toStdString(), json::object(), 60000);
        store.set("key", "value");
    }
    EXPECT_EQ(json::parse(read_text(path)), json({{"key", "value"}}));
}

TEST(Store, ADamagedFileIsSetAsideAndTheDefaultsServe) {
    // Each content is damaged in a different way: broken syntax, an array at the top, a bare
    // string, and an empty file.
    for (const char* damaged : {"{not json", "[1, 2]", "\"text\"", ""}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damaged);
        }
        // std::nullopt as the delay means no automatic save is scheduled.
        framework::Store store(path.toStdString(), {{"a", 1}}, std::nullopt);
        ASSERT_TRUE(store.reload().ok()) << damaged;
        EXPECT_EQ(store.entries(), json({{"a", 1}})) << damaged;
        // The damaged file is moved aside byte for byte to ".corrupt", nothing is left at the
        // path, and reload still succeeds.
        EXPECT_EQ(read_text(path + ".corrupt"), damaged);
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST(Store, AFileNestedTooDeepIsRefusedWithAClearErrorAndKeptAsItIs) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    // An object holding 100000 nested arrays, far past the 128-level limit in the expected error.
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(deep.data(), static_cast<qint64>(deep.size()));
    }
    framework::Store store(path.toStdString(), {{"a", 1}}, std::nullopt);
    Status read = store.reload();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "store file " + path.toStdString() +
                                " holds more than 128 levels of nested arrays and objects");
    // Unlike damaged syntax, a too-deep file makes reload fail, is left in place, and is not moved
    // to ".corrupt".
    EXPECT_EQ(read_text(path), deep);
    EXPECT_FALSE(QFile::exists(path + ".corrupt"));
}

void write_file(const QString& path, const std::string& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())),
              static_cast<qint64>(text.size()));
}

// A file system mounted for one test and gone after it; needs root, else the test is skipped.
class Mount {
  public:
    Mount(const QString& at, const char* source, const char* type, unsigned long flags,
          const char* options)
        : at_(at.toStdString()) {
        // Only a successful mount is recorded, so the destructor never unmounts something it did
        // not mount.
        mounted_ = ::mount(source, at_.c_str(), type, flags, options) == 0;
    }
    ~Mount() {
        // MNT_DETACH unmounts lazily, so a file still open under the mount does not keep the
        // unmount from happening.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Makes a bind mount read-only.
    bool make_read_only() {
        // A first bind mount ignores MS_RDONLY, so read-only needs this separate remount of the
        // bind.
        return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
               0;
    }

  private:
    std::string at_;
    bool mounted_ = false;
};

// Names sorted and joined, so that a failure prints them as text.
std::string sorted(QStringList names) {
    // Sorting makes comparisons independent of the order in which the directory lists its entries.
    names.sort();
    return names.join(QLatin1String(", ")).toStdString();
}

std::string names_in(const QString& folder) {
    // Lists every entry, including hidden ones and links or pipes, but not "." and "..". Tests use
    // it to show that no temporary or extra file was left behind.
    return sorted(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                         QDir::NoDotAndDotDot));
}

// Fills the file system under `path` until it has no room left.
void fill(const QString& path) {
    QFile file(path);
    // Unbuffered, so each write reaches the file system, and the loop ends as soon as a write
    // fails with the disk full.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const std::string block(4096, 'x');
    while (file.write(block.data(), static_cast<qint64>(block.size())) > 0) {
    }
}

TEST(Store, ASaveOnAFullDiskFailsAndKeepsTheOldFileWhole) {
    QTemporaryDir dir;
    // A 64 KiB tmpfs over the temporary folder, so it can be filled in a few writes.
    Mount disk(dir.path(), "tmpfs", "tmpfs", 0, "size=64k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const QString path = dir.filePath("settings.json");
    framework::Store store(path.toStdString(), json::object(), std::nullopt);
    store.set("settings", {{"targetLanguage", "German"}});
    ASSERT_TRUE(store.save().ok());
    const std::string before = read_text(path);
    fill(dir.filePath("filler"));

    // The 8192-byte padding cannot fit on the full disk, so this save must fail.
    store.set("settings", {{"targetLanguage", "French"}, {"padding", std::string(8192, 'p')}});
    const Status saved = store.save();
    ASSERT_FALSE(saved.ok());
    // The error names the path and ends in the system's own reason.
    EXPECT_EQ(saved.error(),
              "failed to write store file " + path.toStdString() + ": No space left on device");
    EXPECT_EQ(read_text(path), before);
    // Only the filler and the old file remain; the failed save left no temporary file.
    EXPECT_EQ(names_in(dir.path()), sorted({"filler", "settings.json"}));

    // Room again: the change that failed is written by the next save.
    ASSERT_TRUE(QFile::remove(dir.filePath("filler")));
    // The change that failed to save is still pending, and this save writes it.
    ASSERT_TRUE(store.save().ok());
    EXPECT_EQ(json::parse(read_text(path))["settings"]["targetLanguage"], "French");
}

TEST(Store, ASaveIntoAReadOnlyFolderFailsWithTheReason) {
    QTemporaryDir source;
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    write_file(source.filePath("settings.json"), R"({"settings": {"targetLanguage": "German"}})");
    // The source folder is bind-mounted over `dir` and then made read-only. Reading therefore
    // works and gives no notice, while any write into the folder fails.
    Mount view(dir.path(), source.path().toUtf8().constData(), nullptr, MS_BIND, nullptr);
    if (!view.mounted() || !view.make_read_only()) GTEST_SKIP() << "a bind mount needs root";
    framework::Store store(path.toStdString(), json::object(), std::nullopt);
    ASSERT_TRUE(store.reload().ok());
    EXPECT_EQ(store.load_notice(), std::nullopt);
    store.set("settings", {{"targetLanguage", "French"}});
    const Status saved = store.save();
    ASSERT_FALSE(saved.ok());
    // Only the prefix is checked, because the system's reason for a read-only write can vary.
    EXPECT_EQ(saved.error().rfind("failed to write store file " + path.toStdString() + ": ", 0), 0u)
        << saved.error();
    EXPECT_EQ(read_text(path), R"({"settings": {"targetLanguage": "German"}})");
    EXPECT_EQ(names_in(dir.path()), sorted({"settings.json"}));
}

const QString WRITE_ONLY_FILE = QStringLiteral("/sys/bus/pci/rescan");

// What is at the settings path in each case, made in `dir`.
struct Unreadable {
    // `notice_after_path` is the notice text after the path. "{path}" in it stands for the
    // settings path, and a leading ':' marks a read failure, which has its own prefix.
    const char* name;
    std::function<void(const QString& path)> make;
    std::string notice_after_path;
};

TEST(Store, AnUnreadableFileGivesTheDefaultsAndANoticeAndIsLeftAlone) {
    // 200 levels is past the 128 that a store accepts.
    const std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
    const std::vector<Unreadable> cases = {
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); },
         " is not a regular file"},
        {"a dangling link",
         [](const QString& path) { ASSERT_TRUE(QFile::link(path + ".gone", path)); },
         " is a link to {path}.gone, which does not exist"},
        {"a pipe",
         [](const QString& path) { ASSERT_EQ(::mkfifo(path.toUtf8().constData(), 0600), 0); },
         " is not a regular file"},
        // A write-only attribute of the kernel's, which not even root may read.
        {"an unreadable file",
         [](const QString& path) { ASSERT_TRUE(QFile::link(WRITE_ONLY_FILE, path)); },
         ": Permission denied"},
        {"too deep", [&deep](const QString& path) { write_file(path, deep); },
         " holds more than 128 levels of nested arrays and objects"},
    };
    for (const Unreadable& unreadable : cases) {
        SCOPED_TRACE(unreadable.name);
        // That case needs a file that cannot be opened even as root; if this one opens, the case
        // is skipped.
        if (unreadable.name == std::string("an unreadable file") &&
            QFile(WRITE_ONLY_FILE).open(QIODevice::ReadOnly)) {
            continue;  // no such attribute here, or it can be read
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        unreadable.make(path);
        const std::string before = names_in(dir.path());
        framework::StoreRegistry stores(dir.path().toStdString());
        // Loads through the registry with defaults and no automatic save. The returned id is what
        // get and close take.
        const Result<std::uint64_t> rid = stores.load("settings.json", {{"a", 1}}, std::nullopt);
        ASSERT_TRUE(rid.ok());
        framework::Store& store = *stores.get(*rid).value();
        EXPECT_EQ(store.entries(), json({{"a", 1}}));
        std::string notice = unreadable.notice_after_path;
        // "{path}" is 6 characters long; it is replaced by the settings path.
        if (auto at = notice.find("{path}"); at != std::string::npos)
            notice.replace(at, 6, path.toStdString());
        // Examples: ": Permission denied" gives "failed to read store file <path>: Permission
        // denied", while " is not a regular file" gives "store file <path> is not a regular file".
        const std::string expected =
            notice.starts_with(":") ? "failed to read store file " + path.toStdString() + notice
                                    : "store file " + path.toStdString() + notice;
        EXPECT_EQ(store.load_notice(), expected);
        // Unlike a damaged file, an unreadable one is not moved aside, so the folder is unchanged.
        EXPECT_EQ(names_in(dir.path()), before);
        if (unreadable.name == std::string("too deep")) {
            EXPECT_EQ(read_text(path), deep);
        }
        stores.close(*rid);
        EXPECT_EQ(names_in(dir.path()), before) << "closing an unchanged store writes nothing";
    }
}

TEST(Store, AFileInAFolderTheUserMayNotEnterIsRefusedForWhatItIsNotAsMissing) {
    constexpr uid_t NOBODY = 65534;
    QTemporaryDir dir;
    ::chmod(dir.path().toUtf8().constData(), 0755);
    // The settings are a link to a file in a folder that only another user may enter.
    const QString closed = dir.filePath("closed");
    ASSERT_TRUE(QDir().mkdir(closed));
    write_file(closed + "/settings.json", R"({"a": 2})");
    ::chmod(closed.toUtf8().constData(), 0700);
    const QString data = dir.filePath("data");
    ASSERT_TRUE(QDir().mkdir(data));
    const QString path = data + "/settings.json";
    ASSERT_TRUE(QFile::link(closed + "/settings.json", path));
    // As root the child runs as NOBODY, who owns `data` and the link but cannot enter `closed`
    // (mode 0700, owned by root). As another user, `closed` gets mode 0 instead.
    const uid_t user = ::getuid() == 0 ? NOBODY : ::getuid();
    if (user == NOBODY) {
        ASSERT_EQ(::chown(data.toUtf8().constData(), NOBODY, NOBODY), 0);
        ASSERT_EQ(::lchown(path.toUtf8().constData(), NOBODY, NOBODY), 0);
    } else {
        ::chmod(closed.toUtf8().constData(), 0);
    }
    // The check runs in a child that can drop its user. It reports through its exit status,
    // because gtest assertions in a forked child never reach the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit status 2 marks a failure to switch users, and 1 a failed check.
        if (user != ::getuid() && ::setresuid(user, user, user) != 0) ::_exit(2);
        framework::Store store(path.toStdString(), {{"a", 1}}, std::nullopt);
        const bool refused = !store.reload().ok();
        const bool said = store.load_notice() ==
                          "failed to read store file " + path.toStdString() + ": Permission denied";
        ::_exit(refused && said && store.entries() == json({{"a", 1}}) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Passes only if the child exited normally with 0: reload failed, the notice was the
    // permission error, and the defaults served.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::chmod(closed.toUtf8().constData(), 0700);
    // The unreachable file is untouched and the link is still a link, so nothing was set aside or
    // written over it.
    EXPECT_EQ(read_text(closed + "/settings.json"), R"({"a": 2})");
    EXPECT_TRUE(QFileInfo(path).isSymLink());
}

// Saving through a link writes the link's target. The link stays a link, the target keeps mode
// 0640, and no other file appears.
TEST(Store, ASaveKeepsTheFilesPermissionsAndWritesThroughALinkWhereItPoints) {
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept.json");
    write_file(kept, "{}");
    ::chmod(kept.toUtf8().constData(), 0640);
    const QString path = dir.filePath("settings.json");
    ASSERT_TRUE(QFile::link(kept, path));
    framework::Store store(path.toStdString(), json::object(), std::nullopt);
    ASSERT_TRUE(store.reload().ok());
    store.set("a", 1);
    ASSERT_TRUE(store.save().ok());
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(json::parse(read_text(kept)), json({{"a", 1}}));
    struct stat info {};
    ASSERT_EQ(::stat(kept.toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()), sorted({"kept.json", "settings.json"}));
}

// Each load of a damaged file takes the next free name: ".corrupt", then ".corrupt.1", then
// ".corrupt.2".
TEST(Store, EachDamagedFileIsKeptUnderANameOfItsOwn) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    for (const char* damaged : {"{first", "{second", "{third"}) {
        write_file(path, damaged);
        framework::Store store(path.toStdString(), {{"a", 1}}, std::nullopt);
        ASSERT_TRUE(store.reload().ok());
        EXPECT_EQ(store.entries(), json({{"a", 1}}));
        ASSERT_TRUE(store.load_notice().has_value());
        // rfind at position 0 checks a prefix, so notices naming ".corrupt.1" or ".corrupt.2" also
        // match.
        EXPECT_EQ(store.load_notice()->rfind("store file " + path.toStdString() +
                                                 " was damaged; it is kept as " +
                                                 path.toStdString() + ".corrupt",
                                             0),
                  0u)
            << *store.load_notice();
    }
    EXPECT_EQ(read_text(path + ".corrupt"), "{first");
    EXPECT_EQ(read_text(path + ".corrupt.1"), "{second");
    EXPECT_EQ(read_text(path + ".corrupt.2"), "{third");
    EXPECT_FALSE(QFile::exists(path));
}

// What a save killed half-way through its write leaves: the child that saves may write only
// `limit` bytes into any file, and the system ends it at the next.
void save_killed_in_its_write(const QString& path, std::size_t limit) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Soft and hard limits are both `limit`. A write past it raises SIGXFSZ, whose default
        // action ends the process.
        const rlimit most{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &most);
        framework::Store store(path.toStdString(), json::object(), std::nullopt);
        // Four times the limit, so the saved text cannot fit within it.
        store.set("settings", std::string(4 * limit, 'x'));
        (void)store.save();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by SIGXFSZ shows the save was cut off inside its write rather than finishing or
    // failing cleanly.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
}

TEST(Store, TheNextLoadRemovesOnlyTheTemporaryFilesOfItsOwnWrites) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    write_file(path, R"({"a": 2})");
    save_killed_in_its_write(path, 1000);
    QStringList leftovers = QDir(dir.path()).entryList(QDir::Files);
    leftovers.removeAll(QStringLiteral("settings.json"));
    ASSERT_EQ(leftovers.size(), 1) << "the killed write left its temporary file";
    const QString leftover = leftovers.front();
    EXPECT_EQ(read_text(path), R"({"a": 2})") << "the file itself is whole";

    // QSaveFile's temporary names, user files of six letters, and names that only resemble the
    // store's own: all the user's.
    QString saved_by_qt;
    {
        // The ".XXXXXX" template gives a random six-character suffix. autoRemove is off, so the
        // file outlives this scope.
        QTemporaryFile temporary(path + ".XXXXXX");
        ASSERT_TRUE(temporary.open());
        temporary.setAutoRemove(false);
        saved_by_qt = QFileInfo(temporary.fileName()).fileName();
    }
    // Names close to the store's temporary names but not the same: another file's name, a suffix
    // one short or one long, a dash in the suffix, or an extra leading letter. All must be kept.
    const std::vector<const char*> kept = {"settings.json.backup",
                                           "settings.json.before",
                                           "settings.json.manual",
                                           "settings.json.Abcdef",
                                           "settings.json.corrupt",
                                           "other.json.parlandrix-save-AbCd3f",
                                           "settings.json.parlandrix-save-AbCd3",
                                           "settings.json.parlandrix-save-AbCd3fG",
                                           "settings.json.parlandrix-save-AbC-3f",
                                           "xsettings.json.parlandrix-save-AbCd3f"};
    for (const char* name : kept) write_file(dir.filePath(name), "kept");
    // A folder and a link that do match the temporary name pattern must be left alone as well.
    ASSERT_TRUE(QDir().mkdir(dir.filePath("settings.json.parlandrix-save-QwErTy")));
    write_file(dir.filePath("other.json"), "kept");
    ASSERT_TRUE(QFile::link(dir.filePath("other.json"),
                            dir.filePath("settings.json.parlandrix-save-ZxCvBn")));
    QStringList users_files =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    users_files.removeAll(leftover);
    const std::string users = sorted(users_files);

    // Three loads in a row: the first removes the killed save's leftover, and the later ones find
    // nothing of their own. After each, the folder holds exactly the user's entries.
    for (int start = 0; start < 3; ++start) {
        framework::StoreRegistry stores(dir.path().toStdString());
        const Result<std::uint64_t> rid =
            stores.load("settings.json", json::object(), std::nullopt);
        ASSERT_TRUE(rid.ok());
        EXPECT_EQ(stores.get(*rid).value()->entries(), json({{"a", 2}}));
        EXPECT_FALSE(QFile::exists(dir.filePath(leftover)));
        EXPECT_TRUE(QFile::exists(dir.filePath(saved_by_qt)));
        QStringList now =
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(sorted(now), users) << "start " << start;
    }
    EXPECT_EQ(read_text(dir.filePath("settings.json.backup")), "kept");
}

TEST(Store, AFileLargerThanTheBoundIsSetAsideUnreadAndTheDefaultsServe) {
    // 16 MiB, the bound named in the expected notice.
    constexpr qint64 BOUND = 16 * 1024 * 1024;
    struct Case {
        const char* what;
        qint64 size;  // a sparse file of this size, or an object of exactly the bound when 0
        bool kept_aside;
    };
    // The 40 GiB sparse file holds no data blocks, so creating it is cheap. Being set aside whole
    // shows the size is judged without reading the content.
    for (const Case& c : {Case{"40 GiB, sparse", 40LL << 30, true},
                          Case{"one byte over the bound", BOUND + 1, true},
                          Case{"an object of exactly the bound", 0, false}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            if (c.size > 0) {
                ASSERT_TRUE(file.resize(c.size));
            } else {
                const std::string head = R"({"a": ")";
                file.write(head.data());
                // The head `{"a": "` is 7 bytes and the tail `"}` is 2, so the x's fill the file
                // to exactly BOUND. That leaves a string of BOUND - 9 characters.
                file.write(std::string(BOUND - head.size() - 2, 'x').data());
                file.write("\"}");
                ASSERT_EQ(file.size(), BOUND);
            }
        }
        framework::Store store(path.toStdString(), {{"a", 1}}, std::nullopt);
        ASSERT_TRUE(store.reload().ok());
        if (!c.kept_aside) {
            EXPECT_EQ(store.load_notice(), std::nullopt);
            EXPECT_EQ(store.get("a")->get<std::string>().size(), BOUND - 9);
            continue;
        }
        EXPECT_EQ(store.entries(), json({{"a", 1}}));
        EXPECT_EQ(store.load_notice(), "store file " + path.toStdString() +
                                           " was damaged (larger than 16 MiB); it is kept as " +
                                           path.toStdString() + ".corrupt");
        EXPECT_FALSE(QFile::exists(path));
        // The set-aside file has the original size, so it was moved, not read and rewritten.
        EXPECT_EQ(QFileInfo(path + ".corrupt").size(), c.size);
    }
}

// Each embedded file decodes to the snapshot on disk byte for byte. "/" and the empty path both
// give index.html, lookup is case-sensitive, and an unknown path gives null.
TEST(EmbeddedPage, EveryFileDecodesAndTheRootNamesTheHtmlShell) {
    const config::AssetProvider assets = app::page_asset_provider();
    ASSERT_EQ(assets.assets.size(), 3u);
    for (const char* path :
         {"/index.html", "/assets/index-B2cvoWPp.css", "/assets/index-CYPeFrAm.js"}) {
        const config::EmbeddedAsset* asset = framework::find_asset(assets, path);
        ASSERT_NE(asset, nullptr) << path;
        std::ifstream file(std::string(PAGE_SNAPSHOT_DIR) + path, std::ios::binary);
        std::stringstream original;
        original << file.rdbuf();
        EXPECT_EQ(framework::brotli_decode(asset->brotli), original.str()) << path;
    }
    EXPECT_EQ(framework::find_asset(assets, "/"), framework::find_asset(assets, "/index.html"));
    EXPECT_EQ(framework::find_asset(assets, ""), framework::find_asset(assets, "/index.html"));
    EXPECT_EQ(framework::find_asset(assets, "/assets/missing.js"), nullptr);
    EXPECT_EQ(framework::find_asset(assets, "/INDEX.HTML"), nullptr);

    const config::EmbeddedAsset* script =
        framework::find_asset(assets, "/assets/index-CYPeFrAm.js");
    // The first half of the compressed script; decoding it gives no result instead of a partial
    // file.
    std::vector<std::uint8_t> truncated(script->brotli.begin(),
                                        script->brotli.begin() + script->brotli.size() / 2);
    EXPECT_EQ(framework::brotli_decode(truncated), std::nullopt);
    ASSERT_EQ(assets.script_hashes.size(), 1u);
    EXPECT_EQ(assets.script_hashes[0].size(), 53u);
}

}  // namespace
}  // namespace parlandrix

// The application lives for the whole run, because tests pump its event loop while they wait for
// automatic saves.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
