#include "tavik-mlt/timeline/render_diagnostics.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tavik::mlt::timeline {

namespace {

constexpr std::array<const char*, kRenderPhaseCount> kPhaseNames = {
    "gate_enter", "seek",       "get_frame", "properties", "get_image", "image_log",
    "gate_exit",  "allocation", "convert",   "close",      "tail_log"};

double to_ms(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The difference of one optional counter between two snapshots, or "na".
std::string counter_delta(const std::optional<std::int64_t>& before,
                          const std::optional<std::int64_t>& after) {
    if (!before || !after || *after < *before) return "na";
    return std::to_string(static_cast<std::uint64_t>(*after - *before));
}

std::string cpu_delta(const ResourceSnapshot& before, const ResourceSnapshot& after) {
    if (!before.thread_cpu || !after.thread_cpu || *after.thread_cpu < *before.thread_cpu) {
        return "na";
    }
    return fixed(to_ms(*after.thread_cpu - *before.thread_cpu), 6);
}

}  // namespace

const char* phase_name(RenderPhase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }

namespace render_resources {

ResourceSnapshot snapshot() {
    ResourceSnapshot out;
    timespec cpu{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0 && cpu.tv_sec >= 0 && cpu.tv_nsec >= 0) {
        out.thread_cpu = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
    }
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        if (usage.ru_minflt >= 0) out.minor_faults = usage.ru_minflt;
        if (usage.ru_majflt >= 0) out.major_faults = usage.ru_majflt;
    }
    return out;
}

}  // namespace render_resources

RenderTimings RenderTimings::with_resources(bool enabled, Snapshot snapshot) {
    RenderTimings timings;
    timings.snapshot_ = snapshot;
    if (enabled) {
        timings.start_ = std::chrono::steady_clock::now();
        timings.start_resources_ = snapshot();
    }
    return timings;
}

void RenderTimings::mark(RenderPhase phase) {
    if (!start_) return;
    const auto elapsed = std::chrono::steady_clock::now() - *start_;
    marks_[static_cast<std::size_t>(phase)] =
        Mark{std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), snapshot_()};
}

PhaseDurations RenderTimings::phase_durations_ms() const {
    PhaseDurations out{};
    for (std::size_t i = 0; i < kRenderPhaseCount; ++i) {
        const auto& mark = marks_[i];
        if (!mark) continue;
        std::chrono::nanoseconds previous{0};
        if (i > 0) {
            if (!marks_[i - 1]) continue;
            previous = marks_[i - 1]->elapsed;
        }
        if (mark->elapsed < previous) continue;
        out[i] = to_ms(mark->elapsed - previous);
    }
    return out;
}

std::optional<std::string> RenderTimings::report_text(std::uint32_t frame) const {
    if (!start_) return std::nullopt;
    bool complete = true;
    for (const auto& mark : marks_) complete = complete && mark.has_value();
    std::string phases;
    std::chrono::nanoseconds previous{0};
    const ResourceSnapshot* previous_resources = &start_resources_;
    for (std::size_t i = 0; i < kRenderPhaseCount && marks_[i]; ++i) {
        const Mark& mark = *marks_[i];
        if (mark.elapsed < previous) return std::nullopt;
        const std::string name = kPhaseNames[i];
        phases += " " + name + "_ms=" + fixed(to_ms(mark.elapsed - previous), 6);
        phases += " " + name + "_cpu_ms=" + cpu_delta(*previous_resources, mark.resources);
        phases += " " + name + "_process_minor_faults=" +
                  counter_delta(previous_resources->minor_faults, mark.resources.minor_faults);
        phases += " " + name + "_process_major_faults=" +
                  counter_delta(previous_resources->major_faults, mark.resources.major_faults);
        previous = mark.elapsed;
        previous_resources = &mark.resources;
    }
    return "[scrub_diag] timeline_stages frame=" + std::to_string(frame) +
           " complete=" + (complete ? "true" : "false") + phases +
           " total_ms=" + fixed(to_ms(previous), 6) + "\n";
}

void RenderTimings::report(std::uint32_t frame) const {
    if (const auto text = report_text(frame)) std::fputs(text->c_str(), stderr);
}

namespace frame_capture {

bool frame_capture_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("TAVIK_FRAME_CAPTURE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void FrameCaptureRecord::reset(std::uintptr_t output_service) {
    bytes.fill(0);
    const std::uint32_t version = kRecordVersion;
    const std::uint32_t size = kRecordSize;
    const std::uint64_t service = output_service;
    std::memcpy(bytes.data(), &version, 4);
    std::memcpy(bytes.data() + 4, &size, 4);
    std::memcpy(bytes.data() + 8, &service, 8);
}

}  // namespace frame_capture

}  // namespace tavik::mlt::timeline
