#pragma once
// What the page asks of its subscription accounts: one tagged object (the
// tag key "kind") or the positional form, an array of the kind and then the
// fields in their order. Keys other than the kind's own are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "utils/json/json.hpp"

namespace tavik::commands::subscription_accounts {

namespace action {
struct Accounts {
    friend bool operator==(const Accounts&, const Accounts&) = default;
};
struct Availability {
    friend bool operator==(const Availability&, const Availability&) = default;
};
struct Models {
    std::string account_key;
    friend bool operator==(const Models&, const Models&) = default;
};
struct Usage {
    std::string account_key;
    friend bool operator==(const Usage&, const Usage&) = default;
};
struct SignIn {
    std::optional<std::string> account_key;
    std::uint64_t intent_epoch = 0;
    std::optional<std::string> locale;
    friend bool operator==(const SignIn&, const SignIn&) = default;
};
struct CancelSignIn {
    friend bool operator==(const CancelSignIn&, const CancelSignIn&) = default;
};
struct Select {
    std::string account_key;
    std::uint64_t intent_epoch = 0;
    friend bool operator==(const Select&, const Select&) = default;
};
struct Disconnect {
    std::string account_key;
    std::uint64_t intent_epoch = 0;
    friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
struct Remove {
    std::string account_key;
    std::uint64_t intent_epoch = 0;
    friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace action

using SubscriptionAccountAction = std::variant<action::Accounts, action::Availability, action::Models, action::Usage,
                                               action::SignIn, action::CancelSignIn, action::Select,
                                               action::Disconnect, action::Remove>;

}  // namespace tavik::commands::subscription_accounts

namespace tavik::json {


template <>
struct Codec<commands::subscription_accounts::action::Accounts>
    : Record<commands::subscription_accounts::action::Accounts, "variant SubscriptionAccountAction::Accounts"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<commands::subscription_accounts::action::Availability>
    : Record<commands::subscription_accounts::action::Availability,
             "variant SubscriptionAccountAction::Availability"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<commands::subscription_accounts::action::Models>
    : Record<commands::subscription_accounts::action::Models, "variant SubscriptionAccountAction::Models"> {
    using T = commands::subscription_accounts::action::Models;
    static constexpr auto fields = std::tuple{field<"account_key">(&T::account_key)};
};
template <>
struct Codec<commands::subscription_accounts::action::Usage>
    : Record<commands::subscription_accounts::action::Usage, "variant SubscriptionAccountAction::Usage"> {
    using T = commands::subscription_accounts::action::Usage;
    static constexpr auto fields = std::tuple{field<"account_key">(&T::account_key)};
};
template <>
struct Codec<commands::subscription_accounts::action::SignIn>
    : Record<commands::subscription_accounts::action::SignIn, "variant SubscriptionAccountAction::SignIn"> {
    using T = commands::subscription_accounts::action::SignIn;
    static constexpr auto fields = std::tuple{
        field<"account_key">(&T::account_key).with_default(),
        field<"intent_epoch">(&T::intent_epoch),
        field<"locale">(&T::locale).with_default(),
    };
};
template <>
struct Codec<commands::subscription_accounts::action::CancelSignIn>
    : Record<commands::subscription_accounts::action::CancelSignIn,
             "variant SubscriptionAccountAction::CancelSignIn"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<commands::subscription_accounts::action::Select>
    : Record<commands::subscription_accounts::action::Select, "variant SubscriptionAccountAction::Select"> {
    using T = commands::subscription_accounts::action::Select;
    static constexpr auto fields =
        std::tuple{field<"account_key">(&T::account_key), field<"intent_epoch">(&T::intent_epoch)};
};
template <>
struct Codec<commands::subscription_accounts::action::Disconnect>
    : Record<commands::subscription_accounts::action::Disconnect, "variant SubscriptionAccountAction::Disconnect"> {
    using T = commands::subscription_accounts::action::Disconnect;
    static constexpr auto fields =
        std::tuple{field<"account_key">(&T::account_key), field<"intent_epoch">(&T::intent_epoch)};
};
template <>
struct Codec<commands::subscription_accounts::action::Remove>
    : Record<commands::subscription_accounts::action::Remove, "variant SubscriptionAccountAction::Remove"> {
    using T = commands::subscription_accounts::action::Remove;
    static constexpr auto fields =
        std::tuple{field<"account_key">(&T::account_key), field<"intent_epoch">(&T::intent_epoch)};
};

template <>
struct Codec<commands::subscription_accounts::SubscriptionAccountAction>
    : TaggedEnum<commands::subscription_accounts::SubscriptionAccountAction, "SubscriptionAccountAction", "kind"> {
    static constexpr auto tags = std::array<std::string_view, 9>{
        "accounts", "availability", "models", "usage", "sign_in", "cancel_sign_in", "select", "disconnect", "remove"};
};

}  // namespace tavik::json

// Compiled once, in action.cpp.
TAVIK_JSON_EXTERN(tavik::commands::subscription_accounts::action::Accounts);
TAVIK_JSON_EXTERN(tavik::commands::subscription_accounts::action::Availability);
TAVIK_JSON_EXTERN(tavik::commands::subscription_accounts::action::Models);
TAVIK_JSON_EXTERN(tavik::commands::subscription_accounts::action::Usage);
TAVIK_JSON_EXTERN(tavik::commands::subscription_accounts::action::SignIn);
TAVIK_JSON_EXTERN(tavik::commands::subscription_accounts::action::CancelSignIn);
TAVIK_JSON_EXTERN(tavik::commands::subscription_accounts::action::Select);
TAVIK_JSON_EXTERN(tavik::commands::subscription_accounts::action::Disconnect);
TAVIK_JSON_EXTERN(tavik::commands::subscription_accounts::action::Remove);
TAVIK_JSON_EXTERN(tavik::commands::subscription_accounts::SubscriptionAccountAction);
