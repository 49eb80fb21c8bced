#pragma once
// The written form of the program playback status (write only: the page
// reads it). Keys in the order the page expects.

#include "commands/metal_preview/program/playback/program_playback_commands.hpp"
#include "preview/tick_capture_json.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::commands::metal_preview::program::playback::ProgramPlaybackStatusReply> {
    template <class W>
    static bool write(W& w, const tavik::commands::metal_preview::program::playback::ProgramPlaybackStatusReply& s) {
        const tavik::preview::ProgramPlaybackTelemetrySnapshot& t = s.telemetry;
        auto optional_u64 = [&](const std::optional<std::uint64_t>& v) { return v ? w.u64(*v) : w.null(); };
        auto optional_f64 = [&](const std::optional<double>& v) { return v ? w.f64(*v) : w.null(); };
        w.begin_object();
        if (!w.key("timeSecs") || !w.f64(s.time_secs)) return false;
        if (!w.key("nativeActive") || !w.boolean(s.native_active)) return false;
        if (!w.key("currentRevision") || !w.u64(s.current_revision)) return false;
        if (!w.key("modeEpoch") || !w.u64(t.mode_epoch)) return false;
        if (!w.key("framesPresented") || !w.u64(t.frames_presented)) return false;
        if (!w.key("lastPresentedRevision") || !optional_u64(t.last_presented_revision)) return false;
        if (!w.key("droppedFrames") || !w.u64(t.dropped_frames)) return false;
        if (!w.key("firstPresentMs") || !optional_f64(t.first_present_ms)) return false;
        if (!w.key("firstNewFrameMs") || !optional_f64(t.first_new_frame_ms)) return false;
        if (!w.key("worstGapMs") || !w.f64(t.worst_gap_ms)) return false;
        if (!w.key("gapsOver100ms") || !w.u64(t.gaps_over_100ms)) return false;
        if (!w.key("deadlineMisses") || !w.u64(t.deadline_misses)) return false;
        if (!w.key("worstLatenessMs") || !w.f64(t.worst_lateness_ms)) return false;
        if (!w.key("readyQueueUnderruns") || !w.u64(t.ready_queue_underruns)) return false;
        if (!w.key("stalls") || !w.u64(t.stalls)) return false;
        if (!w.key("stalledMs") || !w.f64(t.stalled_ms)) return false;
        if (!w.key("longestStallMs") || !w.f64(t.longest_stall_ms)) return false;
        if (!w.key("ticks")) return false;
        w.begin_array();
        for (const tavik::preview::TickRecord& tick : t.ticks) {
            if (!tavik::json::Codec<tavik::preview::TickRecord>::write(w, tick)) return false;
        }
        w.end_array();
        w.end_object();
        return true;
    }
};
