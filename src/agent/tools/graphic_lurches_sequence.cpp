#include "agent/tools/graphic_lurches_sequence.hpp"

#include <cmath>
#include <filesystem>

#include "agent/tools/focus.hpp"
#include "agent/tools/picture_change.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::graphic_lurches {

namespace {

constexpr std::string_view kSequenceGraphicCodec = "html-composition";
constexpr double kSequenceLengthSlack = 0.1;

struct PlacedGraphic {
    std::string name;
    std::string file_path;
    std::vector<LurchSegment> segments;
};

}  // namespace

std::optional<std::string> sequence_text(const std::vector<std::pair<std::string, std::vector<std::string>>>& told) {
    std::string text;
    for (const auto& [name, lines] : told) {
        if (lines.empty()) continue;
        std::string joined;
        for (const std::string& line : lines) {
            if (!joined.empty()) joined += "; ";
            joined += line;
        }
        if (!text.empty()) text += ", and ";
        text += "in \"" + name + "\" at " + joined;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

runtime::Task<std::optional<std::string>> on_sequence(state::app::AppState& app, double cut_duration, double from,
                                                      double to) {
    std::vector<PlacedGraphic> graphics;
    {
        auto held = co_await app.project.project.read();
        auto active = focus::active_sequence(*held);
        if (!active) co_return std::nullopt;
        const double end = (*active)->duration().to_seconds();
        if (!std::isfinite(end) || !std::isfinite(cut_duration) ||
            std::abs(end - cut_duration) > kSequenceLengthSlack) {
            co_return std::nullopt;
        }
        for (const types::MediaItem& item : held->media_items) {
            if (item.media_info.codec_video != kSequenceGraphicCodec) continue;
            PlacedGraphic graphic{item.clip_name && !item.clip_name->empty() ? *item.clip_name : item.file_name,
                                  item.file_path, {}};
            for (const picture_change::Placement& p : picture_change::placements_in(*held, item.id)) {
                if (p.timeline.second > from && p.timeline.first < to) {
                    graphic.segments.push_back({p.source.first, p.source.second, p.timeline.first, p.timeline.second});
                }
            }
            if (!graphic.segments.empty()) graphics.push_back(std::move(graphic));
        }
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> told_lines;
    for (PlacedGraphic& graphic : graphics) {
        const std::filesystem::path document{graphic.file_path};
        auto checking = runtime::spawn_blocking([document] { return lurches(document); });
        std::vector<Lurch> found = co_await std::move(checking);
        if (found.empty()) continue;
        LurchTimes times{std::move(graphic.segments), std::pair{from, to}};
        told_lines.emplace_back(std::move(graphic.name), told(std::move(found), times));
    }
    co_return sequence_text(told_lines);
}

}  // namespace tavik::commands::agent_tools::graphic_lurches
