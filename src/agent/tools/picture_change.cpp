#include "agent/tools/picture_change.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "agent/tools/focus.hpp"
#include "agent/tools/graphic_lurches.hpp"
#include "agent/tools/tools_graphics_preview.hpp"
#include "html_composition/frames.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::picture_change {

namespace {

constexpr std::string_view kPictureHtmlComposition = "html-composition";
constexpr int kPictureSameByte = 4;

// Whether `whole` ends with the components of `tail`.
bool picture_path_ends_with(const std::filesystem::path& whole, const std::filesystem::path& tail) {
    std::vector<std::filesystem::path> a(whole.begin(), whole.end());
    std::vector<std::filesystem::path> b(tail.begin(), tail.end());
    std::erase_if(b, [](const std::filesystem::path& p) { return p.empty() || p == "."; });
    if (b.empty() || b.size() > a.size()) return false;
    return std::equal(b.rbegin(), b.rend(), a.rbegin());
}

bool picture_same_frame(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.empty() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > kPictureSameByte) return false;
    }
    return true;
}

std::optional<std::string_view> picture_path_argument(const nlohmann::json& args) {
    if (!args.is_object()) return std::nullopt;
    const auto found = args.find("path");
    if (found == args.end() || !found->is_string()) return std::nullopt;
    std::string_view path = found->get_ref<const std::string&>();
    const auto first = path.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return std::nullopt;
    const auto last = path.find_last_not_of(" \t\r\n\f\v");
    return path.substr(first, last - first + 1);
}

graphic_lurches::LurchTimes picture_sequence_times(const std::vector<Placement>& placements) {
    std::vector<graphic_lurches::LurchSegment> segments;
    for (const Placement& p : placements) {
        segments.push_back({p.source.first, p.source.second, p.timeline.first, p.timeline.second});
    }
    return graphic_lurches::LurchTimes{std::move(segments), std::nullopt};
}

}  // namespace

std::optional<Graphic> graphic_named(const types::ProjectState& project, std::string_view path) {
    const std::filesystem::path tail{std::string(path)};
    for (const types::MediaItem& item : project.media_items) {
        if (item.media_info.codec_video != kPictureHtmlComposition) continue;
        if (picture_path_ends_with(std::filesystem::path(item.file_path), tail)) {
            return Graphic{item.id, item.file_path};
        }
    }
    return std::nullopt;
}

runtime::Task<std::optional<Frames>> frames(state::app::AppState& app, utils::Uuid media_id, std::string file_path) {
    double duration = 0;
    {
        auto held = co_await app.project.project.read();
        const auto& items = held->media_items;
        const auto found =
            std::find_if(items.begin(), items.end(), [&](const types::MediaItem& m) { return m.id == media_id; });
        if (found == items.end()) co_return std::nullopt;
        duration = found->media_info.duration;
    }
    const std::filesystem::path document{file_path};
    tools_graphics_preview::RenderAt render = [document](double seconds) {
        return html_composition_frames::render_placed_result(document, std::nullopt, seconds);
    };
    auto scanning = tools_graphics_preview::picture_change_scan_task(std::move(render), duration);
    auto samples = co_await std::move(scanning);
    if (!samples) co_return std::nullopt;
    co_return std::move(samples->fine_frames.maps);
}

std::vector<Placement> placements_in(const types::ProjectState& project, const utils::Uuid& media_id) {
    std::vector<Placement> out;
    auto active = focus::active_sequence(project);
    if (!active) return out;
    for (const types::Track& track : (*active)->tracks) {
        if (track.track_type != types::TrackType::Video) continue;
        for (const types::clip::ClipItem& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (!clip || clip->media_ref != media_id) continue;
            out.push_back(Placement{{clip->source_in.to_seconds(), clip->source_out.to_seconds()},
                                    {clip->timeline_in.to_seconds(), clip->timeline_out.to_seconds()}});
        }
    }
    return out;
}

runtime::Task<std::vector<Placement>> placements(state::app::AppState& app, utils::Uuid media_id) {
    auto held = co_await app.project.project.read();
    co_return placements_in(*held, media_id);
}

