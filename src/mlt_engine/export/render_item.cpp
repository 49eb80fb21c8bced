#include "mlt_engine/export/render_item.hpp"

#include <algorithm>
#include <utility>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/diagnostics/classification.hpp"
#include "mlt_engine/export/source_decoding.hpp"
#include "mlt_engine/export_loudness.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt_engine::export_ {
namespace {

namespace tl = mlt::timeline;

void send(const ProgressEmitter& emit, const RenderPass& pass, float fraction) {
    if (!emit) return;
    emit(ProgressReport{pass.offset + fraction * pass.scale, pass.current_command, pass.total_commands, std::nullopt});
}

struct CompiledPlan {
    std::expected<tl::CompiledTimeline, mlt::MltError> timeline;
    std::optional<types::export_::ExportLoudnessReport> loudness;
};

// The plan's contract compiled for export: through the loudness passes when
// the plan asks for them, else plainly.
CompiledPlan compile_graph(const mlt::MltRuntime& runtime, MltExportPlan& plan,
                           const std::function<bool()>& is_cancelled, const export_loudness::ProgressSink& analysis) {
    if (!plan.loudness_target) {
        return {tl::CompiledTimeline::compile_for_export(runtime, plan.spec, graph_lut(plan.output_lut)), std::nullopt};
    }
    auto normalized = export_loudness::compile_loudness_normalized_export_reported(
        runtime, plan.spec, plan.output_lut, plan.options, *plan.loudness_target, is_cancelled, analysis);
    if (!normalized) return {std::unexpected(std::move(normalized.error())), std::nullopt};
    return {std::move(normalized->timeline), std::move(normalized->report)};
}

// The compiled graph, its sources set to decode as a single pass in order
// wants them.
CompiledPlan compile_plan(const mlt::MltRuntime& runtime, MltExportPlan& plan,
                          const std::function<bool()>& is_cancelled, const export_loudness::ProgressSink& analysis) {
    CompiledPlan compiled = compile_graph(runtime, plan, is_cancelled, analysis);
    if (compiled.timeline) decode_sources_for_export(*compiled.timeline);
    return compiled;
}

}  // namespace

RenderPass export_pass(bool loudness) {
    if (loudness) return RenderPass{0.15F, 0.85F, 1, 2};
    return RenderPass{0.0F, 1.0F, 0, 1};
}

RenderPass analysis_pass() { return RenderPass{0.0F, 0.15F, 0, 2}; }

bool AnalysisThrottle::admit(float fraction) {
    if (fraction >= 1.0F || fraction - last_ >= 0.01F) {
        last_ = fraction;
        return true;
    }
    return false;
}

RenderItemResult render_item_task(RenderItemInputs inputs) {
    const MltDiagnostics& diagnostics = *inputs.diagnostics;
    auto active = diagnostics.begin_active_session(MltSessionKind::Export);
    auto observation = diagnostics.begin_operation(MltSessionKind::Export, "render", false);
    const auto cancel = inputs.cancel_flag;
    const auto is_cancelled = [cancel] { return cancel && cancel->load(std::memory_order_acquire); };

    RenderItemResult result{{}, std::nullopt};
    MltExportPlan& plan = inputs.plan;
    if (is_cancelled()) {
        result.outcome = std::unexpected(mlt::mlt_error_kind::ExportCancelled{});
    } else {
        const bool loudness = plan.loudness_target.has_value();
        AnalysisThrottle throttle;
        const RenderPass analysis = analysis_pass();
        auto compiled = compile_plan(*inputs.runtime, plan, is_cancelled, [&](float fraction) {
            if (throttle.admit(fraction)) send(inputs.emit, analysis, fraction);
        });
        result.loudness = std::move(compiled.loudness);
        if (!compiled.timeline) {
            result.loudness.reset();
            result.outcome = std::unexpected(std::move(compiled.timeline.error()));
        } else {
            const RenderPass pass = export_pass(loudness);
            const std::function<void(float)> progress = [&](float fraction) { send(inputs.emit, pass, fraction); };
            result.outcome = compiled.timeline->export_controlled(inputs.target, plan.options, cancel, progress);
            compiled.timeline = std::unexpected(mlt::MltError::render_aborted());  // closes the graph
        }
    }
    diagnostics::classification::finish_mlt_observation(observation, result.outcome);
    { const MltActiveSession ended = std::move(active); }
    plan.bake_leases.clear();
    return result;
}

std::expected<void, mlt::MltError> render_clip_plan(const mlt::MltRuntime& runtime, MltExportPlan plan,
                                                   const std::filesystem::path& output) {
    std::expected<void, mlt::MltError> outcome;
    {
        auto compiled = compile_plan(runtime, plan, [] { return false; }, [](float) {});
        if (!compiled.timeline) {
            outcome = std::unexpected(std::move(compiled.timeline.error()));
        } else {
            outcome = compiled.timeline->export_controlled(output, plan.options, nullptr, [](float) {});
        }
    }  // the graph closes before the plan's files are released
    plan.bake_leases.clear();
    return outcome;
}

}  // namespace tavik::mlt_engine::export_
