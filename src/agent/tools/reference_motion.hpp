#pragma once
// How a reference video moves, which stills cannot show: the reference is
// watched in the background in pieces of at most 10 s, ten frames a
// second, and what the watcher says of each piece is kept as time-stamped
// beats. Tools that look at seconds of the reference add the beats that
// cover them, and name the seconds not watched yet.
//
// The store is process-wide, behind one mutex held only for a lookup, a
// claim, a store or a release; nothing is written to disk.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/watch_tool.hpp"

namespace tavik::commands::agent_tools::reference_motion {

inline constexpr double kPieceSeconds = 10.0;
inline constexpr std::size_t kBeatsLimit = 6000;  // bytes of beats text in one result
inline constexpr int kAttempts = 4;
inline constexpr std::chrono::seconds kRetryWait{60};

struct Beat {
    std::string text;
    double start = 0;
    double end = 0;
    double base = 0;  // the watched span's start, from which the stamps count
};

struct Stamp {
    std::size_t first = 0;  // byte offsets in the text
    std::size_t end = 0;
    double seconds = 0;
};

// The clock stamps (m:ss or m:ss.f…) of a beats text, in order.
std::vector<Stamp> clocks(std::string_view text);

// The blocks of a beats text (a block starts at each line beginning with
// "#"; "---" lines skipped) as beats of the span (start, end).
std::vector<Beat> split(std::string_view text, double start, double end);

// The pieces of the reference still to watch; marks it as being watched
// when there is one. Nothing while a watch of it runs.
std::vector<std::pair<double, double>> claim(const std::string& path, double duration_sec);
void release(const std::string& path);

// Keeps the beats of a watched span, replacing the spans it contains.
void remember(const std::string& path, std::string_view beats_text, double start, double end);

struct BeatsText {
    std::string text;
    bool cut = false;
};
// The beats overlapping (from, to), their stamps rewritten to the
// reference's seconds minus `shift`; cut at 6000 bytes on a beat boundary.
std::optional<BeatsText> beats_over(const std::string& path, double from, double to, double shift);

// Adds "reference_motion" to a result object when there is something to say.
void attach(nlohmann::json& result, const std::string& path, double from, double to);

// Starts the background watch of the reference's unwatched pieces and
// returns at once; nothing without the calling window's project session.
void watch_unless_watched(const watch_tool::WatchEnv& env, const std::string& path, double duration_sec);

// Forgets every reference (tests).
void clear_store();

}  // namespace tavik::commands::agent_tools::reference_motion
