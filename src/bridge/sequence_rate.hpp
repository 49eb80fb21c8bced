#pragma once
// The frame rate of the sequence being turned into the timeline language.
// While it is set, every model time lying exactly on the rate's frame grid is
// written in frame notation ("48f@24"); any other time, and every time when
// no rate is set, as an exact rational.
//
//   with_sequence_fps(24.0, [&] { return track_to_ast(track, media, names); });

#include <optional>
#include <utility>

#include "taviklang/ast/time.hpp"
#include "types/time.hpp"

namespace tavik::bridge {

// The rate of the current thread's conversion; empty outside one.
std::optional<double> sequence_fps();

namespace detail {
// Sets the thread's rate for its lifetime and puts the previous one back on
// every way out, unwinding included.
class SequenceFpsScope {
public:
    explicit SequenceFpsScope(std::optional<double> fps);
    ~SequenceFpsScope();
    SequenceFpsScope(const SequenceFpsScope&) = delete;
    SequenceFpsScope& operator=(const SequenceFpsScope&) = delete;

private:
    std::optional<double> saved_;
};
}  // namespace detail

template <class Work>
decltype(auto) with_sequence_fps(std::optional<double> fps, Work&& work) {
    detail::SequenceFpsScope scope(fps);
    return std::forward<Work>(work)();
}

// Frame notation when `time` lies exactly on the grid of `fps`, else the
// exact rational (logged at debug level when the rate was usable).
taviklang::ast::Duration time_to_duration_fps(const types::Time& time, double fps);

// The sequence-rate rule: `time_to_duration_fps` with the thread's rate, or
// the exact rational when none is set.
taviklang::ast::Duration time_to_ast(const types::Time& time);

}  // namespace tavik::bridge
