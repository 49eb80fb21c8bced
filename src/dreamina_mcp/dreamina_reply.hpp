#pragma once
// Reading the Dreamina tool's replies. The tool prints progress text around
// its JSON, so the reply is the first balanced bracket group in the output;
// a failed command carries its reason in "error", with the service's
// numeric code when the Dreamina service refused it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::dreamina {

// The reply's "data" (or the whole reply when it has none), or the error text.
std::expected<nlohmann::json, std::string> envelope(std::string_view text);

// The messages of the credits and content-safety codes; none for others.
std::optional<std::string> service_code_message(std::int64_t code);

// Why a submission or job failed, read from its "data"; none when it did not.
std::optional<std::string> operation_error(const nlohmann::json& data);

// "userId" as text (a string's content or a number's digits).
std::optional<std::string> account_id(const nlohmann::json& data);

// A member that must be a string with something other than white space.
std::expected<std::string, std::string> string_field(const nlohmann::json& value, std::string_view name);
std::expected<std::string, std::string> required_param(const nlohmann::json& arguments, std::string_view name);

}  // namespace tavik::dreamina
