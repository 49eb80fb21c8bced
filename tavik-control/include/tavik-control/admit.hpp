#pragma once
// Which requests the control server admits: no browser origin, the loopback
// host with the server's own port, and the server's bearer token.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::control {

enum class Admission { Admitted, BrowserOrigin, ForeignHost, MissingToken, WrongToken };

// The HTTP status of a refusal (403 or 401); 200 for Admitted.
int admission_status(Admission outcome);
// "browser_origin", "foreign_host", "missing_token", "wrong_token"; empty
// for Admitted.
std::string_view admission_reason(Admission outcome);

// The three header values as the request carries them (first of each).
Admission admit(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                std::optional<std::string_view> authorization, std::uint16_t port, std::string_view token);

// Equal texts, compared over every byte whatever the first difference.
bool same_secret(std::string_view given, std::string_view expected);

// A fresh token: two random version-4 UUIDs as 64 lower-case hex digits.
std::string new_token();

}  // namespace tavik::control
