// What a new client per command costs: a translate_frame round trip against a local HTTPS
// server that answers at once, with a new connection and TLS handshake each time, and the
// same request over one reused connection.
#include <benchmark/benchmark.h>

#include <future>

#include "credentials/memory_credential_store.hpp"
#include "https_test_server.hpp"
#include "service/api_key.hpp"
#include "service/http_engine.hpp"
#include "service/records.hpp"
#include "service/service_commands.hpp"
#include "service/service_request.hpp"
#include "service/translate_frame.hpp"

namespace {

using namespace parlandrix;
using namespace parlandrix::service;

// A single Bench, made on first use, holds a local test server that answers chat completions with
// an empty item list, a memory credential store holding a placeholder key, and the service runtime
// pointed at that server. One benchmark goes through translate_frame as a command does; the other
// builds the same request by hand and sends it repeatedly through one HttpClient. Each waits on a
// promise for its callback.
constexpr const char* kFakeKey = "tsn_fake_key_for_benchmarks";
const char* kReply = R"({"choices":[{"message":{"role":"assistant","content":"{\"items\":[]}"}}]})";

struct Bench {
    testing::TestServer server;
    platform::MemoryCredentialStore store;
    ServiceRuntime runtime;

    // server and store are declared before runtime, so both exist when the runtime's options read
    // the server's URL and CA file and it takes the store.
    Bench()
        : runtime(store, ServiceRuntimeOptions{.base_url = server.base_url(),
                                               .ca_file = server.ca_file()}) {
        server.answer("POST", "/v1/chat/completions", 200, kReply);
        (void)store_credential(store, *api_key_entry(), kFakeKey);
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void BM_TranslateFrameNewClientEachTime(benchmark::State& state) {
    Bench& b = bench();
    const nlohmann::json args = {
        {"args",
         {{"streamId", "s1"}, {"modelId", "google/gemma-4-31B-it"}, {"targetLanguage", "French"}}}};
    for (auto _ : state) {
        std::promise<CommandResult> done;
        translate_frame(b.runtime, InvokeArgs{args},
                        [&done](CommandResult result) { done.set_value(std::move(result)); });
        // Blocks until the callback fills the promise, so each iteration covers the whole round
        // trip.
        auto result = done.get_future().get();
        if (!result.ok()) state.SkipWithError("translate_frame failed");
        benchmark::DoNotOptimize(result);
    }
}

void BM_TranslateFrameReusedConnection(benchmark::State& state) {
    Bench& b = bench();
    // Built once outside the loop, so every iteration sends through the same client.
    HttpClient client(b.runtime.engine());
    const std::string body = translate_frame_body({"s1", "google/gemma-4-31B-it", "French"});
    for (auto _ : state) {
        HttpRequest request;
        request.method = "POST";
        request.url = service_url(b.runtime, "/chat/completions");
        request.headers = {bearer_header(kFakeKey), "Content-Type: application/json"};
        request.body = body;
        std::promise<HttpResponse> done;
        client.send(std::move(request),
                    [&done](HttpResponse response) { done.set_value(std::move(response)); });
        auto response = done.get_future().get();
        auto reply = successful_body(response);
        // A non-success response and an unreadable body both count as failure.
        if (!reply || !read_chat_completion_response(*reply)) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(reply);
    }
}

BENCHMARK(BM_TranslateFrameNewClientEachTime)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_TranslateFrameReusedConnection)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
