#include "commands/ai_studio/video_commands.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "ai_studio/ai_studio_crop.hpp"
#include "ai_studio/ai_studio_source_convert.hpp"
#include "ai_studio/media/media_files.hpp"
#include "ai_studio/media_dir.hpp"
#include "ai_studio/work_folder.hpp"
#include "commands/ai_studio_media/answer_forms.hpp"
#include "generation/v2v_mlt.hpp"
#include "persistence/active_root.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/atomic_write.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::ai_studio {

namespace {

namespace fs = std::filesystem;

using ai_studio_media::io_failure;
using ai_studio_media::path_answer;

runtime::Task<Result<fs::path>> media_dir_of(state::ProjectSession& session) {
    auto project = co_await session.state().project.project.read();
    co_return ai_studio_media_dir(*project);
}

// Renders [start, end) of `item` to `rendered`, checks it, and copies it to
// <media>/<folder_name>/<file_name> under the workspace lock.
template <typename Copy>
runtime::Task<Result<fs::path>> render_and_copy(state::ProjectSession& session,
                                                std::shared_ptr<mlt::MltRuntime> runtime,
                                                const types::MediaItem& item, double start, double end,
                                                fs::path rendered, const fs::path& media, std::string folder_name,
                                                fs::path file_name, Copy copy) {
    auto exported = co_await v2v_mlt::export_trim_range(session.shared_state(), runtime, item, rendered, start, end);
    if (!exported) co_return std::unexpected(std::move(exported.error()));
    auto valid = co_await v2v_mlt::validate_output_file(rendered);
    if (!valid) co_return std::unexpected(std::move(valid.error()));
    auto lock = co_await ai_studio_media::lock_media_workspace(media);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    const fs::path folder = media / folder_name;
    std::error_code ec;
    if (!fs::create_directories(folder, ec) && ec) co_return std::unexpected(io_failure(ec));
    const fs::path destination = folder / file_name;
    auto copied = co_await copy(rendered, destination);
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    co_return destination;
}

// The same in a fresh work folder of `family`, removed whatever happens.
template <typename Copy>
runtime::Task<Result<fs::path>> render_into(state::ProjectSession& session, std::shared_ptr<mlt::MltRuntime> runtime,
                                            const types::MediaItem& item, double start, double end,
                                            const fs::path& media, std::string_view family,
                                            std::string_view work_name, std::string folder_name, fs::path file_name,
                                            Copy copy) {
    auto work = private_work_folder(family);
    if (!work) co_return std::unexpected(std::move(work.error()));
    auto out = co_await render_and_copy(session, std::move(runtime), item, start, end, *work / std::string(work_name),
                                        media, std::move(folder_name), std::move(file_name), std::move(copy));
    co_await v2v_mlt::cleanup_session_dir(*work);
    co_return out;
}

}  // namespace

runtime::Task<Result<std::string>> render_ai_studio_video_trim(std::shared_ptr<state::ProjectSession> session,
                                                               std::shared_ptr<mlt::MltRuntime> runtime,
                                                               std::string source_path, std::string output_id,
                                                               double in_secs, double out_secs) {
    auto media = co_await media_dir_of(*session);
    if (!media) co_return std::unexpected(std::move(media.error()));
    auto item = co_await v2v_mlt::load_v2v_source(runtime, std::move(source_path));
    if (!item) co_return std::unexpected(std::move(item.error()));
    // Through a temporary sibling: a cut-short copy never shows under the
    // result's name.
    auto atomic_copy = [](fs::path from, fs::path to) -> runtime::Task<Result<void>> {
        auto copied = co_await utils::copy_file_atomic(std::move(from), std::move(to));
        if (!copied) co_return std::unexpected(io_failure(copied.error()));
        co_return Result<void>();
    };
    const fs::path name = "trim-" + ai_studio_crop::sanitize_output_id(output_id) + ".mp4";
    auto landed = co_await render_into(*session, runtime, *item, in_secs, out_secs, *media, "tavik-trim", "trim.mp4",
                                       "results", name, atomic_copy);
    if (!landed) co_return std::unexpected(std::move(landed.error()));
    co_return path_answer(*landed);
}

runtime::Task<Result<std::optional<std::string>>> convert_ai_studio_source(
    std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime,
    std::string source_path, std::string expected_project_root) {
    const auto active = co_await project::media_actions::active_project_root(session->state());
    if (!active) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    if (!ai_studio_source_convert::same_root(*active, expected_project_root)) {
        co_return std::unexpected(TavikError::edit_rejected("project changed while converting AI Studio input"));
    }
    auto media = co_await media_dir_of(*session);
    if (!media) co_return std::unexpected(std::move(media.error()));
    auto item = co_await v2v_mlt::load_v2v_source(runtime, std::move(source_path));
    if (!item) co_return std::unexpected(std::move(item.error()));
    const types::MediaInfo& info = item->media_info;
    if (info.width == 0 || info.height == 0 || !(info.fps > 0)) co_return std::optional<std::string>();
    auto plain_copy = [](fs::path from, fs::path to) -> runtime::Task<Result<void>> {
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) co_return std::unexpected(io_failure(ec));
        co_return Result<void>();
    };
    const fs::path name = "snapshot-" + utils::Uuid::v4().to_string() + ".mp4";
    auto landed = co_await render_into(*session, runtime, *item, 0.0, info.duration, *media, "tavik-convert",
                                       "convert.mp4", "sources", name, plain_copy);
    if (!landed) co_return std::unexpected(std::move(landed.error()));
    co_return std::optional<std::string>(path_answer(*landed));
}

}  // namespace tavik::commands::ai_studio
