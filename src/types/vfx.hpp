#pragma once
// An AI visual-effect take staged on a preview track for the user to judge
// against its source clip, with its provenance and review state. Records are
// made by the staging tool or by reading; a decided record keeps its place in
// the list as history.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

enum class VfxPreviewStatus { Staged, Approved, Rejected };

// "Staged", "Approved", "Rejected": the status as the agent's messages show it.
std::string_view display_name(VfxPreviewStatus status);

struct VfxPreview {
    utils::Uuid id;
    utils::Uuid sequence_id;
    utils::Uuid clip_id;           // the preview clip
    utils::Uuid preview_track_id;  // the track that held it at staging
    utils::Uuid source_clip_id;
    utils::Uuid source_track_id;
    utils::Uuid media_id;          // the media item of the generated take
    std::string prompt;
    // Whatever the agent sent with the take, kept unread; objects hold their
    // keys in byte order.
    std::optional<nlohmann::json> mask;
    std::string model;
    std::optional<std::string> task_id;
    json::UtcDateTime staged_at;
    VfxPreviewStatus status = VfxPreviewStatus::Staged;
    std::optional<json::UtcDateTime> decided_at;

    friend bool operator==(const VfxPreview&, const VfxPreview&) = default;
};

std::string to_debug_string(VfxPreviewStatus status);
std::string to_debug_string(const VfxPreview& p);
std::ostream& operator<<(std::ostream& os, const VfxPreview& p);

}  // namespace tavik::types

namespace tavik::json {

template <>
struct Codec<types::VfxPreviewStatus> : Enum<types::VfxPreviewStatus, "VfxPreviewStatus"> {
    using S = types::VfxPreviewStatus;
    static constexpr auto variants =
        names<S>({{S::Staged, "staged"}, {S::Approved, "approved"}, {S::Rejected, "rejected"}});
};

// `mask`, `task_id` and `decided_at` are left out when absent and read null
// as absent; the array form holds 14 values or 13 without `decided_at`. A
// mask holding a bare null is left out too: written, it would read back as
// absent anyway, and no null is ever written for it.
template <>
struct Codec<types::VfxPreview> : Record<types::VfxPreview, "VfxPreview"> {
    using P = types::VfxPreview;
    static bool holds_null(const std::optional<nlohmann::json>& mask) { return mask && mask->is_null(); }
    static constexpr auto fields = std::tuple{
        field<"id">(&P::id),
        field<"sequence_id">(&P::sequence_id),
        field<"clip_id">(&P::clip_id),
        field<"preview_track_id">(&P::preview_track_id),
        field<"source_clip_id">(&P::source_clip_id),
        field<"source_track_id">(&P::source_track_id),
        field<"media_id">(&P::media_id),
        field<"prompt">(&P::prompt),
        field<"mask">(&P::mask).skip_if_absent().skip_if(&holds_null),
        field<"model">(&P::model),
        field<"task_id">(&P::task_id).skip_if_absent(),
        field<"staged_at">(&P::staged_at),
        field<"status">(&P::status),
        field<"decided_at">(&P::decided_at).with_default().skip_if_absent(),
    };
};

}  // namespace tavik::json

// Compiled once, in vfx.cpp.
TAVIK_JSON_EXTERN(tavik::types::VfxPreview);
