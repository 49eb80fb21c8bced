// The stops of a reference beside the media made to follow it: where the
// reference stands still longest, with the first and last frame of each
// from both, laid out as one labelled picture.

#include <algorithm>
#include <cmath>

#include "agent/tools/export_stops.hpp"
#include "agent/tools/look_sheet.hpp"
#include "agent/tools/tools_graphics_preview.hpp"
#include "commands/agent_front_ends.hpp"

namespace tavik::commands::agent_tools::export_stops {

namespace {

constexpr double kBesideSpanSlack = 0.15;
constexpr double kBesideDefaultFps = 30;
constexpr double kBesideMostSeconds = 180;

using BesideResult = std::optional<std::pair<nlohmann::json, std::vector<std::uint8_t>>>;

}  // namespace

runtime::Task<BesideResult> beside(BesideSources sources, BesideInputs inputs) {
    using Picture = html_composition_frames::RgbaPicture;
    if (!sources.span || !sources.media_luma || !sources.reference_scan || !sources.still) co_return std::nullopt;
    const std::optional<SideSpan> reference = sources.span(inputs.reference_id);
    if (!reference || inputs.reference_id == inputs.media_id) co_return std::nullopt;
    const double media_length = inputs.media_length;
    if (!(media_length > 0) || std::abs(reference->length - media_length) > kBesideSpanSlack * media_length) {
        co_return std::nullopt;
    }
    const std::optional<SideSpan> media = sources.span(inputs.media_id);
    const double fps = media && media->fps ? *media->fps : kBesideDefaultFps;
    const double whole_rate = std::max(1.0, std::round(fps));  // halves away from zero
    const double window = std::min({inputs.window_length, media_length, kBesideMostSeconds});

    auto reading = sources.media_luma(inputs.media_id, window, whole_rate);
    std::optional<std::vector<std::string>> media_luma = co_await std::move(reading);
    if (!media_luma) co_return std::nullopt;
    auto scanning = sources.reference_scan(inputs.reference_id);
    std::optional<look_shots::Scan> scan = co_await std::move(scanning);
    if (!scan) co_return std::nullopt;

    Reference stood;
    stood.motion = scan->scores;
    sequence_stops::LumaFrames luma;
    luma.width = scan->width;
    luma.height = scan->height;
    for (const std::string& frame : scan->luma) luma.maps.emplace_back(frame.begin(), frame.end());
    stood.luma = std::move(luma);
    std::optional<Stops> found = stops(*media_luma, stood, whole_rate, inputs.window_start);
    if (!found || !found->finding.is_object()) co_return std::nullopt;
    const std::vector<double> times = ends(found->spans, 1.0 / whole_rate);
    if (times.empty()) co_return std::nullopt;

    std::vector<std::pair<Picture, Picture>> stills;
    for (double t : times) {
        auto taking_reference = sources.still(inputs.reference_id, t);
        std::optional<Picture> left = co_await std::move(taking_reference);
        if (!left) co_return std::nullopt;
        auto taking_media = sources.still(inputs.media_id, t);
        std::optional<Picture> right = co_await std::move(taking_media);
        if (!right) co_return std::nullopt;
        stills.emplace_back(std::move(*left), std::move(*right));
    }
    auto laying_out = runtime::spawn_blocking([stills = std::move(stills), times, fps] {
        std::vector<look_sheet::Picture> tiles;
        for (Picture& side : tools_graphics_preview::pairs(stills)) {
            tiles.push_back(look_sheet::Picture{side.width, side.height, std::move(side.pixels)});
        }
        look_sheet::Picture sheet = look_sheet::contact_sheet(tiles, look_labels(times, fps));
        return html_composition_frames::encode_png(Picture{std::move(sheet.rgba), sheet.width, sheet.height});
    });
    std::optional<html_composition_frames::Png> png = co_await std::move(laying_out);
    if (!png) co_return std::nullopt;
    found->finding["picture"] = std::string(kBesidePictureNote);
    co_return std::pair{std::move(found->finding), std::move(*png)};
}

}  // namespace tavik::commands::agent_tools::export_stops
