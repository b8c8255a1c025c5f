/*
 * Checks how choose_model picks a model id from a listed set. A ready preferred id wins; otherwise
 * the first ready id in BUILT_IN_MODEL_ORDER wins; otherwise the call fails with a fixed error
 * text. Readiness comes from is_model_ready, which these tests pin to an absent status or the
 * exact word ready in any letter case. A further test reads the page's TypeScript copy of the
 * order and requires it to match the C++ list entry for entry.
 */
#include "service/model_choice.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace parlandrix::service {
namespace {

// These ids are compared byte for byte, letter case included, so they must be spelled exactly as
// in the built-in order.
const std::string QWEN_27 = "Qwen/Qwen3.6-27B-FP8";
const std::string HOLO = "Hcompany/Holo3-35B-A3B";
const std::string QWEN_35 = "Qwen/Qwen3.6-35B-A3B-FP8";
const std::string GEMMA_31 = "google/gemma-4-31B-it";

TEST(BuiltInModelOrder, TheChoiceWalksTheFiveIdsInOrderAsEarlierOnesStopBeingReady) {
    // Listed in reverse, so that only the order itself can make the choice.
    const std::vector<std::string> order = {QWEN_27, HOLO, QWEN_35, "google/gemma-4-26B-A4B-it",
                                            GEMMA_31};
    // ready_from is the index of the first ready id. With ready_from = 2, the first two ids report
    // loading, so the third id must be chosen even though every later id is ready as well.
    for (std::size_t ready_from = 0; ready_from < order.size(); ++ready_from) {
        std::vector<ModelInfo> models;
        // The i-- > 0 form runs the unsigned i from size - 1 down to 0 and stops before it can
        // wrap around.
        for (std::size_t i = order.size(); i-- > 0;) {
            models.push_back(
                {order[i], i < ready_from ? std::optional<std::string>("loading") : std::nullopt});
        }
        // No preference is given, so only readiness and the built-in order can decide.
        auto chosen = choose_model(models, std::nullopt);
        ASSERT_TRUE(chosen.ok()) << ready_from;
        EXPECT_EQ(*chosen, order[ready_from]);
    }
}

TEST(BuiltInModelOrder, MatchesThePageCopy) {
    // The macro and the path are joined by string literal concatenation. A missing page file skips
    // the test, but a reformatted one makes it fail.
    std::ifstream file(PARLANDRIX_SOURCE_DIR "/web/src/shared/models.ts");
    if (!file) GTEST_SKIP() << "page sources not present";
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    // This text must match the TypeScript declaration exactly, spacing included.
    const auto start = source.find("BUILT_IN_MODEL_ORDER = [");
    ASSERT_NE(start, std::string::npos);
    // Keeps the text from the declaration up to the first closing bracket, which is where every
    // quoted id sits.
    const std::string list = source.substr(start, source.find(']', start) - start);
    std::vector<std::string> page_ids;
    // Accepts ids in either quote style. Group 1 holds the text of a single-quoted match and group
    // 2 that of a double-quoted one.
    const std::regex quoted("'([^']*)'|\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted);
         it != std::sregex_iterator(); ++it) {
        page_ids.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    EXPECT_EQ(page_ids,
              std::vector<std::string>(BUILT_IN_MODEL_ORDER.begin(), BUILT_IN_MODEL_ORDER.end()));
}

TEST(ModelReadiness, ReadyOnlyWhenAbsentOrReadyInAnyCase) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, true}, {"ready", true},   {"Ready", true},    {"READY", true},
        {"rEaDy", true},      {"ready ", false}, {" ready", false},  {"", false},
        {"loading", false},   {"readY!", false}, {"ready\n", false}, {"re ady", false},
    };
    for (const auto& [status, ready] : cases) {
        // On failure the message shows the status, or (absent) for nullopt.
        EXPECT_EQ(is_model_ready(ModelInfo{"m", status}), ready) << status.value_or("(absent)");
    }
}

TEST(ChooseModel, PicksPreferenceWhenReadyElseFirstReadyOfBuiltInOrder) {
    struct Case {
        const char* name;
        std::vector<ModelInfo> models;
        std::optional<std::string> preference;
        // Absent: the choice fails.
        std::optional<std::string> chosen;
    };
    // These cases pin the rules. The preference wins only if some entry with exactly that id is
    // ready, with letter case and the empty string compared as-is. Among duplicate entries, any
    // ready one is enough. The fallback only considers ids in the built-in order, so ready ids
    // outside it never rescue an empty choice.
    const std::vector<Case> cases = {
        {"empty list", {}, std::nullopt, std::nullopt},
        {"empty list with preference", {}, HOLO, std::nullopt},
        {"preferred not ready", {{HOLO, "loading"}, {QWEN_35, std::nullopt}}, HOLO, QWEN_35},
        {"preference outside the order",
         {{"acme/custom", "READY"}, {QWEN_27, "ready"}},
         "acme/custom",
         "acme/custom"},
        {"preference listed twice",
         {{"acme/x", "loading"}, {"acme/x", "ready"}, {QWEN_27, {}}},
         "acme/x",
         "acme/x"},
        {"ready models only outside the order",
         {{"acme/x", "ready"}, {"acme/y", {}}},
         std::nullopt,
         std::nullopt},
        {"ties settled by the built-in order",
         {{GEMMA_31, "ready"}, {QWEN_27, "ready"}},
         std::nullopt,
         QWEN_27},
        {"first built-in not ready",
         {{QWEN_27, "ready "}, {HOLO, ""}, {GEMMA_31, {}}},
         std::nullopt,
         GEMMA_31},
        {"empty preference matches the empty id", {{"", "ready"}, {QWEN_27, {}}}, "", ""},
        {"empty preference without the empty id", {{QWEN_27, {}}}, "", QWEN_27},
        {"preference in other letter case",
         {{"qwen/qwen3.6-27b-fp8", {}}, {HOLO, {}}},
         "qwen/qwen3.6-27b-fp8",
         "qwen/qwen3.6-27b-fp8"},
        {"preference differs in case from the listed id",
         {{QWEN_27, {}}, {HOLO, {}}},
         "qwen/qwen3.6-27b-fp8",
         QWEN_27},
        {"built-in id in other case is not built in",
         {{"qwen/qwen3.6-27b-fp8", {}}},
         std::nullopt,
         std::nullopt},
        {"preferred but unlisted", {{HOLO, {}}}, "acme/missing", HOLO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = choose_model(c.models, c.preference);
        if (!c.chosen) {
            // On an unexpected success, the id that came back is printed.
            ASSERT_FALSE(chosen.ok()) << *chosen;
            EXPECT_EQ(chosen.error(), "No ready Tessaline-hosted models are available.");
        } else {
            ASSERT_TRUE(chosen.ok()) << chosen.error();
            EXPECT_EQ(*chosen, *c.chosen);
        }
    }
}

}  // namespace
}  // namespace parlandrix::service
