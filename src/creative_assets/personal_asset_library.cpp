#include "creative_assets/personal_asset_library.hpp"

#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "production_tracking/active_project.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::personal_asset_library {

namespace {

namespace tracking = production_tracking;
using types::project_model::AssetId;
using types::project_model::ProjectId;

std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// What every command has once the common checks passed: the window's
// project, its repository, and the lifecycle lock held until the answer.
struct Frame {
    ProjectId project_id;
    project_workspaces_repository::Repository repository;
};

runtime::Task<std::expected<Frame, std::string>> open_frame(App app, Session session,
                                                            std::string expected_project_id) {
    auto project = co_await tracking::require_active_project(session, std::move(expected_project_id));
    if (!project) co_return fail(std::move(project.error()));
    auto repository = project_workspaces_repository::project_repository(*app);
    if (!repository) co_return fail(std::move(repository.error()));
    if (auto personal = require_personal_project(**repository, *project); !personal) {
        co_return fail(std::move(personal.error()));
    }
    co_return Frame{*project, std::move(*repository)};
}

// The command's result once the window is seen to still show the project;
// a change already made stays made when it does not.
template <class T>
runtime::Task<std::expected<T, std::string>> close_frame(Session session, const Frame& frame,
                                                         std::expected<T, std::string> result) {
    if (!result) co_return result;
    auto same = co_await tracking::require_same_active_project(std::move(session), frame.project_id);
    if (!same) co_return fail(std::move(same.error()));
    co_return result;
}

std::expected<AssetId, std::string> parse_asset_id(std::string_view text) {
    auto id = utils::Uuid::parse(text);
    if (!id) return fail("asset ID must be a UUID");
    return AssetId(*id);
}

template <class T>
std::expected<T, std::string> texted(lpr::RepositoryResult<T> result) {
    if (!result) return fail(result.error().to_string());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The media bin item as the repository stores assets, read under the
// project document's read lock (released before the repository is called).
runtime::Task<std::expected<lpr::ProjectAssetSnapshot, std::string>> media_bin_asset(Session session,
                                                                                    AssetId asset_id) {
    std::vector<lpr::LegacyImportAsset> assets;
    {
        auto document = co_await session->state().project.project.read();
        auto built = project::assets_persistence(*document);
        if (!built) co_return fail(built.error().to_string());
        assets = std::move(*built);
    }
    for (auto& asset : assets) {
        if (asset.asset_id != asset_id.uuid()) continue;
        co_return lpr::ProjectAssetSnapshot{asset_id, std::move(asset.metadata), std::move(asset.locations)};
    }
    co_return fail("asset is absent from the active Media Bin");
}

}  // namespace

std::expected<utils::Uuid, std::string> parse_uuid(std::string_view text, std::string_view label) {
    auto id = utils::Uuid::parse(text);
    if (!id) return fail(std::string(label) + " must be a UUID");
    return *id;
}

std::expected<void, std::string> require_personal_project(lpr::SqliteProjectRepository& repository,
                                                          const ProjectId& project_id) {
    auto entries = repository.list_project_entries();
    if (!entries) return fail(entries.error().to_string());
    for (const auto& entry : *entries) {
        if (entry.record.id != project_id) continue;
        if (std::holds_alternative<lpr::ownership::Personal>(entry.ownership.value)) return {};
        return fail("My Library requires a locally owned Personal Project");
    }
    return fail("active Project is absent from the local catalog");
}

Answer<PersonalAssetLibrarySnapshot> personal_asset_library_list(App app, Session session,
                                                                 std::string expected_project_id) {
    auto guard = co_await session->state().project.lifecycle->lock();
    auto frame = co_await open_frame(app, session, std::move(expected_project_id));
    if (!frame) co_return fail(std::move(frame.error()));
    std::expected<PersonalAssetLibrarySnapshot, std::string> snapshot = [&]() -> decltype(snapshot) {
        auto folders = lpr::list_asset_library_folders(*frame->repository, frame->project_id);
        if (!folders) return fail(folders.error().to_string());
        auto assets = lpr::load_asset_library_assets(*frame->repository, frame->project_id);
        if (!assets) return fail(assets.error().to_string());
        return PersonalAssetLibrarySnapshot{std::move(*folders), std::move(*assets)};
    }();
    co_return co_await close_frame(session, *frame, std::move(snapshot));
}

Answer<lpr::AssetLibraryFolder> personal_asset_library_folder_create(App app, Session session,
                                                                     CreateAssetLibraryFolderRequest request) {
    auto guard = co_await session->state().project.lifecycle->lock();
    auto frame = co_await open_frame(app, session, std::move(request.expected_project_id));
    if (!frame) co_return fail(std::move(frame.error()));
    auto folder_id = parse_uuid(request.folder_id, "folder ID");
    if (!folder_id) co_return fail(std::move(folder_id.error()));
    std::optional<utils::Uuid> parent;
    if (request.parent_folder_id) {
        auto parsed = parse_uuid(*request.parent_folder_id, "parent folder ID");
        if (!parsed) co_return fail(std::move(parsed.error()));
        parent = *parsed;
    }
    auto created = texted(
        lpr::create_asset_library_folder(*frame->repository, frame->project_id, *folder_id, parent, request.name));
    co_return co_await close_frame(session, *frame, std::move(created));
}

Answer<lpr::AssetLibraryFolder> personal_asset_library_folder_rename(App app, Session session,
                                                                     RenameAssetLibraryFolderRequest request) {
    auto guard = co_await session->state().project.lifecycle->lock();
    auto frame = co_await open_frame(app, session, std::move(request.expected_project_id));
    if (!frame) co_return fail(std::move(frame.error()));
    auto folder_id = parse_uuid(request.folder_id, "folder ID");
    if (!folder_id) co_return fail(std::move(folder_id.error()));
    auto renamed =
        texted(lpr::rename_asset_library_folder(*frame->repository, frame->project_id, *folder_id, request.name));
    co_return co_await close_frame(session, *frame, std::move(renamed));
}

Answer<void> personal_asset_library_folder_delete(App app, Session session, DeleteAssetLibraryFolderRequest request) {
    auto guard = co_await session->state().project.lifecycle->lock();
    auto frame = co_await open_frame(app, session, std::move(request.expected_project_id));
    if (!frame) co_return fail(std::move(frame.error()));
    auto folder_id = parse_uuid(request.folder_id, "folder ID");
    if (!folder_id) co_return fail(std::move(folder_id.error()));
    auto deleted = texted(lpr::delete_asset_library_folder(*frame->repository, frame->project_id, *folder_id));
    co_return co_await close_frame(session, *frame, std::move(deleted));
}

Answer<void> personal_asset_library_asset_move(App app, Session session, MoveAssetLibraryAssetRequest request) {
    auto guard = co_await session->state().project.lifecycle->lock();
    auto frame = co_await open_frame(app, session, std::move(request.expected_project_id));
    if (!frame) co_return fail(std::move(frame.error()));
    auto asset_id = parse_asset_id(request.asset_id);
    if (!asset_id) co_return fail(std::move(asset_id.error()));
    std::expected<void, std::string> moved;
    if (request.folder_id) {
        auto folder_id = parse_uuid(*request.folder_id, "folder ID");
        if (!folder_id) co_return fail(std::move(folder_id.error()));
        auto asset = co_await media_bin_asset(session, *asset_id);
        if (!asset) co_return fail(std::move(asset.error()));
        moved = texted(lpr::place_asset_library_asset(*frame->repository, frame->project_id, *asset, *folder_id));
    } else {
        moved = texted(lpr::set_asset_library_folder(*frame->repository, frame->project_id, *asset_id, std::nullopt));
    }
    co_return co_await close_frame(session, *frame, std::move(moved));
}

Answer<void> personal_asset_library_asset_rename(App app, Session session, RenameAssetLibraryAssetRequest request) {
    auto guard = co_await session->state().project.lifecycle->lock();
    auto frame = co_await open_frame(app, session, std::move(request.expected_project_id));
    if (!frame) co_return fail(std::move(frame.error()));
    auto asset_id = parse_asset_id(request.asset_id);
    if (!asset_id) co_return fail(std::move(asset_id.error()));
    std::optional<std::string> name = request.name;
    auto renamed =
        texted(lpr::set_asset_library_display_name(*frame->repository, frame->project_id, *asset_id, name));
    co_return co_await close_frame(session, *frame, std::move(renamed));
}

}  // namespace tavik::commands::personal_asset_library

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::personal_asset_library::PersonalAssetLibrarySnapshot);
TAVIK_JSON_INSTANTIATE(tavik::commands::personal_asset_library::CreateAssetLibraryFolderRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::personal_asset_library::RenameAssetLibraryFolderRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::personal_asset_library::DeleteAssetLibraryFolderRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::personal_asset_library::MoveAssetLibraryAssetRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::personal_asset_library::RenameAssetLibraryAssetRequest);
