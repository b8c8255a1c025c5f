/*
 * Implements the create, keepalive and delete stream commands. Each starts through
 * start_service_call, which parses its arguments and reads the key on a worker, then sends its
 * requests over the call's own client. Creation first fetches the public model list without the
 * key and chooses a model. It then posts a new stream and answers with the session joined to the
 * chosen model id. Keepalive posts to the stream's keepalive path, and delete sends DELETE and
 * treats 404 as done.
 */
#include <string>
#include <vector>

#include "service/command_records.hpp"
#include "service/model_choice.hpp"
#include "service/records.hpp"
#include "service/response_error_text.hpp"
#include "service/service_call.hpp"
#include "service/service_commands.hpp"

namespace parlandrix::service {

namespace {

Result<std::string> keepalive_stream_id(const InvokeArgs& args) {
    return take_string_argument(args, "keepalive_stream", "streamId");
}

Result<std::string> delete_stream_id(const InvokeArgs& args) {
    return take_string_argument(args, "delete_stream", "streamId");
}

// The id is encoded as one segment, so an id with "/" stays under /streams/; for example, "a/b"
// becomes "/streams/a%2Fb".
std::string stream_path(std::string_view stream_id) {
    return "/streams/" + encode_path_segment(stream_id);
}

// The session the service created, answered with the model it was created for.
void create_stream_session(ServiceCallPtr call, std::string model_id) {
    // The stream is created with the key. The reply's id, publish URL and token become the result,
    // while model_id is the one chosen from the list, not one the service reports.
    request_then<CreateStreamResponse>(
        call, service_request(call->runtime, "POST", "/streams", call->api_key),
        read_create_stream_response,
        [model_id = std::move(model_id)](ServiceCallPtr call, CreateStreamResponse session) {
            call->respond(write_create_stream_result(CreateStreamResult{
                .stream_id = std::move(session.id),
                .livekit_url = std::move(session.publish.url),
                .livekit_token = std::move(session.publish.token),
                .expires_at_ms = session.expires_at_ms,
                .ttl_seconds = session.ttl_seconds,
                .model_id = model_id,
            }));
        });
}

}  // namespace

void create_stream(ServiceRuntime& runtime, InvokeArgs args, Responder respond) {
    start_service_call<ModelPreference>(
        runtime, std::move(args), std::move(respond), extract_create_stream_args,
        [](ServiceCallPtr call, ModelPreference preference) {
            // The model list is public: it is asked on the command's client, without the key.
            request_then<ModelList>(call,
                                    service_request(call->runtime, "GET", "/models", std::nullopt),
                                    read_model_list,
                                    [preference = std::move(preference.model_preference)](
                                        ServiceCallPtr call, ModelList models) {
                                        // The preference, when given, is passed as a view into the
                                        // captured string, which lives as long as this callback.
                                        std::optional<std::string_view> preferred;
                                        if (preference) preferred = *preference;
                                        auto chosen = choose_model(models.data, preferred);
                                        // When no model fits, choose_model's failure text answers
                                        // and no stream is created.
                                        if (!chosen) return call->respond(chosen.failure());
                                        create_stream_session(std::move(call), std::move(*chosen));
                                    });
        });
}

void keepalive_stream(ServiceRuntime& runtime, InvokeArgs args, Responder respond) {
    start_service_call<std::string>(
        runtime, std::move(args), std::move(respond), keepalive_stream_id,
        [](ServiceCallPtr call, std::string stream_id) {
            request_then<KeepaliveStreamResponse>(
                call,
                service_request(call->runtime, "POST", stream_path(stream_id) + "/keepalive",
                                call->api_key),
                read_keepalive_stream_response,
                [](ServiceCallPtr call, KeepaliveStreamResponse kept) {
                    // A keepalive reply without publish data leaves the token empty, while the
                    // expiry and ttl are still passed on.
                    call->respond(write_keepalive_stream_result(KeepaliveStreamResult{
                        .livekit_token = kept.publish
                                             ? std::optional(std::move(kept.publish->token))
                                             : std::nullopt,
                        .expires_at_ms = kept.expires_at_ms,
                        .ttl_seconds = kept.ttl_seconds,
                    }));
                });
        });
}

void delete_stream(ServiceRuntime& runtime, InvokeArgs args, Responder respond) {
    start_service_call<std::string>(
        runtime, std::move(args), std::move(respond), delete_stream_id,
        [](ServiceCallPtr call, std::string stream_id) {
            HttpRequest request =
                service_request(call->runtime, "DELETE", stream_path(stream_id), call->api_key);
            // A stream the service no longer knows counts as deleted; no body is read either way.
            auto deleted = [](long status) { return status == 404 || is_success_status(status); };
            // The same predicate goes to the client with the request and is captured again below
            // to judge the final status.
            request.body_unneeded = deleted;
            // Both references are taken before call is moved into the continuation.
            ServiceRuntime& runtime = call->runtime;
            HttpClient& client = call->client;
            send_then(runtime, client, std::move(request),
                      [call = std::move(call), deleted](HttpResponse response) {
                          // This is checked before the status, so a failed transfer answers with
                          // the client's failure text.
                          if (response.failure != HttpFailure::none) {
                              return call->respond(fail(http_failure_text(response)));
                          }
                          // The command answers with the JSON text null; for example, both 204 and
                          // 404 end here.
                          if (deleted(response.status)) return call->respond(std::string("null"));
                          // Any other status, such as 403, answers with response_error_text, which
                          // gives only the status text when no complete body was read.
                          call->respond(fail(response_error_text(response)));
                      });
        });
}

}  // namespace parlandrix::service
