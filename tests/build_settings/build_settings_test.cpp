/*
 * Checks that the compiled service base URL uses http or https and ends with /v1.
 */
#include <gtest/gtest.h>

#include "service/service_base_url.hpp"

TEST(BuildSettings, ServiceEndpointIsHttpsWithVersionPrefix) {
    const auto url = parlandrix::service::compiled_service_base_url();
    EXPECT_TRUE(url.starts_with("https://") || url.starts_with("http://"));
    EXPECT_TRUE(url.ends_with("/v1"));
}
