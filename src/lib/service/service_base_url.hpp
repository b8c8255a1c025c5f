#pragma once

#include <string_view>

namespace parlandrix::service {

// The service endpoint compiled into this build, ending in "/v1".
std::string_view compiled_service_base_url();

}  // namespace parlandrix::service
