#pragma once
// The one rule for ids that the creative asset, space and prompt node
// commands put into server paths and queries: 1 to 256 bytes, the first an
// ASCII letter or digit, the rest ASCII letters, digits, ".", "_", ":" or
// "-". Such an id needs no escaping and can never address another
// resource ("/", "?", "%", ".." and spaces are all refused).

#include <expected>
#include <string>
#include <string_view>

namespace tavik::commands::creative_assets {

bool is_safe_stable_id(std::string_view id);

// `label` + " must be a safe stable ID" when `value` breaks the rule.
std::expected<void, std::string> safe_id(std::string_view value, std::string_view label);

}  // namespace tavik::commands::creative_assets
