// Catalog::validate: the catalogue as a whole, then each entry completely
// before the next, the first failing rule deciding.

#include <algorithm>
#include <limits>
#include <set>

#include "local_models/catalog_records.hpp"
#include "local_models/package_catalog.hpp"
#include "local_models/package_rules.hpp"

namespace tavik::local_models {
namespace {

bool guidance_ok(const MemoryGuidance& g) {
    if (g.observed_peak_bytes == 0 || g.headroom_bytes == 0) return false;
    if (g.observed_peak_bytes > std::numeric_limits<std::uint64_t>::max() - g.headroom_bytes) return false;
    if (g.recommended_vram_bytes < g.observed_peak_bytes + g.headroom_bytes) return false;
    if (g.profiles.empty() || g.profiles.size() > 16) return false;
    return std::all_of(g.profiles.begin(), g.profiles.end(), [](const MemoryProfile& p) {
        return p.width > 0 && p.height > 0 && p.frames > 0 && p.fps > 0;
    });
}

bool identifier_ok(std::string_view id) {
    const std::string_view rest = id.substr(6);
    return id.size() >= 7 && id.size() <= 134 && rest.front() != '.' && rest.back() != '.' &&
           std::all_of(rest.begin(), rest.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
           });
}

bool presentation_ok(const CatalogModel& m) {
    if (m.label.size() > 200 || is_blank(m.label)) return false;
    if (m.description.en.size() > 8192 || m.description.ko.size() > 8192) return false;
    if (m.mark.size() < 22 || m.mark.size() > 524288) return false;
    if (m.mark.starts_with("data:image/png;base64,")) return true;
    return m.mark.size() > 22 && (m.mark.starts_with("data:image/webp;base64,") || m.mark.starts_with("data:image/jpeg;base64,"));
}

}  // namespace

std::expected<void, std::string> Catalog::validate() const {
    if (schema_version != 1 || revision.empty() || revision.size() > 128 || models.size() > 256) {
        return fail("Unsupported local model catalog");
    }
    std::set<std::string_view> seen;
    for (const CatalogModel& m : models) {
        if (m.memory_guidance && !guidance_ok(*m.memory_guidance)) return fail("Invalid local model memory guidance");
        if (!m.id.starts_with("local:")) return fail("Invalid local model identity");
        if (!identifier_ok(m.id)) return fail("Invalid package identifier");
        if (!seen.insert(m.id).second || !presentation_ok(m)) return fail("Invalid local model presentation");
        if (auto ok = validate_package_path(m.package.path); !ok) return ok;
        if (auto ok = validate_digest(m.package.sha256); !ok) return ok;
        if (m.package.size_bytes < 1 || m.package.size_bytes > 4194304) return fail("Invalid local model package size");
    }
    return {};
}

}  // namespace tavik::local_models
