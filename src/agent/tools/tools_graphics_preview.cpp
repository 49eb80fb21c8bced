#include "agent/tools/tools_graphics_preview.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <mutex>

#include "utils/jpeg_encode.hpp"
#include "utils/log.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::agent_tools::tools_graphics_preview {

namespace {

constexpr std::string_view kPreviewLog = "tavik_app_lib::commands::agent_tools::tools_graphics_preview";

struct StudiedStore {
    std::mutex mutex;
    std::optional<StudiedReference> studied;
};

StudiedStore& studied_store() {
    static StudiedStore* store = new StudiedStore();  // lives past static destructors
    return *store;
}

Picture preview_blank_sheet(std::uint32_t width, std::uint32_t height) {
    Picture sheet{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
    for (std::size_t i = 0; i < sheet.pixels.size(); i += 4) {
        std::copy(std::begin(kSheetBackground), std::end(kSheetBackground), sheet.pixels.begin() + i);
    }
    return sheet;
}

bool preview_picture_whole(const Picture& picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.pixels.size() >= std::size_t{picture.width} * picture.height * 4;
}

// Copies `picture` onto `sheet` at (x, y), cut at the sheet's edges.
void preview_draw_onto_sheet(Picture& sheet, const Picture& picture, std::uint32_t x, std::uint32_t y) {
    if (!preview_picture_whole(picture) || x >= sheet.width || y >= sheet.height) return;
    const std::uint32_t columns = std::min(picture.width, sheet.width - x);
    const std::uint32_t rows = std::min(picture.height, sheet.height - y);
    for (std::uint32_t row = 0; row < rows; ++row) {
        const auto from = picture.pixels.begin() + std::ptrdiff_t(std::size_t{row} * picture.width * 4);
        const auto to = sheet.pixels.begin() + std::ptrdiff_t((std::size_t{y + row} * sheet.width + x) * 4);
        std::copy(from, from + std::ptrdiff_t(std::size_t{columns} * 4), to);
    }
}

// The largest size inside the half keeping the picture's aspect ratio.
std::pair<std::uint32_t, std::uint32_t> preview_fitted_in_half(const Picture& picture) {
    const double scale = std::min(double(kHalfWidth) / picture.width, double(kHalfHeight) / picture.height);
    const auto side = [&](std::uint32_t length, std::uint32_t limit) {
        const double scaled = std::round(length * scale);
        return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::min(scaled, double(limit))), 1, limit);
    };
    return {side(picture.width, kHalfWidth), side(picture.height, kHalfHeight)};
}

void preview_draw_in_half(Picture& sheet, const Picture& picture, std::uint32_t left) {
    if (!preview_picture_whole(picture)) return;
    const auto [w, h] = preview_fitted_in_half(picture);
    preview_draw_onto_sheet(sheet, html_composition_frames::resize_rgba(picture, w, h), left + (kHalfWidth - w) / 2,
                    (kHalfHeight - h) / 2);
}

// The region's part of `picture`, cut at its edges, at least 1 × 1.
Picture preview_region_crop(const Picture& picture, const Region& region) {
    if (!preview_picture_whole(picture)) return {};
    const auto edge = [](double fraction, std::uint32_t size) {
        const double at = std::floor(fraction * size);
        if (!(at > 0)) return std::uint32_t{0};
        return static_cast<std::uint32_t>(std::min(at, double(size - 1)));
    };
    const auto length = [](double fraction, std::uint32_t size, std::uint32_t from) {
        const double want = std::floor(fraction * size);
        const std::uint32_t room = size - from;
        if (!(want >= 1)) return std::uint32_t{1};
        return static_cast<std::uint32_t>(std::min(want, double(room)));
    };
    const std::uint32_t x = edge(region.x, picture.width);
    const std::uint32_t y = edge(region.y, picture.height);
    const std::uint32_t w = length(region.width, picture.width, x);
    const std::uint32_t h = length(region.height, picture.height, y);
    Picture crop{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
    for (std::uint32_t row = 0; row < h; ++row) {
        const auto from = picture.pixels.begin() + std::ptrdiff_t((std::size_t{y + row} * picture.width + x) * 4);
        std::copy(from, from + std::ptrdiff_t(std::size_t{w} * 4),
                  crop.pixels.begin() + std::ptrdiff_t(std::size_t{row} * w * 4));
    }
    return crop;
}

}  // namespace

Result<PreviewGraphicArgs> preview_graphic_args(std::string_view text) {
    auto read = json::from_text<PreviewGraphicArgs>(text);
    if (!read) {
        return std::unexpected(
            TavikError(error_kind::AgentToolRejected{"invalid args for preview_graphic: " + read.error().to_string()}));
    }
    return std::move(*read);
}

std::optional<std::vector<std::uint8_t>> encode_jpeg(const Picture& picture) {
    if (!preview_picture_whole(picture)) return std::nullopt;
    const std::size_t count = std::size_t{picture.width} * picture.height;
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        rgb[i * 3] = picture.pixels[i * 4];
        rgb[i * 3 + 1] = picture.pixels[i * 4 + 1];
        rgb[i * 3 + 2] = picture.pixels[i * 4 + 2];
    }
    auto encoded = utils::encode_jpeg_rgb(rgb, picture.width, picture.height, kPreviewJpegQuality);
    if (!encoded) return std::nullopt;
    return std::move(*encoded);
}

