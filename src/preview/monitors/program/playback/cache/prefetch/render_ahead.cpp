#include "preview/monitors/program/playback/cache/prefetch/render_ahead.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <string>

#include <fmt/format.h>

#include "preview/monitors/program/playback/cache/prefetch/decoder_next.hpp"
#include "mlt_engine/diagnostics/classification.hpp"
#include "preview/monitors/program/playback/cache/startup_window.hpp"
#include "preview/gpu_present_pool.hpp"
#include "preview/scrub_diag.hpp"
#include "preview/tick_capture.hpp"
#include "tavik-mlt/render_qos.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

namespace {
constexpr std::string_view kLog = "tavik_app_lib::commands::metal_preview::program::playback::cache::prefetch";
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return b > kMaxU32 - a ? kMaxU32 : a + b; }

double ms_of(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string frame_list(const std::vector<RenderTarget>& targets) {
    std::string out = "[";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(targets[i].frame);
    }
    return out + "]";
}

void scrub(const std::string& line) {
    if (preview::scrub_diag_enabled()) preview::scrub_diag::write_diagnostic(line);
}

bool stage_diag() { return mlt_engine::diagnostics::classification::playback_stage_diag_enabled(); }

// Beyond `b` in the playback direction.
bool beyond(std::uint32_t a, std::uint32_t b, bool forward) { return forward ? a > b : a < b; }
}  // namespace

std::uint32_t lookahead_depth(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    if (pixels == 0 || pixels >= (std::uint64_t{1} << 62)) return 1;
    const std::uint64_t bytes = pixels * 4;
    if (bytes > (std::uint64_t{1} << 29)) return 1;
    const std::uint64_t fit = (std::uint64_t{1} << 30) / bytes;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(fit == 0 ? 0 : fit - 1, kMaxLookahead));
}

double grid_frame_time(const mlt_engine::MltFrameGrid& grid, std::uint32_t frame) {
    if (grid.fps_num == 0) return 0;
    return static_cast<double>(frame) * grid.fps_den / grid.fps_num;
}

std::uint32_t grid_frame_of(const mlt_engine::MltFrameGrid& grid, double seconds) {
    const std::uint32_t last = grid.frame_count == 0 ? 0 : grid.frame_count - 1;
    if (grid.fps_den == 0) return 0;
    const double raw = std::floor(seconds * grid.fps_num / grid.fps_den + 0.000001);
    if (!(raw > 0)) return 0;  // also NaN
    const std::uint32_t frame = raw >= static_cast<double>(kMaxU32) ? kMaxU32 : static_cast<std::uint32_t>(raw);
    return std::min(frame, last);
}

std::uint32_t grid_step(const mlt_engine::MltFrameGrid& grid, std::uint32_t frame, std::uint32_t i, bool forward) {
    const std::uint32_t last = grid.frame_count == 0 ? 0 : grid.frame_count - 1;
    const std::uint32_t stepped = forward ? saturating_add(frame, i) : (frame > i ? frame - i : 0);
    return std::min(stepped, last);
}

double wall_frame_rate(double rate, double next_frame_time, double time) {
    const double delta = next_frame_time - time;
    if (delta == 0 || std::isnan(delta)) return 0;
    const double fps = std::fabs(rate / delta);
    return std::isfinite(fps) ? fps : 0;
}

std::uint32_t startup_budget(std::uint64_t last_step_cost_ns, double wall_fps, std::uint32_t render_cursor,
                             std::uint32_t frame, double rate) {
    const double lag = std::ceil(static_cast<double>(last_step_cost_ns) / 1e9 * wall_fps);
    std::uint32_t budget = 1;
    if (std::isfinite(lag) && lag > 0) {
        budget = static_cast<std::uint32_t>(std::min(lag + 1, static_cast<double>(kMaxLookahead)));
    }
    if (render_cursor != kNoFrame && rate > 0) {
        const std::uint32_t reach = render_cursor > frame ? render_cursor - frame : 0;
        budget = std::max(budget, saturating_add(reach, 1));
    }
    return budget;
}

