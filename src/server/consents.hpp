#pragma once
// The consents the page records on the server, and the consent types the
// server reports back. The desktop passes both through unchanged.

#include <expected>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {

// Keys in camel case, as the page and the server write them.
struct ConsentRecord {
    std::string consent_type;
    std::string doc_version;
    std::string locale;
    std::string shown_text;
    friend bool operator==(const ConsentRecord&, const ConsentRecord&) = default;
};

struct ConsentTypes {
    std::vector<std::string> types;
    friend bool operator==(const ConsentTypes&, const ConsentTypes&) = default;
};

class TavikServerClient;

// GET /v0/consents, inside the request frame.
runtime::Task<std::expected<ConsentTypes, ServerError>> get_consents(const TavikServerClient& client);
// POST /v0/consents with the record; answered with the types.
runtime::Task<std::expected<ConsentTypes, ServerError>> record_consent(const TavikServerClient& client,
                                                                       ConsentRecord record);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::ConsentRecord>
    : tavik::json::Record<tavik::server::ConsentRecord, "ConsentRecord"> {
    using C = tavik::server::ConsentRecord;
    static constexpr auto fields = std::tuple{
        field<"consentType">(&C::consent_type),
        field<"docVersion">(&C::doc_version),
        field<"locale">(&C::locale),
        field<"shownText">(&C::shown_text),
    };
};

template <>
struct tavik::json::Codec<tavik::server::ConsentTypes>
    : tavik::json::Record<tavik::server::ConsentTypes, "ConsentTypes"> {
    using C = tavik::server::ConsentTypes;
    static constexpr auto fields = std::tuple{field<"types">(&C::types)};
};

// Compiled once, in consents.cpp.
TAVIK_JSON_EXTERN(tavik::server::ConsentRecord);
TAVIK_JSON_EXTERN(tavik::server::ConsentTypes);
