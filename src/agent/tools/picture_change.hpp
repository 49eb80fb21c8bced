#pragma once
// What an accepted edit of an HTML graphic's file did to its picture: the
// seconds of the graphic that now look different (frame by frame against a
// rendering made before the edit), where those seconds fall on the active
// sequence, and whether its motion now lurches. The report goes into the
// edit's result under "picture". `placements` also serves the critique.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::agent_tools::picture_change {

// Per-frame luma samples of one rendering, 30 frames a second.
using Frames = std::vector<std::vector<std::uint8_t>>;
// (start, end) in seconds.
using Range = std::pair<double, double>;

// Where one clip shows part of the media: (source in, out), (timeline in, out).
struct Placement {
    Range source;
    Range timeline;
    friend bool operator==(const Placement&, const Placement&) = default;
};

inline constexpr double kReportRate = 30;

inline constexpr std::string_view kReadNote =
    "The seconds this edit changed on screen, frame by frame against the graphic before it. A second you did not "
    "mean to change is a regression: put it back. None changed: the edit did not reach the picture.";
inline constexpr std::string_view kLurchNote =
    "Each eases a move to rest and the next tween sets off at speed the same way at once: the move dies and jerks "
    "on, which a viewer reads as lag. Make the two one move (one tween, one ease), or hand the speed over (the "
    "first ends moving: ease none)";

// The graphic's frames rendered over its media duration (oversampling 3);
// nothing without the item or when the renderer fails (logged as "graphic
// change scan failed").
runtime::Task<std::optional<Frames>> frames(state::app::AppState& app, utils::Uuid media_id, std::string file_path);

// The places the media is used on the active sequence's video tracks.
std::vector<Placement> placements_in(const types::ProjectState& project, const utils::Uuid& media_id);
runtime::Task<std::vector<Placement>> placements(state::app::AppState& app, utils::Uuid media_id);

// The changed seconds: a frame is unchanged only when both renderings have
// it at the same non-zero length and no byte differs by more than 4.
std::vector<Range> changed(const Frames& before, const Frames& after, double rate);

// The changed ranges carried through each placement to timeline seconds.
std::vector<Range> on_timeline(const std::vector<Range>& changed, const std::vector<Placement>& placements);

// "none", or "1.20-2.43, 5.00-6.10 s {label}".
std::string seconds(const std::vector<Range>& ranges, std::string_view label);

// The first html-composition item whose file path ends with the edit's
// `path` (whole components), found before the edit runs.
struct Graphic {
    utils::Uuid media_id;
    std::string file_path;
};
std::optional<Graphic> graphic_named(const types::ProjectState& project, std::string_view path);

// The graphic and its frames before the edit, or nothing (no string path,
// no graphic, no frames).
struct Before {
    Graphic graphic;
    Frames frames;
};
runtime::Task<std::optional<Before>> before_edit(state::app::AppState& app, nlohmann::json args);

// The report after the edit succeeded, or nothing when the frames after
// cannot be had.
runtime::Task<std::optional<nlohmann::json>> report(state::app::AppState& app, Before before);

}  // namespace tavik::commands::agent_tools::picture_change
