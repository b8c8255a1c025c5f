/*
 * Registers the store operations, which turn a page's calls into calls on the StoreRegistry and
 * the Store it hands out. load and get_store work with paths and give back a numeric rid. Every
 * other operation goes through on_store, which reads that rid and fails when no store has it;
 * on_key adds a string key on top. Results are JSON, with null standing for a call that only
 * succeeds or fails.
 */
#include "framework/operations/store_operations.hpp"

#include "framework/arguments.hpp"

namespace parlandrix::framework {

using nlohmann::json;

namespace {

constexpr int DEFAULT_AUTO_SAVE_MS = 100;

// The `options` of load: `defaults` (an object) and `autoSave` (a boolean or milliseconds).
std::pair<json, std::optional<int>> load_options(const json& args) {
    json defaults = json::object();
    std::optional<int> auto_save_ms = DEFAULT_AUTO_SAVE_MS;
    const json* options = find_member(args, "options");
    // A defaults value that is not an object is ignored, and an empty object stands in.
    if (const json* given = options ? find_member(*options, "defaults") : nullptr;
        given && given->is_object()) {
        defaults = *given;
    }
    // autoSave true gives 100 ms and false gives none; a number from 0 to 86,400,000 (one day) is
    // truncated, so 250.7 gives 250. A negative, larger or non-numeric value keeps the 100 ms
    // default.
    if (const json* given = options ? find_member(*options, "autoSave") : nullptr) {
        if (given->is_boolean()) {
            auto_save_ms =
                given->get<bool>() ? std::optional<int>(DEFAULT_AUTO_SAVE_MS) : std::nullopt;
        } else if (given->is_number() && given->get<double>() >= 0 &&
                   given->get<double>() <= 86'400'000) {
            auto_save_ms = static_cast<int>(given->get<double>());
        }
    }
    return {std::move(defaults), auto_save_ms};
}

// Registers an operation on the store named by `rid`.
template <class Act>
void on_store(OperationRegistry& registry, StoreRegistry& stores, const char* name, Act act) {
    // stores is held by reference and must outlive every call; a failure to read the rid or to
    // find its store is returned as is.
    registry.add("store", name, [&stores, act](const OperationCall& call) -> Result<json> {
        Result<std::uint64_t> rid = take_u64(call.args, "rid");
        if (!rid) return rid.failure();
        Result<Store*> store = stores.get(*rid);
        if (!store) return store.failure();
        return act(**store, call.args);
    });
}

template <class Act>
void on_key(OperationRegistry& registry, StoreRegistry& stores, const char* name, Act act) {
    on_store(registry, stores, name, [act](Store& store, const json& args) -> Result<json> {
        Result<std::string> key = take_string(args, "key");
        if (!key) return key.failure();
        return act(store, *key, args);
    });
}

// keys, values and entries all walk store.entries() in the same order, so their arrays line up.
json listed(const Store& store, json (*item)(const std::string&, const json&)) {
    json list = json::array();
    for (auto& [key, value] : store.entries().items()) list.push_back(item(key, value));
    return list;
}

Result<json> done(Status status) {
    if (!status) return status.failure();
    return json(nullptr);
}

}  // namespace

void register_store_operations(OperationRegistry& registry, StoreRegistry& stores) {
    registry.add("store", "load", [&stores](const OperationCall& call) -> Result<json> {
        Result<std::string> path = take_string(call.args, "path");
        if (!path) return path.failure();
        auto [defaults, auto_save_ms] = load_options(call.args);
        Result<std::uint64_t> rid = stores.load(*path, std::move(defaults), auto_save_ms);
        if (!rid) return rid.failure();
        // A caller that asks for it learns what the loading had to say; the others get the id.
        const json* options = find_member(call.args, "options");
        const json* notice = options ? find_member(*options, "notice") : nullptr;
        // Only a notice option that is exactly true asks for the notice; the answer is then {rid,
        // notice}, with null when loading had nothing to say.
        if (!notice || *notice != json(true)) return json(*rid);
        const std::optional<std::string>& said = stores.get(*rid).value()->load_notice();
        return json{{"rid", *rid}, {"notice", said ? json(*said) : json(nullptr)}};
    });
    registry.add("store", "get_store", [&stores](const OperationCall& call) -> Result<json> {
        Result<std::string> path = take_string(call.args, "path");
        if (!path) return path.failure();
        Result<std::optional<std::uint64_t>> rid = stores.find(*path);
        if (!rid) return rid.failure();
        // An unknown path is not a failure: it answers null.
        return *rid ? json(**rid) : json(nullptr);
    });

    on_key(registry, stores, "get",
           [](Store& store, const std::string& key, const json&) -> Result<json> {
               std::optional<json> value = store.get(key);
               // Answers [value, found] so that a stored null ([null, true]) differs from a
               // missing key ([null, false]).
               return json::array({value ? *value : json(nullptr), value.has_value()});
           });
    on_key(registry, stores, "has",
           [](Store& store, const std::string& key, const json&) -> Result<json> {
               return json(store.get(key).has_value());
           });
    on_key(registry, stores, "delete",
           [](Store& store, const std::string& key, const json&) -> Result<json> {
               return json(store.erase(key));
           });
    on_key(registry, stores, "set",
           [](Store& store, const std::string& key, const json& args) -> Result<json> {
               const json* value = find_member(args, "value");
               // A call without a value member stores null under the key.
               store.set(key, value ? *value : json(nullptr));
               return json(nullptr);
           });

    on_store(registry, stores, "save",
             [](Store& store, const json&) { return done(store.save()); });
    on_store(registry, stores, "reload",
             [](Store& store, const json&) { return done(store.reload()); });
    // Once the store is found, clear and reset have no failure path and answer null.
    on_store(registry, stores, "clear", [](Store& store, const json&) -> Result<json> {
        store.clear();
        return json(nullptr);
    });
    on_store(registry, stores, "reset", [](Store& store, const json&) -> Result<json> {
        store.reset();
        return json(nullptr);
    });
    on_store(registry, stores, "keys", [](Store& store, const json&) -> Result<json> {
        return listed(store, [](const std::string& key, const json&) { return json(key); });
    });
    on_store(registry, stores, "values", [](Store& store, const json&) -> Result<json> {
        return listed(store, [](const std::string&, const json& value) { return value; });
    });
    on_store(registry, stores, "entries", [](Store& store, const json&) -> Result<json> {
        return listed(store, [](const std::string& key, const json& value) {
            return json::array({key, value});
        });
    });
    on_store(registry, stores, "length", [](Store& store, const json&) -> Result<json> {
        // Counts the entries that keys, values and entries would list.
        return json(store.entries().size());
    });
}

}  // namespace parlandrix::framework
