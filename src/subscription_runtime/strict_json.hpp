#pragma once
// JSON text that names a key twice anywhere is refused before it is read:
// two readers that keep different copies of a duplicated member (a claim, a
// token, an account) must never both be satisfied by one text.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavik::subscription_runtime {

// The text as a value tree, or nothing when it is not JSON, repeats a key
// in any object, or is not an object at the top.
std::optional<nlohmann::json> parse_strict_object(std::string_view text);

// The member `name` of an object when it is a string, else null.
const std::string* string_member(const nlohmann::json& object, const char* name);

// Zeroes every string in the tree (a parsed credential document holds
// tokens) before it is released.
void wipe_tree(nlohmann::json& tree) noexcept;

}  // namespace tavik::subscription_runtime
