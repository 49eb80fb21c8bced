#pragma once
// One stabiliser analysis of one clip: the clip alone rendered through a
// private graph at no more than 960 pixels on its longer edge, each frame of
// the effect's range turned into luma, the motion of every adjacent pair
// estimated, the path smoothed into one correction per frame, and the
// correction table the filter reads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/automation.hpp"
#include "tavik-mlt/timeline/warp_stabilizer_table.hpp"
#include "tavik-mlt/warp_analysis.hpp"

namespace tavik::mlt {

namespace timeline {
struct BgraFrame;
struct TimelineSpec;
}  // namespace timeline

struct WarpStabilizerAnalysisSource {
    std::filesystem::path source_path;
    std::optional<std::vector<timeline::AutomationPoint>> playback_points;
    double source_frame_offset = 0.0;
    double playback_rate = 1.0;
    double smoothness = 0.0;
    WarpStabilizerMethod method = WarpStabilizerMethod::Translation;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::uint32_t sequence_width = 0;
    std::uint32_t sequence_height = 0;
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 0;
    std::uint32_t source_in = 0;
    std::uint32_t clip_duration = 0;
    std::uint32_t effect_start = 0;
    std::uint32_t effect_duration = 0;
    std::int16_t display_rotation_degrees = 0;
    bool display_flip_horizontal = false;
};

struct WarpStabilizerAnalysisResult {
    std::vector<WarpStabilizerPairMotion> pairs;
    // Methods 1..=3: one per frame; empty for Subspace.
    std::vector<NativeCorrection> corrections;
    // Subspace: one per frame.
    std::optional<std::vector<WarpStabilizerMeshCorrection>> mesh_corrections;
    timeline::WarpStabilizerTable table;
    std::uint32_t analysis_width = 0;
    std::uint32_t analysis_height = 0;
};

struct WarpAnalysisSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const WarpAnalysisSize&, const WarpAnalysisSize&) = default;
};

// The source's checks, in order; the first failure wins.
std::expected<void, MltError> validate_warp_source(const WarpStabilizerAnalysisSource& source);

// The display size with its longer edge brought down to 960 when longer.
std::expected<WarpAnalysisSize, MltError> warp_analysis_size(std::uint32_t width, std::uint32_t height);

// The render contract of the clip alone at the analysis size.
std::expected<timeline::TimelineSpec, MltError> warp_analysis_timeline(const WarpStabilizerAnalysisSource& source);

// Tightly packed BT.709 luma of one BGRA frame of the analysis size.
std::expected<std::vector<std::uint8_t>, MltError> bgra_to_luma(const timeline::BgraFrame& frame,
                                                                WarpAnalysisSize size);

using WarpCancelCheck = std::function<bool()>;
using WarpProgress = std::function<void(std::uint32_t completed, std::uint32_t total)>;

// The whole analysis; cancellation is WarpAnalysisCancelled.
std::expected<WarpStabilizerAnalysisResult, MltError> analyze_warp_source(const WarpStabilizerMotionEngine& engine,
                                                                          const WarpStabilizerAnalysisSource& source,
                                                                          const WarpCancelCheck& cancelled,
                                                                          const WarpProgress& progress);

// The pairs smoothed into corrections and the table, as the analysis
// finishes them (shared with the benchmark and tests that supply frames).
std::expected<WarpStabilizerAnalysisResult, MltError> finish_warp_analysis(
    const WarpStabilizerMotionEngine& engine, std::vector<WarpStabilizerPairMotion> pairs,
    WarpStabilizerMethod method, WarpAnalysisSize size, double fps, double smoothness);

}  // namespace tavik::mlt
