#include "tavik-mlt/timeline/warp_stabilizer.hpp"

#include <string>

namespace tavik::mlt::timeline {

bool operator==(const WarpStabilizerTable& a, const WarpStabilizerTable& b) {
    if (a.start != b.start || a.frame_count != b.frame_count) return false;
    if (a.bytes == b.bytes) return true;
    if (!a.bytes || !b.bytes) return false;
    return *a.bytes == *b.bytes;
}

std::expected<void, MltError> validate_warp_stabilizer_filter(const WarpStabilizerTable& table,
                                                              std::uint32_t length,
                                                              std::string_view context) {
    if (table.start != 0) {
        return std::unexpected(MltError::invalid_timeline(
            std::string(context) + " Dozu Zivedideru table must begin at filter-local frame zero"));
    }
    if (table.frame_count != length) {
        return std::unexpected(MltError::invalid_timeline(
            std::string(context) + " Dozu Zivedideru table length must match its filter range"));
    }
    return {};
}

}  // namespace tavik::mlt::timeline
