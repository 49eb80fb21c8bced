#pragma once
// The subscription account's models in the flat record the local agent's
// model list shows, one per catalogue entry in the catalogue's order. The
// provider-side fields (provider, its model name, billing, vision) stay in
// the catalogue.

#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavik::subscription_runtime::catalog {
struct ModelAccess;
}

namespace tavik::commands::subscription_compat {

nlohmann::json models(std::vector<subscription_runtime::catalog::ModelAccess> models);

}  // namespace tavik::commands::subscription_compat
