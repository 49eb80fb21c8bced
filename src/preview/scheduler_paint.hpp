#pragma once
// Paint-if-latest: a render path renders outside every lock, then paints
// through one of these. Each takes the scheduler's paint order lock, tests
// once more that the request is current and only then runs the paint step,
// so no stale frame reaches the screen after a newer request, a mode switch
// or a surface change. Not painting is an ordinary result; errors are the
// paint step's own, returned unchanged and recording nothing, so a retry of
// the same generation may still paint.
//
//   auto painted = paint_if_latest(scheduler, generation, identity,
//       [&]() -> std::expected<Shown, MetalPreviewError> { return surface.present(frame); });
//
// A paint step runs with `surface_change` held: it must not switch modes,
// invalidate, renew the epoch or paint again on the same scheduler.

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "preview/scheduler.hpp"
#include "preview/scrub_diag.hpp"

namespace tavik::preview {

namespace paint_detail {

template <class R>
struct ExpectedParts;
template <class T, class E>
struct ExpectedParts<std::expected<T, E>> {
    using Value = T;
    using Error = E;
};

template <class T>
struct OptionalValue;
template <class T>
struct OptionalValue<std::optional<T>> {
    using Type = T;
};

inline void record_painted(PreviewScheduler& s, std::uint64_t generation, std::uint64_t identity) {
    s.mark_painted(generation, identity);
    std::uint64_t seen = s.painted_generation.load(std::memory_order_acquire);
    while (seen < generation &&
           !s.painted_generation.compare_exchange_weak(seen, generation, std::memory_order_acq_rel)) {
    }
}

inline bool is_latest(const PreviewScheduler& s, std::uint64_t generation) {
    return s.latest_generation.load(std::memory_order_acquire) == generation;
}

// The shared frame of the optional-returning operations: currency, then the
// caller's check, then the paint, recording only a paint that gave a value.
template <class Current, class Check, class Paint>
auto paint_optional(PreviewScheduler& s, std::uint64_t generation, std::uint64_t identity, Current&& current,
                    Check&& check, Paint&& paint) -> std::invoke_result_t<Paint&> {
    using R = std::invoke_result_t<Paint&>;
    std::lock_guard paint_order(s.surface_change);
    if (!current() || !check()) return R(std::nullopt);
    R result = paint();
    if (result && result->has_value()) record_painted(s, generation, identity);
    return result;
}

}  // namespace paint_detail

// paint() → expected<T, E>; answers expected<optional<T>, E>, empty when skipped.
template <class Paint>
auto paint_if_latest(PreviewScheduler& s, std::uint64_t generation, std::uint64_t identity, Paint&& paint)
    -> std::expected<std::optional<typename paint_detail::ExpectedParts<std::invoke_result_t<Paint&>>::Value>,
                     typename paint_detail::ExpectedParts<std::invoke_result_t<Paint&>>::Error> {
    using Parts = paint_detail::ExpectedParts<std::invoke_result_t<Paint&>>;
    using Out = std::expected<std::optional<typename Parts::Value>, typename Parts::Error>;
    std::lock_guard paint_order(s.surface_change);
    if (!paint_detail::is_latest(s, generation)) return Out(std::nullopt);
    auto result = paint();
    if (!result) return Out(std::unexpect, std::move(result).error());
    paint_detail::record_painted(s, generation, identity);
    return Out(std::optional<typename Parts::Value>(std::move(*result)));
}

// paint() → expected<optional<T>, E>; records only a paint that gave a value.
template <class Confirm, class Paint>
auto paint_if_latest_optional(PreviewScheduler& s, std::uint64_t generation, std::uint64_t identity,
                              Confirm&& confirm, Paint&& paint) -> std::invoke_result_t<Paint&> {
    return paint_detail::paint_optional(
        s, generation, identity, [&] { return paint_detail::is_latest(s, generation); }, confirm, paint);
}

// The follow-frame form: `condition` is the caller's own epoch test.
template <class Condition, class Paint>
auto paint_if_latest_and(PreviewScheduler& s, std::uint64_t generation, std::uint64_t identity,
                         Condition&& condition, Paint&& paint) -> std::invoke_result_t<Paint&> {
    return paint_if_latest_optional(s, generation, identity, condition, paint);
}

// paint() → expected<bool, E> (true: painted); records only when true.
template <class Confirm, class Paint>
auto paint_if_latest_confirmed(PreviewScheduler& s, std::uint64_t generation, std::uint64_t identity,
                               Confirm&& confirm, Paint&& paint)
    -> std::expected<bool, typename paint_detail::ExpectedParts<std::invoke_result_t<Paint&>>::Error> {
    using Error = typename paint_detail::ExpectedParts<std::invoke_result_t<Paint&>>::Error;
    auto as_optional = [&]() -> std::expected<std::optional<std::monostate>, Error> {
        auto painted = paint();
        if (!painted) return std::unexpected(std::move(painted).error());
        if (!*painted) return std::optional<std::monostate>();
        return std::optional<std::monostate>(std::in_place);
    };
    auto result = paint_if_latest_optional(s, generation, identity, confirm, as_optional);
    if (!result) return std::unexpected(std::move(result).error());
    return result->has_value();
}

// Motion requests may paint out of their own order as long as each painted
// frame is newer than all painted before and not older than the last plain
// request: during a drag the newest finished frame shows, a late older never.
template <class Confirm, class Paint>
auto paint_if_motion_current_confirmed(PreviewScheduler& s, std::uint64_t generation, std::uint64_t identity,
                                       Confirm&& confirm, Paint&& paint)
    -> std::expected<bool, typename paint_detail::ExpectedParts<std::invoke_result_t<Paint&>>::Error> {
    std::lock_guard paint_order(s.surface_change);
    if (generation < s.motion_floor.load(std::memory_order_acquire)) return false;
    if (generation <= s.painted_generation.load(std::memory_order_acquire)) return false;
    if (!confirm()) return false;
    auto painted = paint();
    if (!painted) return std::unexpected(std::move(painted).error());
    if (!*painted) return false;
    paint_detail::record_painted(s, generation, identity);
    return true;
}

// Playback frames, tied to the playback epoch rather than a generation;
// nothing is recorded. paint() → expected<T, E>.
template <class Condition, class Paint>
auto paint_if_mode_current_and(PreviewScheduler& s, std::uint64_t epoch, Condition&& condition, Paint&& paint)
    -> std::expected<std::optional<typename paint_detail::ExpectedParts<std::invoke_result_t<Paint&>>::Value>,
                     typename paint_detail::ExpectedParts<std::invoke_result_t<Paint&>>::Error> {
    using Parts = paint_detail::ExpectedParts<std::invoke_result_t<Paint&>>;
    using Out = std::expected<std::optional<typename Parts::Value>, typename Parts::Error>;
    std::lock_guard paint_order(s.surface_change);
    if (s.mode_epoch.load(std::memory_order_acquire) == epoch && condition()) {
        auto result = paint();
        if (!result) return Out(std::unexpect, std::move(result).error());
        return Out(std::optional<typename Parts::Value>(std::move(*result)));
    }
    if (scrub_diag_enabled()) {
        const bool epoch_moved = s.mode_epoch.load(std::memory_order_acquire) != epoch;
        scrub_diag::write_diagnostic(epoch_moved ? "paint_skipped reason=mode_epoch"
                                                 : "paint_skipped reason=not_current");
    }
    return Out(std::nullopt);
}

// Both locks held for a geometry change or a recovery, taken without waiting.
template <class Mutex>
struct SurfaceChangeHold {
    std::unique_lock<std::mutex> surface_change;
    std::unique_lock<Mutex> inner;
};

// Empty when a paint holds `surface_change` or someone holds `inner`: the
// caller retries later rather than waiting on the main thread.
template <class Mutex>
std::optional<SurfaceChangeHold<Mutex>> try_lock_surface_change(PreviewScheduler& s, Mutex& inner) {
    std::unique_lock paint_order(s.surface_change, std::try_to_lock);
    if (!paint_order.owns_lock()) return std::nullopt;
    std::unique_lock inner_lock(inner, std::try_to_lock);
    if (!inner_lock.owns_lock()) return std::nullopt;
    return SurfaceChangeHold<Mutex>{std::move(paint_order), std::move(inner_lock)};
}

}  // namespace tavik::preview
