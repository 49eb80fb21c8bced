#pragma once
// The JSON form of the MLT diagnostics snapshot ("mlt" of the performance
// snapshot): every key always written, absent values as null, stage objects
// with their keys in ascending byte order.

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mlt_engine/diagnostics.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::mlt_engine::diagnostics_detail {

// Writes {name: value, …} for names and values given in the same order,
// the keys sorted.
template <class W, std::size_t N>
bool write_stage_object(W& w, const std::array<std::string_view, N>& names,
                        const std::array<std::optional<double>, N>& values) {
    std::array<std::size_t, N> order{};
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    w.begin_object();
    for (const std::size_t i : order) {
        if (!w.key(names[i]) || !json::Codec<std::optional<double>>::write(w, values[i])) return false;
    }
    w.end_object();
    return true;
}

}  // namespace tavik::mlt_engine::diagnostics_detail

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltHealth>
    : tavik::json::Enum<tavik::mlt_engine::MltHealth, "MltHealth"> {
    using H = tavik::mlt_engine::MltHealth;
    static constexpr auto variants =
        names<H>({{H::healthy, "healthy"}, {H::degraded, "degraded"}, {H::failed, "failed"}});
};

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltSessionKind>
    : tavik::json::Enum<tavik::mlt_engine::MltSessionKind, "MltSessionKind"> {
    using K = tavik::mlt_engine::MltSessionKind;
    static constexpr auto variants = names<K>({{K::ProgramPreview, "programPreview"},
                                               {K::FrameEffects, "frameEffects"},
                                               {K::FrameBypass, "frameBypass"},
                                               {K::MotionProxy, "motionProxy"},
                                               {K::PlaybackPrefetch, "playbackPrefetch"},
                                               {K::SourceMonitor, "sourceMonitor"},
                                               {K::Thumbnail, "thumbnail"},
                                               {K::VideoCard, "videoCard"},
                                               {K::Export, "export"},
                                               {K::Proxy, "proxy"},
                                               {K::OfflineAnalysis, "offlineAnalysis"}});
};

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltTimingSummary>
    : tavik::json::Record<tavik::mlt_engine::MltTimingSummary, "MltTimingSummary"> {
    using T = tavik::mlt_engine::MltTimingSummary;
    static constexpr auto fields =
        std::tuple{field<"count">(&T::count), field<"windowCount">(&T::window_count),
                   field<"lastMs">(&T::last_ms), field<"p50Ms">(&T::p50_ms),
                   field<"p95Ms">(&T::p95_ms),  field<"maxMs">(&T::max_ms)};
};

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltCompositeCapture> {
    template <class W>
    static bool write(W& w, const tavik::mlt_engine::MltCompositeCapture& c) {
        w.begin_object();
        const bool ok =
            w.key("stagesMs") &&
            tavik::mlt_engine::diagnostics_detail::write_stage_object(w, tavik::mlt_engine::kCompositeStageNames,
                                                                      c.stages_ms) &&
            w.key("totalMs") && Codec<std::optional<double>>::write(w, c.total_ms) && w.key("cpuMs") &&
            Codec<std::optional<double>>::write(w, c.cpu_ms) && w.key("sourceDelayMs") &&
            Codec<std::optional<double>>::write(w, c.source_delay_ms) && w.key("sourceWorkMs") &&
            Codec<std::optional<double>>::write(w, c.source_work_ms) && w.key("sourceCpuMs") &&
            Codec<std::optional<double>>::write(w, c.source_cpu_ms);
        if (!ok) return false;
        w.end_object();
        return true;
    }
};

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltNativeCapture> {
    template <class W>
    static bool write(W& w, const tavik::mlt_engine::MltNativeCapture& n) {
        w.begin_object();
        const bool ok =
            w.key("calls") && w.u64(n.calls) && w.key("completed") && w.u64(n.completed) &&
            w.key("gpuSamples") && w.u64(n.gpu_samples) && w.key("dispatches") && w.u64(n.dispatches) &&
            w.key("completionWaits") && w.u64(n.completion_waits) && w.key("stagesMs") &&
            tavik::mlt_engine::diagnostics_detail::write_stage_object(w, tavik::mlt_engine::kNativeStageNames,
                                                                      n.stages_ms) &&
            w.key("composite") && Codec<std::optional<tavik::mlt_engine::MltCompositeCapture>>::write(w, n.composite);
        if (!ok) return false;
        w.end_object();
        return true;
    }
};

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltCapturedFrame> {
    template <class W>
    static bool write(W& w, const tavik::mlt_engine::MltCapturedFrame& f) {
        using Ms = std::optional<double>;
        w.begin_object();
        bool ok = w.key("requestId") && w.u64(f.request_id) && w.key("sequence") &&
                  w.string(f.request.sequence.to_simple_string()) && w.key("revision") &&
                  w.u64(f.request.revision) && w.key("frame") && w.u64(f.request.frame) && w.key("outcome") &&
                  w.string(f.outcome) && w.key("totalMs") && Codec<double>::write(w, f.total_ms) &&
                  w.key("queueMs") && Codec<Ms>::write(w, f.queue_ms) && w.key("workerMs") &&
                  Codec<Ms>::write(w, f.worker_ms) && w.key("renderMs") && Codec<Ms>::write(w, f.render_ms) &&
                  w.key("postRenderMs") && Codec<Ms>::write(w, f.post_render_ms) && w.key("replyMs") &&
                  Codec<Ms>::write(w, f.reply_ms) && w.key("pullStagesMs");
        if (!ok) return false;
        if (f.pull_stages_ms) {
            if (!tavik::mlt_engine::diagnostics_detail::write_stage_object(w, tavik::mlt_engine::kPullStageNames,
                                                                           *f.pull_stages_ms)) {
                return false;
            }
        } else {
            w.begin_object();
            w.end_object();
        }
        if (!w.key("native") || !Codec<std::optional<tavik::mlt_engine::MltNativeCapture>>::write(w, f.native)) {
            return false;
        }
        w.end_object();
        return true;
    }
};

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltSessionDiagnostic> {
    template <class W>
    static bool write(W& w, const tavik::mlt_engine::MltSessionDiagnostic& s) {
        w.begin_object();
        const bool ok =
            w.key("kind") && Codec<tavik::mlt_engine::MltSessionKind>::write(w, s.kind) && w.key("workers") &&
            w.u64(s.workers) && w.key("activeSessions") && w.u64(s.active_sessions) && w.key("activeAudio") &&
            w.u64(s.active_audio) && w.key("inFlight") && w.u64(s.in_flight) && w.key("requests") &&
            w.u64(s.requests) && w.key("completed") && w.u64(s.completed) && w.key("cancelled") &&
            w.u64(s.cancelled) && w.key("errors") && w.u64(s.errors) && w.key("lastOperation") &&
            Codec<std::optional<std::string>>::write(w, s.last_operation) && w.key("requestTiming") &&
            Codec<tavik::mlt_engine::MltTimingSummary>::write(w, s.request_timing) && w.key("frameTiming") &&
            Codec<tavik::mlt_engine::MltTimingSummary>::write(w, s.frame_timing) && w.key("capturedFrames") &&
            Codec<std::vector<tavik::mlt_engine::MltCapturedFrame>>::write(w, s.captured_frames);
        if (!ok) return false;
        w.end_object();
        return true;
    }
};

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltStructuredError>
    : tavik::json::Record<tavik::mlt_engine::MltStructuredError, "MltStructuredError"> {
    using E = tavik::mlt_engine::MltStructuredError;
    static constexpr auto fields = std::tuple{
        field<"id">(&E::id),           field<"t">(&E::t),           field<"session">(&E::session),
        field<"operation">(&E::operation), field<"code">(&E::code), field<"message">(&E::message),
        field<"retryable">(&E::retryable), field<"fatal">(&E::fatal)};
};

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltDiagnosticsSnapshot> {
    template <class W>
    static bool write(W& w, const tavik::mlt_engine::MltDiagnosticsSnapshot& s) {
        w.begin_object();
        const bool ok =
            w.key("health") && Codec<tavik::mlt_engine::MltHealth>::write(w, s.health) && w.key("workers") &&
            w.u64(s.workers) && w.key("activeSessions") && w.u64(s.active_sessions) && w.key("activeAudio") &&
            w.u64(s.active_audio) && w.key("inFlight") && w.u64(s.in_flight) && w.key("requests") &&
            w.u64(s.requests) && w.key("completed") && w.u64(s.completed) && w.key("cancelled") &&
            w.u64(s.cancelled) && w.key("errors") && w.u64(s.errors) && w.key("sessions") &&
            Codec<std::vector<tavik::mlt_engine::MltSessionDiagnostic>>::write(w, s.sessions) &&
            w.key("recentErrors") &&
            Codec<std::vector<tavik::mlt_engine::MltStructuredError>>::write(w, s.recent_errors);
        if (!ok) return false;
        w.end_object();
        return true;
    }
};

// Compiled once, in diagnostics_json.cpp.
TAVIK_JSON_EXTERN(tavik::mlt_engine::MltTimingSummary);
TAVIK_JSON_EXTERN(tavik::mlt_engine::MltStructuredError);
