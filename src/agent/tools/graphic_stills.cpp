#include "agent/tools/graphic_stills.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "agent/tools/tools_graphics.hpp"
#include "html_composition/engine.hpp"
#include "html_composition/frames.hpp"
#include "utils/read_file.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::graphic_stills::Still);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::graphic_stills::Move);

namespace tavik::commands::agent_tools::graphic_stills {

namespace {

// A page file is read only for its root tag; anything this large is not a
// graphic the tools wrote, and is judged by the default pace.
constexpr std::uintmax_t kPaceReadLimit = 64u * 1024 * 1024;

// Reported seconds are rounded to the millisecond: comparisons leave this
// much room so that a span of exactly the limit is not a fault.
constexpr double kStillsSlack = 0.001;
constexpr double kDeadStretchSecs = 4.0;
constexpr double kSlowMoveSecs = 0.8;
constexpr double kSlowCountSecs = 1.0;
constexpr double kHalfway = 0.5;

constexpr std::string_view kStillsScript = "window.__tavik && window.__tavik.stills()";
constexpr std::string_view kMovesScript = "window.__tavik && window.__tavik.moves()";

constexpr std::string_view kStillAdvice =
    "on the reference channels a scene lands one thing about every 0.9 s and never holds past 4 s: bring the next "
    "item in (a comparison value, the context line) instead of waiting; a source line is not an item";
constexpr std::string_view kLandingAdvice =
    "references land one item at a time about 0.9 s apart (the number, then its label, then a comparison value, then "
    "the context line) until about 80% of the scene, so the last item lands past half the length; landing everything "
    "at once and then holding reads as slow";
constexpr std::string_view kMoveAdvice =
    "a move lands in about 0.3 s on the reference channels (0.2-0.8 s): make it 0.3-0.45 s with an ease-out; a number "
    "lands whole rather than counting up (1 of 35 references counts, in about 1 s)";

const Pace kEndCardPace{
    .end_card = true,
    .hold_limit = 2.0,
    .end_offset = 1.0,
    .front_loaded_check = false,
    .advice =
        "an ad's end card lands whole and cuts about 1 s after its last move (two reference ads: 0.5 and 0.85 "
        "s): end it there instead of holding it or landing more",
};
const Pace kDefaultPace{
    .end_card = false,
    .hold_limit = 3.0,
    .end_offset = 2.0,
    .front_loaded_check = true,
    .advice =
        "references hold about 2 s after their last line, then cut: end the graphic about 2 s after its last "
        "change, or land one more item (a comparison value from the brief or the source you looked up) before "
        "that",
};

template <class T>
std::vector<T> page_report(const std::filesystem::path& page_path, std::string_view script) {
    const auto answer = html_composition_frames::evaluate(page_path, std::string(script));
    if (!answer) return {};
    auto read = tavik::json::from_text<std::optional<std::vector<T>>>(*answer);
    if (!read || !*read) return {};
    return std::move(**read);
}

// The last change: the latest start of a still that does not start the
// graphic.
std::optional<double> stills_last_change(const std::vector<Still>& stills) {
    std::optional<double> last;
    for (const Still& still : stills) {
        if (still.from > kStillsSlack && (!last || still.from > *last)) last = still.from;
    }
    return last;
}

std::string_view fault_advice(const Fault& fault, const Pace& pace) {
    switch (fault.kind) {
        case FaultKind::DeadStretch:
            return kStillAdvice;
        case FaultKind::FinalHold:
            return pace.advice;
        case FaultKind::FrontLoaded:
            return kLandingAdvice;
        case FaultKind::SlowMove:
            return kMoveAdvice;
    }
    return kStillAdvice;
}

std::string stills_secs(double value) { return tools_graphics::fixed_text(value, 2); }

}  // namespace

const Pace& end_card_pace() { return kEndCardPace; }
const Pace& default_pace() { return kDefaultPace; }

std::pair<std::vector<Still>, std::vector<Move>> measured(const std::filesystem::path& page_path) {
    std::vector<Still> stills = page_report<Still>(page_path, kStillsScript);
    std::vector<Move> moves = page_report<Move>(page_path, kMovesScript);
    return {std::move(stills), std::move(moves)};
}

const Pace& pace_of_text(std::string_view page_text) {
    const auto root = html_composition::root_tag(page_text);
    if (!root) return kDefaultPace;
    const auto role = html_composition::attribute(*root, "data-role");
    return role && *role == "end-card" ? kEndCardPace : kDefaultPace;
}

const Pace& pace_of(const std::filesystem::path& page_path) {
    const auto text = utils::read_file_bytes(page_path, kPaceReadLimit);
    if (!text) return kDefaultPace;
    return pace_of_text(*text);
}

std::vector<Fault> faults(const std::vector<Still>& stills, const std::vector<Move>& moves, bool front_loaded_check,
                          double duration, double hold_limit) {
    std::vector<Fault> found;
    for (const Still& still : stills) {
        if (still.to < duration - kStillsSlack && still.to - still.from > kDeadStretchSecs + kStillsSlack) {
            found.push_back({.kind = FaultKind::DeadStretch, .a = still.from, .b = still.to});
        }
    }
    if (const auto last = stills_last_change(stills)) {
        if (duration - *last > hold_limit + kStillsSlack) {
            found.push_back({.kind = FaultKind::FinalHold, .a = *last, .b = duration});
        }
        if (front_loaded_check && *last < duration * kHalfway - kStillsSlack) {
            found.push_back({.kind = FaultKind::FrontLoaded, .a = *last, .b = duration});
        }
    }
    for (const Move& move : moves) {
        const double limit = (move.count ? kSlowCountSecs : kSlowMoveSecs) + kStillsSlack;
        if (move.duration > limit) {
            found.push_back({.kind = FaultKind::SlowMove,
                             .a = move.start,
                             .b = move.duration,
                             .what = move.what,
                             .count = move.count});
        }
    }
    return found;
}

std::string describe(const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::DeadStretch:
            return fmt::format("nothing changes {}-{} s ({} s)", stills_secs(fault.a), stills_secs(fault.b),
                               stills_secs(fault.b - fault.a));
        case FaultKind::FinalHold:
            return fmt::format(
                "nothing changes {0}-{1} s: the last change lands at {0} s and the graphic holds {2} s "
                "to its end",
                stills_secs(fault.a), stills_secs(fault.b), stills_secs(fault.b - fault.a));
        case FaultKind::FrontLoaded: {
            // A zero length cannot be front-loaded (the last change would be
            // before 0), so b is never 0 here.
            const double share = fault.b != 0 ? fault.a / fault.b * 100 : 0;
            return fmt::format("everything has landed by {} s of {} s ({}% of the length)", stills_secs(fault.a),
                               stills_secs(fault.b), tools_graphics::fixed_text(share, 0));
        }
        case FaultKind::SlowMove:
            return fmt::format("{} {} for {} s from {} s", fault.what, fault.count ? "counts up" : "moves",
                               stills_secs(fault.b), stills_secs(fault.a));
    }
    return {};
}

