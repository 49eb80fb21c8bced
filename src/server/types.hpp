#pragma once
// The account records the product server and the page exchange. Output is
// compact, keys in declaration order.

#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::server::types {

// The signed-in account. The first seven keys are required; the six profile
// answers from `industry` on default to the empty string; the optional ones
// read a missing key and null alike.
struct UserResponse {
    std::string user_id;
    std::string email;
    std::string name;
    std::string avatar_url;
    std::string profession;
    bool profile_complete = false;
    std::string created_at;
    std::optional<std::string> country_code;
    std::optional<std::string> region;
    std::string industry;
    std::string major;
    std::string goal;
    std::string team_size;
    std::string age_range;
    std::string gender;
    std::optional<std::vector<std::string>> profile_missing;
    std::optional<std::string> enrichment_dismissed_until;

    friend bool operator==(const UserResponse&, const UserResponse&) = default;
};

}  // namespace tavik::server::types

template <>
struct tavik::json::Codec<tavik::server::types::UserResponse>
    : tavik::json::Record<tavik::server::types::UserResponse, "UserResponse"> {
    using U = tavik::server::types::UserResponse;
    static constexpr auto fields = std::tuple{
        field<"user_id">(&U::user_id),
        field<"email">(&U::email),
        field<"name">(&U::name),
        field<"avatar_url">(&U::avatar_url),
        field<"profession">(&U::profession),
        field<"profile_complete">(&U::profile_complete),
        field<"created_at">(&U::created_at),
        field<"country_code">(&U::country_code),
        field<"region">(&U::region),
        field<"industry">(&U::industry).with_default(),
        field<"major">(&U::major).with_default(),
        field<"goal">(&U::goal).with_default(),
        field<"team_size">(&U::team_size).with_default(),
        field<"age_range">(&U::age_range).with_default(),
        field<"gender">(&U::gender).with_default(),
        field<"profile_missing">(&U::profile_missing).skip_if_absent(),
        field<"enrichment_dismissed_until">(&U::enrichment_dismissed_until),
    };
};
