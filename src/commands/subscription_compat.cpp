#include "commands/subscription_compat.hpp"

#include <nlohmann/json.hpp>

#include "subscription_runtime/catalog.hpp"

namespace tavik::commands::subscription_compat {

nlohmann::json models(std::vector<subscription_runtime::catalog::ModelAccess> models) {
    nlohmann::json records = nlohmann::json::array();
    for (subscription_runtime::catalog::ModelAccess& access : models) {
        subscription_runtime::catalog::ServerModel& m = access.model;
        auto english = m.description.find("en");
        records.push_back({
            {"id", std::move(m.catalog_id)},
            {"wire_id", std::move(m.id)},
            {"label", std::move(m.label)},
            {"description", english == m.description.end() ? std::string() : english->second},
            {"descriptions", m.description},
            {"is_default", m.is_default},
            {"current", m.current},
            {"available", access.available},
            {"legacy_ids", m.legacy_ids},
            {"effort_levels", m.effort_levels},
            {"default_effort", m.default_effort ? nlohmann::json(*m.default_effort) : nlohmann::json(nullptr)},
        });
    }
    return records;
}

}  // namespace tavik::commands::subscription_compat
