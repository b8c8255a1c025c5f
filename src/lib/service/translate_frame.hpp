#pragma once

#include <string>
#include <string_view>

#include "service/command_records.hpp"

namespace parlandrix::service {

inline constexpr std::string_view SYSTEM_PROMPT =
    "You are Parlandrix. Detect visible on-screen text that is not already in the target "
    "language, translate it, and return strict JSON only. Never include prose or markdown.";

// The user message is USER_PROMPT_OPENING + the target language + USER_PROMPT_CLOSING.
inline constexpr std::string_view USER_PROMPT_OPENING =
    "Translate all visible non-English text into ";
inline constexpr std::string_view USER_PROMPT_CLOSING =
    ". Return exactly this JSON shape: "
    R"({"items":[{"sourceText":"...","translatedText":"...","sourceLanguage":"...",)"
    R"("confidence":0.0,"bbox":{"x":0.0,"y":0.0,"width":0.0,"height":0.0}}]})"
    ". BBox values must be normalized 0..1 relative to the full image. Skip English text, "
    "decorative logos, unreadable text, and anything below 0.45 confidence.";

inline constexpr std::string_view NO_ASSISTANT_CONTENT_TEXT =
    "Tessaline returned no assistant content.";

// The service's address of the stream's latest frame.
std::string frame_url(std::string_view stream_id);

std::string user_prompt(std::string_view target_language);

// The chat-completion body: compact, members of every object in ascending key order.
std::string translate_frame_body(const TranslateFrameRequest& request);

}  // namespace parlandrix::service
