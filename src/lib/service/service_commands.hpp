#pragma once

#include "base/command.hpp"
#include "service/service_runtime.hpp"

namespace parlandrix::service {

// The four service commands. Each returns at once and calls the responder exactly once,
// from a worker or the I/O thread, with its JSON result or its one error text.

// {args: {modelPreference}} -> CreateStreamResult
void create_stream(ServiceRuntime& runtime, InvokeArgs args, Responder respond);
// {streamId} -> KeepaliveStreamResult
void keepalive_stream(ServiceRuntime& runtime, InvokeArgs args, Responder respond);
// {streamId} -> null
void delete_stream(ServiceRuntime& runtime, InvokeArgs args, Responder respond);
// {args: {streamId, modelId, targetLanguage}} -> the model's reply text as a JSON string
void translate_frame(ServiceRuntime& runtime, InvokeArgs args, Responder respond);

}  // namespace parlandrix::service
