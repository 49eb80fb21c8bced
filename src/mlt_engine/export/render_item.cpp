#include "mlt_engine/export/render_item.hpp"

#include <algorithm>
#include <utility>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/diagnostics/classification.hpp"
#include "mlt_engine/export_loudness.hpp"
#include "tavik-mlt/src/timeline/timeline.hpp"

namespace tavik::mlt_engine::export_ {
namespace {

namespace tl = mlt::timeline;

void send(const ProgressEmitter& emit, const RenderPass& pass, float fraction) {
    if (!emit) return;
    emit(ProgressReport{pass.offset + fraction * pass.scale, pass.current_command, pass.total_commands, std::nullopt});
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
        std::expected<tl::CompiledTimeline, mlt::MltError> compiled = std::unexpected(mlt::MltError::render_aborted());
        const bool loudness = plan.loudness_target.has_value();
        if (loudness) {
            AnalysisThrottle throttle;
            const RenderPass pass = analysis_pass();
            const export_loudness::ProgressSink analysis = [&](float fraction) {
                if (throttle.admit(fraction)) send(inputs.emit, pass, fraction);
            };
            auto normalized = export_loudness::compile_loudness_normalized_export_reported(
                *inputs.runtime, plan.spec, plan.output_lut, plan.options, *plan.loudness_target, is_cancelled,
                analysis);
            if (normalized) {
                result.loudness = std::move(normalized->report);
                compiled = std::move(normalized->timeline);
            } else {
                compiled = std::unexpected(std::move(normalized.error()));
            }
        } else {
            compiled = tl::CompiledTimeline::compile_for_export(*inputs.runtime, plan.spec, graph_lut(plan.output_lut));
        }
        if (!compiled) {
            result.loudness.reset();
            result.outcome = std::unexpected(std::move(compiled.error()));
        } else {
            const RenderPass pass = export_pass(loudness);
            const std::function<void(float)> progress = [&](float fraction) { send(inputs.emit, pass, fraction); };
            result.outcome = compiled->export_controlled(inputs.target, plan.options, cancel, progress);
            compiled = std::unexpected(mlt::MltError::render_aborted());  // closes the graph
        }
    }
    diagnostics::classification::finish_mlt_observation(observation, result.outcome);
    { const MltActiveSession ended = std::move(active); }
    plan.bake_leases.clear();
    return result;
}

}  // namespace tavik::mlt_engine::export_
