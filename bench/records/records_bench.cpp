// Reading the service's replies with our one-pass readers against building a document tree with
// nlohmann::json::parse and taking the same fields out of it. Prints both times and the ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "service/record_fields.hpp"
#include "service/records.hpp"

namespace {

using parlandrix::service::ChatChoice;
using parlandrix::service::ChatCompletionResponse;
using parlandrix::service::ModelInfo;
using parlandrix::service::ModelList;

// Times three ways of reading the same two replies: the project's one-pass readers, the same
// record filler over nlohmann's SAX parser, and a full nlohmann tree from which the same fields
// are copied. The bodies are built on first use in function-local statics, so building them stays
// outside the timed loops. RatioReporter stores one time per benchmark name as runs are reported,
// and main looks up the _ours, _tree and _sax entries to print tree/ours and tree/sax after all
// runs.
std::string model_list_body(int entries) {
    std::string body = "{\"object\":\"list\",\"data\":[";
    for (int i = 0; i < entries; ++i) {
        if (i > 0) body += ',';
        // Every seventh entry, starting with entry 0, has status loading and the rest ready, so
        // 143 of the 1,000 entries are loading.
        body += "{\"id\":\"tessaline/vision-model-" + std::to_string(i) +
                "-FP8\",\"object\":\"model\",\"created\":1765843200,\"owned_by\":\"tessaline\"," +
                "\"status\":\"" + (i % 7 == 0 ? "loading" : "ready") + "\"}";
    }
    body += "]}";
    return body;
}

// A reply the size of a busy screen: JSON items, with the escapes they carry inside a string.
std::string chat_completion_body(std::size_t content_bytes) {
    // The items sit inside the message content string, so every inner quote is written as \" and
    // each item ends with a literal \n escape.
    std::string content = R"({\"items\":[)";
    // Items are added until content reaches at least content_bytes, so the final size overshoots
    // by up to one item.
    for (int i = 0; content.size() < content_bytes; ++i) {
        content += R"({\"source\":\"Bonjour le monde )" + std::to_string(i) +
                   R"(\",\"translation\":\"Hello world\",\"lang\":\"fr\",\"confidence\":0.93,)" +
                   R"(\"bbox\":{\"x\":0.125,\"y\":0.5,\"w\":0.2,\"h\":0.04}},\n)";
    }
    content += "]}";
    return R"({"id":"chatcmpl-42","object":"chat.completion","created":1765843200,)"
           R"("model":"Qwen/Qwen3.6-27B-FP8","choices":[{"index":0,"message":{"role":"assistant",)"
           R"("content":")" +
           content +
           R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":1200,"completion_tokens":900}})";
}

ModelList model_list_from_tree(const std::string& body) {
    const nlohmann::json tree = nlohmann::json::parse(body);
    ModelList list;
    for (const auto& entry : tree.at("data")) {
        ModelInfo model;
        model.id = entry.at("id").get<std::string>();
        const auto status = entry.find("status");
        // A missing or null status is left unset instead of throwing from get.
        if (status != entry.end() && !status->is_null()) model.status = status->get<std::string>();
        list.data.push_back(std::move(model));
    }
    return list;
}

ChatCompletionResponse chat_completion_from_tree(const std::string& body) {
    const nlohmann::json tree = nlohmann::json::parse(body);
    ChatCompletionResponse response;
    for (const auto& entry : tree.at("choices")) {
        ChatChoice choice;
        const auto& content = entry.at("message").find("content");
        // Only non-null content is copied; at throws if a choice has no message.
        if (content != entry.at("message").end() && !content->is_null()) {
            choice.message.content = content->get<std::string>();
        }
        response.choices.push_back(std::move(choice));
    }
    return response;
}

const std::string& model_list() {
    // Built on the first call and kept for the process, so every iteration reads the same
    // 1,000-entry body.
    static const std::string body = model_list_body(1000);
    return body;
}

