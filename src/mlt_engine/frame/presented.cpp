#include "mlt_engine/frame/presented.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace tavik::commands::mlt_frame::presented {

namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

ProgramView program_view_from_request(std::optional<bool> pre_grade, std::optional<bool> preview_effects_enabled,
                                      std::optional<float> compare_split) {
    const bool pregrade = pre_grade.value_or(false);
    const bool effects = preview_effects_enabled.value_or(true);
    if (pregrade) return ProgramView{std::nullopt, false, true};
    if (compare_split && std::isfinite(*compare_split) && effects) {
        const float s = std::clamp(*compare_split, 0.0F, 1.0F);
        ProgramView view{std::nullopt, s < 1.0F, false};
        if (s > 0.0F && s < 1.0F) view.compare_split = s;
        return view;
    }
    return ProgramView{std::nullopt, effects, false};
}

bool presented_frame_matches(const PresentedProgramFrame& stored, const PresentedProgramQuery& query) {
    if (stored.sequence_id != query.sequence_id || stored.sequence_version != query.sequence_version ||
        stored.surface_epoch != query.surface_epoch) {
        return false;
    }
    if (query.pre_grade && !std::holds_alternative<PresentedBlank>(stored.pixels) &&
        stored.variant != kPregradeVariant) {
        return false;
    }
    return query.realtime ||
           std::abs(stored.time_secs - query.time_secs) <= query.frame_duration * 0.5 + 0.000001;
}

std::uint64_t process_ms() {
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(elapsed.count()), 1);
}

void ScopeReadback::consume(SharedBgraFrame frame) {
    if (records_ == nullptr || !frame) return;
    PresentedRecords* records = std::exchange(records_, nullptr);
    records->publish_if_current(generation_, PresentedProgramFrame{PresentedPicture{std::move(frame)},
                                                                   identity_.sequence_id, identity_.sequence_version,
                                                                   identity_.surface_epoch, identity_.time_secs,
                                                                   identity_.variant});
}

ProgramView PresentedRecords::program_view() const {
    std::lock_guard lock(view_mutex_);
    return view_;
}

void PresentedRecords::set_program_view(const ProgramView& view) {
    std::lock_guard lock(view_mutex_);
    view_ = view;
}

void PresentedRecords::stamp_scope_pull(std::uint64_t now_ms) {
    last_scope_pull_ms_.store(std::max<std::uint64_t>(now_ms, 1), std::memory_order_release);
}

bool PresentedRecords::scope_pulled_within(std::uint64_t window_ms, std::uint64_t now_ms) const {
    const std::uint64_t last = last_scope_pull_ms_.load(std::memory_order_acquire);
    if (last == 0) return false;
    return saturating_sub(now_ms, last) <= window_ms;
}

std::optional<PresentedProgramFrame> PresentedRecords::presented_program_frame(
    const PresentedProgramQuery& query) const {
    std::lock_guard lock(presented_mutex_);
    if (!presented_ || !presented_frame_matches(*presented_, query)) return std::nullopt;
    return presented_;
}

void PresentedRecords::publish(PresentedProgramFrame frame) {
    // Counted before the try-lock, so a read-back granted earlier fails its
    // check even when this frame is dropped.
    generation_.fetch_add(1, std::memory_order_acq_rel);
    std::optional<PresentedProgramFrame> old;
    {
        std::unique_lock lock(presented_mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return;
        old = std::exchange(presented_, std::move(frame));
    }
}

void PresentedRecords::publish_if_current(std::uint64_t generation, PresentedProgramFrame frame) {
    std::optional<PresentedProgramFrame> old;
    {
        std::lock_guard lock(presented_mutex_);
        if (generation_.load(std::memory_order_acquire) != generation) return;
        generation_.fetch_add(1, std::memory_order_acq_rel);
        old = std::exchange(presented_, std::move(frame));
    }
}

void PresentedRecords::clear() {
    std::optional<PresentedProgramFrame> old;
    {
        std::lock_guard lock(presented_mutex_);
        old = std::exchange(presented_, std::nullopt);
    }
}

std::optional<ScopeReadback> PresentedRecords::gpu_scope_readback(const PresentedIdentity& identity,
                                                                  std::uint64_t now_ms) {
    if (!scope_pulled_within(kScopePullWindowMs, now_ms)) return std::nullopt;
    const std::uint64_t now = std::max<std::uint64_t>(now_ms, 1);
    std::uint64_t last = last_readback_ms_.load(std::memory_order_acquire);
    if (last != 0 && saturating_sub(now, last) < kReadbackIntervalMs) return std::nullopt;
    if (!last_readback_ms_.compare_exchange_strong(last, now, std::memory_order_acq_rel)) return std::nullopt;
    return ScopeReadback(*this, identity, generation());
}

PresentedRecords& presented_records() {
    static PresentedRecords records;
    return records;
}

ProgramView program_view() { return presented_records().program_view(); }
void set_program_view(const ProgramView& view) { presented_records().set_program_view(view); }
void stamp_scope_pull() { presented_records().stamp_scope_pull(process_ms()); }
bool scope_pulled_within(std::uint64_t window_ms) {
    return presented_records().scope_pulled_within(window_ms, process_ms());
}
std::optional<PresentedProgramFrame> presented_program_frame(const PresentedProgramQuery& query) {
    return presented_records().presented_program_frame(query);
}
void publish_presented_program_frame(PresentedProgramFrame frame) { presented_records().publish(std::move(frame)); }
void publish_presented_program_frame_if_current(std::uint64_t generation, PresentedProgramFrame frame) {
    presented_records().publish_if_current(generation, std::move(frame));
}
void clear_presented_program_frame() { presented_records().clear(); }
std::optional<ScopeReadback> gpu_scope_readback(const PresentedIdentity& identity) {
    return presented_records().gpu_scope_readback(identity, process_ms());
}

}  // namespace tavik::commands::mlt_frame::presented
