#pragma once
// Base64 with the URL-safe alphabet and no padding (RFC 4648 §5), the form
// of JSON Web Token segments, key parameters and PKCE challenges.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::subscription_runtime {

std::string base64url_encode(std::string_view bytes);
// Nothing for a character outside the alphabet, padding, an impossible
// length or leftover bits that are not zero.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace tavik::subscription_runtime
