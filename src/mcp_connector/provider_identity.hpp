#pragma once
// The names a saved account is known by, derived from what the provider
// says: the identity in the sign-in's ID token (to recognise the same
// account at the next sign-in), the provider's account id and display name
// from its identity tool, and the label the user types. Pure functions.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp_connector/client_reply.hpp"
#include "mcp_connector/connector_id.hpp"

namespace tavik::mcp_connector {

// The ID token's "email", else "subject:" and its "sub"; none when the
// payload does not decode or names neither. The token is not verified: it
// only tells two sign-ins apart, it grants nothing.
std::optional<std::string> token_account(std::string_view token);

struct ProviderAccount {
    std::string id;
    std::optional<std::string> name;
    bool operator==(const ProviderAccount&) const = default;
};

// Runway's "whoami" (the team) or Kling's "who_am_i" (the user) read into
// the provider's account id and display name.
std::expected<ProviderAccount, std::string> from_reply(ConnectorId connector, const ToolReply& reply);

// A typed label trimmed and checked (at most 80 characters); none clears it.
std::expected<std::optional<std::string>, std::string> label_value(std::string_view label);

}  // namespace tavik::mcp_connector
