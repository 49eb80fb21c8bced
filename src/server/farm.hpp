#pragma once
// A team's render farm and model settings on the product server, and the
// farm setup prompt the server publishes for anyone.

#include <expected>
#include <string>
#include <tuple>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::farm {

struct SetupPrompt {
    std::string server_url;  // the configured base, every trailing "/" removed
    std::string template_text;
};

// GET /v0/farm/setup-prompt with no bearer; any 2xx answer's body is the
// template, as text.
runtime::Task<std::expected<SetupPrompt, ServerError>> setup_prompt(const TavikServerClient& client);

}  // namespace tavik::server::farm

namespace tavik::json {

template <>
struct Codec<server::farm::SetupPrompt> : Record<server::farm::SetupPrompt, "FarmSetupPrompt"> {
    using R = server::farm::SetupPrompt;
    static constexpr auto fields =
        std::tuple{field<"server_url">(&R::server_url), field<"template">(&R::template_text)};
};

}  // namespace tavik::json

// Compiled once, in farm.cpp.
TAVIK_JSON_EXTERN(tavik::server::farm::SetupPrompt);