std::vector<Range> changed(const Frames& before, const Frames& after, double rate) {
    std::vector<Range> out;
    const std::size_t count = std::max(before.size(), after.size());
    for (std::size_t j = 0; j < count; ++j) {
        const bool unchanged = j < before.size() && j < after.size() && picture_same_frame(before[j], after[j]);
        if (unchanged) continue;
        const double start = static_cast<double>(j) / rate;
        const double end = static_cast<double>(j + 1) / rate;
        if (!out.empty() && std::abs(out.back().second - start) <= 1e-9) {
            out.back().second = end;
        } else {
            out.emplace_back(start, end);
        }
    }
    return out;
}

std::vector<Range> on_timeline(const std::vector<Range>& changed, const std::vector<Placement>& placements) {
    std::vector<Range> out;
    for (const Placement& p : placements) {
        const double scale = (p.timeline.second - p.timeline.first) / std::max(p.source.second - p.source.first, 1e-9);
        for (const Range& r : changed) {
            const double lo = std::max(r.first, p.source.first);
            const double hi = std::min(r.second, p.source.second);
            if (hi > lo) {
                out.emplace_back(p.timeline.first + (lo - p.source.first) * scale,
                                 p.timeline.first + (hi - p.source.first) * scale);
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Range& a, const Range& b) {
        return std::strong_order(a.first, b.first) < 0;
    });
    return out;
}

std::string seconds(const std::vector<Range>& ranges, std::string_view label) {
    if (ranges.empty()) return "none";
    std::string list;
    for (const Range& r : ranges) {
        if (!list.empty()) list += ", ";
        list += fmt::format("{:.2f}-{:.2f}", r.first, r.second);
    }
    return fmt::format("{} s {}", list, label);
}

runtime::Task<std::optional<Before>> before_edit(state::app::AppState& app, nlohmann::json args) {
    const std::optional<std::string_view> path = picture_path_argument(args);
    if (!path) co_return std::nullopt;
    std::optional<Graphic> graphic;
    {
        auto held = co_await app.project.project.read();
        graphic = graphic_named(*held, *path);
    }
    if (!graphic) co_return std::nullopt;
    auto rendering = frames(app, graphic->media_id, graphic->file_path);
    std::optional<Frames> rendered = co_await std::move(rendering);
    if (!rendered) co_return std::nullopt;
    co_return Before{std::move(*graphic), std::move(*rendered)};
}

runtime::Task<std::optional<nlohmann::json>> report(state::app::AppState& app, Before before) {
    html_composition_frames::invalidate(before.graphic.file_path);
    auto rendering = frames(app, before.graphic.media_id, before.graphic.file_path);
    std::optional<Frames> after = co_await std::move(rendering);
    if (!after) co_return std::nullopt;
    const std::vector<Range> moved = changed(before.frames, *after, kReportRate);
    auto placing = placements(app, before.graphic.media_id);
    std::vector<Placement> placed = co_await std::move(placing);

    nlohmann::json out = nlohmann::json::object();
    out["changed"] = seconds(moved, "of the graphic");
    out["read"] = std::string(kReadNote);
    if (!moved.empty() && !placed.empty()) out["in_sequence"] = seconds(on_timeline(moved, placed), "of the sequence");

    const std::filesystem::path document{before.graphic.file_path};
    auto checking = runtime::spawn_blocking([document] { return graphic_lurches::lurches(document); });
    std::vector<graphic_lurches::Lurch> found = co_await std::move(checking);
    std::vector<std::string> in_graphic = graphic_lurches::told(found, {});
    if (!in_graphic.empty()) {
        auto placing_again = placements(app, before.graphic.media_id);
        std::vector<Placement> now_placed = co_await std::move(placing_again);
        nlohmann::json lurches = nlohmann::json::object();
        lurches["graphic"] = std::move(in_graphic);
        lurches["read"] = std::string(kLurchNote);
        std::vector<std::string> in_sequence =
            graphic_lurches::told(std::move(found), picture_sequence_times(now_placed));
        if (!in_sequence.empty()) lurches["sequence"] = std::move(in_sequence);
        out["lurches"] = std::move(lurches);
    }
    co_return out;
}

}  // namespace tavik::commands::agent_tools::picture_change
