#pragma once
// The pace of an HTML graphic against the reference channels: the page says
// which spans of its timeline show no change ("stills") and which elements
// move ("moves"); from these come the faults a viewer reads as slow: a dead
// stretch in the middle, a long hold at the end, everything landed in the
// first half, and slow moves. The creation tool refuses a graphic with any of
// them (`refuse_waits`); the layout audit lists them as issues (`waits`).
// Everything here blocks on the HTML engine: run it on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::graphic_stills {

// One span of composition seconds in which the picture does not change.
struct Still {
    double from = 0;
    double to = 0;
};

// One animated change of an element.
struct Move {
    std::string what;
    double start = 0;
    double duration = 0;
    bool count = false;  // a number counting up
};

// The fixed pace record a graphic is judged by.
struct Pace {
    bool end_card = false;
    double hold_limit = 0;
    double end_offset = 0;
    bool front_loaded_check = false;
    std::string_view advice;
};

// The end card's ("data-role" "end-card" on the composition root) and
// everybody else's.
const Pace& end_card_pace();
const Pace& default_pace();

enum class FaultKind : int {
    DeadStretch = 0,  // a still in the middle over 4 s
    FinalHold = 1,    // the last change lands too long before the end
    FrontLoaded = 2,  // everything landed before half the length
    SlowMove = 3,     // a move (or a count) that takes too long
};

// A fault: its kind, two seconds a and b (for a slow move its start and
// duration), and for a slow move the element and whether it counts.
struct Fault {
    FaultKind kind = FaultKind::DeadStretch;
    double a = 0;
    double b = 0;
    std::string what;
    bool count = false;
};

// What the page reports: the two lists read from "window.__tavik &&
// window.__tavik.stills()" and "….moves()" (stills asked first). A list the
// page cannot give, or that does not read, is empty.
std::pair<std::vector<Still>, std::vector<Move>> measured(const std::filesystem::path& page_path);

// The pace of the page file by its composition root's data-role; the
// default pace when the file cannot be read or has no root.
const Pace& pace_of(const std::filesystem::path& page_path);
// The same, from the page's text.
const Pace& pace_of_text(std::string_view page_text);

// The faults, kind 0 in still order, then 1, then 2, then kind 3 in move
// order.
std::vector<Fault> faults(const std::vector<Still>& stills, const std::vector<Move>& moves, bool front_loaded_check,
                          double duration, double hold_limit);

// The fault's sentence.
std::string describe(const Fault& fault);

// {"kind", "text", "detail"} of one fault.
nlohmann::json issue(const Fault& fault, const Pace& pace);

// The issues of every fault of the page for `duration` seconds.
std::vector<nlohmann::json> waits(const std::filesystem::path& page_path, double duration);

// The refusal message for `found` (not empty) under `pace`: "off the
// reference channels' pace: {texts}. {details}.{end hint} Nothing was saved
// or placed".
std::string refusal(const std::vector<Fault>& found, const Pace& pace);

// Nothing when the page keeps the pace; otherwise AgentToolRejected with
// `refusal`. The caller must not keep what it made.
Result<void> refuse_waits(const std::filesystem::path& page_path, double duration);

}  // namespace tavik::commands::agent_tools::graphic_stills

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::graphic_stills::Still>
    : tavik::json::Record<tavik::commands::agent_tools::graphic_stills::Still, "Still"> {
    using S = tavik::commands::agent_tools::graphic_stills::Still;
    static constexpr auto fields = std::tuple{
        field<"from">(&S::from),
        field<"to">(&S::to),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::graphic_stills::Move>
    : tavik::json::Record<tavik::commands::agent_tools::graphic_stills::Move, "Move"> {
    using M = tavik::commands::agent_tools::graphic_stills::Move;
    static constexpr auto fields = std::tuple{
        field<"what">(&M::what),
        field<"start">(&M::start),
        field<"duration">(&M::duration),
        field<"count">(&M::count).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::graphic_stills::Still);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::graphic_stills::Move);
