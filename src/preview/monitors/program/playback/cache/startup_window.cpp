#include "preview/monitors/program/playback/cache/startup_window.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "preview/monitors/program/playback/cache/cache_support.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/playback/cache/inputs.hpp"
#include "preview/monitors/program/playback/cache/prefetch/decoder_next.hpp"
#include "preview/monitors/program/playback/cache/prefetch/frame_request.hpp"
#include "preview/monitors/program/playback/cache/startup_services.hpp"
#include "preview/preview_error.hpp"
#include "preview/scrub_diag.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

bool reserve_enabled_value(const char* value) { return value == nullptr || std::strcmp(value, "0") != 0; }

bool reserve_enabled() {
    static const bool enabled = reserve_enabled_value(std::getenv("TAVIK_GPU_STARTUP_RESERVE"));
    return enabled;
}

StartupReserve contiguous_startup_reserve(std::uint32_t start, bool forward, const std::set<std::uint32_t>& ready) {
    StartupReserve out;
    if (ready.contains(start)) out.retained.insert(start);
    constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t n = start;
    while (true) {
        if (forward ? n == kLast : n == 0) return out;  // ran off the index range: nothing missing
        n = forward ? n + 1 : n - 1;
        if (!ready.contains(n)) {
            out.first_missing = n;
            return out;
        }
        out.retained.insert(n);
    }
}

void retain_validated(GpuReadyQueue& queue, const QueuedFrameValidation& keep) {
    std::vector<QueuedFrame> copies;
    queue.with_frames([&](std::deque<GpuReadyFrame>& frames) {
        copies.reserve(frames.size());
        for (const GpuReadyFrame& frame : frames) copies.push_back({frame.frame_index, frame.key, frame.identity});
    });
    std::vector<QueuedFrame> rejected;
    for (const QueuedFrame& copy : copies) {
        if (!keep(copy)) rejected.push_back(copy);
    }
    if (rejected.empty()) return;
    // Dropped after the lock, so their leases are freed without holding it.
    std::deque<GpuReadyFrame> dropped;
    queue.with_frames([&](std::deque<GpuReadyFrame>& frames) {
        std::deque<GpuReadyFrame> kept;
        for (GpuReadyFrame& frame : frames) {
            const bool reject = std::any_of(rejected.begin(), rejected.end(), [&](const QueuedFrame& r) {
                return r.frame_index == frame.frame_index && r.key == frame.key && r.identity == frame.identity;
            });
            (reject ? dropped : kept).push_back(std::move(frame));
        }
        frames = std::move(kept);
    });
}

std::uint32_t memory_window_size(OutputSize size) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(size.width) * size.height;
    if (pixels == 0) return 1;
    const std::uint64_t bytes = pixels * 4;
    if (bytes > (std::uint64_t{1} << 29)) return 1;
    const std::uint64_t fit = (std::uint64_t{1} << 30) / bytes;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(fit == 0 ? 0 : fit - 1, 8));
}

