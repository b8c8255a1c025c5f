#pragma once

// Which model a new stream session names: the preferred one when it is listed as ready,
// otherwise the first ready model of the built-in order.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "service/records.hpp"

namespace parlandrix::service {

// The page holds the same five ids in the same order; the two copies must stay equal.
inline constexpr std::array<std::string_view, 5> BUILT_IN_MODEL_ORDER{
    "Qwen/Qwen3.6-27B-FP8",      "Hcompany/Holo3-35B-A3B", "Qwen/Qwen3.6-35B-A3B-FP8",
    "google/gemma-4-26B-A4B-it", "google/gemma-4-31B-it",
};

inline constexpr std::string_view NO_READY_MODEL_TEXT =
    "No ready Tessaline-hosted models are available.";

// Ready when the status is absent or "ready" in any ASCII letter case, and nothing else.
bool is_model_ready(const ModelInfo& model);

// The preference is taken exactly as the page sent it: the empty text is a preference too.
Result<std::string> choose_model(std::span<const ModelInfo> models,
                                 std::optional<std::string_view> preference);

}  // namespace parlandrix::service
