#pragma once
// The written form of tick records (write only: the page reads them).

#include "preview/tick_capture.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::preview::UploadStats> {
    template <class W>
    static bool write(W& w, const tavik::preview::UploadStats& s) {
        w.begin_object();
        const std::pair<std::string_view, std::uint64_t> fields[] = {
            {"retainedBytes", s.retained_bytes}, {"peakBytes", s.peak_bytes}, {"allocations", s.allocations},
            {"hits", s.hits}, {"misses", s.misses}, {"busy", s.busy}, {"fallbacks", s.fallbacks}};
        for (const auto& [key, value] : fields) {
            if (!w.key(key) || !w.u64(value)) return false;
        }
        w.end_object();
        return true;
    }
};

template <>
struct tavik::json::Codec<tavik::html_engine::WorkerEvent> {
    template <class W>
    static bool write(W& w, const tavik::html_engine::WorkerEvent& e) {
        w.begin_object();
        if (!w.key("kind") || !w.string(e.kind)) return false;
        if (!w.key("page") || !w.u64(e.page)) return false;
        if (!w.key("beginMs") || !w.f64(e.begin_ms)) return false;
        if (!w.key("endMs") || !w.f64(e.end_ms)) return false;
        if (!w.key("timeSecs") || !w.f64(e.time_secs)) return false;
        if (!w.key("paint")) return false;
        w.begin_object();
        const tavik::html_engine::WorkerPaint& p = e.paint;
        if (!w.key("enginePage") || !w.u64(p.engine_page)) return false;
        if (!w.key("timeSecs") || !w.f64(p.time_secs)) return false;
        if (!w.key("elapsedMs") || !w.f64(p.elapsed_ms)) return false;
        if (!w.key("renderMs") || !w.f64(p.render_ms)) return false;
        if (!w.key("publishWaitMs") || !w.f64(p.publish_wait_ms)) return false;
        if (!w.key("width") || !w.u64(p.width)) return false;
        if (!w.key("height") || !w.u64(p.height)) return false;
        if (!w.key("ready") || !w.u64(p.ready)) return false;
        if (!w.key("asked") || !w.boolean(p.asked)) return false;
        if (!w.key("warm") || !w.boolean(p.warm)) return false;
        w.end_object();
        if (!w.key("playStartCount") || !w.u64(e.play_start_count)) return false;
        if (e.request_id && (!w.key("requestId") || !w.u64(*e.request_id))) return false;
        if (e.outcome && (!w.key("outcome") || !w.string(*e.outcome))) return false;
        if (e.counter && (!w.key("counter") || !w.u64(*e.counter))) return false;
        if (e.request_time_secs && (!w.key("requestTimeSecs") || !w.f64(*e.request_time_secs))) return false;
        w.end_object();
        return true;
    }
};

template <>
struct tavik::json::Codec<tavik::html_engine::WorkerDiagBatch> {
    template <class W>
    static bool write(W& w, const tavik::html_engine::WorkerDiagBatch& b) {
        w.begin_object();
        if (!w.key("events")) return false;
        w.begin_array();
        for (const tavik::html_engine::WorkerEvent& e : b.events) {
            if (!tavik::json::Codec<tavik::html_engine::WorkerEvent>::write(w, e)) return false;
        }
        w.end_array();
        if (!w.key("queuedApprox") || !w.u64(b.queued_approx)) return false;
        if (!w.key("droppedTotal") || !w.u64(b.dropped_total)) return false;
        if (!w.key("readerBusy") || !w.boolean(b.reader_busy)) return false;
        w.end_object();
        return true;
    }
};

template <>
struct tavik::json::Codec<tavik::preview::TickRecord> {
    template <class W>
    static bool write(W& w, const tavik::preview::TickRecord& r) {
        w.begin_object();
        if (!w.key("epoch") || !w.u64(r.epoch)) return false;
        if (!w.key("startElapsedUs") || !w.u64(r.start_elapsed_us)) return false;
        if (!w.key("durationUs") || !w.u64(r.duration_us)) return false;
        if (!w.key("frame") || !(r.frame ? w.u64(*r.frame) : w.null())) return false;
        if (!w.key("requestedSleepUs") || !(r.requested_sleep_us ? w.u64(*r.requested_sleep_us) : w.null())) {
            return false;
        }
        if (!w.key("spanCount") || !w.u64(r.span_count)) return false;
        if (!w.key("spans")) return false;
        w.begin_array();
        for (const tavik::preview::TickSpan& s : r.spans) {
            if (s.phase.empty()) break;
            w.begin_object();
            if (!w.key("phase") || !w.string(s.phase)) return false;
            if (!w.key("beginUs") || !w.u64(s.begin_us)) return false;
            if (!w.key("endUs") || !w.u64(s.end_us)) return false;
            if (s.cpu_us && (!w.key("cpuUs") || !w.u64(*s.cpu_us))) return false;
            w.end_object();
        }
        w.end_array();
        if (!w.key("overflow") || !w.u64(r.overflow)) return false;
        if (!w.key("uploads")) return false;
        w.begin_array();
        for (const tavik::preview::TickUpload& u : r.uploads) {
            if (u.kind.empty()) break;
            w.begin_object();
            if (!w.key("kind") || !w.string(u.kind)) return false;
            if (!w.key("width") || !w.u64(u.width)) return false;
            if (!w.key("height") || !w.u64(u.height)) return false;
            if (!w.key("bytes") || !w.u64(u.bytes)) return false;
            if (!w.key("staged") || !w.boolean(u.staged)) return false;
            w.end_object();
        }
        w.end_array();
        if (!w.key("uploadCount") || !w.u64(r.upload_count)) return false;
        if (!w.key("uploadOverflow") || !w.u64(r.upload_overflow)) return false;
        if (!w.key("uploadStaging")) return false;
        if (!(r.upload_staging ? Codec<tavik::preview::UploadStats>::write(w, *r.upload_staging) : w.null())) {
            return false;
        }
        if (r.html_worker) {
            if (!w.key("htmlWorker") || !Codec<tavik::html_engine::WorkerDiagBatch>::write(w, *r.html_worker)) {
                return false;
            }
        }
        w.end_object();
        return true;
    }
};
