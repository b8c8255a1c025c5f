/*
 * Reads the arguments of calls from the page into records. find_argument finds a named member of
 * the call's JSON body; extract_args then takes the "args" member, sends an object to the record's
 * object reader and an array to its positional reader, and wraps any failure with the command and
 * key. take_string_argument reads a top-level string member the same way. Every failure is a text
 * naming what was found and what was expected.
 */
#include "service/argument_faults.hpp"
#include "service/command_records.hpp"

namespace parlandrix::service {
namespace {

using nlohmann::json;

constexpr std::string_view ARGS_KEY = "args";
constexpr std::string_view MODEL_PREFERENCE_DESCRIPTION = "struct ModelPreference";
constexpr std::string_view TRANSLATE_FRAME_REQUEST_DESCRIPTION = "struct TranslateFrameRequest";

// The named argument of a call, or the detail of why there is none.
Result<const json*> find_argument(const InvokeArgs& args, std::string_view command,
                                  std::string_view key) {
    // A bytes payload has no named members, so every key lookup fails on it.
    if (args.is_bytes()) {
        return fail(join_text({"command ", command, " expected a value for key ", key,
                               " but the IPC call used a bytes payload"}));
    }
    const json* body = args.json();
    // A body that is not an object, or lacks the key, gives the same missing-key text, e.g.
    // "command translate_frame missing required key args". A member whose value is null is found
    // here and fails later on its type.
    if (body != nullptr && body->is_object()) {
        const auto& members = body->get_ref<const json::object_t&>();
        const auto found = members.find(key);
        if (found != members.end()) return &found->second;
    }
    return fail(join_text({"command ", command, " missing required key ", key}));
}

template <class Record>
Result<Record> extract_args(const InvokeArgs& args, std::string_view command,
                            std::string_view description,
                            Result<Record> (*from_object)(const json&),
                            Result<Record> (*from_array)(const json&)) {
    Result<const json*> value = find_argument(args, command, ARGS_KEY);
    if (!value) return fail(invalid_argument_text(command, ARGS_KEY, value.error()));
    const json& found = **value;
    // Any shape other than object or array fails with the record's description, e.g. null gives
    // "invalid type: null, expected struct ModelPreference".
    Result<Record> record = found.is_object() ? from_object(found)
                            : found.is_array()
                                ? from_array(found)
                                : Result<Record>(fail(invalid_type(found, description)));
    // The reader's detail is wrapped once, as "invalid args `args` for command `create_stream`: "
    // followed by the detail.
    if (!record) return fail(invalid_argument_text(command, ARGS_KEY, record.error()));
    return record;
}

}  // namespace

std::string_view describe_model_preference() { return MODEL_PREFERENCE_DESCRIPTION; }
std::string_view describe_translate_frame_request() { return TRANSLATE_FRAME_REQUEST_DESCRIPTION; }

Result<ModelPreference> model_preference_from_object(const json& object) {
    ModelPreference record;
    const auto found = object.find("modelPreference");
    // An absent or null member leaves the record default-constructed; members other than
    // modelPreference are ignored.
    if (found == object.end() || found->is_null()) return record;
    if (!found->is_string()) return fail(invalid_type(*found, "a string"));
    record.model_preference = found->get<std::string>();
    return record;
}

Result<ModelPreference> model_preference_from_array(const json& array) {
    if (array.empty()) {
        return fail("invalid length 0, expected struct ModelPreference with 1 element");
    }
    ModelPreference record;
    const json& first = array[0];
    // The element's type is checked before the length, so [5, 1] fails on the type and ["x", 1]
    // fails with "invalid length 2, expected fewer elements in array".
    if (first.is_string()) {
        record.model_preference = first.get<std::string>();
    } else if (!first.is_null()) {
        return fail(invalid_type(first, "a string"));
    }
    if (array.size() > 1) {
        return fail(join_text({"invalid length ", std::to_string(array.size()),
                               ", expected fewer elements in array"}));
    }
    return record;
}

Result<TranslateFrameRequest> translate_frame_request_from_object(const json& object) {
    TranslateFrameRequest record;
    bool seen[3] = {false, false, false};
    constexpr std::string_view keys[3] = {"streamId", "modelId", "targetLanguage"};
    std::string* fields[3] = {&record.stream_id, &record.model_id, &record.target_language};
    // Members in ascending key order, as the parsed object holds them.
    for (const auto& [key, value] : object.items()) {
        // A non-string under any of the three keys fails at once; with several bad fields, the one
        // reported is the first in key order: modelId, then streamId, then targetLanguage.
        for (int i = 0; i < 3; ++i) {
            if (key != keys[i]) continue;
            if (!value.is_string()) return fail(invalid_type(value, "a string"));
            *fields[i] = value.get<std::string>();
            seen[i] = true;
        }
    }
    // Missing fields are reported in the order streamId, modelId, targetLanguage; other members
    // are ignored.
    for (int i = 0; i < 3; ++i) {
        if (!seen[i]) return fail(join_text({"missing field `", keys[i], "`"}));
    }
    return record;
}

Result<TranslateFrameRequest> translate_frame_request_from_array(const json& array) {
    TranslateFrameRequest record;
    std::string* fields[3] = {&record.stream_id, &record.model_id, &record.target_language};
    // Elements are read by position into stream, model and target language; each element is
    // type-checked before the next index's length check, so ["a", 5] fails on the type and ["a"]
    // gives "invalid length 1, expected struct TranslateFrameRequest with 3 elements".
    for (std::size_t i = 0; i < 3; ++i) {
        if (i >= array.size()) {
            return fail(join_text({"invalid length ", std::to_string(array.size()),
                                   ", expected struct TranslateFrameRequest with 3 elements"}));
        }
        if (!array[i].is_string()) return fail(invalid_type(array[i], "a string"));
        *fields[i] = array[i].get<std::string>();
    }
    // Extra elements are refused only after the first three have all passed.
    if (array.size() > 3) {
        return fail(join_text({"invalid length ", std::to_string(array.size()),
                               ", expected fewer elements in array"}));
    }
    return record;
}

Result<ModelPreference> extract_create_stream_args(const InvokeArgs& args) {
    return extract_args<ModelPreference>(args, "create_stream", MODEL_PREFERENCE_DESCRIPTION,
                                         model_preference_from_object, model_preference_from_array);
}

Result<TranslateFrameRequest> extract_translate_frame_args(const InvokeArgs& args) {
    return extract_args<TranslateFrameRequest>(
        args, "translate_frame", TRANSLATE_FRAME_REQUEST_DESCRIPTION,
        translate_frame_request_from_object, translate_frame_request_from_array);
}

// Unlike the two record readers, the key is looked up directly in the call's body, not under
// "args", and only a string is accepted.
Result<std::string> take_string_argument(const InvokeArgs& args, std::string_view command,
                                         std::string_view key) {
    Result<const json*> value = find_argument(args, command, key);
    if (!value) return fail(invalid_argument_text(command, key, value.error()));
    const json& found = **value;
    if (!found.is_string()) {
        // A number under "apiKey" of save_api_key would read "invalid args `apiKey` for command
        // `save_api_key`: invalid type: integer `1`, expected a string".
        return fail(invalid_argument_text(command, key, invalid_type(found, "a string")));
    }
    return found.get<std::string>();
}

}  // namespace parlandrix::service
