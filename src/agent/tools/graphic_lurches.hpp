#pragma once
// Moves that die and jerk on: the graphic page reports each place where one
// animation eases an element to rest and the next on the same element sets
// off at speed at once ("lurches"); these are grouped by moment, told in the
// graphic's own seconds or in sequence seconds, and given to the model as
// "lurch" records.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::graphic_lurches {

// One lurch as the page reports it (its other members are ignored).
struct Lurch {
    double at = 0;     // the composition second the first animation ends
    std::string what;  // the element: its label, else "#id", else its tag
    std::string from;  // the ease that ends the first animation
    std::string to;    // the ease of the next one
};

// One stretch of a graphic placed on a sequence: composition seconds
// [composition_start, composition_end) shown over [target_start, target_end).
struct LurchSegment {
    double composition_start = 0;
    double composition_end = 0;
    double target_start = 0;
    double target_end = 0;
};

// Where a lurch is told: in its own second (no segments), or through the
// segments to sequence seconds; with a window [from, to), only inside it.
struct LurchTimes {
    std::optional<std::vector<LurchSegment>> segments;
    std::optional<std::pair<double, double>> window;
};

// Lurches within 1/30 s of a group's first one belong to its group.
inline constexpr double kGroupSecs = 1.0 / 30;

// The text of one group, ordered by "at": "{:.2} s {names} ({from} into
// {to})"; none when the times cannot place it.
std::optional<std::string> group_text(std::span<const Lurch> group, const LurchTimes& times);

// The texts of all groups, the lurches first ordered by "at".
std::vector<std::string> told(std::vector<Lurch> lurches, const LurchTimes& times);

// The "lurch" record of one text.
nlohmann::json lurch_record(const std::string& text);

// A JSON array of lurches (or null: none); any malformed element fails the
// whole list, which then counts as no lurches.
std::vector<Lurch> read_lurches(std::string_view text);

// What the graphic's page reports, asked through the HTML engine (blocking:
// run it on the blocking pool); nothing when it cannot be asked.
std::vector<Lurch> lurches(const std::filesystem::path& document);

// The "lurch" records of the lurches in their own seconds.
std::vector<nlohmann::json> issues(std::vector<Lurch> lurches);

}  // namespace tavik::commands::agent_tools::graphic_lurches

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::graphic_lurches::Lurch>
    : tavik::json::Record<tavik::commands::agent_tools::graphic_lurches::Lurch, "Lurch"> {
    using L = tavik::commands::agent_tools::graphic_lurches::Lurch;
    static constexpr auto fields = std::tuple{
        field<"at">(&L::at),
        field<"what">(&L::what),
        field<"from">(&L::from),
        field<"to">(&L::to),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::graphic_lurches::Lurch);
