#pragma once
// The application/x-www-form-urlencoded serializer of the WHATWG URL
// standard, for query strings built from ordered pairs: ASCII letters,
// digits and "*-._" stay, a space becomes "+", every other byte "%XX"
// (upper-case hex). Python's urllib.parse.urlencode(…, quote_via=quote_plus)
// writes the same bytes.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::utils {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One name or value, encoded.
std::string form_urlencode_component(std::string_view text);

// "name=value" pairs joined with "&", in the order given.
std::string form_urlencode(const FormPairs& pairs);

// The reverse of one component: "+" is a blank, "%XX" a byte; a "%" not
// followed by two hex digits stays as it is.
std::string form_urldecode_component(std::string_view text);

// The decoded value of the first pair of `query` (without "?") whose
// decoded name is `name`; a pair without "=" has the empty value.
std::optional<std::string> form_query_value(std::string_view query, std::string_view name);

}  // namespace tavik::utils
