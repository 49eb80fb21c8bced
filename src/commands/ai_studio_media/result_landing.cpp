#include "commands/ai_studio_media/result_landing.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "ai_studio/ai_studio_media_source.hpp"
#include "ai_studio/media/media_files.hpp"
#include "commands/ai_studio_media/answer_forms.hpp"
#include "commands/ai_studio_media/expected_project.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "collab/media/paths.hpp"
#include "collab/media/publish.hpp"
#include "collab/media/target.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/collab_media.hpp"
#include "server/download_cache.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"

namespace tavik::commands::ai_studio_media {

namespace {

namespace fs = std::filesystem;
namespace source = ai_studio_media_source;
using ai_studio_provenance::GenerationProvenance;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::ai_studio_media::result_landing";

// The task id becomes a file name in the results folder: it must not be
// able to name any other place.
bool is_plain_segment(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The extensions a landed result may have, the URL's own last.
std::vector<std::string> landed_extensions(std::string_view url) {
    std::vector<std::string> list{"png", "jpg", "jpeg", "webp", "mp4", "webm", "mov"};
    if (auto own = source::url_extension(url); own && *own != "bin" && std::ranges::find(list, *own) == list.end()) {
        list.push_back(std::move(*own));
    }
    return list;
}

// The first non-empty regular file <results>/<task>.<ext>; an empty or
// missing one is passed over, any other failure to look is an error.
Result<std::optional<fs::path>> landed_result(const fs::path& results, const std::string& task_id,
                                              std::string_view url) {
    for (const std::string& ext : landed_extensions(url)) {
        const fs::path candidate = results / (task_id + "." + ext);
        std::error_code ec;
        const fs::file_status status = fs::status(candidate, ec);
        if (ec && status.type() != fs::file_type::not_found) return std::unexpected(io_failure(ec));
        if (!fs::is_regular_file(status)) continue;
        const std::uintmax_t size = fs::file_size(candidate, ec);
        if (ec) return std::unexpected(io_failure(ec));
        if (size > 0) return candidate;
    }
    return std::optional<fs::path>();
}

// The landed file as collaboration media of the project in front, when
// that project is joined. Only logs: the landing has already answered.
runtime::Task<void> publish_result(platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client,
                                   std::string task_id, fs::path landed, std::optional<std::string> landed_hash) {
    const auto sessions = app != nullptr ? app->managed().get<state::ProjectSessions>() : nullptr;
    if (!sessions || !client) co_return;
    const auto front = sessions->foreground();
    if (!front) co_return;
    auto target = co_await collab_media::resolve_target(front->state(), std::nullopt);
    if (!target || !collab_media::is_collab_joined(target->project_id)) co_return;
    const auto rel_path = collab_media::rel_path_for(landed.string(), target->root);
    if (!rel_path) co_return;
    auto hash_file = [landed] { return collab_media::file_content_hash(landed); };
    auto hashing = runtime::spawn_blocking(std::move(hash_file));
    const auto hash = co_await std::move(hashing);
    std::expected<void, std::string> published;
    if (!hash) {
        published = std::unexpected(hash.error().message());
    } else if (landed_hash && *landed_hash == *hash) {
        // The server made these bytes as the task's output: bind by task.
        auto bound = co_await server::collab_media::bind_collab_media_task(*client, target->project_id, task_id,
                                                                           *rel_path, *hash);
        if (!bound) published = std::unexpected(bound.error().to_string());
    } else {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(landed, ec);
        if (ec) {
            published = std::unexpected(ec.message());
        } else {
            published = co_await collab_media::upload_and_bind(*client, target->project_id, *rel_path, landed,
                                                               *hash, size);
        }
    }
    if (published) {
        log::info(kLogTarget, "collab media: generation artifact published", {{"rel_path", *rel_path}});
    } else {
        log::info(kLogTarget, "collab media: generation publication deferred",
                  {{"error", published.error()}, {"rel_path", *rel_path}});
    }
}

// Everything a landing may write under the project's ".tavik": the folders
// it makes, the result, its provenance sidecar and the generation index with
// the files SQLite keeps beside it. Told to the window's workspace watcher,
// so that the studio's own results never ask the person to reload the
// project; a change by another program to the same files still does.
runtime::Task<void> stamp_landing(state::app::AppState& state, const fs::path& media, const fs::path& result) {
    const fs::path studio = media.parent_path();
    const fs::path index = (studio.empty() ? media : studio) / "generations.sqlite3";
    std::vector<fs::path> paths{studio,  media, result.parent_path(), result, ai_studio_provenance::sidecar_path(result),
                                ai_studio_provenance::png_rewrite_path(result), index};
    for (const char* beside : {"-wal", "-shm", "-journal"}) paths.emplace_back(index.native() + beside);
    for (fs::path& path : paths) {
        auto stamping = project::stamp_self_write(state, std::move(path));
        co_await std::move(stamping);
    }
}

struct Landed {
    fs::path path;
    std::optional<std::string> hash;  // of a downloaded result only
    bool copied = false;
};

runtime::Task<Result<Landed>> land(state::ProjectSession& session,
                                   const server::TavikServerClient& client, const std::string& task_id,
                                   const std::string& url, const std::string& expected_root,
                                   const std::optional<GenerationProvenance>& provenance) {
    auto& state = session.state();
    auto held = co_await state.project.lifecycle->lock();
    auto media = co_await expected_media_dir(state, expected_root, "project changed while landing AI Studio result");
    if (!media) co_return std::unexpected(std::move(media.error()));
    const fs::path results = *media / "results";

    auto existing = landed_result(results, task_id, url);
    if (!existing) co_return std::unexpected(std::move(existing.error()));
    if (*existing) {
        auto stamping = stamp_landing(state, *media, **existing);
        co_await std::move(stamping);
        co_await ai_studio_provenance::record_optional(**existing, *media, provenance);
        co_return Landed{std::move(**existing), std::nullopt, false};
    }

    auto verified = source::verified_generation_result(task_id, url);
    if (!verified) co_return std::unexpected(std::move(verified.error()));
    fs::path from;
    if (*verified) {
        from = std::move(**verified);
    } else {
        auto downloaded = co_await server::download_to_temp(client, url);
        if (!downloaded) co_return std::unexpected(TavikError::io(downloaded.error().to_string()));
        from = fs::path(*downloaded);
    }
    const fs::path destination = source::result_destination(results, task_id, url, from);
    // Before the first write, so that no batch of the watcher comes before
    // the stamps, and again after the last (below) for a long copy.
    auto stamping = stamp_landing(state, *media, destination);
    co_await std::move(stamping);

    auto lock = co_await lock_media_workspace(*media);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    std::error_code ec;
    if (!fs::create_directories(results, ec) && ec) co_return std::unexpected(io_failure(ec));
    const bool taken = fs::exists(destination, ec);
    if (ec) co_return std::unexpected(io_failure(ec));
    if (taken) {
        co_await ai_studio_provenance::record_optional(destination, *media, provenance);
        auto stamped = stamp_landing(state, *media, destination);
        co_await std::move(stamped);
        co_return Landed{destination, std::nullopt, false};
    }
    // Through a temporary sibling: a copy cut short never leaves a file a
    // later call would take for the landed result.
    auto copied = co_await utils::copy_file_atomic(from, destination);
    if (!copied) co_return std::unexpected(io_failure(copied.error()));
    std::optional<std::string> hash;
    if (!*verified) {
        auto hash_file = [destination] { return collab_media::file_content_hash(destination); };
        auto hashing = runtime::spawn_blocking(std::move(hash_file));
        if (auto digest = co_await std::move(hashing)) hash = std::move(*digest);
    }
    co_await ai_studio_provenance::record_optional(destination, *media, provenance);
    auto stamped = stamp_landing(state, *media, destination);
    co_await std::move(stamped);
    co_return Landed{destination, std::move(hash), true};
}

}  // namespace

runtime::Task<Result<std::string>> download_ai_studio_result(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::string task_id, std::string url,
    std::string expected_project_root, std::optional<GenerationProvenance> provenance) {
    if (!is_plain_segment(task_id)) {
        co_return std::unexpected(TavikError::edit_rejected("task id is not a plain file name: " + task_id));
    }
    // Both locks are released when `land` returns: the publication below
    // talks to the server and must not hold up edits of the project.
    auto landed = co_await land(*session, *client, task_id, url, expected_project_root, provenance);
    if (!landed) co_return std::unexpected(std::move(landed.error()));
    if (landed->copied) co_await publish_result(app, client, task_id, landed->path, landed->hash);
    co_return path_answer(landed->path);
}

}  // namespace tavik::commands::ai_studio_media
