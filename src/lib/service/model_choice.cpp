/*
 * Picks a model id: the preference if it is listed and ready, else the first listed ready id in
 * the built-in order, else a failure.
 */
#include "service/model_choice.hpp"

namespace parlandrix::service {
namespace {

// Duplicate ids pass if any one of their entries is ready.
bool listed_ready(std::span<const ModelInfo> models, std::string_view id) {
    for (const ModelInfo& model : models) {
        if (model.id == id && is_model_ready(model)) return true;
    }
    return false;
}

}  // namespace

bool is_model_ready(const ModelInfo& model) {
    // A model that reports no status counts as ready.
    if (!model.status) return true;
    constexpr std::string_view ready = "ready";
    const std::string& status = *model.status;
    // ASCII case is ignored, so "Ready" passes but "ready " fails on length.
    if (status.size() != ready.size()) return false;
    for (std::size_t i = 0; i < ready.size(); ++i) {
        const char c = status[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != ready[i]) return false;
    }
    return true;
}

Result<std::string> choose_model(std::span<const ModelInfo> models,
                                 std::optional<std::string_view> preference) {
    // An unlisted or unready preference falls through to the built-in order.
    if (preference && listed_ready(models, *preference)) {
        return std::string(*preference);
    }
    for (std::string_view id : BUILT_IN_MODEL_ORDER) {
        if (listed_ready(models, id)) return std::string(id);
    }
    return fail(std::string(NO_READY_MODEL_TEXT));
}

}  // namespace parlandrix::service
