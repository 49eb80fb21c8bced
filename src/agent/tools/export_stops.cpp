#include "agent/tools/export_stops.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "agent/tools/sequence_receipts.hpp"

namespace tavik::commands::agent_tools::export_stops {

namespace {

double length(const Span& span) { return span.second - span.first; }

struct BesideNote {
    std::mutex lock;
    std::optional<std::string> reference;
};

BesideNote& beside_note() {
    static BesideNote note;
    return note;
}

}  // namespace

std::vector<double> motion_track(std::span<const std::string> frames, double rate) {
    return sequence_stops::steps_by(sequence_stops::step_for(rate), frames.size(),
                                    [&](std::size_t a, std::size_t b) { return sequence_receipts::picture_step(frames[a], frames[b]); });
}

std::optional<Stops> stops(std::span<const std::string> frames, const Reference& reference, double rate,
                           double after) {
    sequence_stops::Track track{.start = 0, .motion = motion_track(frames, rate)};
    // The finding is made once, over the spans after `after` only: the
    // reference moves over one of those exactly when the whole set's
    // finding would keep it.
    std::vector<Span> kept;
    for (const Span& span : sequence_stops::held_spans(std::span(&track, 1), reference.motion, rate)) {
        if (span.second > after) kept.push_back(span);
    }
    auto finding =
        tools_graphics_motion::stopped(kept, reference.motion, tools_graphics_motion::same_second, reference.luma, rate);
    if (!finding) return std::nullopt;
    return Stops{std::move(*finding), std::move(kept)};
}

std::vector<double> ends(std::span<const Span> spans, double margin) {
    std::vector<Span> chosen(spans.begin(), spans.end());
    std::ranges::stable_sort(chosen, [](const Span& a, const Span& b) {
        return std::strong_order(length(a), length(b)) == std::strong_ordering::greater;
    });
    if (chosen.size() > 3) chosen.resize(3);
    std::ranges::stable_sort(chosen, [](const Span& a, const Span& b) {
        return std::strong_order(a.first, b.first) == std::strong_ordering::less;
    });
    std::vector<double> out;
    for (const Span& span : chosen) {
        out.push_back(span.first);
        out.push_back(std::max(span.second - margin, span.first));
    }
    return out;
}

// A holder cannot leave a std::mutex broken: a copy of a string either
// completes or throws out of the lock's scope with the note unchanged.
void note_beside(std::string reference) {
    auto& note = beside_note();
    const std::lock_guard guard(note.lock);
    note.reference = std::move(reference);
}

std::optional<std::string> beside_reference() {
    auto& note = beside_note();
    const std::lock_guard guard(note.lock);
    return note.reference;
}

}  // namespace tavik::commands::agent_tools::export_stops
