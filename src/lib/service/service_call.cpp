/*
 * Opens a service call by reading the API key, builds body-less requests against the runtime's
 * base URL, and chains a sent request to its checked body. The call is shared by pointer, so each
 * continuation keeps the key, client and responder alive until the command answers.
 */
#include "service/service_call.hpp"

#include "service/api_key.hpp"

namespace parlandrix::service {

ServiceCallPtr open_service_call(ServiceRuntime& runtime, Responder respond) {
    auto key = load_api_key(runtime.credentials());
    if (!key) {
        // A missing key answers the command here, and the null return tells start_service_call not
        // to go on.
        respond(key.failure());
        return nullptr;
    }
    return std::make_shared<ServiceCall>(
        ServiceCall{runtime, std::move(respond), std::move(*key), HttpClient(runtime.engine())});
}

HttpRequest service_request(const ServiceRuntime& runtime, std::string method,
                            std::string_view path, std::optional<std::string_view> api_key) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = service_url(runtime, path);
    if (api_key) request.headers.push_back(bearer_header(*api_key));
    return request;
}

void request_body_then(ServiceCallPtr call, HttpRequest request,
                       std::function<void(ServiceCallPtr, std::string)> next) {
    // Both references are taken before call is moved into the callback below, which empties call.
    ServiceRuntime& runtime = call->runtime;
    HttpClient& client = call->client;
    send_then(runtime, client, std::move(request),
              [call = std::move(call), next = std::move(next)](HttpResponse response) {
                  auto body = successful_body(response);
                  if (!body) return call->respond(body.failure());
                  next(call, std::move(*body));
              });
}

}  // namespace parlandrix::service
