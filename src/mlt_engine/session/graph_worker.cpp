#include "mlt_engine/session/graph_worker.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "mlt_engine/diagnostics/classification.hpp"
#include "mlt_engine/session/frame_request.hpp"
#include "mlt_engine/session/intra_decode.hpp"
#include "mlt_engine/session/program_audio.hpp"
#include "mlt_engine/session/retarget.hpp"
#include "mlt_engine/session/spare_frame_buffer.hpp"
#include "mlt_engine/session/spatial_cut.hpp"
#include "mlt_engine/session/visit_support.hpp"
#include "preview/scrub_diag.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

namespace tavik::mlt_engine::session {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::mlt_engine::session::graph_worker";
constexpr std::uint32_t kStageSamples = 120;
constexpr double kSlowRenderMs = 40.0;

namespace tl = mlt::timeline;

CancelFlag never_raised() { return std::make_shared<std::atomic<bool>>(false); }

// The bytes a rendered picture took from its graph's pool; none for a frame
// left in a present slot.
std::size_t pooled_bytes(const std::optional<preview::RenderedFrame>& frame) {
    const auto* cpu = frame ? std::get_if<tl::BgraFrame>(&*frame) : nullptr;
    return cpu != nullptr ? cpu->bytes.size() : 0;
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

// Until program audio is wired to the worker, every audio request is
// answered with the same refusal; output changes are still acknowledged, as
// the output coordinator waits for them.
class UnavailableGraphAudio final : public GraphAudio {
public:
    bool serve(CachedGraphs&, Request& request) override {
        const auto refuse = [](auto& reply) { reply.send(std::unexpected(program_audio_unavailable())); };
        return std::visit(Overloaded{
                              [&](request::PrepareAudio& r) { return refuse(r.reply), true; },
                              [&](request::StageAudioReplacement& r) { return refuse(r.reply), true; },
                              [&](request::ActivateAudioReplacement& r) { return refuse(r.reply), true; },
                              [&](request::FinishAudioReplacement& r) { return refuse(r.reply), true; },
                              [&](request::AudioStatus& r) { return refuse(r.reply), true; },
                              [&](request::PauseAudio& r) { return refuse(r.reply), true; },
                              [&](request::ResumeAudio& r) { return refuse(r.reply), true; },
                              [&](request::StopAudio& r) { return refuse(r.reply), true; },
                              [](request::AudioClockStall&) { return true; },
                              [](request::AudioOutputEvent& r) { return r.change.acknowledge(), true; },
                              [](auto&) { return false; },
                          },
                          request);
    }
    bool replacement_pending(const CachedGraph&) const override { return false; }
    void after_request(CachedGraphs&) override {}
    std::size_t playing(const CachedGraphs&) const override { return 0; }
};

// Program audio proper; a worker without a runtime (scripted in tests) has
// nothing to play through and keeps the refusal above.
class ProgramGraphAudio final : public GraphAudio {
public:
    ProgramGraphAudio(mlt::MltRuntime runtime, std::optional<mlt::OutputEvents> events)
        : audio_(std::move(runtime), std::move(events)) {}
    bool serve(CachedGraphs& graphs, Request& request) override { return audio_.serve(graphs, request); }
    bool replacement_pending(const CachedGraph& cached) const override {
        return cached.audio_state.pending.has_value();
    }
    void after_request(CachedGraphs& graphs) override { audio_.check_clock_stall_watch(graphs); }
    std::size_t playing(const CachedGraphs& graphs) const override { return ProgramAudio::playing(graphs); }

private:
    ProgramAudio audio_;
};

}  // namespace

std::unique_ptr<GraphAudio> make_graph_audio(const std::optional<mlt::MltRuntime>& runtime,
                                             const std::optional<mlt::OutputEvents>& events) {
    if (!runtime) return std::make_unique<UnavailableGraphAudio>();
    return std::make_unique<ProgramGraphAudio>(*runtime, events);
}

MltSessionError program_audio_unavailable() {
    return MltSessionError(mlt::MltError(mlt::mlt_error_kind::AudioOutput{"program audio is not available"}));
}

bool interactive_kind(MltSessionKind kind) {
    switch (kind) {
        case MltSessionKind::ProgramPreview:
        case MltSessionKind::FrameEffects:
        case MltSessionKind::FrameBypass:
        case MltSessionKind::PlaybackPrefetch:
        case MltSessionKind::SourceMonitor:
            return true;
        default:
            return false;
    }
}

void dump_compiled_graph(const tl::CompiledTimeline& graph, MltSessionKind kind, const utils::Uuid& sequence_id,
                         std::uint64_t revision) {
    const char* folder = std::getenv("TAVIK_MLT_DUMP_DIR");
    if (folder == nullptr) return;
    const auto path = std::filesystem::path(folder) /
                      fmt::format("{}-{}-{}.mlt", display_name(kind), sequence_id.to_string(), revision);
    if (auto written = graph.write_mlt_xml(path); !written) {
        log::warn(kLogTarget, "MLT graph dump failed",
                  {{"error", written.error().message()}, {"path", path.string()}});
    }
}

GraphWorker::GraphWorker(WorkerContext context, std::unique_ptr<GraphAudio> audio)
    : context_(std::move(context)),
      audio_(std::move(audio)),
      qos_(mlt::RenderQosGuard::enter_foreground(interactive_kind(context_.kind))),
      stage_diag_(diagnostics::classification::playback_stage_diag_enabled()) {
    context_.diagnostics.worker_started(context_.kind);
}

GraphWorker::~GraphWorker() {
    context_.diagnostics.worker_stopped(context_.kind);
    // Their callers see the reply channels close.
    pending_.clear();
    positions_.clear();
    graphs_.clear();
    qos_.reset();
    audio_.reset();
    // The rest (events, diagnostics, epoch, queue, runtime) goes with the
    // context, queued requests unanswered.
}

void GraphWorker::run() {
    for (;;) {
        std::optional<Request> next;
        if (!pending_.empty()) {
            next.emplace(std::move(pending_.front()));
            pending_.pop_front();
        } else {
            auto received = context_.requests.receive();
            if (!std::holds_alternative<Request>(received)) return;
            next.emplace(std::move(std::get<Request>(received)));
        }
        if (!serve(std::move(*next))) return;
    }
}

bool GraphWorker::superseded(const request::RenderAtSeconds& render) {
    next_live_request(context_.requests, pending_);
    for (const auto& queued : pending_) {
        const auto* later = std::get_if<request::RenderAtSeconds>(&queued);
        if (later != nullptr && later->request.cancel && later->request.sequence_id == render.request.sequence_id) {
            return true;
        }
    }
    return false;
}

bool GraphWorker::serve(Request request) {
    if (std::holds_alternative<request::Shutdown>(request)) return false;

    // Renders whose caller gave up, and interactive renders a newer one of
    // the same sequence replaces, are answered without touching a graph.
    const auto* render = std::get_if<request::RenderFrame>(&request);
    const auto* at_seconds = std::get_if<request::RenderAtSeconds>(&request);
    if ((render != nullptr && cancel_raised(render->cancel)) ||
        (at_seconds != nullptr && cancel_raised(at_seconds->request.cancel))) {
        answer_cancelled(request);
        return true;
    }
    if (at_seconds != nullptr && at_seconds->request.cancel && superseded(*at_seconds)) {
        answer_cancelled(request);
        return true;
    }

    bool after = true;
    if (!audio_->serve(graphs_, request)) {
        after = std::visit(
            Overloaded{
                [&](request::Compile& r) { return serve_compile(r); },
                [&](request::Status& r) {
                    const auto found = graphs_.find(r.sequence_id);
                    std::optional<MltGraphStatus> status;
                    if (found != graphs_.end()) status = found->second.status(r.sequence_id, true);
                    r.reply.send(std::move(status));
                    return true;
                },
                [&](request::PrimeFrame& r) { return serve_prime(r); },
                [&](request::WarmFrame& r) { return serve_warm(r); },
                [&](request::RenderFrame& r) { return serve_render(r); },
                [&](request::RenderAtSeconds& r) { return serve_at_seconds(r); },
                [&](request::CutSpatialSources& r) { return serve_cut(r); },
                [&](request::Invalidate& r) {
                    forget(r.sequence_id);
                    return true;
                },
                [&](request::InvalidateAll& r) {
                    positions_.clear();
                    graphs_.clear();
                    report_sessions();
                    r.reply.send(Acknowledged{});
                    return true;
                },
                // The audio kinds are served above.
                [](auto&) { return true; },
            },
            request);
    }
    if (after) {
        audio_->after_request(graphs_);
        context_.diagnostics.set_active_audio(context_.kind, audio_->playing(graphs_));
    }
    return true;
}

void GraphWorker::forget(const utils::Uuid& sequence_id) {
    positions_.erase(sequence_id);
    if (graphs_.erase(sequence_id) > 0) report_sessions();
}

void GraphWorker::report_sessions() const { context_.diagnostics.set_active_sessions(context_.kind, graphs_.size()); }

bool GraphWorker::cancelled(const request::Compile& compile) const {
    return context_.generation->load(std::memory_order_acquire) != compile.request->generation ||
           cancel_raised(compile.request->cancel);
}

bool GraphWorker::serve_compile(request::Compile& compile) {
    const MltSessionCompileRequest& wanted = *compile.request;
    const utils::Uuid& sequence_id = wanted.sequence.id;
    if (cancelled(compile)) {
        compile.reply.send(std::unexpected(MltSessionError::cancelled()));
        return false;
    }
    if (const auto found = graphs_.find(sequence_id); found != graphs_.end()) {
        const CachedGraph& cached = found->second;
        if (cached.revision == wanted.revision && cached.options == wanted.options) {
            compile.reply.send(cached.status(sequence_id, true));
            return false;
        }
        if (audio_->replacement_pending(cached)) {
            compile.reply.send(std::unexpected(MltSessionError(session_error::AudioReplacementPending{sequence_id})));
            return false;
        }
    }
    positions_.erase(sequence_id);

    auto spec = compiler::build_timeline_spec_with_registry(compiler::TimelineCompileInput{
        wanted.sequence, wanted.sequences, wanted.media_items, wanted.warp_registry.get(), wanted.options});
    if (spec) {
        auto outcome = retarget_graph(graphs_, sequence_id, wanted.revision, wanted.options, std::move(*spec));
        if (auto* done = std::get_if<retarget::Retargeted>(&outcome)) {
            if (done->new_identity) positions_.erase(sequence_id);
            compile.reply.send(std::move(done->status));
            return false;
        }
        if (auto* failed = std::get_if<retarget::Failed>(&outcome)) {
            forget(sequence_id);
            compile.reply.send(std::unexpected(MltSessionError(std::move(failed->error))));
            return false;
        }
        spec = std::move(std::get<retarget::NotApplicable>(outcome).spec);
    }

    log::debug(kLogTarget, "frame session: compiling graph",
               {{"sequence_id", sequence_id.to_string()}, {"revision", std::to_string(wanted.revision)}});
    if (!spec) {
        forget(sequence_id);
        compile.reply.send(std::unexpected(MltSessionError(session_error::Compile{std::move(spec.error())})));
        return true;
    }
    std::expected<tl::CompiledTimeline, mlt::MltError> graph = std::unexpected(mlt::MltError(
        mlt::mlt_error_kind::InvalidTimeline{"the graph worker was started without an MLT runtime"}));
    if (context_.runtime) graph = tl::CompiledTimeline::compile(*context_.runtime, *spec);
    if (!graph) {
        forget(sequence_id);
        compile.reply.send(std::unexpected(
            MltSessionError(session_error::Compile{compiler::MltCompileError::mlt(std::move(graph.error()))})));
        return true;
    }
    // Superseded while it compiled: the graph already cached stays.
    if (cancelled(compile)) {
        compile.reply.send(std::unexpected(MltSessionError::cancelled()));
        return true;
    }

    dump_compiled_graph(*graph, context_.kind, sequence_id, wanted.revision);
    if (intra_decode::renders_at_random(context_.kind)) intra_decode::decode_intra_on_one_thread(*graph);
    if (context_.kind == MltSessionKind::PlaybackPrefetch) {
        if (auto disabled = graph->disable_source_image_cache(); !disabled) {
            log::warn(kLogTarget, "playback graph kept its source image cache",
                      {{"error", disabled.error().message()}});
        }
    }
    CachedGraph fresh{std::move(*graph), std::move(*spec), wanted.options, wanted.revision, wanted.revision,
                      utils::Uuid::v4(),  std::nullopt};
    // The graph it replaces goes with its audio; a cached graph cannot be
    // assigned over, as its playback cannot.
    graphs_.erase(sequence_id);
    graphs_.emplace(sequence_id, std::move(fresh));
    report_sessions();
    compile.reply.send(graphs_.at(sequence_id).status(sequence_id, false));
    return true;
}

bool GraphWorker::serve_prime(request::PrimeFrame& prime) {
    if (!prime.still_wanted()) {
        prime.reply.send(std::unexpected(MltSessionError::cancelled()));
        return false;
    }
    const utils::Uuid& sequence_id = prime.graph.sequence_id;
    auto checked = checked_graph(graphs_, sequence_id, prime.graph.revision, prime.graph.options);
    if (!checked) {
        prime.reply.send(std::unexpected(std::move(checked.error())));
        return true;
    }
    if (const auto at = positions_.find(sequence_id);
        at != positions_.end() && prime.window_first <= at->second && at->second <= prime.window_last) {
        prime.reply.send({});
        return true;
    }
    positions_.erase(sequence_id);
    auto frame = (*checked)->graph.render_bgra_frame_at_size_unless(
        prime.frame, static_cast<std::int32_t>(prime.size.width), static_cast<std::int32_t>(prime.size.height),
        prime_stop_predicate(prime.still_wanted));
    if (!frame) {
        prime.reply.send(std::unexpected(render_failure(std::move(frame.error()))));
        return true;
    }
    positions_[sequence_id] = prime.frame;
    prime.reply.send({});
    return true;
}

bool GraphWorker::serve_warm(request::WarmFrame& warm) {
    // Declared first, so the thread is back in its own class only after the
    // answer has gone out.
    const auto background = utils::process::BackgroundQosGuard::enter();
    auto checked = checked_graph(graphs_, warm.graph.sequence_id, warm.graph.revision, warm.graph.options);
    if (!checked) {
        warm.reply.send(std::unexpected(std::move(checked.error())));
        return true;
    }
    tl::CompiledTimeline& graph = (*checked)->graph;
    // Background priority bounds the graph's waits for the render gates.
    const auto priority = graph.priority();
    graph.set_priority(mlt::RenderPriority::Background);
    const CancelFlag never = never_raised();
    auto frame = warm.size ? graph.render_bgra_frame_at_size_cancellable(
                                 warm.frame, static_cast<std::int32_t>(warm.size->width),
                                 static_cast<std::int32_t>(warm.size->height), never)
                           : graph.render_bgra_frame_cancellable(warm.frame, never);
    graph.set_priority(priority);
    if (!frame) {
        warm.reply.send(std::unexpected(render_failure(std::move(frame.error()))));
    } else {
        warm.reply.send({});
    }
    return true;
}

void GraphWorker::record_stage_sample(double ms) {
    if (!stage_diag_) return;
    ++stage_count_;
    stage_sum_ms_ += ms;
    if (ms > stage_max_ms_) stage_max_ms_ = ms;
    if (stage_count_ < kStageSamples) return;
    const std::string line = fmt::format("playback_stage worker kind={} count={} mean_ms={:.3f} max_ms={:.3f}\n",
                                         display_name(context_.kind), kStageSamples,
                                         stage_sum_ms_ / kStageSamples, stage_max_ms_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    stage_count_ = 0;
    stage_sum_ms_ = 0.0;
    stage_max_ms_ = 0.0;
}

bool GraphWorker::serve_render(request::RenderFrame& render) {
    if (render.trace) render.trace->worker_received();
    const auto start = std::chrono::steady_clock::now();
    const utils::Uuid& sequence_id = render.graph.sequence_id;

    std::expected<preview::RenderedFrame, MltSessionError> result = std::unexpected(MltSessionError::cancelled());
    auto checked = checked_graph(graphs_, sequence_id, render.graph.revision, render.graph.options);
    if (!checked) {
        result = std::unexpected(std::move(checked.error()));
    } else if (context_.kind == MltSessionKind::PlaybackPrefetch && render.cancel) {
        // Playback keeps the picture it has started: the lane finishes it
        // and drops it only afterwards.
        CachedGraph& cached = **checked;
        result = finish_image_before_cancelling(
            render.cancel, [&] { return render_frame_at_index(cached, render.frame, render.target, nullptr); });
    } else {
        result = render_frame_at_index(**checked, render.frame, render.target, render.cancel);
    }
    const double ms = elapsed_ms(start);

    if (render.trace) {
        render.trace->render_completed();
        if (result) {
            if (const auto found = graphs_.find(sequence_id); found != graphs_.end()) {
                if (const auto& capture = found->second.graph.last_capture()) render.trace->capture_render(*capture);
            }
        }
    }
    if (result) {
        positions_[sequence_id] = render.frame;
    } else {
        positions_.erase(sequence_id);
    }
    record_stage_sample(ms);
    if (ms > kSlowRenderMs && preview::scrub_diag_enabled()) {
        const char* outcome = result ? "ok" : (result.error().is<session_error::Cancelled>() ? "cancelled" : "error");
        preview::scrub_diag_line(fmt::format("worker_render frame={} ms={:.1f} outcome={}", render.frame, ms, outcome));
    }
    if (render.trace) render.trace->worker_completed();
    render.reply.send(std::move(result));
    return true;
}

bool GraphWorker::serve_at_seconds(request::RenderAtSeconds& render) {
    const utils::Uuid sequence_id = render.request.sequence_id;
    positions_.erase(sequence_id);
    std::expected<FrameAtSeconds, MltSessionError> result = std::unexpected(MltSessionError::cancelled());
    if (context_.kind == MltSessionKind::PlaybackPrefetch && render.request.cancel) {
        SecondsRequest uninterrupted = render.request;
        uninterrupted.cancel = never_raised();
        result = finish_image_before_cancelling(render.request.cancel,
                                                [&] { return render_frame_at_seconds(graphs_, uninterrupted); });
    } else {
        result = render_frame_at_seconds(graphs_, render.request);
    }
    if (result && result->frame) positions_[sequence_id] = result->index;
    const std::size_t bytes = result ? pooled_bytes(result->frame) : 0;
    render.reply.send(std::move(result));
    // After the answer, so its caller does not wait for it.
    if (bytes > 0) keep_spare_when_idle(sequence_id, bytes);
    return true;
}

void GraphWorker::keep_spare_when_idle(const utils::Uuid& sequence_id, std::size_t bytes) {
    // A request already waiting would wait for the spare: it renders first,
    // into the pool as it is.
    next_live_request(context_.requests, pending_);
    if (!pending_.empty()) return;
    if (const auto found = graphs_.find(sequence_id); found != graphs_.end()) {
        keep_spare_frame_buffer(found->second.graph, bytes);
    }
}

bool GraphWorker::serve_cut(request::CutSpatialSources& cut) {
    const utils::Uuid& sequence_id = cut.graph.sequence_id;
    auto checked = checked_graph(graphs_, sequence_id, cut.graph.revision, cut.graph.options);
    if (!checked) {
        cut.reply.send(std::unexpected(std::move(checked.error())));
        return true;
    }
    positions_.erase(sequence_id);
    auto result = cut_spatial_sources(**checked, cut.frame, std::move(cut.cut));
    // A graph that failed to render is not trusted again: the next use compiles.
    if (!result && result.error().is<session_error::Render>()) forget(sequence_id);
    cut.reply.send(std::move(result));
    return true;
}

void graph_worker_loop(WorkerContext context) {
    auto audio = make_graph_audio(context.runtime, context.output_events);
    GraphWorker worker(std::move(context), std::move(audio));
    worker.run();
}

}  // namespace tavik::mlt_engine::session
