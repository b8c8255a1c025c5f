/*
 * Builds the chat-completion request that asks the model to translate text seen in a stream's
 * latest frame, and runs the translate command. The body is written by hand in a fixed key order,
 * with the prompts, frame address and model id escaped by append_json_string. The command posts it
 * with the key and answers with the first choice's content as a JSON string.
 */
#include "service/translate_frame.hpp"

#include "service/command_records.hpp"
#include "service/records.hpp"
#include "service/service_call.hpp"
#include "service/service_commands.hpp"
#include "service/service_request.hpp"

namespace parlandrix::service {

std::string frame_url(std::string_view stream_id) {
    // The stream id is escaped as one segment, as in the stream paths, and the frame index in the
    // query is fixed.
    return "tsn://streams/" + encode_path_segment(stream_id) + "?frame_index=-1";
}

std::string user_prompt(std::string_view target_language) {
    std::string text(USER_PROMPT_OPENING);
    text += target_language;
    text += USER_PROMPT_CLOSING;
    return text;
}

std::string translate_frame_body(const TranslateFrameRequest& request) {
    // Keys stay in ascending order at every level, and max_tokens 900 and temperature 0 are the
    // same for every request.
    std::string body = R"({"max_tokens":900,"messages":[{"content":)";
    append_json_string(body, SYSTEM_PROMPT);
    body += R"(,"role":"system"},{"content":[{"text":)";
    append_json_string(body, user_prompt(request.target_language));
    body += R"(,"type":"text"},{"image_url":{"url":)";
    append_json_string(body, frame_url(request.stream_id));
    body += R"(},"type":"image_url"}],"role":"user"}],"model":)";
    append_json_string(body, request.model_id);
    body += R"(,"temperature":0})";
    return body;
}

void translate_frame(ServiceRuntime& runtime, InvokeArgs args, Responder respond) {
    start_service_call<TranslateFrameRequest>(
        runtime, std::move(args), std::move(respond), extract_translate_frame_args,
        [](ServiceCallPtr call, TranslateFrameRequest request) {
            HttpRequest http =
                service_request(call->runtime, "POST", "/chat/completions", call->api_key);
            // The JSON body needs its content type, since service_request adds only the bearer
            // header.
            http.headers.push_back("Content-Type: application/json");
            http.body = translate_frame_body(request);
            request_then<ChatCompletionResponse>(
                call, std::move(http), read_chat_completion_response,
                [](ServiceCallPtr call, ChatCompletionResponse reply) {
                    // Only the first choice counts, even when a later one has content.
                    if (reply.choices.empty() || !reply.choices.front().message.content) {
                        return call->respond(fail(std::string(NO_ASSISTANT_CONTENT_TEXT)));
                    }
                    // The content is encoded again as a JSON string, so the responder gets a
                    // quoted string rather than the model's raw text.
                    call->respond(write_json_string(*reply.choices.front().message.content));
                });
        });
}

}  // namespace parlandrix::service
