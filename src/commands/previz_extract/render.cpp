#include "commands/previz_extract/render.hpp"

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "commands/previz_extract/extract_plan.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"
#include "html_composition/probe.hpp"
#include "mlt_engine/export/output_lut.hpp"
#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/source_decoding.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/export/request.hpp"
#include "types/export/settings.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::previz_extract {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;

namespace {

TavikError previz_write_error(const std::error_code& error) {
    return TavikError::from_io(error, os_error_text(error.value()));
}

// The shortest decimal form of a number, as messages write it.
std::string shortest(double value) { return types::export_::plain_number_text(value); }

// The stream keeps no error code; errno still holds the system's reason.
std::error_code last_write_error() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

Result<void> write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(previz_write_error(last_write_error()));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return std::unexpected(previz_write_error(last_write_error()));
    return {};
}

// png_over_backdrop lays its colour out in the frame's own byte order, and
// the engine's frames are BGRA: the backdrop goes in blue-green-red so that
// the still shows it as the red-green-blue colour it is.
std::uint32_t in_frame_byte_order(std::uint32_t rgb) {
    return ((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | ((rgb >> 16) & 0xFFu);
}

Result<void> render_still(const fs::path& page, double composition_time, const fs::path& temporary) {
    auto frame = frames::required_frame(composition_time, [&page, composition_time] {
        return frames::render_placed_result(page, std::nullopt, composition_time);
    });
    if (!frame) return std::unexpected(refused(std::move(frame.error())));
    auto png = frames::png_over_backdrop(*frame, in_frame_byte_order(kStillBackdrop), frame->width,
                                         frame->height);
    if (!png) {
        return std::unexpected(refused("the camera frame at composition time " + shortest(composition_time) +
                                       " s could not be encoded"));
    }
    return write_bytes(temporary, *png);
}

Result<void> render_video(const fs::path& page, const fs::path& temporary, const mlt::MltRuntime& runtime) {
    auto probed = html_composition::probe_for_import(page);
    if (!probed || !*probed) return std::unexpected(refused("the shot composition is invalid"));
    const html_composition::CompositionInfo composition = **probed;
    auto snapshot = previz_extract_plan::snapshot(page, composition);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    types::export_::ExportRequest request{video_settings(composition.width, composition.height, composition.fps),
                                          utils::lossy_utf8(temporary.native())};
    auto plan = mlt_engine::export_::MltExportPlan::build(std::move(request), std::move(*snapshot));
    if (!plan) return std::unexpected(std::move(plan.error()));
    std::expected<void, mlt::MltError> encoded;
    {
        auto graph = mlt::timeline::CompiledTimeline::compile_for_export(runtime, plan->spec,
                                                                         mlt_engine::export_::graph_lut(plan->output_lut));
        if (!graph) return std::unexpected(TavikError::internal("previz video graph: " + graph.error().message()));
        mlt_engine::export_::decode_sources_for_export(*graph);
        encoded = graph->export_to(temporary, plan->options);
    }  // the graph closes before the plan's baked files are released
    plan->bake_leases.clear();
    if (!encoded) return std::unexpected(TavikError::internal("previz video encode: " + encoded.error().message()));
    return {};
}

}  // namespace

Page::Page(Page&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}

Page& Page::operator=(Page&& other) noexcept {
    if (this != &other) {
        remove_file();
        path_ = std::exchange(other.path_, fs::path());
    }
    return *this;
}

Page::~Page() { remove_file(); }

void Page::remove_file() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
    path_.clear();
}

TavikError refused(std::string message) { return TavikError::edit_rejected(std::move(message)); }

types::export_::ExportSettings video_settings(std::uint32_t width, std::uint32_t height, double fps) {
    types::export_::ExportSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = fps;
    settings.video_codec = types::export_::VideoCodec::H264;
    settings.quality_mode = types::export_::QualityMode::Bitrate;
    settings.video_bitrate_kbps = 40000;
    settings.crf = 18;
    settings.audio_codec = types::export_::AudioCodec::Aac;
    settings.audio_bitrate_kbps = 320;
    settings.preset = std::nullopt;
    settings.range = types::export_::range::FullSequence{};
    settings.subtitles.mode = types::export_::CaptionExportMode::None;
    settings.subtitles.language = std::nullopt;
    return settings;
}

Result<fs::path> render(const fs::path& page, const fs::path& destination, const RenderKind& kind,
                        const mlt::MltRuntime& runtime) {
    const fs::path folder = destination.parent_path();
    if (folder.empty()) return std::unexpected(refused("the extraction destination has no folder"));
    const fs::path name = destination.filename();
    if (name.empty()) return std::unexpected(refused("the extraction destination has no name"));
    const fs::path temporary = folder / ("." + utils::lossy_utf8(name.native()));

    Result<void> made = std::visit(
        [&](const auto& what) -> Result<void> {
            using K = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<K, render_kind::Still>) {
                return render_still(page, what.composition_time, temporary);
            } else {
                return render_video(page, temporary, runtime);
            }
        },
        kind);
    if (made) {
        std::error_code error;
        fs::rename(temporary, destination, error);
        if (error) made = std::unexpected(previz_write_error(error));
    }
    if (!made) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(std::move(made.error()));
    }
    return destination;
}

}  // namespace tavik::commands::previz_extract