std::uint32_t full_mode_lead(std::uint32_t lead_frames, std::uint64_t smoothed_cost_ns, double wall_fps,
                             std::uint32_t budget) {
    std::uint32_t lead = lead_frames;
    const double cost = std::ceil(static_cast<double>(smoothed_cost_ns) / 1e9 * wall_fps);
    if (std::isfinite(cost) && cost > 0) {
        lead = saturating_add(lead, static_cast<std::uint32_t>(std::min(cost, static_cast<double>(kMaxLookahead))));
    }
    return std::min(lead, std::max(budget, 1u));
}

std::uint64_t smoothed_render_cost(std::uint64_t old_ns, std::uint64_t duration_ns) {
    if (old_ns == 0 || duration_ns < old_ns) return duration_ns;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t old7 = old_ns > max / 7 ? max : old_ns * 7;
    return old7 / 8 + duration_ns / 8;
}

std::uint32_t adjusted_lead(std::uint32_t lead_frames, std::uint32_t behind, std::uint32_t ahead,
                            std::uint32_t budget) {
    if (behind > 0) return std::min(saturating_add(saturating_add(lead_frames, behind), 1), std::max(budget, 1u));
    if (ahead > 1) return lead_frames > 0 ? lead_frames - 1 : 0;
    return lead_frames;
}

// What one batch knows while it renders.
struct RenderAheadPlanner::Batch {
    std::uint32_t frame = 0;  // the request's frame
    double time = 0;
    double rate = 1;
    bool forward = true;
    bool startup = false;
    std::uint32_t budget = 0;
    double wall_fps = 0;
    std::optional<std::uint32_t> cut_frame;
    std::vector<RenderTarget> targets;
    std::set<std::uint32_t> rendered;
    // Playback stage diagnostics.
    std::size_t stored = 0;
    double render_sum_ms = 0, render_max_ms = 0, publish_sum_ms = 0, publish_max_ms = 0;
};

RenderAheadPlanner::RenderAheadPlanner(RenderAheadConfig config, RenderPrefetchShared shared,
                                       std::unique_ptr<RenderAheadHost> host)
    : config_(std::move(config)), shared_(std::move(shared)), host_(std::move(host)) {}

void RenderAheadPlanner::handle(LookaheadRequest request) {
    if (request.shared.stop && request.shared.stop->load(std::memory_order_acquire)) return;
    if (request.start_token != config_.start_token || request.output_size != config_.output_size) {
        disk_ = DiskPrefetch();
        host_->clear_probes();
    }
    config_.start_token = request.start_token;
    config_.revision = request.revision;
    config_.output_size = request.output_size;
    presented_ = request.presented;
    shared_ = std::move(request.shared);
    prefetch_disk(request.key, request.frame, request.time, request.rate);
}

bool RenderAheadPlanner::is_current() {
    if (shared_.stop->load(std::memory_order_acquire)) return false;
    if (host_->published_token() != config_.start_token) return false;
    const std::optional<RenderAheadHost::Counters> counters = host_->domain_counters();
    return counters && counters->generation == config_.cache_epoch &&
           counters->sequence_version == config_.revision;
}

void RenderAheadPlanner::prefetch_disk(const Key& key, std::uint32_t frame, double time, double rate) {
    if (shared_.stop->load(std::memory_order_acquire) || host_->latest_token() != config_.start_token) {
        scrub(fmt::format("render_ahead skipped reason=not_latest_start token={} frame={}", config_.start_token,
                          frame));
        return;
    }
    disk_.drain_completed(host_->now());
    const bool forward = rate >= 0;
    const std::uint32_t depth = lookahead_depth(config_.output_size.width, config_.output_size.height);
    std::vector<Key> keys{key};
    for (std::uint32_t i = 1; i <= depth; ++i) {
        const std::uint32_t f = grid_step(config_.frame_grid, frame, i, forward);
        if (f == frame) continue;
        auto probed = preview::tick_capture::measure("disk_speculative_probe", [&] {
            return host_->probe(config_.revision, config_.output_size, f, grid_frame_time(config_.frame_grid, f));
        });
        if (!probed) {
            log::warn(kLog, "skipping unavailable MLT playback disk lookahead",
                      {{"frame_index", std::to_string(f)}, {"error", probed.error().to_string()}});
            continue;
        }
        if (std::find(keys.begin(), keys.end(), *probed) == keys.end()) keys.push_back(*probed);
    }
    // A busy gate or a newer start: nothing is scheduled for this request.
    (void)host_->try_with_latest_start(config_.start_token, [&] {
        (void)host_->try_protect(keys);
        for (std::size_t i = 1; i < keys.size(); ++i) {
            host_->schedule_disk(disk_, keys[i], config_.cache_epoch, config_.revision, config_.start_token);
        }
    });
    preview::tick_capture::measure("schedule_render_ahead", [&] { schedule_render_ahead(key, frame, time, rate); });
}

