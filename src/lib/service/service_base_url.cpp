/*
 * Returns the service endpoint that the build defines as a macro.
 */
#include "service_base_url.hpp"

namespace parlandrix::service {

std::string_view compiled_service_base_url() { return PARLANDRIX_SERVICE_BASE_URL; }

}  // namespace parlandrix::service
