#include "mcp_connector/provider_identity.hpp"

#include "mcp_connector/jwt_payload.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::mcp_connector {
namespace {

constexpr std::size_t kMaxNameCharacters = 80;

bool has_visible(const nlohmann::json& value) {
    return value.is_string() && !utils::trim_unicode_space(value.get_ref<const std::string&>()).empty();
}

const nlohmann::json* at_pointer(const nlohmann::json& document, const char* pointer) {
    const nlohmann::json::json_pointer path(pointer);
    return document.contains(path) ? &document.at(path) : nullptr;
}

// Trimmed, without control characters, at most 80 characters.
std::optional<std::string> display_name(std::string_view raw) {
    const std::string whole = utils::lossy_utf8(utils::trim_unicode_space(raw));
    const std::string_view text = whole;
    std::string kept;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size() && characters < kMaxNameCharacters;) {
        const std::size_t width = utils::utf8_offset(text.substr(at), 1);
        const std::string_view one = text.substr(at, width);
        const auto lead = static_cast<unsigned char>(one[0]);
        const bool c0_or_del = width == 1 && (lead < 0x20 || lead == 0x7f);
        const bool c1 = width == 2 && lead == 0xc2 && static_cast<unsigned char>(one[1]) <= 0x9f;
        if (!c0_or_del && !c1) {
            kept.append(one);
            ++characters;
        }
        at += width;
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace

std::optional<std::string> token_account(std::string_view token) {
    const auto claims = jwt_payload(token);
    if (!claims || !claims->is_object()) return std::nullopt;
    if (const auto email = claims->find("email"); email != claims->end() && has_visible(*email)) {
        return email->get<std::string>();
    }
    if (const auto sub = claims->find("sub"); sub != claims->end() && has_visible(*sub)) {
        return "subject:" + sub->get<std::string>();
    }
    return std::nullopt;
}

std::expected<ProviderAccount, std::string> from_reply(ConnectorId connector, const ToolReply& reply) {
    const auto unavailable = [] { return std::unexpected(std::string("provider account identity unavailable")); };
    const auto unidentified = [] { return std::unexpected(std::string("provider did not identify its connection")); };
    if (reply.is_error) return unavailable();
    nlohmann::json document;
    if (reply.structured) {
        document = *reply.structured;
    } else {
        auto parsed = tavik::json::parse_value(reply.text);
        if (!parsed) return unavailable();
        document = std::move(*parsed);
    }
    if (!document.is_object()) return unidentified();
    const nlohmann::json* id = nullptr;
    const nlohmann::json* name = nullptr;
    if (connector == ConnectorId::runway) {
        const auto authenticated = document.find("authenticated");
        if (authenticated == document.end() || *authenticated != true) return unidentified();
        id = at_pointer(document, "/team/id");
        name = at_pointer(document, "/team/name");
    } else if (connector == ConnectorId::kling) {
        id = at_pointer(document, "/user/userId");
    } else {
        return unidentified();
    }
    if (id == nullptr) return unidentified();
    ProviderAccount account;
    if (id->is_number_unsigned()) {
        account.id = std::to_string(id->get<std::uint64_t>());
    } else if (id->is_number_integer() && id->get<std::int64_t>() >= 0) {
        account.id = std::to_string(id->get<std::int64_t>());
    } else if (has_visible(*id)) {
        account.id = id->get<std::string>();
    } else {
        return unidentified();
    }
    if (name != nullptr && name->is_string()) account.name = display_name(name->get_ref<const std::string&>());
    return account;
}

std::expected<std::optional<std::string>, std::string> label_value(std::string_view label) {
    const std::string_view trimmed = utils::trim_unicode_space(label);
    if (utils::utf8_length(trimmed) > kMaxNameCharacters) {
        return std::unexpected(std::string("account name must be at most 80 characters"));
    }
    if (trimmed.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(trimmed));
}

}  // namespace tavik::mcp_connector