nlohmann::json issue(const Fault& fault, const Pace& pace) {
    std::string_view kind = "dead_stretch";
    if (fault.kind == FaultKind::FrontLoaded) kind = "front_loaded";
    if (fault.kind == FaultKind::SlowMove) kind = "slow_move";
    return {{"kind", kind}, {"text", describe(fault)}, {"detail", fault_advice(fault, pace)}};
}

std::vector<nlohmann::json> waits(const std::filesystem::path& page_path, double duration) {
    const auto [stills, moves] = measured(page_path);
    const Pace& pace = pace_of(page_path);
    std::vector<nlohmann::json> issues;
    for (const Fault& fault : faults(stills, moves, pace.front_loaded_check, duration, pace.hold_limit)) {
        issues.push_back(issue(fault, pace));
    }
    return issues;
}

std::string refusal(const std::vector<Fault>& found, const Pace& pace) {
    std::vector<std::string> texts;
    std::vector<std::string> details;
    for (const Fault& fault : found) {
        texts.push_back(describe(fault));
        std::string detail(fault_advice(fault, pace));
        if (std::ranges::find(details, detail) == details.end()) details.push_back(std::move(detail));
    }
    std::string hint;
    const auto hold = std::ranges::find_if(found, [](const Fault& f) { return f.kind == FaultKind::FinalHold; });
    if (hold != found.end()) {
        const double last = hold->a;
        double end = last + pace.end_offset;
        if (pace.front_loaded_check) end = std::min(end, 2 * last);
        end = std::floor(end * 10 + 0.000001) / 10;
        hint =
            fmt::format(" With nothing more to land, end at data-duration=\"{}\".", tools_graphics::fixed_text(end, 1));
    }
    return fmt::format("off the reference channels' pace: {}. {}.{} Nothing was saved or placed",
                       utils::join(texts, "; "), utils::join(details, "; "), hint);
}

Result<void> refuse_waits(const std::filesystem::path& page_path, double duration) {
    const auto [stills, moves] = measured(page_path);
    const Pace& pace = pace_of(page_path);
    const std::vector<Fault> found = faults(stills, moves, pace.front_loaded_check, duration, pace.hold_limit);
    if (found.empty()) return {};
    return std::unexpected(TavikError(error_kind::AgentToolRejected{refusal(found, pace)}));
}

}  // namespace tavik::commands::agent_tools::graphic_stills
