// The shell's pieces that need no display: command routing, the store, the embedded files.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/dispatch_command.hpp"
#include "app/page_files.hpp"
#include "credentials/memory_credential_store.hpp"
#include "framework/asset_scheme.hpp"
#include "framework/store.hpp"

namespace parlandrix {
namespace {

using nlohmann::json;

struct Answer {
    int calls = 0;
    std::optional<service::CommandResult> result;
};

framework::Invocation invocation(std::string command, json args, Answer& answer) {
    framework::Invocation call;
    call.command = std::move(command);
    call.args.body = std::move(args);
    call.responder = [&answer](service::CommandResult result) {
        ++answer.calls;
        answer.result.emplace(std::move(result));
    };
    call.window_label = "main";
    return call;
}

struct Dispatcher : ::testing::Test {
    platform::MemoryCredentialStore store;
    app::CommandServices services{std::make_unique<platform::MemoryCredentialStore>(store)};

    Answer run(std::string command, json args = json::object()) {
        Answer answer;
        framework::Invocation call = invocation(std::move(command), std::move(args), answer);
        EXPECT_TRUE(app::dispatch_command(services, call));
        EXPECT_EQ(answer.calls, 1);
        return answer;
    }
};

TEST_F(Dispatcher, NamesThatAreNotExactlyOneOfTheSevenAreLeftToTheFramework) {
    for (const char* name :
         {"Has_api_key", "has_api_key ", " has_api_key", "HAS_API_KEY", "clear_api_keys",
          "create_streams", "translate_frame\n", "keepalive", "", "plugin:window|show"}) {
        Answer answer;
        framework::Invocation call = invocation(name, json::object(), answer);
        EXPECT_FALSE(app::dispatch_command(services, call)) << name;
        EXPECT_EQ(answer.calls, 0) << name;
        EXPECT_TRUE(call.responder) << "the responder stays with the framework: " << name;
    }
    EXPECT_EQ(store.call_count(), 0u);
}

TEST_F(Dispatcher, SaveWithoutAnApiKeyIsRefusedBeforeTheStoreIsTouched) {
    ASSERT_EQ(run("save_api_key", {{"apiKey", "tsn_fake_first"}}).result->value(), "null");
    const std::size_t calls = store.call_count();
    for (json args :
         {json::object(), json{{"apiKey", nullptr}}, json{{"apiKey", 5}}, json{{"api_key", "x"}}}) {
        Answer answer = run("save_api_key", args);
        ASSERT_FALSE(answer.result->ok()) << args;
        EXPECT_NE(answer.result->error().find("`apiKey`"), std::string::npos)
            << answer.result->error();
        EXPECT_NE(answer.result->error().find("`save_api_key`"), std::string::npos);
    }
    EXPECT_EQ(store.call_count(), calls);
    EXPECT_EQ(run("has_api_key").result->value(), "true");
}

TEST_F(Dispatcher, KeyCommandsAnswerInlineAndIgnoreArgumentsTheyDoNotRead) {
    EXPECT_EQ(run("has_api_key", {{"apiKey", "ignored"}}).result->value(), "false");
    EXPECT_EQ(run("save_api_key", {{"apiKey", " tsn_fake_key "}, {"extra", true}}).result->value(),
              "null");
    EXPECT_EQ(run("has_api_key", {{"x", 1}}).result->value(), "true");
    EXPECT_EQ(run("clear_api_key", {{"apiKey", "ignored"}}).result->value(), "null");
    EXPECT_EQ(run("has_api_key").result->value(), "false");
    store.fail_next_call(5);
    Answer failed = run("has_api_key");
    ASSERT_FALSE(failed.result->ok());
    EXPECT_FALSE(failed.result->error().empty());
}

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

std::string read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

bool wait_for_file(const QString& path) {
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(path) && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return QFile::exists(path);
}

TEST(Store, WritesItselfWithTwoSpaceIndentAfterAChangeAndKeepsDefaultsUntilThen) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    framework::Store store(path.toStdString(), {{"settings", {{"targetLanguage", "English"}}}},
                           250);
    ASSERT_TRUE(store.reload().ok());
    EXPECT_EQ(store.get("settings"), json({{"targetLanguage", "English"}}));
    EXPECT_FALSE(QFile::exists(path)) << "loading writes nothing";

    store.set("settings", {{"targetLanguage", "German"}, {"refreshMs", 1000}});
    ASSERT_TRUE(wait_for_file(path));
    EXPECT_EQ(read_text(path),
              "{\n  \"settings\": {\n    \"refreshMs\": 1000,\n    \"targetLanguage\": "
              "\"German\"\n  }\n}");

    framework::Store again(path.toStdString(), {{"settings", nullptr}, {"other", 1}}, 250);
    ASSERT_TRUE(again.reload().ok());
    EXPECT_EQ(again.get("settings"), json({{"refreshMs", 1000}, {"targetLanguage", "German"}}));
    EXPECT_EQ(again.get("other"), json(1));
    again.reset();
    EXPECT_EQ(again.get("settings"), json(nullptr));
}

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
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    for (const char* damaged : {"{not json", "[1, 2]", "\"text\"", ""}) {
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damaged);
        }
        framework::Store store(path.toStdString(), {{"a", 1}}, std::nullopt);
        ASSERT_TRUE(store.reload().ok()) << damaged;
        EXPECT_EQ(store.entries(), json({{"a", 1}})) << damaged;
        EXPECT_EQ(read_text(path + ".corrupt"), damaged);
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST(Store, AFileNestedTooDeepIsRefusedWithAClearErrorAndKeptAsItIs) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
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
    EXPECT_EQ(read_text(path), deep);
    EXPECT_FALSE(QFile::exists(path + ".corrupt"));
}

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
    std::vector<std::uint8_t> truncated(script->brotli.begin(),
                                        script->brotli.begin() + script->brotli.size() / 2);
    EXPECT_EQ(framework::brotli_decode(truncated), std::nullopt);
    ASSERT_EQ(assets.script_hashes.size(), 1u);
    EXPECT_EQ(assets.script_hashes[0].size(), 53u);
}

}  // namespace
}  // namespace parlandrix

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
