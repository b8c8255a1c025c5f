#include <functional>
#include <memory>
#include <vector>

#include "service/api_key.hpp"
#include "service/command_records.hpp"
#include "service/model_choice.hpp"
#include "service/records.hpp"
#include "service/response_error_text.hpp"
#include "service/service_commands.hpp"
#include "service/service_request.hpp"

namespace parlandrix::service {

namespace {

// What one command keeps while its requests are under way; released when it answers.
struct StreamCommand {
    ServiceRuntime& runtime;
    Responder respond;
    std::string api_key;
    HttpClient client;
    std::optional<std::string> preference;
    std::string model_id;
};

HttpRequest bodiless_request(std::string method, std::string url,
                             std::optional<std::string_view> api_key) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    if (api_key) request.headers.push_back(bearer_header(*api_key));
    return request;
}

// The model list of create_stream, asked on the command's client and without the key.
void fetch_models(ServiceRuntime& runtime, HttpClient& client,
                  std::function<void(Result<std::vector<ModelInfo>>)> next) {
    HttpRequest request = bodiless_request("GET", service_url(runtime, "/models"), std::nullopt);
    send_then(runtime, client, std::move(request), [next = std::move(next)](HttpResponse response) {
        auto body = successful_body(response);
        if (!body) return next(body.failure());
        auto models = read_model_list(*body);
        if (!models) return next(fail(std::string(DECODE_FAILURE_TEXT)));
        next(std::move(models->data));
    });
}

void create_stream_session(std::shared_ptr<StreamCommand> command) {
    HttpRequest request =
        bodiless_request("POST", service_url(command->runtime, "/streams"), command->api_key);
    auto& client = command->client;
    send_then(command->runtime, client, std::move(request), [command](HttpResponse response) {
        auto body = successful_body(response);
        if (!body) return command->respond(body.failure());
        auto session = read_create_stream_response(*body);
        if (!session) return command->respond(fail(std::string(DECODE_FAILURE_TEXT)));
        CreateStreamResult result{
            .stream_id = std::move(session->id),
            .livekit_url = std::move(session->publish.url),
            .livekit_token = std::move(session->publish.token),
            .expires_at_ms = session->expires_at_ms,
            .ttl_seconds = session->ttl_seconds,
            .model_id = std::move(command->model_id),
        };
        command->respond(write_create_stream_result(result));
    });
}

}  // namespace

void create_stream(ServiceRuntime& runtime, InvokeArgs args, Responder respond) {
    run_command(runtime, std::move(respond), [&runtime, args = std::move(args)](Responder respond) {
        auto preference = extract_create_stream_args(args);
        if (!preference) return respond(preference.failure());
        auto key = load_api_key(runtime.credentials());
        if (!key) return respond(key.failure());
        auto command =
            std::make_shared<StreamCommand>(StreamCommand{runtime,
                                                          std::move(respond),
                                                          std::move(*key),
                                                          HttpClient(runtime.engine()),
                                                          std::move(preference->model_preference),
                                                          {}});
        fetch_models(runtime, command->client, [command](Result<std::vector<ModelInfo>> models) {
            if (!models) return command->respond(models.failure());
            std::optional<std::string_view> preference;
            if (command->preference) preference = *command->preference;
            auto chosen = choose_model(*models, preference);
            if (!chosen) return command->respond(chosen.failure());
            command->model_id = std::move(*chosen);
            create_stream_session(command);
        });
    });
}

void keepalive_stream(ServiceRuntime& runtime, InvokeArgs args, Responder respond) {
    run_command(runtime, std::move(respond), [&runtime, args = std::move(args)](Responder respond) {
        auto stream_id = take_string_argument(args, "keepalive_stream", "streamId");
        if (!stream_id) return respond(stream_id.failure());
        auto key = load_api_key(runtime.credentials());
        if (!key) return respond(key.failure());
        HttpClient client(runtime.engine());
        HttpRequest request = bodiless_request(
            "POST",
            service_url(runtime, "/streams/" + encode_path_segment(*stream_id) + "/keepalive"),
            *key);
        send_then(runtime, client, std::move(request),
                  [respond = std::move(respond)](HttpResponse response) {
                      auto body = successful_body(response);
                      if (!body) return respond(body.failure());
                      auto kept = read_keepalive_stream_response(*body);
                      if (!kept) return respond(fail(std::string(DECODE_FAILURE_TEXT)));
                      KeepaliveStreamResult result{
                          .livekit_token = kept->publish
                                               ? std::optional(std::move(kept->publish->token))
                                               : std::nullopt,
                          .expires_at_ms = kept->expires_at_ms,
                          .ttl_seconds = kept->ttl_seconds,
                      };
                      respond(write_keepalive_stream_result(result));
                  });
    });
}

void delete_stream(ServiceRuntime& runtime, InvokeArgs args, Responder respond) {
    run_command(runtime, std::move(respond), [&runtime, args = std::move(args)](Responder respond) {
        auto stream_id = take_string_argument(args, "delete_stream", "streamId");
        if (!stream_id) return respond(stream_id.failure());
        auto key = load_api_key(runtime.credentials());
        if (!key) return respond(key.failure());
        HttpClient client(runtime.engine());
        HttpRequest request = bodiless_request(
            "DELETE", service_url(runtime, "/streams/" + encode_path_segment(*stream_id)), *key);
        // A stream the service no longer knows counts as deleted.
        auto deleted = [](long status) { return status == 404 || is_success_status(status); };
        request.body_unneeded = deleted;
        send_then(runtime, client, std::move(request),
                  [respond = std::move(respond), deleted](HttpResponse response) {
                      if (response.failure != HttpFailure::none) {
                          return respond(fail(http_failure_text(response)));
                      }
                      if (deleted(response.status)) return respond(std::string("null"));
                      respond(fail(response_error_text(response)));
                  });
    });
}

}  // namespace parlandrix::service
