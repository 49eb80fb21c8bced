#pragma once
// The critique: watch_media given a reference. A window of the cut is
// rendered together with the same span of the reference and shown to the
// watcher with what is already known of that span (the flaws and moments
// remembered, the reference's motion beats); its verdict comes back with
// what pictures cannot judge alone, measured here: how the whole cut's luma
// differs from the reference moment by moment (and whether the lengths
// agree), and which spans outside the window changed since a critique last
// watched them. For a local agent the watcher's questions are answered in
// judging rounds (critique_plan).
//
// No step fails the call: each failing step leaves its key out or writes
// its failure into the result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/watch_tool.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::commands::agent_tools::critique {

inline constexpr std::string_view kUnscanned = "the cut or its reference could not be scanned";
extern const std::string_view kMatchNote;

// The verdict with the note directly under its first line.
std::string under_verdict(std::string_view verdict, std::string_view note);

// The cut-match "length" text of a cut of `cut` s against a reference of
// `reference` s; none within 0.1 s.
std::optional<std::string> length_text(double cut, double reference);

// The measured notes placed into a verdict, in the order they are taken:
// the stand-still note, the lurch note, then the unwatched-changes note,
// each under the first line (so the finished verdict reads first line,
// unwatched changes, lurches, stand-stills, rest).
struct Notes {
    std::optional<std::string> stops;      // the stand-still text
    std::optional<std::string> lurches;    // the lurch text
    std::optional<std::string> unwatched;  // the changed spans
};
nlohmann::json with_notes(nlohmann::json critique, const Notes& notes);

// Where the cut stands still while the reference moves, over [start, end]
// of the cut: the stops record and its picture (PNG), or nothing.
struct StopSide {
    std::string path;
    double duration = 0;
    double fps = 0;
};
runtime::Task<std::optional<std::pair<nlohmann::json, std::vector<std::uint8_t>>>> stops_beside(
    const watch_tool::WatchEnv& env, StopSide cut, StopSide reference, double start, double end);

// The whole critique; the result record as compact JSON text.
runtime::Task<std::string> critique(watch_tool::WatchEnv env, nlohmann::json base, types::MediaItem cut,
                                    types::MediaItem reference, double start, double end);

// Joins the critique to watch_media.
void join();

}  // namespace tavik::commands::agent_tools::critique
