#pragma once

// Wording shared by the argument readers: how a fault names the value it found.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace parlandrix::service {

// The parts joined into one text.
std::string join_text(std::initializer_list<std::string_view> parts);

// "invalid type: " + the value found + ", expected " + what was expected
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

}  // namespace parlandrix::service
