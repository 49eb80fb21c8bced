// Status names and debug text of staged visual-effect previews.

#include "types/vfx.hpp"
#include "utils/json/value.hpp"

#include <ostream>

#include "types/debug_struct.hpp"

namespace tavik::types {

std::string_view display_name(VfxPreviewStatus status) {
    switch (status) {
        case VfxPreviewStatus::Staged: return "Staged";
        case VfxPreviewStatus::Approved: return "Approved";
        case VfxPreviewStatus::Rejected: return "Rejected";
    }
    return "Staged";
}

std::string to_debug_string(VfxPreviewStatus status) { return std::string(display_name(status)); }

namespace {
std::string debug_time(const json::UtcDateTime& t) {
    std::string out;
    json::detail::append_rfc3339(out, t);
    return out;
}
}  // namespace

std::string to_debug_string(const VfxPreview& p) {
    return DebugStruct("VfxPreview")
        .field("id", debug_uuid(p.id))
        .field("sequence_id", debug_uuid(p.sequence_id))
        .field("clip_id", debug_uuid(p.clip_id))
        .field("preview_track_id", debug_uuid(p.preview_track_id))
        .field("source_clip_id", debug_uuid(p.source_clip_id))
        .field("source_track_id", debug_uuid(p.source_track_id))
        .field("media_id", debug_uuid(p.media_id))
        .field("prompt", debug_quoted(p.prompt))
        .field("mask", debug_option(p.mask, [](const nlohmann::json& v) { return v.dump(); }))
        .field("model", debug_quoted(p.model))
        .field("task_id", debug_option(p.task_id, debug_quoted))
        .field("staged_at", debug_time(p.staged_at))
        .field("status", to_debug_string(p.status))
        .field("decided_at", debug_option(p.decided_at, debug_time))
        .finish();
}

std::ostream& operator<<(std::ostream& os, const VfxPreview& p) { return os << to_debug_string(p); }

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::VfxPreview);