const std::string& chat_completion() {
    static const std::string body = chat_completion_body(4096);
    return body;
}

void model_list_ours(benchmark::State& state) {
    for (auto _ : state) {
        auto list = parlandrix::service::read_model_list(model_list());
        if (!list) state.SkipWithError("model list did not read");
        benchmark::DoNotOptimize(list);
    }
    // Bytes processed is iterations times body size, so the report shows throughput as well as
    // time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model_list().size()));
}

void model_list_tree(benchmark::State& state) {
    for (auto _ : state) {
        auto list = model_list_from_tree(model_list());
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model_list().size()));
}

void chat_completion_ours(benchmark::State& state) {
    for (auto _ : state) {
        auto reply = parlandrix::service::read_chat_completion_response(chat_completion());
        if (!reply) state.SkipWithError("chat completion did not read");
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * chat_completion().size()));
}

void chat_completion_tree(benchmark::State& state) {
    for (auto _ : state) {
        auto reply = chat_completion_from_tree(chat_completion());
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * chat_completion().size()));
}

// The same record filler fed by nlohmann's SAX parser: shows what the tokenizer buys.
void model_list_sax(benchmark::State& state) {
    for (auto _ : state) {
        auto list = parlandrix::service::read_json_body<ModelList>(
            model_list(), parlandrix::service::JsonSource::nlohmann_sax);
        if (!list) state.SkipWithError("model list did not read");
        benchmark::DoNotOptimize(list);
    }
}

void chat_completion_sax(benchmark::State& state) {
    for (auto _ : state) {
        auto reply = parlandrix::service::read_json_body<ChatCompletionResponse>(
            chat_completion(), parlandrix::service::JsonSource::nlohmann_sax);
        if (!reply) state.SkipWithError("chat completion did not read");
        benchmark::DoNotOptimize(reply);
    }
}

BENCHMARK(model_list_ours);
BENCHMARK(model_list_sax);
BENCHMARK(chat_completion_sax);
BENCHMARK(model_list_tree);
// Registration order sets run order, so the SAX runs sit between the others.
BENCHMARK(chat_completion_ours);
BENCHMARK(chat_completion_tree);

// Keeps each run's time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // A median always replaces a stored time for its name and stops later single runs from
    // replacing it; with no median, the last iteration run with a nonzero count wins.
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the input; otherwise the single run does.
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // GetAdjustedRealTime is in the run's time unit, nanoseconds by default, which
                // these registrations keep.
                ns_per_iteration[name] = run.GetAdjustedRealTime();
                has_median.insert(name);
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 &&
                       !has_median.count(name)) {
                ns_per_iteration[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ns_per_iteration;
    std::set<std::string> has_median;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These are the same statics the benchmarks read, so the sizes match what was timed.
    std::printf("\nbody sizes: model list %zu bytes (1,000 entries), chat completion %zu bytes\n",
                model_list().size(), chat_completion().size());
    // An input is skipped unless both its _ours and _tree times exist; ours 2,000 ns and tree
    // 6,000 ns would print tree/ours 3.00.
    for (const char* input : {"model_list", "chat_completion"}) {
        const auto ours = reporter.ns_per_iteration.find(std::string(input) + "_ours");
        const auto tree = reporter.ns_per_iteration.find(std::string(input) + "_tree");
        if (ours == reporter.ns_per_iteration.end() || tree == reporter.ns_per_iteration.end())
            continue;
        std::printf("%-16s ours %10.0f ns  tree %10.0f ns  tree/ours %.2f", input, ours->second,
                    tree->second, tree->second / ours->second);
        // The sax figure is appended only when that benchmark ran.
        const auto sax = reporter.ns_per_iteration.find(std::string(input) + "_sax");
        if (sax != reporter.ns_per_iteration.end()) {
            std::printf("  (same reader over nlohmann sax: %.0f ns, tree/sax %.2f)", sax->second,
                        tree->second / sax->second);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
