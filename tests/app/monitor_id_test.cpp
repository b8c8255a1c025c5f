// The native half reads a monitor id of the settings by the page's rule: both run one table of
// cases.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/monitors.hpp"

namespace parlandrix {
namespace {

std::string reading(const nlohmann::json& id) {
    const framework::MonitorChoice choice = framework::read_monitor_id(id);
    return choice.primary ? "primary" : std::to_string(choice.index);
}

TEST(MonitorId, ReadsEveryCaseOfTheSharedTableAsThePageDoes) {
    std::ifstream file(MONITOR_ID_CASES);
    ASSERT_TRUE(file) << MONITOR_ID_CASES;
    const nlohmann::json table = nlohmann::json::parse(file);
    ASSERT_FALSE(table.at("cases").empty());
    for (const nlohmann::json& row : table.at("cases")) {
        EXPECT_EQ(reading(row.at("id")), row.at("reads").get<std::string>()) << row.at("id").dump();
    }
}

TEST(MonitorId, AnIndexPastAnyListStaysPastIt) {
    EXPECT_EQ(framework::read_monitor_id("184467440737095516160").index, SIZE_MAX);
}

}  // namespace
}  // namespace parlandrix
