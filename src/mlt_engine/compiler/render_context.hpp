#pragma once
// What a compile reads besides the sequence itself: the entry points' input,
// the sequence-wide block every clip compiler is handed, the per-track
// context, and the set of sequences being compiled (which stops nested
// sequences from entering themselves).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

#include "effect_filters/compile_options.hpp"
#include "tavik-mlt/timeline/profile.hpp"
#include "types/color_pipeline.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "types/track.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::warp_stabilizer {
class WarpStabilizerAnalysisRegistry;
}

namespace tavik::html_composition_layout {
struct GraphicRequest;
}

namespace tavik::mlt_engine::compiler {

// What every entry point hands the driver. Everything is borrowed and must
// outlive the compile.
struct TimelineCompileInput {
    const types::Sequence& sequence;
    // The project's sequences, searched by nested clips.
    std::span<const types::Sequence> sequences;
    std::span<const types::MediaItem> media_items;
    // Ready stabiliser analyses; none for plain build_timeline_spec.
    const warp_stabilizer::WarpStabilizerAnalysisRegistry* warp_registry = nullptr;
    MltCompileOptions options;
};

// The sequence-wide block handed unchanged to every clip compiler.
struct RenderContext {
    utils::Uuid sequence_id;
    std::uint32_t frame_rate_num = 0;
    std::uint32_t frame_rate_den = 1;
    std::uint32_t sample_rate = 0;
    std::uint32_t duration_frames = 0;
    // The sequence's own size (not divided for previews).
    std::uint32_t sequence_width = 0;
    std::uint32_t sequence_height = 0;
    // Square-pixel size, used by titles and graphics.
    std::uint32_t display_width = 0;
    std::uint32_t display_height = 0;
    // The profile size after the preview divisor.
    std::uint32_t profile_width = 0;
    std::uint32_t profile_height = 0;
    types::ToneMapOp tone_map = types::ToneMapOp::Spline;
    bool is_export = false;  // the export entry point
    bool non_interactive = false;  // snapshot and export entry points
};

// The ids of the sequences on the current nesting path, the compiled one
// first. Entering a nested sequence copies the set and adds its id, so
// sibling nested clips never see each other.
class VisitingSet {
public:
    VisitingSet() = default;
    explicit VisitingSet(const utils::Uuid& root) : ids_{root} {}

    bool contains(const utils::Uuid& id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
    // More than one id: the compile runs below a nested clip.
    bool is_nested() const { return ids_.size() > 1; }
    std::size_t depth() const { return ids_.size(); }
    VisitingSet with(const utils::Uuid& id) const {
        VisitingSet next = *this;
        next.ids_.push_back(id);
        return next;
    }

private:
    std::vector<utils::Uuid> ids_;
};

// Media id to item; the later of two items with one id wins.
using MediaMap = std::unordered_map<utils::Uuid, const types::MediaItem*>;

// Built by the driver for each compiled track.
struct TrackCompileContext {
    std::span<const types::Sequence> sequences;
    std::span<const types::MediaItem> media_items;
    const warp_stabilizer::WarpStabilizerAnalysisRegistry* warp_registry = nullptr;
    const types::Track& track;
    const MediaMap& media;
    // After the preview divisor.
    const mlt::timeline::SequenceProfile& profile;
    const RenderContext& render;
    MltCompileOptions options;
    // Some audio track of the sequence is soloed.
    bool solo = false;
    // The HTML graphic clips the graph carries, by clip id; none: no graphic
    // clip is drawn live or baked in this compile.
    const std::map<utils::Uuid, html_composition_layout::GraphicRequest>* live_plan = nullptr;
};

}  // namespace tavik::mlt_engine::compiler
