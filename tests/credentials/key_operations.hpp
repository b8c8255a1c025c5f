#pragma once

// The four key operations, each reduced to the text it failed with, so that one table of cases can
// run every one of them against a store.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/api_key.hpp"

namespace parlandrix::testing {

struct KeyOperation {
    const char* name;
    // The error text, or nothing when the operation succeeded.
    std::function<std::optional<std::string>(service::CredentialStore&)> failure;
};

template <class R>
std::optional<std::string> failure_of(const R& result) {
    if (result.ok()) return std::nullopt;
    return result.error();
}

// Reading, loading, saving a replacement key and clearing, in that order.
inline std::vector<KeyOperation> key_operations() {
    using service::CredentialStore;
    return {
        {"has_api_key", [](CredentialStore& s) { return failure_of(service::has_api_key(s)); }},
        {"load_api_key", [](CredentialStore& s) { return failure_of(service::load_api_key(s)); }},
        {"save_api_key",
         [](CredentialStore& s) {
             return failure_of(service::save_api_key(s, "tsn_fake_replacement"));
         }},
        {"clear_api_key", [](CredentialStore& s) { return failure_of(service::clear_api_key(s)); }},
    };
}

}  // namespace parlandrix::testing
