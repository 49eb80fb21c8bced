#include "commands/ai_studio/input_commands.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ai_studio/ai_studio_crop.hpp"
#include "ai_studio/image_inpainting_mask.hpp"
#include "ai_studio/reference_fit.hpp"
#include "ai_studio/reference_fit_plan.hpp"
#include "ai_studio/work_folder.hpp"
#include "commands/ai_studio/pin_commands.hpp"
#include "commands/ai_studio/source_commands.hpp"
#include "commands/ai_studio/video_commands.hpp"
#include "ai_studio/workspace_paths.hpp"
#include "generation/v2v_mlt.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "persistence/dirs.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::ai_studio {

namespace {

namespace fs = std::filesystem;
namespace crop = ai_studio_crop;
namespace fit = reference_fit;

// The fitted video is rendered at most this many times, each try with 15
// percent less of the byte ceiling than the one before.
constexpr int kVideoFitTries = 3;
constexpr double kMinFitDurationSecs = 1.8;
// The first try aims at 90 percent of the ceiling: the container needs room.
constexpr double kBudgetMargin = 0.9;
constexpr double kBudgetShrink = 0.85;
// The sound's share of every second, and the lowest picture rate worth
// sending: below it a reference is no longer recognisable.
constexpr std::int64_t kAudioBitrate = 128000;
constexpr std::int64_t kMinVideoBitrate = 300000;

TavikError io_error(const std::error_code& ec, const fs::path& path) {
    return TavikError::from_io(ec, path.string() + ": " + ec.message());
}

// A page path of a picture or video to read: absolute and canonical, so
// that what is opened is what the page named and not a path relative to
// the process's folder.
Result<fs::path> source_file(const std::string& text) {
    const fs::path path(text);
    if (text.empty() || !path.is_absolute()) {
        return std::unexpected(TavikError::edit_rejected("source path must be absolute: " + text));
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(io_error(ec, path));
    return canonical;
}

runtime::Task<Result<std::string>> render_ai_studio_crop_sketch(std::shared_ptr<state::ProjectSession> session,
                                                                std::string source_path, std::string output_id,
                                                                crop::CropSketchDocument document,
                                                                std::optional<std::vector<crop::CropSketchTextOverlay>>
                                                                    text_overlays) {
    auto source = source_file(source_path);
    if (!source) co_return std::unexpected(std::move(source.error()));
    Result<WorkspacePaths> paths;
    {
        auto project = co_await session->state().project.project.read();
        paths = workspace_paths(*project);
    }
    if (!paths) co_return std::unexpected(std::move(paths.error()));
    // The folder's writers (cleanup, result downloads, snapshots) hold the
    // project's workspace lock: so does this one, from before it makes the
    // results folder until the render is in place.
    auto lock = co_await project::acquire_workspace_lifecycle_lock_waiting(paths->root);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    const fs::path results = paths->media_dir / "results";
    if (std::error_code ec; !fs::create_directories(results, ec) && ec) co_return std::unexpected(io_error(ec, results));
    const fs::path output = results / ("crop-sketch-" + crop::sanitize_output_id(output_id) + ".png");
    auto render = [source = std::move(*source), output, document = std::move(document),
                   overlays = std::move(text_overlays).value_or(std::vector<crop::CropSketchTextOverlay>{})] {
        return crop::render_crop_sketch_file(source, output, document, overlays);
    };
    auto rendering = runtime::spawn_blocking(std::move(render));
    auto rendered = co_await std::move(rendering);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    co_return output.string();
}

runtime::Task<Result<std::string>> rasterize_image_editor_mask(image_inpainting_mask::ImageEditorMask mask) {
    auto permit = co_await MASK_ENCODER_SEMAPHORE().acquire();
    auto work = [mask = std::move(mask)] { return image_inpainting_mask::rasterize_and_encode(mask); };
    auto rasterizing = runtime::spawn_blocking(std::move(work));
    co_return co_await std::move(rasterizing);
}

void remove_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

Result<fs::path> fit_image_in(const fs::path& source, std::optional<std::uint64_t> max_bytes,
                              std::optional<std::uint32_t> min_edge) {
    if (!min_edge) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(source, ec);
        if (ec) return std::unexpected(io_error(ec, source));
        if (!max_bytes || size <= *max_bytes) return source;
    }
    auto folder = private_work_folder("tavik-reference-fit");
    if (!folder) return folder;
    auto fitted = min_edge ? fit::fit_image_min_edge(source, *folder / "fitted.png", max_bytes, *min_edge)
                           : fit::fit_image(source, *folder / "fitted.jpg", *max_bytes);
    if (!fitted || *fitted == source) remove_folder(*folder);
    return fitted;
}

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

runtime::Task<Result<std::string>> fit_video(std::shared_ptr<state::ProjectSession> session,
                                             std::shared_ptr<mlt::MltRuntime> runtime, fs::path source,
                                             std::optional<std::uint64_t> max_bytes) {
    if (!max_bytes) co_return std::unexpected(TavikError::edit_rejected("fit_reference_media: video requires max_bytes"));
    auto item = co_await v2v_mlt::load_v2v_source(runtime, source.string());
    if (!item) co_return std::unexpected(std::move(item.error()));
    const double duration = item->media_info.duration;
    const bool extend = !(duration >= kMinFitDurationSecs);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    if (ec) co_return std::unexpected(io_error(ec, source));
    if (!extend && size <= *max_bytes) co_return source.string();
    auto folder = private_work_folder("tavik-reference-fit");
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const fs::path output = *folder / "fitted.mp4";
    const double plan_secs = extend ? kMinFitDurationSecs : duration;
    double budget = double(*max_bytes) * 8.0 * kBudgetMargin;
    for (int attempt = 0; attempt < kVideoFitTries; ++attempt, budget *= kBudgetShrink) {
        const double per_second = plan_secs > 0 ? std::trunc(budget / plan_secs) : 0;
        const double video_bitrate = per_second - double(kAudioBitrate);
        if (!(plan_secs > 0) || !(video_bitrate >= double(kMinVideoBitrate))) {
            remove_folder(*folder);
            co_return std::unexpected(TavikError::edit_rejected(
                "fit_reference_media: " + one_decimal(duration) + "s clip needs under " +
                std::to_string(kMinVideoBitrate) + " bps to fit " + std::to_string(*max_bytes) + " bytes"));
        }
        auto plan = fit::build_mlt_fit_plan(*item, static_cast<std::uint64_t>(video_bitrate), extend,
                                            kMinFitDurationSecs);
        if (!plan) {
            remove_folder(*folder);
            co_return std::unexpected(std::move(plan.error()));
        }
        fs::remove(output, ec);
        v2v_mlt::MltV2vPlan render{std::move(plan->first), std::move(plan->second)};
        auto exported = co_await v2v_mlt::export_plan(session->shared_state(), runtime, std::move(render), output,
                                                      "referenceFit");
        if (!exported) {
            remove_folder(*folder);
            co_return std::unexpected(std::move(exported.error()));
        }
        const std::uintmax_t written = fs::file_size(output, ec);
        if (!ec && written > 0 && written <= *max_bytes) co_return output.string();
    }
    remove_folder(*folder);
    co_return std::unexpected(TavikError::io("fit_reference_media: video still over " + std::to_string(*max_bytes) +
                                             " bytes after " + std::to_string(kVideoFitTries) + " attempts"));
}

runtime::Task<Result<std::string>> fit_reference_media(std::shared_ptr<state::ProjectSession> session,
                                                       std::shared_ptr<mlt::MltRuntime> runtime,
                                                       std::string source_path, std::string kind,
                                                       std::optional<std::uint64_t> max_bytes,
                                                       std::optional<std::uint32_t> min_image_edge) {
    auto source = source_file(source_path);
    if (!source) co_return std::unexpected(std::move(source.error()));
    if (kind == "video") co_return co_await fit_video(std::move(session), std::move(runtime), *source, max_bytes);
    if (kind != "image") {
        co_return std::unexpected(TavikError::edit_rejected("fit_reference_media: unknown media kind: " + kind));
    }
    auto work = [source = *source, max_bytes, min_image_edge] { return fit_image_in(source, max_bytes, min_image_edge); };
    auto fitting = runtime::spawn_blocking(std::move(work));
    auto fitted = co_await std::move(fitting);
    if (!fitted) co_return std::unexpected(std::move(fitted.error()));
    co_return fitted->string();
}

}  // namespace

