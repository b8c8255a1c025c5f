// How long start-up spends building the context, and what the access test costs per page call.
#include <benchmark/benchmark.h>

#include "config/access_control.hpp"
#include "config/app_configuration.hpp"

namespace parlandrix::config {
namespace {

// Times building the full application context, then the access test and the opener scope check.
// Each check runs against a context built once before its loop, so only the check itself is
// measured, against the same resolved table that start-up produces.
void BuildAppContext(benchmark::State& state) {
    for (auto _ : state) {
        auto context = build_app_context(AssetProvider{});
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BuildAppContext)->Unit(benchmark::kMicrosecond);

void AccessTest(benchmark::State& state, const char* command, const char* window) {
    auto context = build_app_context(AssetProvider{});
    const ResolvedCommandTable& table = context->authority.table;
    const PageOrigin origin = page_origin_of("parlandrix://localhost/index.html");
    for (auto _ : state) {
        auto verdict = check_access(table, command, window, window, origin);
        benchmark::DoNotOptimize(verdict);
    }
}
BENCHMARK_CAPTURE(AccessTest, granted, "plugin:window|set_ignore_cursor_events", "overlay");
BENCHMARK_CAPTURE(AccessTest, refused, "plugin:window|close", "main");
BENCHMARK_CAPTURE(AccessTest, application_command, "translate_frame", "main");

void OpenerScope(benchmark::State& state) {
    auto context = build_app_context(AssetProvider{});
    const ScopeSet& scope = context->authority.table.global_scopes.at("opener");
    for (auto _ : state) {
        // Each call compiles the scope's url patterns again, so this time includes compiling them.
        auto status = check_opener_url(scope, "https://example.com/some/longer/path?query=1");
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(OpenerScope);

}  // namespace
}  // namespace parlandrix::config

BENCHMARK_MAIN();
