#pragma once
// Asset identifiers from names other editors chose (clip names, file names).

#include <string>
#include <string_view>

namespace taviklang::interchange {

// ASCII letters, digits and underscores only; never empty, never starting
// with a digit. Spaces, hyphens and full stops become underscores; anything
// else is left out. Uniqueness is the caller's business.
std::string sanitize_ident(std::string_view name);

}  // namespace taviklang::interchange
