#pragma once
// The account records the product server and the page exchange. Output is
// compact, keys in declaration order; keys are matched exactly, unknown keys
// are skipped, a repeated key fails the read.

#include <cstdint>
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

// A token grant: the answer of POST /v0/auth/otp/verify and of the locked
// refresh. Read only.
struct AuthTokenResponse {
    std::string access_token;
    std::int64_t expires_in = 0;
    UserResponse user;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> refresh_expires_in;

    friend bool operator==(const AuthTokenResponse&, const AuthTokenResponse&) = default;
};

// The answer of bearer selection's refresh: only the access token is
// required; no lifetime means an unknown expiry, no user a new session.
struct RefreshResp {
    std::string access_token;
    std::optional<std::int64_t> expires_in;
    std::optional<std::string> refresh_token;
    std::optional<UserResponse> user;
};

// POST /v0/auth/otp/request.
struct OtpRequestBody {
    std::string email;
};

// POST /v0/auth/otp/verify.
struct OtpVerifyBody {
    std::string email;
    std::string code;
};

// PATCH /v0/auth/profile: only what the user changed is written, and
// `dismiss_enrichment` only when true.
struct ProfileUpdateBody {
    std::optional<std::string> name;
    std::optional<std::string> profession;
    std::optional<std::string> country_code;
    std::optional<std::string> region;
    std::optional<std::string> industry;
    std::optional<std::string> major;
    std::optional<std::string> goal;
    std::optional<std::string> team_size;
    std::optional<std::string> age_range;
    std::optional<std::string> gender;
    bool dismiss_enrichment = false;

    friend bool operator==(const ProfileUpdateBody&, const ProfileUpdateBody&) = default;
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

template <>
struct tavik::json::Codec<tavik::server::types::AuthTokenResponse>
    : tavik::json::Record<tavik::server::types::AuthTokenResponse, "AuthTokenResponse"> {
    using A = tavik::server::types::AuthTokenResponse;
    static constexpr auto fields = std::tuple{
        field<"access_token">(&A::access_token),
        field<"expires_in">(&A::expires_in),
        field<"user">(&A::user),
        field<"refresh_token">(&A::refresh_token),
        field<"refresh_expires_in">(&A::refresh_expires_in),
    };
};

template <>
struct tavik::json::Codec<tavik::server::types::RefreshResp>
    : tavik::json::Record<tavik::server::types::RefreshResp, "RefreshResp"> {
    using R = tavik::server::types::RefreshResp;
    static constexpr auto fields = std::tuple{
        field<"access_token">(&R::access_token),
        field<"expires_in">(&R::expires_in),
        field<"refresh_token">(&R::refresh_token),
        field<"user">(&R::user),
    };
};

template <>
struct tavik::json::Codec<tavik::server::types::OtpRequestBody>
    : tavik::json::Record<tavik::server::types::OtpRequestBody, "OtpRequestBody"> {
    using O = tavik::server::types::OtpRequestBody;
    static constexpr auto fields = std::tuple{field<"email">(&O::email)};
};

template <>
struct tavik::json::Codec<tavik::server::types::OtpVerifyBody>
    : tavik::json::Record<tavik::server::types::OtpVerifyBody, "OtpVerifyBody"> {
    using O = tavik::server::types::OtpVerifyBody;
    static constexpr auto fields = std::tuple{field<"email">(&O::email), field<"code">(&O::code)};
};

namespace tavik::server::types::detail {
constexpr bool is_false(const bool& value) { return !value; }
}  // namespace tavik::server::types::detail

template <>
struct tavik::json::Codec<tavik::server::types::ProfileUpdateBody>
    : tavik::json::Record<tavik::server::types::ProfileUpdateBody, "ProfileUpdateBody"> {
    using P = tavik::server::types::ProfileUpdateBody;
    static constexpr auto fields = std::tuple{
        field<"name">(&P::name).skip_if_absent(),
        field<"profession">(&P::profession).skip_if_absent(),
        field<"country_code">(&P::country_code).skip_if_absent(),
        field<"region">(&P::region).skip_if_absent(),
        field<"industry">(&P::industry).skip_if_absent(),
        field<"major">(&P::major).skip_if_absent(),
        field<"goal">(&P::goal).skip_if_absent(),
        field<"team_size">(&P::team_size).skip_if_absent(),
        field<"age_range">(&P::age_range).skip_if_absent(),
        field<"gender">(&P::gender).skip_if_absent(),
        field<"dismiss_enrichment">(&P::dismiss_enrichment).with_default().skip_if(&tavik::server::types::detail::is_false),
    };
};

// Compiled once, in types.cpp.
TAVIK_JSON_EXTERN(tavik::server::types::UserResponse);
TAVIK_JSON_EXTERN(tavik::server::types::AuthTokenResponse);
TAVIK_JSON_EXTERN(tavik::server::types::RefreshResp);
TAVIK_JSON_EXTERN(tavik::server::types::OtpRequestBody);
TAVIK_JSON_EXTERN(tavik::server::types::OtpVerifyBody);
TAVIK_JSON_EXTERN(tavik::server::types::ProfileUpdateBody);
