#pragma once
// What the Program monitor last put on screen, so the page's scopes can be
// answered with that very picture instead of rendering it again; how the
// monitor is set up to show the program; and when a scope last pulled a
// frame, which decides whether GPU present paths spend a read-back.
//
//   publish_presented_program_frame({PresentedPicture{frame}, id, version, epoch, t, 0});
//   if (auto hit = presented_program_frame(query)) use(hit->pixels);
//   if (auto readback = gpu_scope_readback(identity)) readback->consume(read_texture());
//
// Publishing never blocks a present path: it takes the record's lock with
// try-lock and drops the frame when a reader holds it. A generation counter
// orders publications, so a slow read-back of an older picture never
// replaces a newer one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "utils/uuid.hpp"

namespace tavik::mlt::timeline {
struct BgraFrame;
}

namespace tavik::commands::mlt_frame::presented {

using SharedBgraFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;

// One BGRA frame as presented.
struct PresentedPicture {
    SharedBgraFrame frame;
};
// The compare view: `first` (effects off) left of the split, `second`
// (effects on) right of it.
struct PresentedCompare {
    float split = 0.5F;
    SharedBgraFrame first;
    SharedBgraFrame second;
};
// An opaque black picture of that size.
struct PresentedBlank {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
using PresentedPixels = std::variant<PresentedPicture, PresentedCompare, PresentedBlank>;

// The picture variant: 2 is the pregrade picture; 0 and 1 are ordinary
// pictures (the playback painter writes 0 with effects on, 1 off).
inline constexpr std::uint8_t kPregradeVariant = 2;

struct PresentedProgramFrame {
    PresentedPixels pixels;
    utils::Uuid sequence_id;
    std::uint64_t sequence_version = 0;
    std::uint64_t surface_epoch = 0;
    double time_secs = 0;
    std::uint8_t variant = 0;
};

// Everything of a presented frame but its pixels.
struct PresentedIdentity {
    utils::Uuid sequence_id;
    std::uint64_t sequence_version = 0;
    std::uint64_t surface_epoch = 0;
    double time_secs = 0;
    std::uint8_t variant = 0;
};

struct PresentedProgramQuery {
    utils::Uuid sequence_id;
    std::uint64_t sequence_version = 0;
    std::uint64_t surface_epoch = 0;
    double time_secs = 0;
    double frame_duration = 1.0 / 30.0;
    bool pre_grade = false;
    // While Program plays any time matches.
    bool realtime = false;
};

// How the monitor shows the program.
struct ProgramView {
    // Only while the compare wipe is visible; then strictly inside (0, 1).
    std::optional<float> compare_split;
    bool effects_enabled = true;
    bool pre_grade = false;
    friend bool operator==(const ProgramView&, const ProgramView&) = default;
};

// The view a Program scrub request asks for: pregrade wins over any split;
// a split is only kept with effects on, and a split of 1 shows effects off.
ProgramView program_view_from_request(std::optional<bool> pre_grade, std::optional<bool> preview_effects_enabled,
                                      std::optional<float> compare_split);

// Whether a stored frame answers a query: same sequence, version and
// surface; a pregrade query takes only a pregrade picture or a blank; the
// time within half a frame (plus 1 µs) unless realtime.
bool presented_frame_matches(const PresentedProgramFrame& stored, const PresentedProgramQuery& query);

// Milliseconds since the process's first use of this clock, at least 1, so
// 0 always means "never".
std::uint64_t process_ms();

class PresentedRecords;

// Hands a read-back picture to its records unless another publication came
// in since the read-back was granted. Used once.
class ScopeReadback {
public:
    ScopeReadback(PresentedRecords& records, PresentedIdentity identity, std::uint64_t generation)
        : records_(&records), identity_(identity), generation_(generation) {}
    void consume(SharedBgraFrame frame);

private:
    PresentedRecords* records_;
    PresentedIdentity identity_;
    std::uint64_t generation_;
};

// The records. One process-wide instance serves the application (the free
// functions below); tests make their own and give the time explicitly.
class PresentedRecords {
public:
    static constexpr std::uint64_t kScopePullWindowMs = 1000;
    static constexpr std::uint64_t kReadbackIntervalMs = 100;

    ProgramView program_view() const;
    void set_program_view(const ProgramView& view);

    void stamp_scope_pull(std::uint64_t now_ms);
    bool scope_pulled_within(std::uint64_t window_ms, std::uint64_t now_ms) const;

    std::optional<PresentedProgramFrame> presented_program_frame(const PresentedProgramQuery& query) const;
    void publish(PresentedProgramFrame frame);
    // Stores only if no publication happened since `generation` was read.
    void publish_if_current(std::uint64_t generation, PresentedProgramFrame frame);
    void clear();
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // A read-back grant while scopes poll, at most one per 100 ms.
    std::optional<ScopeReadback> gpu_scope_readback(const PresentedIdentity& identity, std::uint64_t now_ms);

private:
    mutable std::mutex presented_mutex_;
    std::optional<PresentedProgramFrame> presented_;  // guarded by presented_mutex_
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex view_mutex_;
    ProgramView view_;  // guarded by view_mutex_
    std::atomic<std::uint64_t> last_scope_pull_ms_{0};
    std::atomic<std::uint64_t> last_readback_ms_{0};
};

PresentedRecords& presented_records();

// The process-wide records, at the process clock.
ProgramView program_view();
void set_program_view(const ProgramView& view);
void stamp_scope_pull();
bool scope_pulled_within(std::uint64_t window_ms);
std::optional<PresentedProgramFrame> presented_program_frame(const PresentedProgramQuery& query);
void publish_presented_program_frame(PresentedProgramFrame frame);
void publish_presented_program_frame_if_current(std::uint64_t generation, PresentedProgramFrame frame);
void clear_presented_program_frame();
std::optional<ScopeReadback> gpu_scope_readback(const PresentedIdentity& identity);

}  // namespace tavik::commands::mlt_frame::presented
