#include "commands/project/bin_mirror.hpp"

#include <nlohmann/json.hpp>

#include "state/app/app_state.hpp"

namespace tavik::commands::project {

nlohmann::json bin_mirror_payload(const BinMirrorReport& report) {
    nlohmann::json renamed = nlohmann::json::array();
    for (const auto& [from, to] : report.renamed_bins) renamed.push_back(nlohmann::json::array({from, to}));
    nlohmann::json payload = nlohmann::json::object();
    payload["renamed_bins"] = std::move(renamed);
    payload["materialized_links"] = report.materialized_links;
    payload["moved_files"] = report.moved_files;
    return payload;
}

runtime::Task<BinMirrorReport> materialize_bin_on_open(std::filesystem::path /*project_root*/,
                                                       state::app::AppState& /*state*/) {
    co_return BinMirrorReport{};
}

}  // namespace tavik::commands::project
