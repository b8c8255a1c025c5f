#pragma once

// The steps every service command shares: its arguments checked and the key read anew on a
// worker, requests sent on the command's own client, and a successful reply read by its record
// reader. A command states only its request and what it makes of the reply.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/command.hpp"
#include "base/result.hpp"
#include "service/http_engine.hpp"
#include "service/service_request.hpp"
#include "service/service_runtime.hpp"

namespace parlandrix::service {

// What one command holds from the key's read to its answer; released when it has answered.
struct ServiceCall {
    ServiceRuntime& runtime;
    Responder respond;
    std::string api_key;
    HttpClient client;  // every request of the command goes over this one client
};
using ServiceCallPtr = std::shared_ptr<ServiceCall>;

// Runs on a worker: reads the arguments with `parse`, then the key, and hands both to `start`;
// the first failure answers the command.
template <class Args>
void start_service_call(ServiceRuntime& runtime, InvokeArgs args, Responder respond,
                        std::function<Result<Args>(const InvokeArgs&)> parse,
                        std::function<void(ServiceCallPtr, Args)> start);

// A request without a body to the service URL of `path`, with the bearer key when given.
HttpRequest service_request(const ServiceRuntime& runtime, std::string method,
                            std::string_view path, std::optional<std::string_view> api_key);

// Sends the request; a successful body read by `read` goes on to `next`, while a failed
// request, a failed status or a body the reader refuses answers the command.
template <class Reply>
void request_then(ServiceCallPtr call, HttpRequest request,
                  Result<Reply> (*read)(std::string_view body),
                  std::function<void(ServiceCallPtr, Reply)> next);

// Reads the key and opens the call; when the key cannot be read the command has answered and
// nothing is returned.
ServiceCallPtr open_service_call(ServiceRuntime& runtime, Responder respond);

// Sends the request and continues with the successful body, or answers with its failure.
void request_body_then(ServiceCallPtr call, HttpRequest request,
                       std::function<void(ServiceCallPtr, std::string)> next);

template <class Args>
void start_service_call(ServiceRuntime& runtime, InvokeArgs args, Responder respond,
                        std::function<Result<Args>(const InvokeArgs&)> parse,
                        std::function<void(ServiceCallPtr, Args)> start) {
    run_command(runtime, std::move(respond),
                [&runtime, args = std::move(args), parse = std::move(parse),
                 start = std::move(start)](Responder respond) {
                    auto parsed = parse(args);
                    if (!parsed) return respond(parsed.failure());
                    if (auto call = open_service_call(runtime, std::move(respond))) {
                        start(std::move(call), std::move(*parsed));
                    }
                });
}

template <class Reply>
void request_then(ServiceCallPtr call, HttpRequest request,
                  Result<Reply> (*read)(std::string_view body),
                  std::function<void(ServiceCallPtr, Reply)> next) {
    request_body_then(std::move(call), std::move(request),
                      [read, next = std::move(next)](ServiceCallPtr call, std::string body) {
                          auto reply = read(body);
                          if (!reply) return call->respond(fail(std::string(DECODE_FAILURE_TEXT)));
                          next(std::move(call), std::move(*reply));
                      });
}

}  // namespace parlandrix::service
