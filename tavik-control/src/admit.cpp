#include "tavik-control/admit.hpp"

#include "utils/uuid.hpp"

namespace tavik::control {

int admission_status(Admission outcome) {
    switch (outcome) {
        case Admission::Admitted: return 200;
        case Admission::BrowserOrigin:
        case Admission::ForeignHost: return 403;
        case Admission::MissingToken:
        case Admission::WrongToken: return 401;
    }
    return 403;
}

std::string_view admission_reason(Admission outcome) {
    switch (outcome) {
        case Admission::Admitted: return {};
        case Admission::BrowserOrigin: return "browser_origin";
        case Admission::ForeignHost: return "foreign_host";
        case Admission::MissingToken: return "missing_token";
        case Admission::WrongToken: return "wrong_token";
    }
    return "foreign_host";
}

bool same_secret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i != given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

Admission admit(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                std::optional<std::string_view> authorization, std::uint16_t port, std::string_view token) {
    if (origin) return Admission::BrowserOrigin;
    if (!host) return Admission::ForeignHost;
    const std::string port_text = std::to_string(port);
    const bool loopback_v4 = *host == "127.0.0.1:" + port_text;
    const bool loopback_name = *host == "localhost:" + port_text;
    if (!loopback_v4 && !loopback_name) return Admission::ForeignHost;
    constexpr std::string_view scheme = "Bearer ";
    if (!authorization || authorization->size() < scheme.size() || !authorization->starts_with(scheme)) {
        return Admission::MissingToken;
    }
    const std::string_view presented = authorization->substr(scheme.size());
    if (!same_secret(presented, token)) return Admission::WrongToken;
    return Admission::Admitted;
}

std::string new_token() { return utils::Uuid::v4().to_simple_string() + utils::Uuid::v4().to_simple_string(); }

}  // namespace tavik::control
