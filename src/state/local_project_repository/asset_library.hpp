#pragma once
// The personal asset library of a project: a tree of folders under five
// fixed roots, in which the user files the project's media assets with
// names of the library's own, and the prompt assets. Kept apart from the
// project's asset projection, so a save that replaces the assets never
// loses the user's filing.

#include <optional>
#include <string>
#include <vector>

#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::local_project_repository {

inline constexpr std::size_t asset_library_folder_name_limit = 120;  // Unicode scalar values

struct AssetLibraryFolder {
    utils::Uuid id;
    types::project_model::ProjectId project_id;
    std::optional<utils::Uuid> parent_id;  // none for a root folder
    std::string name;
    std::optional<std::string> system_key;  // set on the five root folders only

    friend bool operator==(const AssetLibraryFolder&, const AssetLibraryFolder&) = default;
};

struct PromptAssetRecord {
    utils::Uuid id;
    std::optional<utils::Uuid> folder_id;
    std::string name;
    std::string body;
    std::string prompt_kind;  // "text" or "guide"
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> created_by;
    std::optional<std::string> source_task_id;
    std::optional<std::string> source_media_id;

    friend bool operator==(const PromptAssetRecord&, const PromptAssetRecord&) = default;
};

// A filed asset as the library shows it: the asset of the projection with
// the folder that holds it and the library's own name (none: the page shows
// the media bin's clip name).
struct AssetLibraryAsset {
    types::project_model::AssetId asset_id;
    utils::Uuid folder_id;
    std::optional<std::string> display_name;
    nlohmann::json metadata;
    std::vector<LegacyImportAssetLocation> locations;

    friend bool operator==(const AssetLibraryAsset&, const AssetLibraryAsset&) = default;
};

// Creates the missing fixed root folders (and gives a same-named unkeyed
// root its key and fixed name), then lists every folder: the fixed roots in
// their order, then the others, roots first, by lower-cased name and id.
RepositoryResult<std::vector<AssetLibraryFolder>> list_asset_library_folders(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project_id);

// A user folder under `parent_id` (roots are fixed). Repeating the call with
// the same id, parent and name returns the existing folder.
RepositoryResult<AssetLibraryFolder> create_asset_library_folder(SqliteProjectRepository& repository,
                                                                 const types::project_model::ProjectId& project_id,
                                                                 const utils::Uuid& folder_id,
                                                                 const std::optional<utils::Uuid>& parent_id,
                                                                 const std::string& name);

RepositoryResult<AssetLibraryFolder> rename_asset_library_folder(SqliteProjectRepository& repository,
                                                                 const types::project_model::ProjectId& project_id,
                                                                 const utils::Uuid& folder_id,
                                                                 const std::string& name);

// Moves the folder's child folders and filed assets to its parent, then
// deletes it.
RepositoryResult<> delete_asset_library_folder(SqliteProjectRepository& repository,
                                               const types::project_model::ProjectId& project_id,
                                               const utils::Uuid& folder_id);

// Files an asset of the project in a folder (keeping its library name), or
// with no folder takes it out of the library (its name goes with it).
RepositoryResult<> set_asset_library_folder(SqliteProjectRepository& repository,
                                            const types::project_model::ProjectId& project_id,
                                            const types::project_model::AssetId& asset_id,
                                            const std::optional<utils::Uuid>& folder_id);

// The library's own name of a filed asset; none or a blank name clears it.
RepositoryResult<> set_asset_library_display_name(SqliteProjectRepository& repository,
                                                  const types::project_model::ProjectId& project_id,
                                                  const types::project_model::AssetId& asset_id,
                                                  const std::optional<std::string>& display_name);

// Stores an asset the caller holds (the open project's media bin) into the
// project's assets, replacing its locations, and files it in `folder_id`,
// in one transaction. A later document commit may rewrite the asset row;
// the filing stays.
RepositoryResult<> place_asset_library_asset(SqliteProjectRepository& repository,
                                             const types::project_model::ProjectId& project_id,
                                             const ProjectAssetSnapshot& asset, const utils::Uuid& folder_id);

// The filed assets of the projection, in its order. Filings whose asset the
// projection no longer holds are left out (and come back with the asset).
RepositoryResult<std::vector<AssetLibraryAsset>> load_asset_library_assets(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project_id);

// Most recently updated first, ties by id.
RepositoryResult<std::vector<PromptAssetRecord>> list_prompt_assets(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project_id);

}  // namespace tavik::state::local_project_repository

template <>
struct tavik::json::Codec<tavik::state::local_project_repository::AssetLibraryFolder>
    : tavik::json::Record<tavik::state::local_project_repository::AssetLibraryFolder, "AssetLibraryFolder"> {
    using F = tavik::state::local_project_repository::AssetLibraryFolder;
    static constexpr auto fields = std::tuple{
        field<"id">(&F::id),
        field<"projectId">(&F::project_id),
        field<"parentId">(&F::parent_id),
        field<"name">(&F::name),
        field<"systemKey">(&F::system_key),
    };
};

template <>
struct tavik::json::Codec<tavik::state::local_project_repository::AssetLibraryAsset>
    : tavik::json::Record<tavik::state::local_project_repository::AssetLibraryAsset, "AssetLibraryAsset"> {
    using A = tavik::state::local_project_repository::AssetLibraryAsset;
    static constexpr auto fields = std::tuple{
        field<"assetId">(&A::asset_id),
        field<"folderId">(&A::folder_id),
        field<"displayName">(&A::display_name),
        field<"metadata">(&A::metadata),
        field<"locations">(&A::locations),
    };
};

template <>
struct tavik::json::Codec<tavik::state::local_project_repository::PromptAssetRecord>
    : tavik::json::Record<tavik::state::local_project_repository::PromptAssetRecord, "PromptAssetRecord"> {
    using P = tavik::state::local_project_repository::PromptAssetRecord;
    static constexpr auto fields = std::tuple{
        field<"id">(&P::id),
        field<"folderId">(&P::folder_id),
        field<"name">(&P::name),
        field<"body">(&P::body),
        field<"promptKind">(&P::prompt_kind),
        field<"createdAt">(&P::created_at),
        field<"updatedAt">(&P::updated_at),
        field<"createdBy">(&P::created_by),
        field<"sourceTaskId">(&P::source_task_id),
        field<"sourceMediaId">(&P::source_media_id),
    };
};

// Compiled once, in asset_library.cpp.
TAVIK_JSON_EXTERN(tavik::state::local_project_repository::AssetLibraryFolder);
TAVIK_JSON_EXTERN(tavik::state::local_project_repository::AssetLibraryAsset);
TAVIK_JSON_EXTERN(tavik::state::local_project_repository::PromptAssetRecord);
