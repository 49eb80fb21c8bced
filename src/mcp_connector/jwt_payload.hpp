#pragma once
// The claims of a JSON Web Token read without checking it: the text after
// the first "." up to the next, as unpadded canonical base64url, parsed as
// JSON. Used only to classify tokens and tell accounts apart, never to
// grant anything, so the signature plays no part.

#include <optional>
#include <string_view>

#include "utils/json/value.hpp"

namespace tavik::mcp_connector {

std::optional<nlohmann::json> jwt_payload(std::string_view token);

}  // namespace tavik::mcp_connector
