#pragma once
// Small services around sequences shared by the edit transaction, the
// `edit_sequence` command and the sequence commands: the active sequence,
// the clips an edit touched, a whole sequence copied with fresh ids (and
// rescaled to another frame size), the tracks of a new sequence, the preset
// list and the answer that pairs a sequence with its revision.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edit/edit_command.hpp"
#include "base/error.hpp"
#include "types/preset/preset_enum.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"
#include "types/spatial/transform.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::sequence {

// The position of the sequence `active_sequence_id` names: "No active
// sequence" without one, "Active sequence {id} not found" when it names
// none (both EditRejected).
Result<std::size_t> active_sequence_index(const types::ProjectState& project);

// The clip ids an edit created or changed, as the page's edit result lists
// them: the new clips (read from the inverse `RemoveClips`) of the adding
// kinds, the named clips of the others, nothing for the kinds that change
// no clip of their own.
std::vector<utils::Uuid> extract_affected_clips(const edit::EditCommand& command,
                                                const std::vector<edit::EditCommand>& inverse);

// Factors by which pixel lengths are multiplied when a sequence is copied
// to another frame size. Percent lengths and rotations stay as they are.
struct FrameRatio {
    double horizontal = 1.0;  // x and width
    double vertical = 1.0;    // y and height

    // new ÷ old per axis; an old size of 0 counts as 1.
    static FrameRatio between(std::uint32_t old_width, std::uint32_t old_height,
                              std::uint32_t new_width, std::uint32_t new_height);

    // Static values and every keyframe's value; times and easings kept.
    types::SpatialOps rescale(const types::SpatialOps& spatial) const;
};

// A copy under new random ids (sequence, tracks, clips, caption documents)
// at the given frame size. Media and nested clip transforms are rescaled,
// media clips lose their links (not their groups), cues anchored to a
// copied clip follow the copy, the active caption document moves to its
// copy; markers, colour, rate and the other format fields are kept, audio
// time units are left unset and the revision starts at 0.
types::Sequence deep_clone_sequence(std::string name, const types::Sequence& source,
                                    std::uint32_t width, std::uint32_t height);
types::Track deep_clone_track(const types::Track& track, const FrameRatio& ratio);
types::clip::ClipItem deep_clone_clip_item(const types::clip::ClipItem& item,
                                           const utils::Uuid& track_id, const FrameRatio& ratio);

// V1, V2, V3 (height 60) then A1 … A4 (height 40), each with a new id, no
// clips, every switch at a new lane's value.
std::vector<types::Track> make_default_tracks();

// One entry of the preset list, as the page reads it.
struct PresetInfo {
    std::string key;
    std::string label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    types::preset::PresetCategory category{};
    float pixel_aspect_ratio = 1.0f;
    std::uint32_t audio_sample_rate_hz = types::preset::PresetValues::sample_rate;
    types::FieldOrder field_order = types::FieldOrder::Progressive;
    std::string editing_mode;
    std::string timebase_label;
    std::string description;
};

PresetInfo preset_info(types::preset::SequencePreset preset);

// A sequence with its revision counter, as `get_sequence_snapshot` answers.
struct VersionedSequenceSnapshot {
    types::Sequence sequence;
    std::uint64_t sequence_revision = 0;
};

// The sequence first found with `id`, or null.
const types::Sequence* find_sequence(const types::ProjectState& project, const utils::Uuid& id);
types::Sequence* find_sequence(types::ProjectState& project, const utils::Uuid& id);

}  // namespace tavik::commands::sequence

namespace tavik::commands::sequence::settings {

// Every preset in list order.
std::vector<PresetInfo> list_sequence_presets();

}  // namespace tavik::commands::sequence::settings

template <>
struct tavik::json::Codec<tavik::commands::sequence::PresetInfo>
    : tavik::json::Record<tavik::commands::sequence::PresetInfo, "PresetInfo"> {
    using P = tavik::commands::sequence::PresetInfo;
    static constexpr auto fields = std::tuple{
        field<"key">(&P::key),
        field<"label">(&P::label),
        field<"width">(&P::width),
        field<"height">(&P::height),
        field<"fps">(&P::fps),
        field<"category">(&P::category),
        field<"pixelAspectRatio">(&P::pixel_aspect_ratio),
        field<"audioSampleRateHz">(&P::audio_sample_rate_hz),
        field<"fieldOrder">(&P::field_order),
        field<"editingMode">(&P::editing_mode),
        field<"timebaseLabel">(&P::timebase_label),
        field<"description">(&P::description),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::sequence::VersionedSequenceSnapshot>
    : tavik::json::Record<tavik::commands::sequence::VersionedSequenceSnapshot,
                          "VersionedSequenceSnapshot"> {
    using V = tavik::commands::sequence::VersionedSequenceSnapshot;
    static constexpr auto fields = std::tuple{
        field<"sequence">(&V::sequence),
        field<"sequenceRevision">(&V::sequence_revision),
    };
};

// Compiled once, in helpers.cpp.
TAVIK_JSON_EXTERN_WRITTEN(tavik::commands::sequence::PresetInfo);
TAVIK_JSON_EXTERN(tavik::commands::sequence::VersionedSequenceSnapshot);
