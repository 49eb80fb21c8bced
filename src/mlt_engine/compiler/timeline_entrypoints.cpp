#include "mlt_engine/compiler/timeline_entrypoints.hpp"

#include "mlt_engine/compiler/timeline_driver.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

CompileResult<mlt::timeline::TimelineSpec> run(const TimelineCompileInput& input, DriverFlags flags) {
    return build_timeline_spec_inner(input, VisitingSet(input.sequence.id), flags);
}

}  // namespace

CompileResult<mlt::timeline::TimelineSpec> build_timeline_spec(const types::Sequence& sequence,
                                                               std::span<const types::MediaItem> media_items,
                                                               const MltCompileOptions& options) {
    const TimelineCompileInput input{sequence, {}, media_items, nullptr, options};
    return run(input, {false, false});
}

CompileResult<mlt::timeline::TimelineSpec> build_snapshot_timeline_spec(const TimelineCompileInput& input) {
    return run(input, {false, true});
}

CompileResult<mlt::timeline::TimelineSpec> build_timeline_spec_with_registry(const TimelineCompileInput& input) {
    return run(input, {false, false});
}

CompileResult<mlt::timeline::TimelineSpec> build_export_timeline_spec_with_registry(const TimelineCompileInput& input) {
    return run(input, {true, true});
}

MltCompileOptions warp_analysis_check_options() {
    MltCompileOptions o;
    o.use_proxies = false;
    o.captions = true;
    o.effects = true;
    o.audio_only = false;
    o.short_audio = ShortAudioPolicy::Reject;
    o.preview_divisor = 1;
    return o;
}

CompileResult<void> check_compile_for_warp_analysis(const types::Sequence& sequence,
                                                    std::span<const types::Sequence> sequences,
                                                    std::span<const types::MediaItem> media_items,
                                                    const warp_stabilizer::WarpStabilizerAnalysisRegistry* registry) {
    const TimelineCompileInput input{sequence, sequences, media_items, registry, warp_analysis_check_options()};
    auto spec = build_timeline_spec_with_registry(input);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return {};
}

}  // namespace tavik::mlt_engine::compiler
