#pragma once
// The written form of the telemetry snapshot. The playback status reply
// flattens it into its own object through `write_fields`.

#include "preview/playback_telemetry.hpp"
#include "preview/tick_capture_json.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::preview::ProgramPlaybackTelemetrySnapshot> {
    using S = tavik::preview::ProgramPlaybackTelemetrySnapshot;

    template <class W>
    static bool write_fields(W& w, const S& s) {
        const auto u64 = [&](std::string_view key, std::uint64_t v) { return w.key(key) && w.u64(v); };
        const auto f64 = [&](std::string_view key, double v) { return w.key(key) && w.f64(v); };
        const auto opt = [&](std::string_view key, const auto& v) {
            return w.key(key) && Codec<std::remove_cvref_t<decltype(v)>>::write(w, v);
        };
        return u64("modeEpoch", s.mode_epoch) && u64("framesPresented", s.frames_presented) &&
               opt("lastPresentedRevision", s.last_presented_revision) && u64("droppedFrames", s.dropped_frames) &&
               opt("firstPresentMs", s.first_present_ms) && opt("firstNewFrameMs", s.first_new_frame_ms) &&
               f64("worstGapMs", s.worst_gap_ms) && u64("gapsOver100ms", s.gaps_over_100ms) &&
               u64("deadlineMisses", s.deadline_misses) && f64("worstLatenessMs", s.worst_lateness_ms) &&
               u64("readyQueueUnderruns", s.ready_queue_underruns) && u64("stalls", s.stalls) &&
               f64("stalledMs", s.stalled_ms) && f64("longestStallMs", s.longest_stall_ms) &&
               opt("ticks", s.ticks);
    }

    template <class W>
    static bool write(W& w, const S& s) {
        w.begin_object();
        if (!write_fields(w, s)) return false;
        w.end_object();
        return true;
    }
};
