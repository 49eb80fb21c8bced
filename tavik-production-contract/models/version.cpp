#include "tavik-production-contract/models/version.hpp"

#include <algorithm>

#include "utils/json/value.hpp"

namespace tavik::production_contract {

std::vector<const ProductionVersion*> versions_newest_first(std::span<const ProductionVersion> versions,
                                                            std::string_view shot_id) {
    struct Entry {
        const ProductionVersion* version;
        std::optional<json::UtcDateTime> instant;
    };
    std::vector<Entry> entries;
    for (const ProductionVersion& version : versions) {
        if (version.shot_id != shot_id) continue;
        std::string why;
        entries.push_back({&version, json::detail::parse_rfc3339(version.created_at, why)});
    }
    // A merge sort: it stays within the list and keeps document order for
    // equal times even where parsed and unparsed texts meet.
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        if (a.instant && b.instant) return *a.instant > *b.instant;
        return a.version->created_at > b.version->created_at;
    });
    std::vector<const ProductionVersion*> out;
    out.reserve(entries.size());
    for (const Entry& entry : entries) out.push_back(entry.version);
    return out;
}

}  // namespace tavik::production_contract

TAVIK_JSON_INSTANTIATE(tavik::production_contract::ProductionVersion);
