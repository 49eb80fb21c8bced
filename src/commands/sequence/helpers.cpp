#include "commands/sequence/helpers.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "commands/edit/edit_command.hpp"
#include "state/editor/edit_outcome.hpp"

namespace tavik::commands::sequence {

Result<std::size_t> active_sequence_index(const types::ProjectState& project) {
    if (!project.active_sequence_id) return std::unexpected(TavikError::edit_rejected("No active sequence"));
    for (std::size_t i = 0; i < project.sequences.size(); ++i) {
        if (project.sequences[i].id == *project.active_sequence_id) return i;
    }
    return std::unexpected(
        TavikError::edit_rejected("Active sequence " + project.active_sequence_id->to_string() + " not found"));
}

types::Sequence* find_sequence(types::ProjectState& project, const utils::Uuid& id) {
    for (auto& s : project.sequences) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

const types::Sequence* find_sequence(const types::ProjectState& project, const utils::Uuid& id) {
    for (const auto& s : project.sequences) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

namespace {

// Kinds that carry a clip id yet name no clip the edit touched as a whole.
constexpr std::array<std::string_view, 11> kNoAffected = {
    "LinkCueToClip", "UnlinkCue",        "RestoreCaptionClip", "ApplyTrackStyle",
    "AddColorMatte", "AddAdjustmentLayer", "PasteClips",       "PasteInsert",
    "CloseGaps",     "UngroupClips",     "RippleShift"};

}  // namespace

std::vector<utils::Uuid> extract_affected_clips(const edit::EditCommand& command,
                                                const std::vector<edit::EditCommand>& inverse) {
    const std::string_view kind = edit::kind_name(command);
    if (std::find(kNoAffected.begin(), kNoAffected.end(), kind) != kNoAffected.end()) return {};
    return std::visit(
        [&](const auto& c) -> std::vector<utils::Uuid> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, edit::AddClip> || std::is_same_v<T, edit::AddTextClip> ||
                          std::is_same_v<T, edit::AddCaptionClip> || std::is_same_v<T, edit::AddNestedClip>) {
                for (const auto& inv : inverse) {
                    if (const auto* r = std::get_if<edit::RemoveClips>(&inv)) return r->clip_ids;
                }
                return {};
            } else if constexpr (std::is_same_v<T, edit::RemoveClips> || std::is_same_v<T, edit::GroupClips> ||
                                 std::is_same_v<T, edit::NestClips>) {
                return c.clip_ids;
            } else if constexpr (std::is_same_v<T, edit::PasteAttributes>) {
                return c.target_clip_ids;
            } else if constexpr (std::is_same_v<T, edit::RestoreClips>) {
                std::vector<utils::Uuid> out;
                for (const auto& item : c.clips) out.push_back(item.id());
                return out;
            } else if constexpr (std::is_same_v<T, edit::RollingTrim>) {
                return {c.left_clip_id, c.right_clip_id};
            } else if constexpr (std::is_same_v<T, edit::LinkClips>) {
                return {c.video_clip_id, c.audio_clip_id};
            } else if constexpr (requires { { c.clip_id } -> std::convertible_to<const utils::Uuid&>; }) {
                return {c.clip_id};
            } else {
                return {};
            }
        },
        static_cast<const edit::EditCommandVariant&>(command));
}

}  // namespace tavik::commands::sequence