std::optional<Picture> graphic_image(const HtmlFrame& frame) {
    std::vector<std::uint8_t> rgba = html_composition_frames::opaque_rgba(html_composition_frames::over_checkerboard(frame));
    if (rgba.size() < std::size_t{frame.width} * frame.height * 4) return std::nullopt;
    return Picture{std::move(rgba), frame.width, frame.height};
}

std::expected<Picture, std::string> opening_image(const RenderAt& render) {
    auto frame = html_composition_frames::required_frame(0.0, [&] { return render(0.0); });
    if (!frame) return std::unexpected(std::move(frame.error()));
    auto picture = graphic_image(*frame);
    if (!picture) return std::unexpected(std::string("unreadable opening frame at composition time 0 s"));
    return std::move(*picture);
}

std::expected<std::vector<std::pair<double, HtmlFrame>>, std::string> preview_frames(std::span<const double> times,
                                                                                      const RenderAt& render) {
    std::vector<std::pair<double, HtmlFrame>> frames;
    frames.reserve(times.size());
    for (const double t : times) {
        auto frame = html_composition_frames::required_frame(t, [&] { return render(t); });
        if (!frame) return std::unexpected(std::move(frame.error()));
        frames.emplace_back(t, std::move(*frame));
    }
    return frames;
}

std::vector<double> moments(const std::optional<std::vector<double>>& requested, double duration) {
    const double end = std::max(duration - 0.001, 0.0);
    std::vector<double> out;
    if (requested && !requested->empty()) {
        for (std::size_t i = 0; i < requested->size() && i < 3; ++i) {
            const double t = (*requested)[i];
            // A NaN reads as the start: a time the engine could not render.
            out.push_back(t > end ? end : (t > 0 ? t : 0.0));
        }
        return out;
    }
    // Percentages divided last, so that 12 % of 10 s is 1.2 s and not 1.2000000000000002.
    for (const double percent : {12.0, 50.0, 88.0}) out.push_back(std::min(duration * percent / 100, end));
    return out;
}

Picture side_by_side(const Picture& left, const Picture& right) {
    Picture sheet = preview_blank_sheet(kSheetWidth, kHalfHeight);
    preview_draw_in_half(sheet, left, 0);
    preview_draw_in_half(sheet, right, kHalfWidth + kSheetGap);
    return sheet;
}

std::optional<Region> drawn_region(const Picture& picture) {
    if (picture.width == 0 || picture.pixels.size() < 4) return std::nullopt;
    const std::size_t count = std::min(picture.pixels.size() / 4, std::size_t{picture.width} * picture.height);
    const std::uint8_t* px = picture.pixels.data();
    std::uint32_t min_x = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t min_y = min_x;
    std::uint32_t max_x = 0;
    std::uint32_t max_y = 0;
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = px + i * 4;
        const bool drawn = std::abs(int(p[0]) - int(px[0])) > 24 || std::abs(int(p[1]) - int(px[1])) > 24 ||
                           std::abs(int(p[2]) - int(px[2])) > 24;
        if (!drawn) continue;
        const auto x = static_cast<std::uint32_t>(i % picture.width);
        const auto y = static_cast<std::uint32_t>(i / picture.width);
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
        any = true;
    }
    if (!any || picture.height == 0) return std::nullopt;
    const double w = picture.width;
    const double h = picture.height;
    const double s = std::max((max_x + 1.0 - min_x) / w, (max_y + 1.0 - min_y) / h) + 0.1;
    if (s * s >= 0.4) return std::nullopt;
    const double cx = std::clamp((double(min_x) + max_x + 1) / 2 / w, s / 2, 1 - s / 2);
    const double cy = std::clamp((double(min_y) + max_y + 1) / 2 / h, s / 2, 1 - s / 2);
    return Region{cx - s / 2, cy - s / 2, s, s};
}

Picture close_up(const Picture& sheet, const Picture& left, const Picture& right, const std::optional<Region>& region) {
    Picture page = preview_blank_sheet(sheet.width, kCloseUpHeight);
    preview_draw_onto_sheet(page, sheet, 0, 0);
    if (region) {
        preview_draw_onto_sheet(page, side_by_side(preview_region_crop(left, *region), preview_region_crop(right, *region)), 0,
                        kHalfHeight + kSheetGap);
    }
    return page;
}

