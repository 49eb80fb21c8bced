#include "tavik-html-engine/diagnostics.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace tavik::html_engine {

namespace {

std::atomic<const FrameDiagnosticSink*> g_sink{nullptr};
std::mutex g_sink_install;

}  // namespace

bool set_frame_diagnostic_sink(FrameDiagnosticSink sink) {
    std::lock_guard lock(g_sink_install);
    if (g_sink.load(std::memory_order_acquire) != nullptr || !sink) return false;
    // Kept for the life of the process: phases may still be reporting.
    g_sink.store(new FrameDiagnosticSink(std::move(sink)), std::memory_order_release);
    return true;
}

const FrameDiagnosticSink* frame_diagnostic_sink() { return g_sink.load(std::memory_order_acquire); }

Span::Span(std::string_view phase, std::uintptr_t page, std::optional<double> time,
           std::optional<std::uint32_t> request) {
    if (frame_diagnostic_sink() == nullptr) return;
    active_ = true;
    phase_.phase = phase;
    phase_.page = page;
    phase_.time = time;
    phase_.request = request;
    phase_.started = MonoClock::now();
}

Span::~Span() { end(); }

void Span::end() {
    if (!active_) return;
    active_ = false;
    phase_.ended = MonoClock::now();
    if (const auto* sink = frame_diagnostic_sink()) (*sink)(phase_);
}

void report_phase(FramePhase phase) {
    if (const auto* sink = frame_diagnostic_sink()) (*sink)(phase);
}

}  // namespace tavik::html_engine
