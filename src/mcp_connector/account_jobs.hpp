#pragma once
// Provider job ids tied to the saved account that started the job:
// "tavik-account:{key}:{provider id}", so that a later status poll with that
// id reaches the same account whichever one is active by then.

#include <optional>
#include <string>
#include <string_view>

#include "utils/json/value.hpp"

namespace tavik::mcp_connector::account_jobs {

inline constexpr std::string_view kBoundPrefix = "tavik-account:";

struct BoundJob {
    std::string key;
    std::string job_id;
    bool operator==(const BoundJob&) const = default;
};

// The account key and provider id of a bound job id; none for any other
// value (no prefix, or no colon after the key).
std::optional<BoundJob> unbind(const nlohmann::json& value);

std::string bound_job_id(std::string_view key, std::string_view job_id);

// A generation reply's result ids bound to the account: ids in the
// structured "results", else the bullet lines of the text that start with
// a UUID (which then become the "results"). The text stays as it is.
void bind_jobs(std::optional<nlohmann::json>& structured, std::string_view text, std::string_view key);

}  // namespace tavik::mcp_connector::account_jobs
