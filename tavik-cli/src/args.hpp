#pragma once
// A tool's JSON arguments from the words after its name, typed by the tool's
// own input schema: `tavik look_at_sequence --times-tc 00:00:05:00`.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::cli {

struct UsageError {
    std::string message;
    std::string hint;
};

namespace args {

// A property schema's "type" as a list of names.
std::vector<std::string> types(const nlohmann::json& property);

// Nothing reaches the session when a word is refused: an unknown flag, a
// missing value, a value of the wrong type, a missing required flag.
std::expected<nlohmann::json, UsageError> arguments(std::string_view tool, const nlohmann::json& schema,
                                                    const std::vector<std::string>& words);

}  // namespace args

}  // namespace tavik::cli
