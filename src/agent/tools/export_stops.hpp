#pragma once
// Where a rendered result freezes while the reference it is compared with
// keeps moving, from luma samples of the result's frames; the moments to
// show of those freezes; and the process-wide note of which reference was
// last looked at beside a sequence.
//
//   auto found = stops(frames, {reference_motion, std::nullopt}, 30, 0);
//   if (found) show(ends(found->spans, 1.0 / 30));  // up to six times, in pairs

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/look_shots.hpp"
#include "agent/tools/sequence_stops.hpp"
#include "html_composition/images.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::export_stops {

using sequence_stops::Span;

struct Reference {
    std::vector<double> motion;                      // ten per second
    std::optional<sequence_stops::LumaFrames> luma;  // its own luma maps, ten per second, when known
};

struct Stops {
    nlohmann::json finding;
    std::vector<Span> spans;
};

// One value per sample: 100 for the first tenth of a second (at least one
// sample), then the mean absolute luma change from the sample that far
// before, as a percentage; samples of unequal or no size score 100.
std::vector<double> motion_track(std::span<const std::string> frames, double rate);

// `frames`: one byte string of luma values per sample, `rate` per second,
// in time order. Only freezes that end after `after` seconds count.
std::optional<Stops> stops(std::span<const std::string> frames, const Reference& reference, double rate,
                           double after);

// The start and last shown moment (end less `margin`, never before the
// start) of each of the three longest spans, by start.
std::vector<double> ends(std::span<const Span> spans, double margin);

void note_beside(std::string reference);
std::optional<std::string> beside_reference();

// --- stops beside a reference ------------------------------------------------

// A reference's or a media item's length in seconds and its frame rate
// when it has one.
struct SideSpan {
    double length = 0;
    std::optional<double> fps;
};

// How `beside` reaches the reference and the media it is given: their
// spans, the media's luma over a window at a whole-frame rate (the media
// loaded as a source, read on a blocking thread), the reference's cached
// shot scan, and a still of either at a time. Each answers nothing when it
// cannot.
struct BesideSources {
    std::function<std::optional<SideSpan>(const std::string& id)> span;
    std::function<runtime::Task<std::optional<std::vector<std::string>>>(std::string id, double window_secs,
                                                                         double rate)>
        media_luma;
    std::function<runtime::Task<std::optional<look_shots::Scan>>(std::string id)> reference_scan;
    std::function<runtime::Task<std::optional<html_composition_frames::RgbaPicture>>(std::string id, double t)>
        still;
};

struct BesideInputs {
    std::string reference_id;
    std::string media_id;
    double window_start = 0;   // handed to `stops`
    double window_length = 0;  // seconds looked at
    double media_length = 0;
};

inline constexpr std::string_view kBesidePictureNote =
    "The last picture: the longest stops' first and last frame, the reference on the left. What changes on the "
    "left between them and not on the right is the move to make.";

// The stops description with "picture" set and the contact sheet of the
// longest stops' first and last frames (reference left, media right) as
// PNG; nothing on any failure (never an error).
runtime::Task<std::optional<std::pair<nlohmann::json, std::vector<std::uint8_t>>>> beside(BesideSources sources,
                                                                                          BesideInputs inputs);

}  // namespace tavik::commands::agent_tools::export_stops