runtime::AsyncSemaphore& MASK_ENCODER_SEMAPHORE() {
    static runtime::AsyncSemaphore semaphore(1);
    return semaphore;
}

Result<void> register_input_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "render_ai_studio_crop_sketch", &render_ai_studio_crop_sketch,
                           arg::session("state"), arg::json<std::string>("sourcePath"),
                           arg::json<std::string>("outputId"), arg::json<crop::CropSketchDocument>("document"),
                           arg::optional<std::vector<crop::CropSketchTextOverlay>>("textOverlays")));
    each(ipc::bind_command(dispatcher, "rasterize_image_editor_mask", &rasterize_image_editor_mask,
                           arg::json<image_inpainting_mask::ImageEditorMask>("mask")));
    each(ipc::bind_command(dispatcher, "fit_reference_media", &fit_reference_media, arg::session("state"),
                           arg::state<mlt::MltRuntime>("mltRuntime"), arg::json<std::string>("sourcePath"),
                           arg::json<std::string>("kind"), arg::optional<std::uint64_t>("maxBytes"),
                           arg::optional<std::uint32_t>("minImageEdge")));
    each(ipc::bind_command(dispatcher, "render_ai_studio_video_trim", &render_ai_studio_video_trim,
                           arg::session("state"), arg::state<mlt::MltRuntime>("mltRuntime"),
                           arg::json<std::string>("sourcePath"), arg::json<std::string>("outputId"),
                           arg::json<double>("inSecs"), arg::json<double>("outSecs")));
    each(ipc::bind_command(dispatcher, "convert_ai_studio_source", &convert_ai_studio_source, arg::session("state"),
                           arg::state<mlt::MltRuntime>("mltRuntime"), arg::json<std::string>("sourcePath"),
                           arg::json<std::string>("expectedProjectRoot")));
    each(ipc::bind_command(dispatcher, "snapshot_ai_studio_source", &snapshot_ai_studio_source, arg::session("state"),
                           arg::json<std::string>("filePath"), arg::json<std::string>("expectedProjectRoot"),
                           arg::optional<std::string>("workspaceId")));
    each(ipc::bind_command(dispatcher, "read_svg_source", &read_svg_source, arg::json<std::string>("path")));
    each(ipc::bind_command(dispatcher, "read_ai_studio_creative_pins", &read_ai_studio_creative_pins,
                           arg::session("state"), arg::json<std::string>("expectedProjectRoot")));
    each(ipc::bind_command(dispatcher, "write_ai_studio_creative_pins", &write_ai_studio_creative_pins,
                           arg::session("state"), arg::json<std::string>("content"),
                           arg::json<std::string>("expectedProjectRoot")));
    return each.result();
}

}  // namespace tavik::commands::ai_studio
