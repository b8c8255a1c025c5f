#pragma once

#include <string>

#include "framework/framework.hpp"
#include "framework/operation_registry.hpp"

namespace parlandrix::framework {

// Hands a URL to the system's handler when the opener's scope admits it.
Status open_url(const UrlScopeTest& scope, const std::string& url);

// The opener plugin, `plugin:opener|open_url`.
void register_opener_operations(OperationRegistry& registry, UrlScopeTest scope);

}  // namespace parlandrix::framework
