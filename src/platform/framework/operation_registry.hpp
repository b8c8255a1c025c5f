#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace parlandrix::framework {

inline constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// One framework operation called by a page, after the access test let it through.
struct OperationCall {
    std::string_view caller;  // the label of the calling window
    const nlohmann::json& args;
};
using Operation = std::function<Result<nlohmann::json>(const OperationCall&)>;

// The framework's operations by their command key, "plugin:" + group + "|" + operation.
class OperationRegistry {
  public:
    void add(std::string_view group, std::string_view operation, Operation run);
    // Null for a key that no group registered.
    const Operation* find(std::string_view command) const;

  private:
    std::map<std::string, Operation, std::less<>> operations_;
};

}  // namespace parlandrix::framework