namespace {

// How often a preroll render whose graph another request rebuilt is asked
// again before the start fails.
constexpr int kPrerollRetries = 2;


constexpr std::string_view kTarget = "tavik_app_lib::commands::metal_preview::program::playback::cache";
constexpr std::chrono::milliseconds kStartupDeadline{300};
constexpr std::size_t kPlaybackSlots = 8;
constexpr std::uint32_t kPruneWindow = 24;
constexpr double kCutLookahead = 3.0;

using Clock = std::chrono::steady_clock;
using Key = mlt_engine::MltFrameCacheKey;

std::string one_decimal(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

double millis_since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void diag(const std::string& line) {
    if (preview::scrub_diag_enabled()) preview::scrub_diag::write_diagnostic(line);
}

std::string optional_text(std::optional<std::uint32_t> value) {
    return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

std::uint32_t last_frame(const PlaybackFrameCache& cache) {
    const std::uint32_t count = cache.frame_grid().frame_count;
    return count == 0 ? 0 : count - 1;
}

// s ± i, saturating, then limited to the last frame.
std::uint32_t step_frame(const PlaybackFrameCache& cache, std::uint32_t s, std::uint32_t i, bool backward) {
    std::uint64_t f = 0;
    if (backward) {
        f = i > s ? 0 : s - i;
    } else {
        f = std::uint64_t{s} + i;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(f, last_frame(cache)));
}

double time_of(const PlaybackFrameCache& cache, std::uint32_t frame) {
    return playback_frame_time(cache.frame_grid(), frame);
}

prefetch::DecoderKey decoder_key_of(const PlaybackFrameCache& cache) {
    const GraphVariant& v = cache.variant();
    return prefetch::decoder_key(cache.sequence_uuid(), cache.revision(), v.proxy, v.effects, v.preview_divisor);
}

prefetch::PlaybackFrameRequest request_for(PlaybackFrameCache& cache, std::uint32_t frame) {
    const GraphVariant& v = cache.variant();
    return prefetch::PlaybackFrameRequest{cache.render_prefetch().shared().stop,
                                          cache.sequence_uuid(),
                                          cache.revision(),
                                          cache.output_size().width,
                                          cache.output_size().height,
                                          frame,
                                          prefetch::playback_variant_bytes(v.proxy, v.effects, v.preview_divisor)};
}

void store_rendered_position(PlaybackFrameCache& cache, std::uint32_t frame) {
    const prefetch::RenderPrefetchShared& shared = cache.render_prefetch().shared();
    shared.last_rendered_frame->store(frame, std::memory_order_release);
    shared.render_cursor->store(frame, std::memory_order_release);
}

bool still_latest(PlaybackFrameCache& cache, StartupServices& services) {
    return services.slot().latest_token() == cache.start_token();
}

// A lease of the output size while the start stays current: none without
// GPU presentation or once the start is superseded; an error when the
// deadline passes while it is still current.
std::expected<std::optional<preview::GpuPresentLease>, TavikError> startup_gpu_lease(
    PlaybackFrameCache& cache, StartupServices& services, OutputSize size, Clock::time_point deadline) {
    preview::AcquireUntilOutcome outcome = services.acquire_playback_lease_until(
        size.width, size.height, deadline, [&] { return startup_is_current_with(cache, services); });
    if (auto* lease = std::get_if<preview::GpuPresentLease>(&outcome)) {
        return std::optional<preview::GpuPresentLease>(std::move(*lease));
    }
    if (auto* stopped = std::get_if<preview::LeaseStopped>(&outcome); stopped && stopped->still_current) {
        return std::unexpected(playback_error("MLT GPU startup reserve failed: " +
                                              preview::MetalPreviewError::gpu_slots_unavailable().to_string()));
    }
    return std::optional<preview::GpuPresentLease>();
}

std::uint32_t rendered_index(const prefetch::ReadyFrame& frame) {
    if (const auto* gpu = std::get_if<prefetch::GpuResidentReady>(&frame)) return gpu->frame_index;
    const auto& cpu = std::get<mlt_engine::frame_cache::SharedFrame>(frame);
    return cpu ? cpu->frame : 0;
}

std::expected<bool, TavikError> warm_gpu_startup_window(PlaybackFrameCache& cache, StartupServices& services,
                                                        std::uint32_t s, std::int32_t count,
                                                        std::optional<preview::GpuPresentLease> lease,
                                                        Clock::time_point deadline, double ts, double rate) {
    const std::shared_ptr<void> priority = services.raise_priority();
    const std::uint32_t extra = count != 0 ? 6 : 0;
    const bool backward = std::signbit(rate);
    bool decoder_ahead = false;
    if (rate > 0) {
        prune_gpu_ready(cache, s, true, ts);
        if (cache.resumes_without_decoder_move(s)) {
            const std::optional<std::uint32_t> next = prefetch::decoder_next(decoder_key_of(cache));
            decoder_ahead = next && s < *next;
        }
    }
    std::optional<std::uint32_t> previous;
    for (std::uint32_t i = 0; i <= extra; ++i) {
        if (!startup_is_current_with(cache, services)) return false;
        const std::uint32_t f = step_frame(cache, s, i, backward);
        if (i > 0 && previous == f) return true;  // the end of the sequence
        previous = f;
        auto probed = cache.probe_frame(f, time_of(cache, f));
        if (!probed) return std::unexpected(probed.error());
        if (i == 0 && decoder_ahead) continue;
        if (!cache.has_gpu_frame(probed->key, f)) {
            std::optional<preview::GpuPresentLease> use;
            if (lease) {
                use = std::move(lease);
                lease.reset();
            } else {
                auto fresh = startup_gpu_lease(cache, services, cache.output_size(), deadline);
                if (!fresh) return std::unexpected(fresh.error());
                use = std::move(*fresh);
            }
            if (!use) {
                if (!startup_is_current_with(cache, services)) return false;
                return std::unexpected(playback_error("GPU presenter became unavailable during playback reserve preparation"));
            }
            auto rendered = services.render(request_for(cache, f), std::move(use));
            if (!rendered) return std::unexpected(playback_error("MLT GPU playback preroll failed: " + rendered.error().message()));
            if (const std::uint32_t got = rendered_index(*rendered); got != f) {
                return std::unexpected(playback_error("MLT playback preroll expected frame " + std::to_string(f) +
                                                      ", received " + std::to_string(got)));
            }
            if (!startup_is_current_with(cache, services)) return false;
            const Key key = probed->key;
            const std::uint64_t epoch = cache.cache_epoch();
            const std::uint64_t revision = cache.revision();
            auto published = services.slot().with_latest_start_blocking(cache.start_token(), [&] {
                if (auto* gpu = std::get_if<prefetch::GpuResidentReady>(&*rendered)) {
                    cache.render_prefetch().shared().gpu_ready->push_back(
                        GpuReadyFrame{key, f, std::move(gpu->lease), gpu->identity});
                } else {
                    (void)services.store_memory(epoch, revision, key,
                                                std::get<mlt_engine::frame_cache::SharedFrame>(*rendered));
                }
            });
            if (!published) return false;
            prefetch::record_decoder_position(decoder_key_of(cache), f);
        }
        store_rendered_position(cache, f);
    }
    return true;
}

// Renders the start frame on the GPU so the lane's decoder stands after it;
// the frame itself is not kept. Failure is only logged.
void position_gpu_decoder(PlaybackFrameCache& cache, StartupServices& services, const WindowEntry& entry) {
    const OutputSize size = cache.output_size();
    preview::AcquireOutcome outcome = services.acquire_lease_with_slots(size.width, size.height, kPlaybackSlots);
    auto* lease = std::get_if<preview::GpuPresentLease>(&outcome);
    if (!lease) return;
    const Clock::time_point began = services.now();
    auto rendered = services.render(request_for(cache, entry.frame_index), std::move(*lease));
    diag("preroll gpu_position frame=" + std::to_string(entry.frame_index) +
         " ms=" + one_decimal(millis_since(began, services.now())) + " ok=" + (rendered ? "true" : "false"));
    if (rendered) {
        prefetch::record_decoder_position(decoder_key_of(cache), entry.frame_index);
    } else {
        log::debug(kTarget, "MLT playback preroll could not position the GPU decoder",
                   {{"error", rendered.error().message()}});
    }
}

std::expected<bool, TavikError> warm_memory_window(PlaybackFrameCache& cache, StartupServices& services,
                                                   std::uint32_t s, std::int32_t count, double rate,
                                                   Clock::time_point t0) {
    const std::uint32_t n = memory_window_size(cache.output_size());
    std::vector<WindowEntry> entries;
    entries.reserve(std::size_t{n} + 1);
    if (!still_latest(cache, services)) return false;
    {
        const std::uint32_t f = std::min(s, last_frame(cache));
        auto probed = cache.probe_frame(f, time_of(cache, f));
        if (!probed) return std::unexpected(probed.error());
        entries.push_back({time_of(cache, f), f, probed->key});
    }
    const bool backward = std::signbit(rate);
    for (std::uint32_t i = 1; i <= n; ++i) {
        if (!still_latest(cache, services)) return false;
        const std::uint32_t f = step_frame(cache, s, i, backward);
        auto probed = cache.probe_frame(f, time_of(cache, f));
        if (!probed) {
            log::warn(kTarget, "skipping unavailable MLT playback startup lookahead",
                      {{"frame_index", std::to_string(f)}, {"error", probed.error().to_string()}});
            continue;
        }
        entries.push_back({time_of(cache, f), f, probed->key});
    }

    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (const WindowEntry& entry : entries) keys.push_back(entry.key);
    if (!services.slot().with_latest_start_blocking(cache.start_token(), [&] { services.protect_memory(keys); })) {
        return false;
    }
    diag("startup_window protected ms=" + one_decimal(millis_since(t0, services.now())));

    const std::int64_t synchronous = std::min<std::int64_t>(count, n);
    const std::size_t prime_at =
        std::min<std::size_t>(entries.size() - 1, static_cast<std::size_t>(std::max<std::int32_t>(count, 0)));
    const std::uint64_t epoch = cache.cache_epoch();
    const std::uint64_t revision = cache.revision();
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const WindowEntry& entry = entries[k];
        if (!still_latest(cache, services)) return false;
        if (count < 0 || static_cast<std::int64_t>(k) > synchronous) {
            services.schedule_disk(cache, entry.key);
            continue;
        }
        if (k == 0) {
            prune_gpu_ready(cache, entry.frame_index, rate >= 0, entry.seconds);
            if (cache.resumes_without_decoder_move(entry.frame_index)) continue;
            position_gpu_decoder(cache, services, entry);
        }
        const Clock::time_point load_began = services.now();
        const bool loaded = services.promote_from_disk(epoch, revision, entry.key, cache.start_token());
        diag("startup_window frame=" + std::to_string(entry.frame_index) +
             " load_ms=" + one_decimal(millis_since(load_began, services.now())) +
             " loaded=" + (loaded ? "true" : "false"));
        if (!loaded) {
            auto rendered = services.render(request_for(cache, entry.frame_index), std::nullopt);
            // A settled frame can take the shared lane and rebuild its graph
            // between this start's check and its render; asked again, the
            // render rebuilds playback's graph, as playback's own renders do.
            for (int again = 0; !rendered && rendered.error().graph_moved() && again < kPrerollRetries; ++again) {
                if (!still_latest(cache, services)) return false;
                diag("startup_window preroll render again: " + rendered.error().message());
                rendered = services.render(request_for(cache, entry.frame_index), std::nullopt);
            }
            if (!rendered) {
                // A newer start took over: it is not this start's error to show.
                if (!still_latest(cache, services)) return false;
                return std::unexpected(playback_error("MLT playback preroll frame failed: " + rendered.error().message()));
            }
            prefetch::record_decoder_position(decoder_key_of(cache), entry.frame_index);
            mlt_engine::frame_cache::SharedFrame frame;
            if (auto* cpu = std::get_if<mlt_engine::frame_cache::SharedFrame>(&*rendered)) frame = std::move(*cpu);
            bool stored = false;
            if (frame) {
                (void)services.slot().try_map_latest_start(cache.start_token(), [&] {
                    stored = services.try_store_memory(epoch, revision, entry.key, frame);
                });
            }
            if (stored) services.request_cache_status();
        } else if (k == prime_at) {
            const auto [lowest, highest] = resident_window(cache, services, entries.front().frame_index, entries);
            const StartToken token = cache.start_token();
            PlaybackFrameCacheSlot* slot = &services.slot();
            auto primed = services.prime_decoder(cache, entry.frame_index, lowest, highest,
                                                 [slot, token] { return slot->latest_token() == token; });
            if (!primed) {
                // A newer start took over: it is not this start's error to show.
                if (!still_latest(cache, services)) return false;
                // Priming only warms the decoder. When a settled frame took the
                // shared lane and rebuilt its graph meanwhile, playback's own
                // renders rebuild it again, so the start goes on unprimed.
                const auto& failed = primed.error();
                if (!failed.graph_moved()) {
                    return std::unexpected(
                        playback_error("MLT playback decoder preroll failed: " + failed.message()));
                }
                diag("startup_window prime skipped: " + failed.message());
            }
        }
        store_rendered_position(cache, entry.frame_index);
    }
    diag("startup_window complete ms=" + one_decimal(millis_since(t0, services.now())));
    return true;
}

}  // namespace

void prune_gpu_ready(PlaybackFrameCache& cache, std::uint32_t frame_index, bool forward, double seconds) {
    const mlt_engine::MltFrameGrid& grid = cache.frame_grid();
    std::optional<std::uint32_t> cut_frame;
    if (forward && grid.frame_count > 0 && grid.fps_num > 0) {
        const std::optional<double> cut = next_video_cut_secs(cache.sequence().tracks, {}, seconds);
        if (cut && std::isfinite(*cut) && *cut >= 0 && *cut - seconds <= kCutLookahead) {
            if (auto located = cache.frame_at(*cut)) cut_frame = *located;
        }
    }
    const std::uint64_t low = forward ? frame_index : (frame_index > kPruneWindow ? frame_index - kPruneWindow : 0);
    const std::uint64_t high = forward ? std::uint64_t{frame_index} + kPruneWindow : frame_index;
    retain_validated(*cache.render_prefetch().shared().gpu_ready, [&](const QueuedFrame& queued) {
        if (queued.frame_index >= grid.frame_count) return false;
        const bool in_window = queued.frame_index >= low && queued.frame_index <= high;
        if (!in_window && queued.frame_index != cut_frame) return false;
        auto probed = cache.probe_frame(queued.frame_index, time_of(cache, queued.frame_index));
        return probed && probed->key == queued.key;
    });
}

std::pair<std::uint32_t, std::uint32_t> resident_window(PlaybackFrameCache& cache, StartupServices& services,
                                                        std::uint32_t first_index,
                                                        const std::vector<WindowEntry>& entries) {
    std::optional<std::uint32_t> last;
    for (const WindowEntry& entry : entries) {
        if (!services.try_contains_memory(cache.cache_epoch(), cache.revision(), entry.key)) break;
        if (last) {
            const std::uint32_t gap = entry.frame_index > *last ? entry.frame_index - *last : *last - entry.frame_index;
            if (gap >= 2) break;
        }
        last = entry.frame_index;
    }
    const std::uint32_t end = last.value_or(first_index);
    return {std::min(first_index, end), std::max(first_index, end)};
}

bool startup_is_current_with(PlaybackFrameCache& cache, StartupServices& services) {
    if (cache.render_prefetch().shared().stop->load(std::memory_order_acquire)) return false;
    if (services.slot().latest_token() != cache.start_token()) return false;
    const std::optional<DomainCounters> counters = services.domain_counters();
    return counters && counters->generation == cache.cache_epoch() && counters->sequence_version == cache.revision();
}

bool startup_is_current(PlaybackFrameCache& cache, platform::AppHandle& app) {
    auto services = app_startup_services(app);
    return startup_is_current_with(cache, *services);
}

std::expected<bool, TavikError> warm_startup_window_with(PlaybackFrameCache& cache, StartupServices& services,
                                                         std::int32_t count, double start_secs, double rate) {
    const Clock::time_point t0 = services.now();
    auto located = cache.frame_at(start_secs);
    if (!located) return std::unexpected(located.error());
    const std::uint32_t s = *located;
    if (count >= 0 && services.gpu_reserve_enabled()) {
        const double ts = time_of(cache, s);
        const bool forward = rate >= 0;
        prune_gpu_ready(cache, s, forward, ts);

        std::size_t retained = 0;
        std::size_t retired = 0;
        std::optional<std::uint32_t> first_missing;
        std::deque<GpuReadyFrame> dropped;  // freed after the queue lock
        cache.render_prefetch().shared().gpu_ready->with_frames([&](std::deque<GpuReadyFrame>& frames) {
            std::set<std::uint32_t> ready;
            for (const GpuReadyFrame& frame : frames) ready.insert(frame.frame_index);
            const StartupReserve reserve = contiguous_startup_reserve(s, forward, ready);
            std::deque<GpuReadyFrame> kept;
            for (GpuReadyFrame& frame : frames) {
                (reserve.retained.contains(frame.frame_index) ? kept : dropped).push_back(std::move(frame));
            }
            frames = std::move(kept);
            retained = reserve.retained.size();
            retired = dropped.size();
            first_missing = reserve.first_missing;
        });
        diag("startup_reserve start=" + std::to_string(s) + " retained=" + std::to_string(retained) +
             " retired=" + std::to_string(retired) + " first_missing=" + optional_text(first_missing));
        dropped.clear();

        const Clock::time_point deadline = services.now() + kStartupDeadline;
        auto probed = cache.probe_frame(s, ts);
        if (!probed) return std::unexpected(probed.error());
        if (cache.has_gpu_frame(probed->key, s)) {
            return warm_gpu_startup_window(cache, services, s, count, std::nullopt, deadline, ts, rate);
        }
        auto lease = startup_gpu_lease(cache, services, cache.output_size(), deadline);
        if (!lease) return std::unexpected(lease.error());
        if (!startup_is_current_with(cache, services)) return false;
        if (*lease) return warm_gpu_startup_window(cache, services, s, count, std::move(*lease), deadline, ts, rate);
    }
    return warm_memory_window(cache, services, s, count, rate, t0);
}

std::expected<bool, TavikError> warm_startup_window(PlaybackFrameCache& cache, platform::AppHandle& app,
                                                    std::int32_t startup_render_count, double start_secs,
                                                    double rate) {
    auto services = app_startup_services(app);
    return warm_startup_window_with(cache, *services, startup_render_count, start_secs, rate);
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