void RenderAheadPlanner::prune_gpu_ready(std::uint32_t frame, bool forward, std::optional<std::uint32_t> cut_frame) {
    // The nearest frame already passed stays: the playhead may still be on
    // it. Ties go to the later queued frame, told apart by its render.
    std::optional<std::pair<std::uint32_t, GpuRenderIdentity>> nearest_passed;
    shared_.gpu_ready->with_frames([&](std::deque<GpuReadyFrame>& frames) {
        for (const GpuReadyFrame& f : frames) {
            const bool passed = forward ? (f.frame_index > 0 && f.frame_index < frame) : f.frame_index > frame;
            if (!passed) continue;
            if (!nearest_passed ||
                (forward ? f.frame_index >= nearest_passed->first : f.frame_index <= nearest_passed->first)) {
                nearest_passed.emplace(f.frame_index, f.identity);
            }
        }
    });
    const std::uint32_t low = forward ? frame : (frame > kMaxLookahead ? frame - kMaxLookahead : 0);
    const std::uint32_t high = forward ? saturating_add(frame, kMaxLookahead) : frame;
    retain_validated(*shared_.gpu_ready, [&](const QueuedFrame& queued) {
        const std::uint32_t index = queued.frame_index;
        if (index >= config_.frame_grid.frame_count) return false;
        const bool inside = index >= low && index <= high;
        const bool cut = forward && cut_frame && index == *cut_frame;
        const bool nearest =
            nearest_passed && index == nearest_passed->first && queued.identity == nearest_passed->second;
        if (!inside && !cut && !nearest) return false;
        // A frame whose content changed since it was rendered goes.
        auto probed =
            host_->probe(config_.revision, config_.output_size, index, grid_frame_time(config_.frame_grid, index));
        return probed && *probed == queued.key;
    });
}

