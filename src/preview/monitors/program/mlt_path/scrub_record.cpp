#include "preview/monitors/program/mlt_path/scrub_record.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "commands/perf.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/app_state.hpp"
#include "state/app/cache_namespace.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace {

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

CacheStampPair read_cache_stamp(const state::app::CacheDomain& cache) {
    return CacheStampPair{cache.generation(), cache.sequence_version()};
}

std::uint32_t scrub_output_side(std::uint32_t side) { return side <= 1 ? 1 : side & ~std::uint32_t{1}; }

FrameCacheKeyInput frame_cache_key_input(const ScrubDescriptor& described, const state::app::CacheDomain& cache,
                                         const CacheStampPair& stamp, bool use_proxies, bool preview_effects) {
    FrameCacheKeyInput input;
    input.descriptor = described.descriptor;
    input.sequences = described.sequences;
    input.media_items = described.media_items;
    input.key_namespace = state::app::cache_namespace_of(cache);
    input.key_stamp = stamp.cache_epoch;
    input.width = scrub_output_side(described.descriptor.canvas.width);
    input.height = scrub_output_side(described.descriptor.canvas.height);
    input.frame_time = described.frame_time;
    input.use_proxies = use_proxies;
    input.preview_effects = preview_effects;
    return input;
}

std::string metal_scrub_trace_line(std::chrono::steady_clock::time_point request_start,
                                   std::chrono::steady_clock::time_point lookup_start,
                                   std::chrono::steady_clock::time_point now, double time) {
    // A lookup stamped before the request started counts as no lookup time.
    const double lookup = std::max(ms_between(request_start, lookup_start), 0.0);
    const double total = ms_between(request_start, now);
    const double render = std::max(total - lookup, 0.0);
    return fmt::format("[metal_scrub] t={:.2f}s lookup={:.1f}ms render={:.1f}ms total={:.1f}ms\n", time, lookup, render,
                       total);
}

void trace_metal_scrub(std::chrono::steady_clock::time_point request_start,
                       std::chrono::steady_clock::time_point lookup_start, double time) {
    if (!::tavik::preview::metal_scrub_trace_enabled()) return;
    const std::string line =
        metal_scrub_trace_line(request_start, lookup_start, std::chrono::steady_clock::now(), time);
    // One write, so lines of concurrent scrubs never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void record_scrub_submit_with_pts(state::app::AppState& state, std::string_view path_label,
                                  std::chrono::steady_clock::time_point request_start,
                                  std::optional<double> pts_delta_secs, bool approximate, double time) {
    const double ms = ms_between(request_start, std::chrono::steady_clock::now());
    perf::PerfSamples& samples = *state.session.perf_samples;
    perf::push_sample(samples, "program.scrub_submit", ms);
    perf::push_sample(samples, fmt::format("program.scrub_submit.{}", path_label), ms);
    if (pts_delta_secs) {
        perf::push_sample(samples, fmt::format("program.scrub_pts_delta_ms.{}", path_label), *pts_delta_secs * 1000.0);
    }
    perf::record_program_scrub_with_pts(*state.session.scrub_trace, path_label, pts_delta_secs, approximate, ms,
                                        time);
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
