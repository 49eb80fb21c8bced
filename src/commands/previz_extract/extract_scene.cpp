#include "commands/previz_extract/extract_scene.hpp"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/tools/workspace_path.hpp"
#include "audio/audio_source.hpp"
#include "commands/previz/project_scene.hpp"
#include "commands/previz_extract/render.hpp"
#include "media/import_inner.hpp"
#include "platform/app_handle.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_shot/shot_page.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::previz_extract {

namespace fs = std::filesystem;

namespace {

TavikError extract_io_error(const std::error_code& error) {
    return TavikError::from_io(error, os_error_text(error.value()));
}

// The page to render, what the result file is called and how it is drawn.
struct PlannedShot {
    std::string page_text;
    std::string label;
    const char* word = "video";
    const char* extension = "mp4";
    RenderKind kind = render_kind::Video{};
};

Result<PlannedShot> plan_shot(const std::string& scene_text, const previz_scene::Scene& scene,
                              const ExtractionSelection& selection, const CameraChooser& chooser) {
    auto page_or_error = [](previz_shot::ShotResult<std::string> page) -> Result<std::string> {
        if (!page) return std::unexpected(page.error().to_tavik_error());
        return std::move(*page);
    };
    if (const auto* cuts = std::get_if<selection::Sequence>(&selection)) {
        auto page = page_or_error(previz_shot::sequence_html(scene_text, cuts->cuts));
        if (!page) return std::unexpected(std::move(page.error()));
        return PlannedShot{std::move(*page), "Previz-cuts", "video", "mp4", render_kind::Video{}};
    }
    auto camera = chooser(scene.cameras);
    if (!camera) return std::unexpected(std::move(camera.error()));
    if (const auto* range = std::get_if<selection::Range>(&selection)) {
        auto page = page_or_error(previz_shot::shot_html_range(scene_text, camera->id, range->start_sec,
                                                               range->end_sec));
        if (!page) return std::unexpected(std::move(page.error()));
        return PlannedShot{std::move(*page), camera->code, "video", "mp4", render_kind::Video{}};
    }
    const double t = std::get<selection::Frame>(selection).time_sec;
    if (!std::isfinite(t) || t < camera->in || t >= camera->out) {
        return std::unexpected(refused("the frame must be inside the camera's shot (out is exclusive)"));
    }
    auto page = page_or_error(previz_shot::shot_html(scene_text, camera->id));
    if (!page) return std::unexpected(std::move(page.error()));
    // The shot page starts at the camera's in.
    return PlannedShot{std::move(*page), camera->code, "frame", "png", render_kind::Still{t - camera->in}};
}

Result<fs::path> write_page(const std::string& text, const std::string& id) {
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(std::move(cache.error()));
    const fs::path folder = *cache / "previz-extract";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(extract_io_error(error));
    const fs::path page = folder / (id + ".html");
    std::ofstream out(page, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) out.close();
    if (!out) {
        const std::error_code failed(errno != 0 ? errno : EIO, std::generic_category());
        std::error_code ignored;
        fs::remove(page, ignored);
        return std::unexpected(extract_io_error(failed));
    }
    return page;
}

}  // namespace

CameraChooser camera_with_id(std::string camera_id) {
    return [camera_id = std::move(camera_id)](
               const std::vector<previz_scene::Camera>& cameras) -> Result<previz_scene::Camera> {
        for (const auto& camera : cameras) {
            if (camera.id == camera_id) return camera;
        }
        return std::unexpected(refused("the selected camera no longer exists"));
    };
}

runtime::Task<Result<types::MediaItem>> extract_scene(platform::AppHandle& app,
                                                      std::shared_ptr<state::app::AppState> state,
                                                      fs::path scene_folder, ExtractionSelection selection,
                                                      CameraChooser chooser) {
    auto asking = commands::agent_tools::workspace_path::workspace_root(*state);
    Result<fs::path> root = co_await std::move(asking);
    if (!root) co_return std::unexpected(std::move(root.error()));
    std::error_code error;
    const fs::path project = fs::canonical(*root, error);
    if (error) co_return std::unexpected(extract_io_error(error));

    auto resolving = commands::previz::project_scene(*state, utils::lossy_utf8(scene_folder.native()));
    auto folder = co_await std::move(resolving);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto scene = previz_scene::read_scene(fs::path(*folder));
    if (!scene) co_return std::unexpected(std::move(scene.error()));
    auto scene_text = json::to_text(*scene, previz_scene::kSceneCompact);
    if (!scene_text) co_return std::unexpected(TavikError::serialization(scene_text.error().to_string()));

    auto planned = plan_shot(*scene_text, *scene, selection, chooser);
    if (!planned) co_return std::unexpected(std::move(planned.error()));

    const std::string id = utils::Uuid::v4().to_string();
    auto page_path = write_page(planned->page_text, id);
    if (!page_path) co_return std::unexpected(std::move(page_path.error()));
    Page page(std::move(*page_path));
    const fs::path destination =
        project / fmt::format("{}-{}-{}.{}", planned->label, planned->word, id, planned->extension);

    std::shared_ptr<mlt::MltRuntime> runtime = app.managed().get<mlt::MltRuntime>();
    if (!runtime) co_return std::unexpected(refused("the media runtime is unavailable"));

    // Blocking for the whole of the engine's drawing and the encode; the
    // page goes with the work and is removed the moment the render ends.
    auto work = [page = std::move(page), destination, kind = planned->kind, runtime]() mutable {
        Page held = std::move(page);
        Result<fs::path> rendered = render(held.path(), destination, kind, *runtime);
        { const Page dropped = std::move(held); }
        return rendered;
    };
    auto joined = co_await commands::audio_source::join_blocking(std::move(work));
    if (!joined) co_return std::unexpected(TavikError::internal("previz extraction worker: " + joined.error()));
    if (!*joined) co_return std::unexpected(std::move(joined->error()));

    std::vector<std::string> paths{utils::lossy_utf8(destination.native())};
    auto importing = commands::media::import_media_inner(app, *state, std::move(paths),
                                                         utils::lossy_utf8(project.native()), std::nullopt);
    auto imported = co_await std::move(importing);
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    if (imported->empty()) co_return std::unexpected(refused("the extracted file was not imported"));
    co_return std::move(imported->front());
}

}  // namespace tavik::commands::previz_extract