void RenderAheadPlanner::schedule_render_ahead(const Key& key, std::uint32_t frame, double time, double rate) {
    if (shared_.stop->load(std::memory_order_acquire) || host_->published_token() != config_.start_token) {
        scrub(fmt::format("render_ahead skipped reason=not_active_start token={} frame={}", config_.start_token,
                          frame));
        return;
    }
    bool idle = false;
    if (!shared_.busy->compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return;
    struct Busy {
        std::atomic<bool>& flag;
        ~Busy() { flag.store(false, std::memory_order_release); }
    } busy{*shared_.busy};

    const mlt_engine::MltFrameGrid& grid = config_.frame_grid;
    Batch batch;
    batch.frame = frame;
    batch.time = time;
    batch.rate = rate;
    batch.forward = rate >= 0;
    batch.startup = config_.startup && host_->now() - *config_.startup < kStartupMode;
    batch.wall_fps = wall_frame_rate(rate, grid_frame_time(grid, grid_step(grid, frame, 1, batch.forward)), time);
    if (batch.startup) {
        batch.budget = startup_budget(shared_.last_step_cost_ns->load(std::memory_order_acquire), batch.wall_fps,
                                      shared_.render_cursor->load(std::memory_order_acquire), frame, rate);
    } else {
        batch.budget = lookahead_depth(config_.output_size.width, config_.output_size.height);
    }

    // The next cut counts within three seconds, in forward playback only.
    if (batch.forward) {
        const std::optional<double> cut = host_->next_video_cut(time);
        if (cut && std::isfinite(*cut) && *cut >= 0 && *cut - time <= kCutHorizonSecs && grid.fps_num != 0) {
            batch.cut_frame = grid_frame_of(grid, *cut);
        }
    }
    prune_gpu_ready(frame, batch.forward, batch.cut_frame);

    std::set<Key> ready;
    shared_.gpu_ready->with_frames([&](std::deque<GpuReadyFrame>& frames) {
        for (const GpuReadyFrame& f : frames) ready.insert(f.key);
    });
    const std::function<bool(const Key&)> on_disk = host_->disk_snapshot();
    const std::uint64_t epoch = config_.cache_epoch;
    const std::uint64_t revision = config_.revision;
    const auto in_memory = [&](const Key& k) { return host_->try_contains(epoch, revision, k); };

    if (!batch.startup && !in_memory(key) && !ready.contains(key)) batch.targets.push_back({time, frame, key, false});
    // 64-bit, so a budget of 2^32 − 1 ends the loop.
    for (std::uint64_t i = batch.startup ? batch.budget : 1; i <= batch.budget; ++i) {
        const std::uint32_t f = grid_step(grid, frame, static_cast<std::uint32_t>(i), batch.forward);
        if (f == frame) continue;
        // Steps that clamp at the sequence's end name the same frame.
        if (std::any_of(batch.targets.begin(), batch.targets.end(), [&](const auto& t) { return t.frame == f; })) {
            continue;
        }
        const double ft = grid_frame_time(grid, f);
        auto probed = preview::tick_capture::measure(
            "speculative_probe", [&] { return host_->probe(revision, config_.output_size, f, ft); });
        if (!probed) continue;
        if (in_memory(*probed) || ready.contains(*probed)) continue;
        // The disk prefetcher loads it unless its last load missed.
        if (on_disk && on_disk(*probed) && !disk_.retry_is_active(*probed, host_->now())) continue;
        batch.targets.push_back({ft, f, *probed, false});
    }
    if (!batch.startup && rate > 0 && batch.cut_frame) {
        const std::uint32_t c = *batch.cut_frame;
        if (std::none_of(batch.targets.begin(), batch.targets.end(), [&](const auto& t) { return t.frame == c; })) {
            const double ct = grid_frame_time(grid, c);
            auto probed = host_->probe(revision, config_.output_size, c, ct);
            if (probed && !in_memory(*probed) && !ready.contains(*probed)) {
                batch.targets.push_back({ct, c, *probed, true});
            }
        }
    }
    if (batch.targets.empty()) {
        if (preview::scrub_diag_enabled()) {
            scrub(fmt::format("render_ahead skipped reason=no_targets frame={} current_in_memory={}", frame,
                              in_memory(key)));
        }
        return;
    }
    scrub(fmt::format("render_ahead batch at_frame={} cost_ms={:.1f} targets={}", frame,
                      static_cast<double>(shared_.smoothed_render_cost_ns->load(std::memory_order_acquire)) / 1e6,
                      frame_list(batch.targets)));
    if (batch.startup && stage_diag()) {
        std::cerr << fmt::format("playback_edit clock={} cursor={} last_ms={:.3f} targets={}\n", frame,
                                 shared_.render_cursor->load(std::memory_order_acquire),
                                 static_cast<double>(shared_.last_step_cost_ns->load(std::memory_order_acquire)) / 1e6,
                                 frame_list(batch.targets));
    }
    render_batch(batch);
}

void RenderAheadPlanner::render_batch(Batch& batch) {
    mlt::RenderQosGuard qos = mlt::RenderQosGuard::enter_foreground(true);
    if (is_current()) {
        for (const RenderTarget& target : batch.targets) {
            if (!is_current()) break;
            const std::uint32_t requested = shared_.requested_frame->load(std::memory_order_acquire);
            const std::uint32_t last = shared_.last_rendered_frame->load(std::memory_order_acquire);
            const std::uint32_t held = shared_.held_clock_frame->load(std::memory_order_acquire);
            const bool held_pending =
                held != kNoFrame && !batch.rendered.contains(held) &&
                std::any_of(batch.targets.begin(), batch.targets.end(), [&](const auto& t) { return t.frame == held; });
            if (held_pending) {
                // The clock waits for this frame: it comes first.
                if (target.frame != held) {
                    if (beyond(target.frame, held, batch.forward)) {
                        scrub(fmt::format("render_ahead batch ends before frame={} for held clock frame={}",
                                          target.frame, held));
                        break;
                    }
                    continue;
                }
            } else {
                // The lead counts once the playhead has passed the batch's
                // frame in its direction, or once anything was presented.
                const bool passed = batch.forward ? requested > batch.frame : requested < batch.frame;
                const std::uint32_t lead =
                    batch.startup || !(passed || presented_)
                        ? 0
                        : full_mode_lead(shared_.lead_frames->load(std::memory_order_acquire),
                                         shared_.smoothed_render_cost_ns->load(std::memory_order_acquire),
                                         batch.wall_fps, batch.budget);
                bool wanted =
                    batch.forward
                        ? target.frame >= saturating_add(requested, lead) && (last == kNoFrame || target.frame > last)
                        : saturating_add(target.frame, lead) <= requested;
                if (!wanted) wanted = target.frame == requested && !passed && !presented_;
                if (!wanted) continue;
                if (presented_) {
                    bool queued_beyond = false;
                    shared_.gpu_ready->with_frames([&](std::deque<GpuReadyFrame>& frames) {
                        queued_beyond = std::any_of(frames.begin(), frames.end(), [&](const GpuReadyFrame& f) {
                            return beyond(f.frame_index, target.frame, batch.forward) &&
                                   !(batch.cut_frame && f.frame_index == *batch.cut_frame);
                        });
                    });
                    if (queued_beyond) continue;
                }
                if (shared_.gpu_ready->size() > kMaxGpuReady) break;
            }
            if (!render_target(batch, target)) break;
        }
    }
    if (batch.stored > 0 && stage_diag()) {
        const double n = static_cast<double>(batch.stored);
        std::cerr << fmt::format(
            "playback_stage batch count={} render_mean_ms={:.3f} render_max_ms={:.3f} publish_mean_ms={:.3f} "
            "publish_max_ms={:.3f}\n",
            batch.stored, batch.render_sum_ms / n, batch.render_max_ms, batch.publish_sum_ms / n,
            batch.publish_max_ms);
    }
}

bool RenderAheadPlanner::render_target(Batch& batch, const RenderTarget& target) {
    const std::uint32_t requested = shared_.requested_frame->load(std::memory_order_acquire);
    const std::uint32_t last = shared_.last_rendered_frame->load(std::memory_order_acquire);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    RenderPrefetchShared::CancelSlot& slot = *shared_.current_render_cancel;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.poisoned) slot.flag = flag;
    }
    // Stopping the cache after this point sets the flag through the slot.
    if (!is_current()) flag->store(true, std::memory_order_release);

    std::expected<ReadyFrame, mlt_engine::session::MltSessionError> result =
        std::unexpected(mlt_engine::session::MltSessionError::cancelled());
    bool leased = false;
    std::chrono::steady_clock::duration took{};
    {
        const std::shared_ptr<void> registration = host_->register_render(config_.revision, flag);
        if (batch.forward && !target.cut) shared_.render_cursor->store(target.frame, std::memory_order_release);
        std::optional<preview::GpuPresentLease> lease =
            host_->acquire_lease(config_.output_size.width, config_.output_size.height);
        leased = lease.has_value();
        const PlaybackFrameRequest request{
            flag,
            config_.sequence_uuid,
            config_.revision,
            config_.output_size.width,
            config_.output_size.height,
            target.frame,
            playback_variant_bytes(config_.variant.proxy, config_.variant.effects, config_.variant.preview_divisor)};
        const auto started = host_->now();
        result = host_->render(request, std::move(lease));
        {
            std::lock_guard lock(slot.mutex);
            if (!slot.poisoned && slot.flag == flag) slot.flag.reset();
        }
        took = host_->now() - started;
    }
    const double ms = ms_of(took);
    const bool gpu = result && std::holds_alternative<GpuResidentReady>(*result);
    if (ms > kSlowRenderMs) {
        scrub(fmt::format("render_ahead frame={} t={:.2f} clock_frame={} ms={:.1f}", target.frame, target.time,
                          requested, ms));
    }
    if (stage_diag() && (batch.startup || ms > kSlowRenderMs)) {
        std::cerr << fmt::format("playback_render clock={} target={} ms={:.3f} ok={} current={}\n", requested,
                                 target.frame, ms, result.has_value(), is_current());
    }
    scrub(fmt::format("render_ahead_path frame={} lease={} gpu={}", target.frame, leased, gpu));

    if (!result) {
        if (result.error().is<mlt_engine::session::session_error::Cancelled>()) return true;
        log::warn(kLog, "MLT playback render-ahead failed",
                  {{"frame_index", std::to_string(target.frame)}, {"error", result.error().message()}});
        return false;
    }
    batch.rendered.insert(target.frame);
    if (!is_current()) return false;

    if (!target.cut && last != kNoFrame) {
        const bool adjacent = batch.forward ? (last != kMaxU32 && target.frame == last + 1)
                                            : (last > 0 && target.frame == last - 1);
        if (adjacent) {
            const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(), 0));
            shared_.last_step_cost_ns->store(ns, std::memory_order_release);
            shared_.smoothed_render_cost_ns->store(
                smoothed_render_cost(shared_.smoothed_render_cost_ns->load(std::memory_order_acquire), ns),
                std::memory_order_release);
        }
    }
    if (!batch.startup && !target.cut) {
        const std::uint32_t now_requested = shared_.requested_frame->load(std::memory_order_acquire);
        const std::uint32_t behind =
            beyond(now_requested, target.frame, batch.forward)
                ? (batch.forward ? now_requested - target.frame : target.frame - now_requested)
                : 0;
        const std::uint32_t ahead =
            beyond(target.frame, now_requested, batch.forward)
                ? (batch.forward ? target.frame - now_requested : now_requested - target.frame)
                : 0;
        shared_.lead_frames->store(
            adjusted_lead(shared_.lead_frames->load(std::memory_order_acquire), behind, ahead, batch.budget),
            std::memory_order_release);
    }
    record_decoder_position(decoder_key(config_.sequence_uuid, config_.revision, config_.variant.proxy,
                                        config_.variant.effects, config_.variant.preview_divisor),
                            target.frame);
    if (!target.cut) shared_.last_rendered_frame->store(target.frame, std::memory_order_release);
    if (!is_current()) return false;

    if (auto* resident = std::get_if<GpuResidentReady>(&*result)) {
        if (resident->frame_index != target.frame) {
            log::warn(kLog, "discarding mismatched GPU playback frame",
                      {{"expected", std::to_string(target.frame)}, {"actual", std::to_string(resident->frame_index)}});
            return false;
        }
        GpuReadyFrame ready{target.key, target.frame, std::move(resident->lease), resident->identity};
        (void)host_->with_latest_start_blocking(config_.start_token, [&] {
            if (is_current()) shared_.gpu_ready->push_back(std::move(ready));
        });
        // A frame that was not queued releases its lease here.
        return true;
    }
    const auto publish_start = host_->now();
    (void)host_->store(config_.cache_epoch, config_.revision, target.key, std::get<mlt_engine::frame_cache::SharedFrame>(std::move(*result)));
    if (stage_diag()) {
        const double publish_ms = ms_of(host_->now() - publish_start);
        batch.stored += 1;
        batch.render_sum_ms += ms;
        batch.render_max_ms = std::max(batch.render_max_ms, ms);
        batch.publish_sum_ms += publish_ms;
        batch.publish_max_ms = std::max(batch.publish_max_ms, publish_ms);
    }
    return true;
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