std::vector<Picture> pairs(std::span<const std::pair<Picture, Picture>> pictures) {
    std::vector<std::optional<Region>> regions;
    regions.reserve(pictures.size());
    for (const auto& pair : pictures) regions.push_back(drawn_region(pair.second));
    const bool any = std::ranges::any_of(regions, [](const auto& r) { return r.has_value(); });
    std::vector<Picture> sheets;
    sheets.reserve(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        Picture sheet = side_by_side(pictures[i].first, pictures[i].second);
        if (any) sheet = close_up(sheet, pictures[i].first, pictures[i].second, regions[i]);
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

void note_study(std::string_view path, std::span<const double> times, std::span<const std::string> own_paths) {
    double earliest = std::numeric_limits<double>::infinity();
    for (const double t : times) {
        if (!std::isnan(t)) earliest = std::min(earliest, t);
    }
    if (times.size() < 2 || !std::isfinite(earliest)) return;
    if (std::ranges::any_of(own_paths, [&](const std::string& own) { return utils::same_path_components(own, path); })) {
        return;
    }
    StudiedStore& store = studied_store();
    std::lock_guard held(store.mutex);
    store.studied = StudiedReference{std::string(path), std::max(earliest, 0.0)};
}

std::optional<StudiedReference> studied() {
    StudiedStore& store = studied_store();
    std::lock_guard held(store.mutex);
    return store.studied;
}

std::optional<std::string> studied_reference(std::span<const types::MediaItem> media, double duration) {
    if (!(duration > 0)) return std::nullopt;
    auto now = studied();
    if (!now) return std::nullopt;
    for (const types::MediaItem& item : media) {
        if (item.file_path == now->path && std::abs(item.media_info.duration - duration) <= 0.15 * duration) {
            return std::move(now->path);
        }
    }
    return std::nullopt;
}

ReferenceChoice chosen_reference(const std::optional<std::string>& reference, std::optional<double> start_sec,
                                 std::span<const types::MediaItem> media) {
    if (reference) return ExplicitReference{*reference, start_sec.value_or(0.0)};
    auto now = studied();
    if (now && std::ranges::any_of(media, [&](const types::MediaItem& item) { return item.file_path == now->path; })) {
        return std::move(*now);
    }
    return NoReference{};
}

void note_placed_reference(nlohmann::json& result, std::string_view path) {
    const auto now = studied();
    if (!now || !utils::same_path_components(now->path, path) || !result.is_object()) return;
    result["note"] = std::string(kPlacedReferenceNote);
}

std::string frame_label(std::string_view base, std::size_t i, std::size_t n) {
    if (n == 1) return std::string(base);
    return fmt::format("{} ({} of {})", base, i, n);
}

nlohmann::json sequence_frame_list(std::vector<std::vector<std::uint8_t>> pictures, std::string_view base,
                                   std::size_t n) {
    nlohmann::json frames = nlohmann::json::array();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        std::string id = keep_preview_png(std::move(pictures[i]));
        frames.push_back({{"label", frame_label(base, i + 1, n)}, {"local_image_id", std::move(id)}});
    }
    return frames;
}

nlohmann::json media_frame_list(std::string_view base, std::size_t first, std::size_t last, std::size_t n,
                                std::string_view provenance,
                                std::vector<std::optional<std::vector<std::uint8_t>>> pictures) {
    nlohmann::json frames = nlohmann::json::array();
    std::size_t next = 0;
    for (std::size_t i = first; i <= last; ++i) {
        nlohmann::json id = nullptr;
        if (next < pictures.size() && pictures[next]) id = keep_preview_png(std::move(*pictures[next]));
        ++next;
        frames.push_back({{"label", frame_label(base, i, n)}, {"local_image_id", std::move(id)},
                          {"provenance", std::string(provenance)}});
        if (i == std::numeric_limits<std::size_t>::max()) break;
    }
    return frames;
}

std::optional<tools_graphics_motion::MotionSamples> picture_change_scan(const RenderAt& render, double duration) {
    auto samples = tools_graphics_motion::graphic_scores(render, 3, duration);
    if (!samples) {
        log::warn(kPreviewLog, "graphic change scan failed", {{"error", samples.error()}});
        return std::nullopt;
    }
    return std::move(*samples);
}

runtime::Task<std::optional<tools_graphics_motion::MotionSamples>> picture_change_scan_task(RenderAt render,
                                                                                            double duration) {
    // Not a coroutine: the work is handed over whole, owning the render.
    return runtime::spawn_blocking(
        [render = std::move(render), duration]() { return picture_change_scan(render, duration); });
}

bool vfx_clip_present(const types::ProjectState& project, const types::VfxPreview& preview) {
    const auto sequence = std::ranges::find_if(project.sequences, [&](const types::Sequence& s) {
        return s.id == preview.sequence_id;
    });
    if (sequence == project.sequences.end()) return false;
    return std::ranges::any_of(sequence->tracks, [&](const types::Track& track) {
        return std::ranges::any_of(track.clips, [&](const types::clip::ClipItem& c) { return c.id() == preview.clip_id; });
    });
}

nlohmann::json staged_vfx_listing(const types::ProjectState& project, const VfxRecordJson& record_json) {
    nlohmann::json out = nlohmann::json::array();
    for (const types::VfxPreview& preview : project.project_settings.vfx_previews) {
        out.push_back(record_json(preview, vfx_clip_present(project, preview)));
    }
    return out;
}

}  // namespace tavik::commands::agent_tools::tools_graphics_preview

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_graphics_preview::PreviewGraphicArgs);
